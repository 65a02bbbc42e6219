// The server ping against scripted UDP servers on 127.0.0.1, on a clock the test moves:
// timing, resends after time-outs, giving up, replies credited to their sender, and the
// completion callback. The suite runs under TSan too (the worker thread).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "ping.h"

namespace {

// Each test queues requests with ping_check, starts a round with ping_start and plays the server
// itself, reading the HELLO and sending a reply. Results come back through record_answer into
// answers, and the end of a round through record_done into completions; both can change while a
// test runs, so the tests poll them with eventually. Time moves only when fake_now is stored to,
// which makes the measured seconds predictable. The fixture resets this shared state while the
// module is shut down.
std::atomic<double> fake_now{0};
double fake_clock() { return fake_now.load(); }

struct Answer {
    int key;
    float seconds;
};
std::mutex answers_lock;
std::vector<Answer> answers;
std::atomic<int> completions{0};

// The key is the number that ping_check was given as a pointer; it is cast back and never
// dereferenced.
void record_answer(const ping_entry*, float seconds, void* user_data)
{
    std::lock_guard<std::mutex> hold(answers_lock);
    answers.push_back({int(intptr_t(user_data)), seconds});
}
void record_done() { completions++; }

// A copy taken under the lock lets a test look through the results while a callback may still
// append.
std::vector<Answer> answers_now()
{
    std::lock_guard<std::mutex> hold(answers_lock);
    return answers;
}

class PingThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shut the module down first, so the clock is swapped and the results are cleared between
        // ping_deinit and ping_init, not under a running round.
        ping_deinit();
        fake_now = 0;
        saved_clock = ping_clock;
        ping_clock = fake_clock;
        answers.clear();
        completions = 0;
        ASSERT_TRUE(ping_init());
    }
    void TearDown() override
    {
        // Shut down before the saved clock returns, so no round sees time jump from fake to real.
        ping_deinit();
        ping_clock = saved_clock;
    }
    double (*saved_clock)() = nullptr;
};

} // namespace

TEST_F(PingThreads, AnAnswerIsTimedFromItsHello)
{
    UdpPeer server;
    ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)7, record_answer));
    EXPECT_EQ(server.receive(), "HELLO") << "the first HELLO leaves at once";
    ping_start(record_done);
    // The HELLO was received with the clock at 0, so moving it before the reply gives 0.12 - 0.
    fake_now = 0.12;
    server.answer("HI");
    ASSERT_TRUE(eventually([] { return completions == 1; }));
    auto got = answers_now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, 7);
    EXPECT_NEAR(got[0].seconds, 0.12, 1e-4);
    EXPECT_EQ(ping_pending(), 0);
}

TEST_F(PingThreads, SilentServersGetThreeHellosThreeSecondsApartThenNothing)
{
    UdpPeer server;
    ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)1, record_answer));
    ASSERT_EQ(server.receive(), "HELLO");
    ping_start(record_done);
    // Each jump passes the 3 s limit even when counted from the previous send: 3.05 + 3 = 6.05 is
    // before 6.1, and 6.1 + 3 = 9.1 is before 9.2.
    fake_now = 3.05;
    EXPECT_EQ(server.receive(), "HELLO") << "second try after 3 s";
    fake_now = 6.1;
    EXPECT_EQ(server.receive(), "HELLO") << "third try";
    EXPECT_EQ(ping_pending(), 1);
    // 3 s after the third, it is given up without a result and without a fourth HELLO.
    fake_now = 9.2;
    ASSERT_TRUE(eventually([] { return completions == 1; }));
    EXPECT_TRUE(server.quiet());
    EXPECT_TRUE(answers_now().empty());
    EXPECT_EQ(ping_pending(), 0);
}

TEST_F(PingThreads, AnAnswerToTheThirdHelloIsTimedFromTheThird)
{
    UdpPeer server;
    ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)2, record_answer));
    ASSERT_EQ(server.receive(), "HELLO");
    ping_start(record_done);
    fake_now = 3.5;
    ASSERT_EQ(server.receive(), "HELLO");
    fake_now = 7.0;
    ASSERT_EQ(server.receive(), "HELLO");
    // Only the third send at 7.0 gives 0.25; timing from the second would give 3.75 and from the
    // first 7.25.
    fake_now = 7.25;
    server.answer("HI");
    ASSERT_TRUE(eventually([] { return completions == 1; }));
    auto got = answers_now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].seconds, 0.25, 1e-4);
}

