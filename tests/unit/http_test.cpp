// The HTTP client against scripted local servers: what it sends, complete and failed replies,
// the body and time limits, refused connections and the schemes it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http.h"
#include "loopback_servers.h"

namespace {

// Polls like the frame does until the request is no longer pending (or 10 s pass).
int finish(http_request* request)
{
    // On expiry the loop gives back http_pending, so a stuck request shows up as a wrong status in
    // the caller's comparison and does not hang the suite. These 10 s are shorter than the
    // fixture's 15 s transfer limit: a test that wants to see that limit strike has to lower it
    // first.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = http_process(request);
    while (status == http_pending && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        status = http_process(request);
    }
    return status;
}

// http_time_limit_ms is a global that one test lowers to 300. It is put back both before and after
// each test, because TearDown runs even when an ASSERT has left the test body early.
class Http : public ::testing::Test {
protected:
    void SetUp() override { http_time_limit_ms = 15000; }
    void TearDown() override { http_time_limit_ms = 15000; }
};

std::string body_of(const http_request* request)
{
    // Built from the stored size and not from the terminator, so a zero byte inside a body would
    // not cut the comparison short. The result is a copy and stays valid after http_release.
    return std::string(request->response_data, size_t(request->response_size));
}

} // namespace

TEST_F(Http, SendsAGetAndReadsTheReply)
{
    LocalHttpServer server(LocalHttpServer::reply(
        "HTTP/1.0 200 Fine Thanks\r\nContent-Type: application/json\r\nServer: test\r\n\r\n[1, 2]"));
    http_request* request = http_get(server.url("/serverlist.json").c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->status, http_pending);
    ASSERT_EQ(finish(request), http_completed) << request->error;
    EXPECT_EQ(request->status_code, 200);
    EXPECT_STREQ(request->reason_phrase, "Fine Thanks");
    EXPECT_STREQ(request->content_type, "application/json");
    EXPECT_EQ(body_of(request), "[1, 2]");
    EXPECT_EQ(request->response_data[request->response_size], 0) << "a text body reads as a string";
    EXPECT_STREQ(request->error, "");
    http_release(request);

    // The request is the request line, the Host line with the port, and a blank line: no
    // header of the transfer library's own.
    EXPECT_EQ(server.last_request(),
              "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
}

TEST_F(Http, HeaderNamesAndStatusLines)
{
    const struct {
        const char* reply;
        int status;
        int code;
        const char* reason;
        const char* content_type;
        const char* body;
    } cases[] = {
        // The content type is taken in its exact spelling only.
        {"HTTP/1.0 200 OK\r\ncontent-type: text/plain\r\n\r\nv0.1.3", http_completed, 200, "OK", "", "v0.1.3"},
        // Headers may end in bare line feeds, the blank line after them too.
        {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nv0.1.3", http_completed, 200, "OK", "text/plain", "v0.1.3"},
        // A status of 300 or above fails, but its body is still there; redirects are not followed.
        {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\nnothing here", http_failed, 404, "Not Found",
         "text/html", "nothing here"},
        {"HTTP/1.0 301 Moved Permanently\r\nLocation: /elsewhere\r\n\r\n", http_failed, 301, "Moved Permanently", "",
         ""},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", http_failed, 500, "Internal Server Error", "", ""},
        {"HTTP/1.0 204 No Content\r\n\r\n", http_completed, 204, "No Content", "", ""},
        // Not HTTP at all.
        {"hello there\r\n\r\n", http_failed, 0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        LocalHttpServer server(LocalHttpServer::reply(c.reply));
        http_request* request = http_get(server.url("/x").c_str());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(finish(request), c.status);
        EXPECT_EQ(request->status_code, c.code);
        EXPECT_STREQ(request->reason_phrase, c.reason);
        EXPECT_STREQ(request->content_type, c.content_type);
        if (c.status == http_completed || c.code >= 300) {
            EXPECT_EQ(body_of(request), c.body);
        }
        if (c.status == http_failed) {
            EXPECT_STRNE(request->error, "");
        }
        http_release(request);
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST_F(Http, TruncatedRepliesFail)
{
    // The cuts fall in each stage of a reply: 11 of 100 announced body bytes, the middle of a
    // header name, the middle of the status line, and before the first byte.
    const char* replies[] = {
        "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly a part",
        "HTTP/1.0 200 OK\r\nContent-Ty",
        "HTTP/1.0 2",
        "",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        LocalHttpServer server(LocalHttpServer::reply(reply));
        http_request* request = http_get(server.url("/").c_str());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(finish(request), http_failed);
        EXPECT_STRNE(request->error, "");
        http_release(request);
    }
}

TEST_F(Http, BodyUpToTheLimitArrivesWholeAndOneByteMoreFails)
{
    // Bodies without a length (read to the close) and with one announced up front.
    const struct {
        size_t size;
        bool announce;
        int status;
    } cases[] = {
        {http_body_limit, false, http_completed},
        {http_body_limit + 1, false, http_failed},
        {http_body_limit + 1, true, http_failed},
        {100000, true, http_completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.announce ? " announced" : ""));
        std::string body(c.size, 'x');
        // Marks 4093 bytes apart (a at 0, b at 4093, c at 8186) do not line up with power-of-two
        // buffers, so a lost, doubled or swapped block changes the content even where the size
        // still fits.
        for (size_t i = 0; i < body.size(); i += 4093)
            body[i] = char('a' + (i / 4093) % 26);
        std::string head = "HTTP/1.0 200 OK\r\n";
        if (c.announce)
            head += "Content-Length: " + std::to_string(c.size) + "\r\n";
        LocalHttpServer server(LocalHttpServer::reply(head + "\r\n" + body));
        http_request* request = http_get(server.url("/big").c_str());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(finish(request), c.status);
        if (c.status == http_completed) {
            EXPECT_EQ(size_t(request->response_size), c.size);
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
            EXPECT_TRUE(body_of(request) == body) << "the body arrives byte for byte";
        } else {
            // The wording is checked because any other network error would also end in
            // http_failed.
            EXPECT_NE(std::string(request->error).find("larger than 4 MiB"), std::string::npos) << request->error;
        }
        http_release(request);
    }
}

TEST_F(Http, SlowRepliesCompleteAndStalledOnesEndAtTheTimeLimit)
{
    // A reply trickling in byte by byte within the limit still completes.
    LocalHttpServer slow([](int fd, const std::string&) {
        // 32 bytes with 3 ms after each take about 0.1 s, far below the limit, and split the
        // status line and the blank line at every possible place.
        std::string reply = "HTTP/1.0 200 OK\r\n\r\nslow but sure";
        for (char c : reply) {
            LocalHttpServer::send_all(fd, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return true;
    });
    http_request* request = http_get(slow.url("/").c_str());
    ASSERT_EQ(finish(request), http_completed) << request->error;
    EXPECT_EQ(body_of(request), "slow but sure");
    http_release(request);

    // A server that sends its headers and then neither sends nor closes: failed once the
    // limit has passed, not pending for ever.
    http_time_limit_ms = 300;
    // The limit has to cover both waits: for the rest of a body without a length, and for the
    // first byte of a reply.
    for (bool with_headers : {true, false}) {
        SCOPED_TRACE(with_headers);
        LocalHttpServer stalled([with_headers](int fd, const std::string&) {
            if (with_headers)
                LocalHttpServer::send_all(fd, "HTTP/1.0 200 OK\r\n\r\npart");
            return false;
        });
        request = http_get(stalled.url("/").c_str());
        EXPECT_EQ(finish(request), http_failed);
        // Tells the time limit apart from a connection error, which would fail as well.
        EXPECT_NE(std::string(request->error).find("no complete reply"), std::string::npos) << request->error;
        http_release(request);
    }
}

TEST_F(Http, RefusedConnectionsFail)
{
    int port = closed_tcp_port();
    http_request* request = http_get(("http://127.0.0.1:" + std::to_string(port) + "/serverlist.json").c_str());
    ASSERT_NE(request, nullptr) << "connecting happens while polling";
    EXPECT_EQ(finish(request), http_failed);
    EXPECT_STRNE(request->error, "");
    http_release(request);
}

TEST_F(Http, OnlyHttpAndHttpsAddressesStart)
{
    // The scheme is matched in lower case only, and an address without one is not completed to
    // http.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "", "127.0.0.1/serverlist.json",
                            "HTTP//127.0.0.1/", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(http_get(url), nullptr);
    }
    // Null is accepted by all three calls, so the result of a refused http_get can be polled and
    // released without a check.
    EXPECT_EQ(http_get(nullptr), nullptr);
    EXPECT_EQ(http_process(nullptr), http_failed);
    http_release(nullptr);

    // An https address starts; a plain server cannot complete the handshake, so it fails.
    LocalHttpServer plain(LocalHttpServer::reply("HTTP/1.0 200 OK\r\n\r\nnot secure"));
    // A non-null request says only that the scheme was accepted; the valid reply sent in clear
    // must not count as completed.
    http_request* request = http_get(("https://127.0.0.1:" + std::to_string(plain.port()) + "/").c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(finish(request), http_failed);
    http_release(request);
}

TEST_F(Http, RequestsRunSideBySideAndAReleasedOneStopsItsTransfer)
{
    LocalHttpServer first(LocalHttpServer::reply("HTTP/1.0 200 OK\r\n\r\nfirst"));
    LocalHttpServer second(LocalHttpServer::reply("HTTP/1.0 200 OK\r\n\r\nsecond"));
    LocalHttpServer stalled([](int, const std::string&) { return false; });
    http_request* a = http_get(first.url("/a").c_str());
    http_request* b = http_get(second.url("/b").c_str());
    http_request* dropped = http_get(stalled.url("/c").c_str());
    // One poll gives the transfer a chance to start, so the release below meets a request in
    // progress.
    http_process(dropped);
    http_release(dropped); // still pending: released without waiting
    // The later request is finished first, while a is not polled at all; a must still complete
    // afterwards.
    ASSERT_EQ(finish(b), http_completed);
    ASSERT_EQ(finish(a), http_completed);
    // Both bodies are read only after both transfers have ended, which would show a buffer shared
    // between requests.
    EXPECT_EQ(body_of(a), "first");
    EXPECT_EQ(body_of(b), "second");
    http_release(a);
    http_release(b);
}