TEST_F(PingThreads, AnswersAreCreditedToTheirSenders)
{
    UdpPeer a, b, c;
    ASSERT_TRUE(ping_check("127.0.0.1", a.port(), (void*)1, record_answer));
    ASSERT_TRUE(ping_check("127.0.0.1", b.port(), (void*)2, record_answer));
    ASSERT_TRUE(ping_check("127.0.0.1", c.port(), (void*)3, record_answer));
    for (UdpPeer* s : {&a, &b, &c})
        ASSERT_EQ(s->receive(), "HELLO");
    ping_start(record_done);
    // Answers in the opposite order, each at its own time.
    fake_now = 0.05;
    c.answer("HI");
    // Wait for each result before moving the clock on, or the worker could time this reply with
    // the next value.
    ASSERT_TRUE(eventually([] { return answers_now().size() == 1; }));
    fake_now = 0.2;
    // The explicit length keeps the trailing 0 byte, which a plain C string would lose; this form
    // counts as HI too.
    b.answer(std::string("HI\0", 3));
    ASSERT_TRUE(eventually([] { return answers_now().size() == 2; }));
    fake_now = 0.3;
    a.answer("HI");
    ASSERT_TRUE(eventually([] { return completions == 1; }));
    auto got = answers_now();
    ASSERT_EQ(got.size(), 3u);
    const Answer expected[] = {{3, 0.05f}, {2, 0.2f}, {1, 0.3f}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[i].key, expected[i].key);
        EXPECT_NEAR(got[i].seconds, expected[i].seconds, 1e-4);
    }
}

TEST_F(PingThreads, OtherAnswersAndOtherSendersGiveNoResult)
{
    // A reply that is not "HI" (or "HI" and a 0) ends the request without a result.
    const std::string wrong[] = {"HIx", std::string("HI\x01", 3), "HO", "H", "HELLO"};
    for (const std::string& reply : wrong) {
        SCOPED_TRACE(reply);
        completions = 0;
        UdpPeer server;
        ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)5, record_answer));
        ASSERT_EQ(server.receive(), "HELLO");
        ping_start(record_done);
        server.answer(reply);
        ASSERT_TRUE(eventually([] { return completions == 1; }));
        EXPECT_TRUE(answers_now().empty());
    }

    // "HI" from an address nobody asked is ignored: the request waits for its own server.
    completions = 0;
    UdpPeer server;
    ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)6, record_answer));
    ASSERT_EQ(server.receive(), "HELLO");
    ping_start(record_done);
    server.answer_from_elsewhere("HI");
    // The clock moves between the two replies, so a result timed at the stranger's reply would be
    // near 0 and not 0.5.
    fake_now = 0.5;
    server.answer("HI");
    ASSERT_TRUE(eventually([] { return completions == 1; }));
    auto got = answers_now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].seconds, 0.5, 1e-4) << "the answer came from the server itself";
}

TEST_F(PingThreads, CompletionComesOncePerStart)
{
    ping_start(record_done); // nothing queued
    ASSERT_TRUE(eventually([] { return completions == 1; }));

    UdpPeer server;
    ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)1, record_answer));
    ASSERT_EQ(server.receive(), "HELLO");
    ping_start(record_done);
    server.answer("HI");
    ASSERT_TRUE(eventually([] { return completions == 2; }));
    // Nothing else arrives afterwards.
    UdpPeer other;
    ASSERT_TRUE(ping_check("127.0.0.1", other.port(), (void*)2, record_answer));
    ASSERT_EQ(other.receive(), "HELLO");
    // Here the reply leaves before ping_start; the round must still credit it and complete once.
    other.answer("HI");
    ping_start(record_done);
    ASSERT_TRUE(eventually([] { return completions == 3; }));
    EXPECT_EQ(answers_now().size(), 2u);
}

TEST_F(PingThreads, HostNamesAreLookedUpByTheWorker)
{
    UdpPeer server;
    ASSERT_TRUE(ping_check("localhost", server.port(), (void*)9, record_answer));
    ping_start(record_done);
    ASSERT_EQ(server.receive(), "HELLO");
    server.answer("HI");
    ASSERT_TRUE(eventually([] { return completions == 1; }));
    EXPECT_EQ(answers_now().size(), 1u);

    // Refused through the return value: an empty host, port 0, and a port above 65535.
    EXPECT_FALSE(ping_check("", server.port(), nullptr, record_answer));
    EXPECT_FALSE(ping_check("127.0.0.1", 0, nullptr, record_answer));
    EXPECT_FALSE(ping_check("127.0.0.1", 70000, nullptr, record_answer));
}

TEST_F(PingThreads, WithoutASocketNothingIsQueued)
{
    // After the shutdown ping_start must not call back, unlike a start with an empty queue on a
    // running module. TearDown shuts down again, so ping_deinit has to accept repeated calls.
    ping_deinit();
    EXPECT_FALSE(ping_check("127.0.0.1", 32887, nullptr, record_answer));
    ping_start(record_done);
    EXPECT_EQ(ping_pending(), 0);
    EXPECT_EQ(completions, 0);
}

namespace {

// A UDP socket on every local address: datagrams to 127.0.0.N of its port all arrive here.
struct AnyAddressPeer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    AnyAddressPeer()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, (sockaddr*)&a, &length);
        port = ntohs(a.sin_port);
    }
    ~AnyAddressPeer() { close(fd); }
    // Datagrams until none comes for 150 ms.
    int drain()
    {
        int n = 0;
        char data[64];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 150) > 0 && recv(fd, data, sizeof data, 0) > 0)
            n++;
        return n;
    }
};

} // namespace

// A list of 200 servers, each named six times: one "HELLO" per address, 20 at once and then
// 100 a second on the ping clock (20 for each 0.2 s it moves).
TEST_F(PingThreads, HellosGoOutAtABoundedRateAndOncePerAddress)
{
    AnyAddressPeer peer;
    ASSERT_GT(peer.port, 0);
    for (int copy = 0; copy < 6; copy++)
        for (int i = 1; i <= 200; i++)
            ASSERT_TRUE(ping_check(("127.0.0." + std::to_string(i)).c_str(), peer.port, (void*)intptr_t(i), record_answer));
    EXPECT_EQ(peer.drain(), 20) << "the first burst, before the worker runs";
    ping_start(record_done);
    EXPECT_EQ(peer.drain(), 0) << "the clock has not moved";
    for (int step = 1; step <= 9; step++) {
        fake_now = 0.2 * step;
        EXPECT_EQ(peer.drain(), 20) << "0.2 s at 100 a second, at " << fake_now.load();
    }
    fake_now = 2.0;
    EXPECT_EQ(peer.drain(), 0) << "every address once, none twice";
    EXPECT_EQ(ping_pending(), 1200);
}

// Every request to an address hears its one answer.
TEST_F(PingThreads, OneAnswerServesEveryRequestToItsAddress)
{
    UdpPeer server;
    for (int i = 0; i < 10000; i++)
        ASSERT_TRUE(ping_check("127.0.0.1", server.port(), (void*)intptr_t(i), record_answer));
    ping_start(record_done);
    EXPECT_EQ(server.receive(), "HELLO");
    EXPECT_TRUE(server.quiet());
    fake_now = 0.05;
    server.answer("HI");
    ASSERT_TRUE(eventually([] { return completions.load() == 1; }));
    std::vector<Answer> got = answers_now();
    ASSERT_EQ(got.size(), 10000u);
    for (const Answer& a : got)
        EXPECT_NEAR(a.seconds, 0.05, 1e-4);
    EXPECT_TRUE(server.quiet());
}

namespace {

// A lookup that holds the resolver thread until the test lets it go, then answers 127.0.0.1.
std::mutex lookup_lock;
std::condition_variable lookup_change;
bool lookup_entered = false, lookup_released = false;
std::string looked_up;

bool held_lookup(const char* name, uint32_t* host)
{
    std::unique_lock<std::mutex> hold(lookup_lock);
    looked_up = name;
    lookup_entered = true;
    lookup_change.notify_all();
    lookup_change.wait(hold, [] { return lookup_released; });
    *host = htonl(INADDR_LOOPBACK);
    return true;
}

void release_lookup()
{
    std::lock_guard<std::mutex> hold(lookup_lock);
    lookup_released = true;
    lookup_change.notify_all();
}

// The lookup is let go however the test ends, so the resolver can be joined.
struct HeldLookup {
    bool (*saved)(const char*, uint32_t*) = ping_lookup;
    HeldLookup()
    {
        lookup_entered = lookup_released = false;
        looked_up.clear();
        ping_lookup = held_lookup;
    }
    ~HeldLookup()
    {
        release_lookup();
        ping_deinit();
        ping_lookup = saved;
    }
};

} // namespace

// While a host name's lookup hangs, a numeric row is still sent to, resent to after its
// time-out and answered; the name's ping follows once its lookup returns.
TEST_F(PingThreads, ASlowLookupHoldsUpNoNumericRow)
{
    HeldLookup held;
    UdpPeer numeric, named;
    ASSERT_TRUE(ping_check("slow.example.invalid", named.port(), (void*)1, record_answer));
    ping_start(record_done);
    ASSERT_TRUE(eventually([] {
        std::lock_guard<std::mutex> hold(lookup_lock);
        return lookup_entered;
    }));
    ASSERT_TRUE(ping_check("127.0.0.1", numeric.port(), (void*)2, record_answer));
    ping_start(record_done);
    EXPECT_EQ(numeric.receive(), "HELLO");
    fake_now = 3.05;
    EXPECT_EQ(numeric.receive(), "HELLO") << "the worker resends while the lookup hangs";
    fake_now = 3.2;
    numeric.answer("HI");
    ASSERT_TRUE(eventually([] { return answers_now().size() == 1; }));
    EXPECT_EQ(answers_now()[0].key, 2);
    EXPECT_NEAR(answers_now()[0].seconds, 0.15, 1e-4);
    EXPECT_TRUE(named.quiet()) << "nothing goes to the name before its lookup returns";
    EXPECT_EQ(completions, 0) << "the name is still pending";
    {
        std::lock_guard<std::mutex> hold(lookup_lock);
        EXPECT_EQ(looked_up, "slow.example.invalid");
        EXPECT_FALSE(lookup_released);
    }

    release_lookup();
    EXPECT_EQ(named.receive(), "HELLO");
    named.answer("HI");
    ASSERT_TRUE(eventually([] { return completions >= 1; }));
    std::vector<Answer> got = answers_now();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].key, 1);
    EXPECT_EQ(ping_pending(), 0);
}
