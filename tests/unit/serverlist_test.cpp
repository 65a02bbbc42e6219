// The server browser without a window: reading list documents into rows, the table's order,
// and the screen's requests against a local HTTP server and local UDP servers (download,
// pings filled in and sorted, the version check, retries after failed downloads).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "http.h"
#include "hud.h"
#include "network.h"
#include "log_capture.h"
#include "loopback_servers.h"
#include "ping.h"
#include "player.h"
#include "main.h"
#include "window.h"

namespace {

// Keeps the rows and the reader's verdict together, so that a test can read a list in one
// expression and look at both.
struct Read {
    std::vector<ServerRow> rows;
    ServerListRead result;
};

// Passes the text with its length and not as a C string, so a zero byte inside a document reaches
// the reader, which one of the cases below depends on.
Read read_list(const std::string& text)
{
    Read out;
    serverlist_read(text.data(), text.size(), &out.rows, &out.result);
    return out;
}

} // namespace

// A wrong or missing member costs only that member: its row stays in the list with a zero or an
// empty text. The second entry has the wrong type in every field, the third has no fields, the
// fourth has a nested member the reader does not know.
TEST(ServerList, EntriesWithGoodAndBadFields)
{
    Read r = read_list(R"([
        {"players_current": 12, "players_max": 32, "name": "Hallway Brawl", "map": "hallway",
         "game_mode": "ctf", "identifier": "brv://16777343:32887", "country": "DE"},
        {"players_current": "12", "players_max": null, "name": 5, "map": ["x"], "game_mode": {"a": 1},
         "identifier": true, "country": 44},
        {},
        {"name": "only a name", "unknown": [1, 2, {"deep": [3]}]}
    ])");
    // The reader's reason is printed on failure. It is an ASSERT because the rows are indexed
    // right after.
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_EQ(r.rows.size(), 4u);
    const ServerRow& good = r.rows[0];
    EXPECT_EQ(good.players_current, 12);
    EXPECT_EQ(good.players_max, 32);
    EXPECT_STREQ(good.name, "Hallway Brawl");
    EXPECT_STREQ(good.map, "hallway");
    EXPECT_STREQ(good.game_mode, "ctf");
    EXPECT_STREQ(good.identifier, "brv://16777343:32887");
    EXPECT_STREQ(good.country, "DE");
    EXPECT_EQ(good.ping, 0);
    // Members of another type, or missing ones, read as 0 and empty texts.
    for (size_t i = 1; i < 3; i++) {
        SCOPED_TRACE(i);
        const ServerRow& row = r.rows[i];
        EXPECT_EQ(row.players_current, 0);
        EXPECT_EQ(row.players_max, 0);
        EXPECT_STREQ(row.name, "");
        EXPECT_STREQ(row.map, "");
        EXPECT_STREQ(row.game_mode, "");
        EXPECT_STREQ(row.identifier, "");
        EXPECT_STREQ(row.country, "");
    }
    EXPECT_STREQ(r.rows[3].name, "only a name");
    EXPECT_EQ(r.result.players, 12);
    // Entries with bad members are not skipped, only emptied. skipped counts array elements that
    // are no objects.
    EXPECT_EQ(r.result.skipped, 0);
}

TEST(ServerList, TextsAreCutToTheirFieldsAndControlCharactersBlanked)
{
    Read r = read_list(R"([{"name": "abcdefghijklmnopqrstuvwxyz0123456789", "map": "a map with a long name!",
        "game_mode": "babel-ctf", "identifier": "brv://123456789012:32887/and/more/text", "country": "USA+",
        "players_current": 1}, {"name": "tab\there\nnewline\u0001"}])");
    ASSERT_TRUE(r.result.ok);
    ASSERT_EQ(r.rows.size(), 2u);
    // The number beside each text is how many characters remain, with the terminating zero coming
    // on top. A name of 36 characters is cut to its first 31.
    EXPECT_STREQ(r.rows[0].name, "abcdefghijklmnopqrstuvwxyz01234");   // 31
    EXPECT_STREQ(r.rows[0].map, "a map with a long na");               // 20
    EXPECT_STREQ(r.rows[0].game_mode, "babel-c");                      // 7
    EXPECT_STREQ(r.rows[0].identifier, "brv://123456789012:32887/and/mo"); // 31
    EXPECT_STREQ(r.rows[0].country, "USA");                            // 3
    // Tab, newline and the character 1 each become one space, so the length stays the same and the
    // last of them leaves a space at the end.
    EXPECT_STREQ(r.rows[1].name, "tab here newline ");
}

TEST(ServerList, NumbersAreClampedToTheirFieldsRange)
{
    // Fractions are cut towards zero, so 12.9 gives 12 and -12.9 gives -12. Numbers outside the
    // range are held at the nearer limit instead of wrapping: 2147483648 gives 2147483647. A value
    // that is no JSON number gives 0, even a quoted one.
    const struct {
        const char* json;
        int32_t value;
    } cases[] = {
        {"7", 7},
        {"-3", -3},
        {"12.9", 12},
        {"-12.9", -12},
        {"1099511627776", INT32_MAX},         // 2^40
        {"-1099511627776", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"18446744073709551615", INT32_MAX}, // the largest unsigned 64-bit number
        {"1e300", INT32_MAX},
        {"-1e300", INT32_MIN},
        {"0.5", 0},
        {"\"40\"", 0},
        {"true", 0},
        {"null", 0},
        {"[40]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The same number goes into both player fields, so a limit applied to only one of them
        // would be noticed.
        Read r = read_list(std::string("[{\"players_current\": ") + c.json + ", \"players_max\": " + c.json + "}]");
        ASSERT_TRUE(r.result.ok);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].players_current, c.value);
        EXPECT_EQ(r.rows[0].players_max, c.value);
    }
}

TEST(ServerList, ThePlayersSumSaturates)
{
    // 2^40 players on one row count as 2^31 - 1.
    Read one = read_list(R"([{"players_current": 1099511627776}, {"players_current": 5}])");
    EXPECT_EQ(one.rows[0].players_current, INT32_MAX);
    // The first row already stands at the limit, so adding the second row's 5 must leave the sum
    // there instead of wrapping to a negative number.
    EXPECT_EQ(one.result.players, INT32_MAX);

    // 2,000 rows of 2^31 - 1 would add up to almost 2^42.
    std::string list = "[";
    for (int i = 0; i < 2000; i++)
        list += std::string(i ? "," : "") + "{\"players_current\": 2147483647, \"players_max\": 2147483647}";
    list += "]";
    Read many = read_list(list);
    ASSERT_EQ(many.rows.size(), 2000u);
    EXPECT_EQ(many.result.players, INT32_MAX);

    // And downwards.
    Read negative = read_list(R"([{"players_current": -2147483648}, {"players_current": -2147483648}])");
    // Twice -2^31 is -2^32, which does not fit and is held at the lower limit.
    EXPECT_EQ(negative.result.players, INT32_MIN);
    // The sum is limited after each row, so the order of rows counts: the top plus 10 stays at the
    // top, and 20 fewer gives INT32_MAX - 20. A sum limited only at the end would give INT32_MAX -
    // 10.
    Read mixed = read_list(R"([{"players_current": 2147483647}, {"players_current": 10}, {"players_current": -20}])");
    EXPECT_EQ(mixed.result.players, INT32_MAX - 20) << "held at the top, then 20 fewer";
}

// Separates documents that fail as a whole from lists with unusable elements. A failed document
// gives no rows at all, even when a complete entry came before the fault; a readable list leaves
// out only the elements that are no objects.
TEST(ServerList, DocumentsThatGiveNoRows)
{
    // A few cases need a closer look. 300 nested arrays are refused as too deep, while 200 inside
    // an unknown member, 202 levels with the list and its object, are accepted. The text with a
    // zero byte is built with its length of 16, since a plain literal would end at that byte.
    const struct {
        std::string text;
        const char* error; // part of the reason; null: a readable list
        size_t rows;
        int skipped;
    } cases[] = {
        {"[]", nullptr, 0, 0},
        {"\xEF\xBB\xBF[{\"name\": \"bom\"}]", nullptr, 1, 0},
        {"  [ {\"name\": \"a\"} , 1, \"two\", null, [3], {\"name\": \"b\"} ]  ", nullptr, 2, 4},
        {"", "not valid JSON", 0, 0},
        {"[{\"name\": \"a\"}", "not valid JSON", 0, 0},
        {"[{\"name\": \"a\"}] trailing", "not valid JSON", 0, 0},
        {"<html>404</html>", "not valid JSON", 0, 0},
        {"[{\"name\": \"\xFF\"}]", "not valid JSON", 0, 0},
        {"{\"servers\": []}", "not a JSON array", 0, 0},
        {"42", "not a JSON array", 0, 0},
        {"\"[]\"", "not a JSON array", 0, 0},
        {std::string(300, '[') + std::string(300, ']'), "nests deeper", 0, 0},
        {"[{\"name\": \"kept\", \"x\": " + std::string(200, '[') + std::string(200, ']') + "}]", nullptr, 1, 0},
        {std::string("[{\"name\": \"a\"}\0]", 16), "not valid JSON", 0, 0},
    };
    for (const auto& c : cases) {
        // Some documents are hundreds of brackets long, so the trace shows the first 60 bytes
        // only.
        SCOPED_TRACE(c.text.substr(0, 60));
        Read r = read_list(c.text);
        EXPECT_EQ(r.result.ok, c.error == nullptr);
        if (c.error) {
            // Compares a part of the reason and prints the whole of it on failure, so the rest of
            // the wording may change.
            EXPECT_NE(std::string(r.result.error).find(c.error), std::string::npos) << r.result.error;
        }
        EXPECT_EQ(r.rows.size(), c.rows);
        EXPECT_EQ(r.result.skipped, c.skipped);
        if (!r.result.ok) {
            EXPECT_EQ(r.result.players, 0);
        }
    }
}

// Three entries more than the table holds. They are counted in dropped, and their players are left
// out of the sum, which therefore equals the number of rows kept.
TEST(ServerList, RowsPastTheLimitAreLeftOut)
{
    std::string list = "[";
    for (int i = 0; i < serverlist_max_rows + 3; i++)
        list += std::string(i ? "," : "") + "{\"players_current\": 1}";
    list += "]";
    Read r = read_list(list);
    EXPECT_EQ(int(r.rows.size()), serverlist_max_rows);
    EXPECT_EQ(r.result.dropped, 3);
    EXPECT_EQ(r.result.players, serverlist_max_rows);
}

TEST(ServerList, SortOrder)
{
    auto row = [](int players, int ping, const char* name) {
        ServerRow r{};
        r.players_current = players;
        r.ping = ping;
        snprintf(r.name, sizeof r.name, "%s", name);
        return r;
    };
    // Each pair in the order the table shows it.
    const struct {
        ServerRow first, second;
    } cases[] = {
        {row(-1, 5, "local"), row(30, 10, "full")},     // negative players first
        {row(-1, 0, "z"), row(-5, 0, "a")},              // then more players, negatives too
        {row(30, 900, "busy"), row(2, 10, "quiet")},    // more players first
        {row(5, 40, "b"), row(5, 80, "a")},              // then the lower ping
        {row(5, 30, "answered"), row(5, 0, "silent")},  // a server that never answered after those that did,
        {row(2, 300, "slow"), row(30, 0, "silent")},    // whatever its players,
        {row(0, 300, "slow"), row(-1, 0, "local")},     // the local row too
        {row(-1, 0, "local"), row(5, 0, "silent")},     // and among the silent the usual order
        {row(5, 40, "Alpha"), row(5, 40, "alpha")},      // then the name in byte order
        {row(5, 40, "a"), row(5, 40, "\xC3\xA9")},       // bytes above 127 after ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first.name) + " / " + c.second.name);
        EXPECT_TRUE(serverlist_before(c.first, c.second));
        EXPECT_FALSE(serverlist_before(c.second, c.first));
        EXPECT_FALSE(serverlist_before(c.first, c.first));
    }
}

TEST(ServerList, TheRowUnderTheCursor)
{
    // 800 wide at s = 1: the column runs from x = 100 to 700; row i of a list scrolled by 0
    // spans 450 - (i + 1.9) 20 <= y < 450 - (i + 0.9) 20, inside 50 <= y < 430.
    const struct {
        double x, y;
        float width, s, scroll;
        int count, row;
    } cases[] = {
        {400, 420, 800, 1, 0, 30, 0},      {400, 412, 800, 1, 0, 30, 0},
        {400, 411.9, 800, 1, 0, 30, 1},    {400, 429.9, 800, 1, 0, 30, 0},
        {400, 430, 800, 1, 0, 30, -1},     {400, 60, 800, 1, 0, 30, 18},
        {400, 51, 800, 1, 0, 30, 19},      {400, 49.9, 800, 1, 0, 30, -1},
        {99.9, 420, 800, 1, 0, 30, -1},    {100, 420, 800, 1, 0, 30, 0},
        {699.9, 420, 800, 1, 0, 30, 0},    {700, 420, 800, 1, 0, 30, -1},
        {400, 420, 800, 1, -100, 30, 5},   // scrolled down by five rows
        {400, 100, 800, 1, 320, 3, 0},     // three rows sit at the bottom: 92..112, 72..92, 52..72
        {400, 60, 800, 1, 320, 3, 2},      {400, 120, 800, 1, 320, 3, -1},
        {400, 420, 800, 1, 0, 0, -1},      // no rows at all
        {500, 640, 960, 1.5f, 0, 30, 0},   // s = 1.5: 618..645 (the area ends at 645)
        {29.9, 640, 960, 1.5f, 0, 30, -1}, {30, 640, 960, 1.5f, 0, 30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " s " << c.s << " scroll " << c.scroll);
        EXPECT_EQ(hud_serverlist_row_at(c.x, c.y, c.width, c.s, c.scroll, c.count), c.row);
    }
}

TEST(ServerList, ScrollingStaysWithinTheRows)
{
    // 30 rows at s = 1 leave 380 - 600 = -220 pixels to scroll; 3 rows sit 320 pixels down.
    const struct {
        float scroll;
        int count;
        float s, held, thumb;
    } cases[] = {
        {10, 30, 1, 0, 0},      {-110, 30, 1, -110, 0.5f}, {-500, 30, 1, -220, 1},
        {-220, 30, 1, -220, 1}, {0, 3, 1, 320, 1},         {-40, 3, 1, 320, 1},
        {0, 19, 1, 0, 1},       // exactly filled: no 0 / 0 for the thumb
        {0, 0, 1, 380, 1},      {-330, 30, 1.5f, -330, 1}, {-165, 30, 1.5f, -165, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scroll << " with " << c.count << " rows at s " << c.s);
        // -7 lies outside the thumb's range of 0 to 1, so a call that left the value unset would
        // be seen.
        float thumb = -7;
        EXPECT_FLOAT_EQ(hud_serverlist_scroll_clamp(c.scroll, c.count, c.s, &thumb), c.held);
        EXPECT_FLOAT_EQ(thumb, c.thumb);
    }
}

namespace {

// Atomic because PingResponder's thread sets it while the test and the ping code use it from other
// threads.
std::atomic<double> fake_ping_now{0};
double fake_ping_clock() { return fake_ping_now.load(); }
double fake_screen_now = 50;
double fake_screen_clock() { return fake_screen_now; }
// One entry is added each time the screen sets the cursor mode on being entered, so the length of
// this list tells the tests how often that happened.
std::vector<int> cursor_modes;
void record_cursor(int mode) { cursor_modes.push_back(mode); }
std::vector<std::string> opened;
// Stands in for the function that opens an address outside the program. It reports success and
// keeps the address for the test to compare.
bool record_open(const char* address)
{
    opened.push_back(address);
    return true;
}

// A game server's ping port on 127.0.0.1 answering every "HELLO" with "HI" (or staying
// silent); before it answers it moves the ping clock to answer_at (not when it is negative).
class PingResponder {
public:
    explicit PingResponder(bool answers, double answer_at = 0) : answers_(answers), answer_at_(answer_at)
    {
        fd_ = loopback_socket(SOCK_DGRAM, &port_);
        // Started last, when the socket and its port are known, because run() uses the descriptor
        // at once.
        thread_ = std::thread([this] { run(); });
    }
    ~PingResponder()
    {
        // The order matters: tell the thread to stop, wait for it, then close. Closing first would
        // leave run() polling a descriptor that is gone or has been given to another socket.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int hellos() const { return hellos_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            char data[64];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, data, sizeof data, 0, (sockaddr*)&from, &length);
            if (n != 5 || memcmp(data, "HELLO", 5))
                continue;
            hellos_++;
            if (!answers_)
                continue;
            if (answer_at_ >= 0)
                fake_ping_now = answer_at_;
            sendto(fd_, "HI", 2, 0, (sockaddr*)&from, length);
        }
    }
    bool answers_;
    double answer_at_;
    int fd_;
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> hellos_{0};
    std::thread thread_;
};

// Serves the list at "/serverlist.json" and the version at "/korvane/version/".
LocalHttpServer::Handler documents(const std::string* list, const std::string* version)
{
    // Captures pointers, not copies, so a test can change the texts between two requests and have
    // the next one served from the new text. The strings must outlive the server, and the tests
    // declare them before it for that reason.
    return [list, version](int fd, const std::string& request) {
        // rfind with position 0 matches only at the start. The space after the path keeps longer
        // paths from matching, and every other request gets the version text.
        const std::string& body = request.rfind("GET /serverlist.json ", 0) == 0 ? *list : *version;
        LocalHttpServer::send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
        return true;
    };
}

std::vector<ServerRow> table()
{
    // Rows can change while the test looks at them, so the whole table is copied under the lock
    // and the copy is used afterwards.
    std::lock_guard<std::mutex> hold(serverlist_lock);
    return serverlist;
}

// The pointer leads into the vector passed in. With find_row(table(), ...) that vector is a
// temporary, so the pointer may only be used within the same expression; code that keeps it stores
// the table first.
const ServerRow* find_row(const std::vector<ServerRow>& rows, const char* name)
{
    for (const ServerRow& row : rows)
        if (!strcmp(row.name, name))
            return &row;
    return nullptr;
}

class ServerListThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_read_stream(nullptr);
        hud_cursor_mode = record_cursor;
        hud_open_address = record_open;
        cursor_modes.clear();
        opened.clear();
        fake_ping_now = 0;
        fake_screen_now = 50;
        saved_ping_clock = ping_clock;
        ping_clock = fake_ping_clock;
        player_set_clock(fake_screen_clock);
        ping_deinit();
        ASSERT_TRUE(ping_init());
        // Our own server for the local row: it answers at once, without moving the clock.
        hud_serverlist_local_port(local_server.port());
    }
    void TearDown() override
    {
        hud_serverlist_local_port(32887);
        // Leaves the browser idle: no request pointing at this test's servers.
        snprintf(settings.list_address, sizeof settings.list_address, "http://127.0.0.1:%d/serverlist.json", closed_tcp_port());
        snprintf(settings.version_address, sizeof settings.version_address, "http://127.0.0.1:%d/v", closed_tcp_port());
        hud_change(&hud_serverlist);
        ping_deinit();
        ping_clock = saved_ping_clock;
        player_set_clock(window_seconds);
        snprintf(settings.list_address, sizeof settings.list_address, "%s", default_list_address);
        snprintf(settings.version_address, sizeof settings.version_address, "%s", default_version_address);
        hud_open_address = main_open_address;
    }
    void point_at(const LocalHttpServer& server)
    {
        snprintf(settings.list_address, sizeof settings.list_address, "%s", server.url("/serverlist.json").c_str());
        snprintf(settings.version_address, sizeof settings.version_address, "%s", server.url("/korvane/version/").c_str());
    }
    // Polls like the frame until the list request has finished and a retry, if any, is not due.
    static void poll_until_listed()
    {
        ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() != 0; }));
    }
    double (*saved_ping_clock)() = nullptr;
    PingResponder local_server{true, -1};
    std::string local_name = "localhost on " + std::to_string(local_server.port());
};

} // namespace

TEST_F(ServerListThreads, TheListIsShownPingedAndSorted)
{
    PingResponder alive(true, 0.12);
    PingResponder silent(false);
    std::string list = "[{\"players_current\": 3, \"players_max\": 32, \"name\": \"Alive\", \"map\": \"hallway\", "
                       "\"game_mode\": \"ctf\", \"identifier\": \"brv://127.0.0.1:" + std::to_string(alive.port()) +
                       "\", \"country\": \"DE\"},"
                       "{\"players_current\": 10, \"players_max\": 16, \"name\": \"Silent\", "
                       "\"identifier\": \"brv://127.0.0.1:" + std::to_string(silent.port()) + "\"},"
                       "{\"players_current\": 3, \"players_max\": 8, \"name\": \"No address\", "
                       "\"identifier\": \"somewhere\"}, 7]";
    std::string version = "v0.1.3\n";
    LocalHttpServer server(documents(&list, &version));
    point_at(server);

    hud_change(&hud_serverlist);
    EXPECT_EQ(cursor_modes.back(), cursor_visible);
    EXPECT_EQ(text_input_mode, text_input_mode_text);
    EXPECT_TRUE(table().empty()) << "nothing until the list arrives";
    poll_until_listed();
    // The version reply may come in a later frame than the list.
    ASSERT_TRUE(eventually([] {
        hud_serverlist_poll();
        return version_outdated == 1;
    })) << "a trailing newline is a different version";

    std::vector<ServerRow> rows = table();
    ASSERT_EQ(rows.size(), 4u) << "the local row and three servers; the number is skipped";
    EXPECT_EQ(rows[0].name, local_name);
    EXPECT_EQ(rows[0].identifier, "brv://16777343:" + std::to_string(local_server.port()));
    EXPECT_EQ(rows[0].players_current, -1);
    ASSERT_TRUE(eventually([&] { return local_server.hellos() >= 1; })) << "the local row is pinged too";
    EXPECT_EQ(serverlist_players, 16);
    EXPECT_NE(std::string(serverlist_status).find("1 entries"), std::string::npos) << serverlist_status;
    EXPECT_EQ(find_row(rows, "No address")->ping_key, 0u) << "an identifier that does not split is not pinged";

    // The answering server's ping arrives (timed 0.12 s after its HELLO); the silent one is
    // given up 9 s after its first HELLO, and then the table is sorted again.
    ASSERT_TRUE(eventually([] {
        auto now = table();
        const ServerRow* row = find_row(now, "Alive");
        return row && row->ping > 0;
    }));
    EXPECT_EQ(find_row(table(), "Alive")->ping, 120);
    EXPECT_EQ(find_row(table(), "Alive")->identifier, "brv://127.0.0.1:" + std::to_string(alive.port()));
    ASSERT_TRUE(eventually([&] { return silent.hellos() >= 1; }));
    fake_ping_now = 3.2;
    ASSERT_TRUE(eventually([&] { return silent.hellos() >= 2; }));
    fake_ping_now = 6.4;
    ASSERT_TRUE(eventually([&] { return silent.hellos() >= 3; }));
    fake_ping_now = 9.6;
    ASSERT_TRUE(eventually([] { return ping_pending() == 0; }));
    ASSERT_TRUE(eventually([] {
        auto now = table();
        return now.size() == 4 && !strcmp(now[1].name, "Alive");
    }));
    rows = table();
    // Those that answered first (the local row's negative players before Alive), then the
    // silent ones by players.
    const std::string order[] = {local_name, "Alive", "Silent", "No address"};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(rows[size_t(i)].name, order[i]) << i;
    EXPECT_GT(rows[0].ping, 0);
    EXPECT_EQ(rows[2].ping, 0);

    // Entering again fetches anew; the same version text without its newline is current.
    version = "v0.1.3";
    list = "[]";
    hud_change(&hud_serverlist);
    EXPECT_EQ(version_outdated, 0);
    poll_until_listed();
    ASSERT_TRUE(eventually([&] {
        hud_serverlist_poll();
        return server.connections() >= 4;
    }));
    for (int i = 0; i < 50; i++)
        hud_serverlist_poll();
    EXPECT_EQ(version_outdated, 0);
    rows = table();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(serverlist_players, 0);
    EXPECT_STREQ(serverlist_status, "");
}

// The same server is asked twice because the list is loaded twice. UdpPeer answers only when told
// to, so both requests are open at once and the test decides at what time each answer comes.
TEST_F(ServerListThreads, AnAnswerForAReplacedListIsDropped)
{
    UdpPeer peer;
    std::string list = "[{\"name\": \"Peer\", \"identifier\": \"brv://127.0.0.1:" + std::to_string(peer.port()) +
                       "\"}]";
    std::string version = "v0.1.3";
    LocalHttpServer server(documents(&list, &version));
    point_at(server);
    hud_change(&hud_serverlist);
    poll_until_listed();
    ASSERT_EQ(peer.receive(), "HELLO");
    // The list is fetched again before the server answers: the same server, a new row.
    hud_change(&hud_serverlist);
    poll_until_listed();
    ASSERT_EQ(peer.receive(), "HELLO");
    // The first answer belongs to the first list's request: the new row does not take it.
    fake_ping_now = 0.3;
    peer.answer("HI");
    ASSERT_TRUE(eventually([] { return ping_pending() == 1; }));
    // The address is the same as before, yet the row belongs to a new request and must stay
    // without a ping.
    EXPECT_EQ(find_row(table(), "Peer")->ping, 0);
    fake_ping_now = 0.5;
    peer.answer("HI");
    ASSERT_TRUE(eventually([] { return ping_pending() == 0; }));
    // The second HELLO also went out at clock 0, so an answer at 0.5 gives 500 ms. A value of 300
    // would mean that the row had taken the first answer.
    ASSERT_TRUE(eventually([] { return find_row(table(), "Peer")->ping == 500; }));
}

// A ping of 0 would read as "no answer": an answer that takes no measurable time shows 1 ms.
TEST_F(ServerListThreads, AnAnswerInNoTimeShowsOneMillisecond)
{
    UdpPeer peer;
    std::string list = "[{\"name\": \"Peer\", \"identifier\": \"brv://127.0.0.1:" + std::to_string(peer.port()) +
                       "\"}]";
    std::string version = "v0.1.3";
    LocalHttpServer server(documents(&list, &version));
    point_at(server);
    LogCapture log;
    hud_change(&hud_serverlist);
    poll_until_listed();
    ASSERT_EQ(peer.receive(), "HELLO");
    peer.answer("HI"); // the ping clock stands still: 0 s after the HELLO
    // The worker reports the end of the pings after it has handed over the answer.
    ASSERT_TRUE(eventually([&] { return log.text().find("every ping answered or given up") != std::string::npos; }));
    EXPECT_EQ(find_row(table(), "Peer")->ping, 1);
}

TEST_F(ServerListThreads, AFailedDownloadIsTriedAgainAfterAGrowingPause)
{
    int port = closed_tcp_port();
    snprintf(settings.list_address, sizeof settings.list_address, "http://127.0.0.1:%d/serverlist.json", port);
    snprintf(settings.version_address, sizeof settings.version_address, "http://127.0.0.1:%d/korvane/version/", port);
    hud_change(&hud_serverlist);
    snprintf(text_input, text_input_size, "brv://10.0.0.1");
    const float pauses[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (float pause : pauses) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() > 0; }));
        EXPECT_FLOAT_EQ(hud_serverlist_retry_in(), pause);
        EXPECT_NE(std::string(serverlist_status).find("Server list unavailable"), std::string::npos);
        ASSERT_EQ(table().size(), 1u) << "the local row alone";
        EXPECT_EQ(table()[0].name, local_name);
        // Just before the pause ends nothing is asked; at its end the list is asked again.
        fake_screen_now += pause - 0.25;
        hud_serverlist_poll();
        EXPECT_GT(hud_serverlist_retry_in(), 0);
        fake_screen_now += 0.25;
        hud_serverlist_poll();
    }
    EXPECT_STREQ(text_input, "brv://10.0.0.1") << "retries leave the typed address alone";
    EXPECT_EQ(cursor_modes.size(), 1u) << "retries are not a new entry of the screen";

    // A list that arrives at last resets the pause.
    ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() > 0; }));
    std::string list = "[]", version = "v0.1.3";
    LocalHttpServer server(documents(&list, &version));
    point_at(server);
    fake_screen_now += 60;
    poll_until_listed();
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(hud_serverlist_retry_in(), -1);
    snprintf(settings.list_address, sizeof settings.list_address, "http://127.0.0.1:%d/serverlist.json", port);
    hud_change(&hud_serverlist);
    ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() > 0; }));
    EXPECT_FLOAT_EQ(hud_serverlist_retry_in(), 1);

    // A new entry of the screen starts the pauses afresh, however long they had grown.
    fake_screen_now += 1;
    ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() > 0; }));
    EXPECT_FLOAT_EQ(hud_serverlist_retry_in(), 2);
    hud_change(&hud_serverlist);
    ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() > 0; }));
    EXPECT_FLOAT_EQ(hud_serverlist_retry_in(), 1);
}

// A list that cannot be had, because its address cannot be asked or the download fails,
// still leaves our own server's row, pinged like any other, and no spinner.
TEST_F(ServerListThreads, WithoutAListTheLocalRowIsShownAndPinged)
{
    snprintf(settings.list_address, sizeof settings.list_address, "gopher://127.0.0.1/serverlist.json");
    hud_change(&hud_serverlist);
    EXPECT_FALSE(hud_serverlist_poll()) << "nothing to wait for";
    EXPECT_EQ(hud_serverlist_retry_in(), -1);
    EXPECT_NE(std::string(serverlist_status).find("Cannot fetch the server list"), std::string::npos);
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(table()[0].name, local_name);
    ASSERT_TRUE(eventually([] { return !table().empty() && table()[0].ping > 0; })) << "its ping answered";

    // The list's host refuses: the local row is there again after the failure, pinged again.
    int hellos = local_server.hellos();
    snprintf(settings.list_address, sizeof settings.list_address, "http://127.0.0.1:%d/serverlist.json",
             closed_tcp_port());
    hud_change(&hud_serverlist);
    EXPECT_TRUE(table().empty()) << "while the list is asked for";
    ASSERT_TRUE(eventually([] { return !hud_serverlist_poll() && hud_serverlist_retry_in() > 0; }));
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(table()[0].identifier, "brv://16777343:" + std::to_string(local_server.port()));
    ASSERT_TRUE(eventually([&] { return local_server.hellos() > hellos && table()[0].ping > 0; }));
}

// The play command's port for our server names the local row and where it leads.
TEST_F(ServerListThreads, TheLocalRowTakesThePortItIsGiven)
{
    snprintf(settings.list_address, sizeof settings.list_address, "gopher://127.0.0.1/serverlist.json");
    hud_serverlist_local_port(32890);
    hud_serverlist_local_port(0);      // not a port: kept
    hud_serverlist_local_port(70000);
    hud_change(&hud_serverlist);
    std::vector<ServerRow> rows = table();
    ASSERT_FALSE(rows.empty());
    EXPECT_STREQ(rows[0].name, "localhost on 32890");
    EXPECT_STREQ(rows[0].identifier, "brv://16777343:32890");
    char host[64];
    int port = 0;
    ASSERT_TRUE(network_identifier_split(rows[0].identifier, host, sizeof host, &port));
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, 32890);
}

TEST_F(ServerListThreads, AClickWhileTheVersionNoticeShowsOnlyOpensTheDownloadPage)
{
    std::string list = "[{\"name\": \"A\", \"identifier\": \"brv://127.0.0.1:1\"}]", version = "v9.9.9";
    LocalHttpServer server(documents(&list, &version));
    point_at(server);
    hud_change(&hud_serverlist);
    poll_until_listed();
    // The click only has its special meaning while the notice is up, so the test first waits for
    // the version reply.
    ASSERT_TRUE(eventually([] {
        hud_serverlist_poll();
        return version_outdated == 1;
    }));
    size_t entries = cursor_modes.size();
    // Row 0 is the local one, so 1 is the entry from the list. Without the notice this click would
    // count as choosing that server.
    serverlist_hover = 1; // as if the cursor were over a row
    hud_serverlist.on_mouse_button(mouse_left, action_press, 0);
    EXPECT_EQ(version_outdated, 0);
    ASSERT_EQ(opened.size(), 1u);
    // The page opened is the built-in download address, not the address of the row under the
    // cursor.
    EXPECT_EQ(opened[0], download_address);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(cursor_modes.size(), entries) << "no join was tried (a failed one re-enters the screen)";
    // A release does nothing either.
    hud_serverlist.on_mouse_button(mouse_left, action_release, 0);
    EXPECT_EQ(opened.size(), 1u);
}

// A click acts where the pointer is as the button goes down, not on the row the last frame
// highlighted under the pointer's old place: moved from the local row onto a tab, the title
// or past the list and clicked within one frame, it joins nothing.
TEST_F(ServerListThreads, AClickActsWhereThePointerIsNotOnTheRowHighlightedBefore)
{
    snprintf(settings.list_address, sizeof settings.list_address, "gopher://127.0.0.1/serverlist.json");
    hud_change(&hud_serverlist);
    ASSERT_FALSE(table().empty()) << "the local row";
    static double cursor[2];
    void (*saved)(double*, double*) = hud_cursor_position;
    hud_cursor_position = [](double* x, double* y) { *x = cursor[0], *y = cursor[1]; };
    float s = float(settings.yres) / 600.0f, x0 = hud_menu_x0(float(settings.xres), s);
    const struct { const char* where; double x, y; } cases[] = {
        {"the tabs' line", x0 + 250 * s, 87 * s},
        {"the title", x0 + 20 * s, 40 * s},
        {"right of the list, level with the local row", x0 + 610 * s, settings.yres - 62 * s},
    };
    for (const auto& c : cases) {
        hud_change(&hud_serverlist);
        size_t entries = cursor_modes.size();
        serverlist_hover = 0; // the local row, highlighted by the last frame
        cursor[0] = c.x, cursor[1] = c.y;
        hud_serverlist.on_mouse_button(mouse_left, action_press, 0);
        EXPECT_EQ(hud_active, &hud_serverlist) << c.where;
        EXPECT_EQ(cursor_modes.size(), entries) << c.where << ": no join was tried (a failed one re-enters the screen)";
    }
    hud_cursor_position = saved;
}

// Calls the screen's handlers directly. Keys act on release and on repeat but not on press, and
// the handlers just add to the scroll position: with the one local row the limit would be 380 - 20
// = 360, yet the values below simply go down.
TEST_F(ServerListThreads, KeysAndWheelScrollAndEditTheAddress)
{
    std::string list = "[]", version = "v0.1.3";
    LocalHttpServer server(documents(&list, &version));
    point_at(server);
    hud_change(&hud_serverlist);
    const int press = 1, release = 0, repeat = 2;
    serverlist_scroll = 0;
    hud_serverlist.on_key(move_backward, press, 0, 0);
    EXPECT_EQ(serverlist_scroll, 0) << "presses are ignored";
    hud_serverlist.on_key(move_backward, release, 0, 0);
    // A release and a repeat move by 20 each: 0, -20, -40. The release of move_forward goes back
    // up to -20, and two wheel steps then give -60.
    hud_serverlist.on_key(cube_color_down, repeat, 0, 0);
    EXPECT_EQ(serverlist_scroll, -40);
    hud_serverlist.on_key(move_forward, release, 0, 0);
    EXPECT_EQ(serverlist_scroll, -20);
    hud_serverlist.on_scroll(-2.0);
    EXPECT_EQ(serverlist_scroll, -60) << "20 pixels per wheel step, whatever the window size";
    snprintf(text_input, text_input_size, "abc");
    hud_serverlist.on_key(chat_erase, repeat, 0, 0);
    EXPECT_STREQ(text_input, "ab");
    // As with scrolling, the press is ignored, so the text keeps the two letters left by the
    // repeat.
    hud_serverlist.on_key(chat_erase, press, 0, 0);
    EXPECT_STREQ(text_input, "ab");
}

// A typed text that is no server address says why in the notice box and stays in the field
// for correction; the browser is not left. The rule is the address reader's own.
TEST_F(ServerListThreads, ABadAddressSaysWhyAndKeepsTheText)
{
    snprintf(settings.list_address, sizeof settings.list_address, "gopher://127.0.0.1/serverlist.json");
    const struct { const char* text; const char* reason; } cases[] = {
        {"hello", "no brv:// before the host"},
        {"brv://", "no host after brv://"},
        {"brv://:32887", "no host after brv://"},
        {"brv://127.0.0.1:99999", "port 99999 is not 1 to 65535"},
        {"brv://127.0.0.1:0", "port 0 is not 1 to 65535"},
        {"brv://127.0.0.1:port", "port port is not 1 to 65535"},
        {"brv://hello", "hello is no host (a name needs a dot)"},
        {"brv://4294967296", "4294967296 is no host (a name needs a dot)"},
        {"brv://0123456789012345678901234567890123456789012345678901234567890123.example", "the host name is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        hud_change(&hud_serverlist);
        snprintf(notice_text, notice_text_size, "%s", "");
        snprintf(text_input, text_input_size, "%s", c.text);
        hud_serverlist.on_key(chat_send, 0, 0, 0);
        EXPECT_EQ(hud_active, &hud_serverlist);
        EXPECT_STREQ(text_input, c.text) << "kept for correction";
        EXPECT_TRUE(hud_notice_visible());
        EXPECT_STREQ(notice_text, c.reason);
        char host[64], why[96];
        int port;
        EXPECT_FALSE(network_identifier_split(c.text, host, sizeof host, &port)) << "the reader refuses it too";
        EXPECT_TRUE(hud_address_problem(c.text, why, sizeof why));
    }
    // Addresses the reader takes have no problem.
    for (const char* good : {"brv://127.0.0.1", "brv://16777343:32887", "brv://play.example:1", "-brv://10.0.0.1:65535"}) {
        SCOPED_TRACE(good);
        char host[64], why[96];
        int port;
        EXPECT_TRUE(network_identifier_split(good, host, sizeof host, &port));
        EXPECT_FALSE(hud_address_problem(good, why, sizeof why));
    }
}

// Reads a config file with one usable and one unusable address, writes it back and compares the
// bytes. Then it writes again without any keys having been read, to show that the built-in
// addresses do not end up in the file.
TEST(ServerListAddresses, ConfigKeysReplaceTheBuiltInAddressesAndSurviveARewrite)
{
    char path[] = "/tmp/serverlist_config_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string list = "http://lists.example.org:8080/very/long/path/to/the/serverlist.json";
    const std::string text = "[client]\r\nname = Tester\r\nlist_address = " + list +
                             "\r\nversion_address = ftp://wrong.example/version\r\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);

    // Starts from known settings, since they are shared by the whole program and an earlier test
    // may have changed them.
    config_defaults(&settings);
    EXPECT_STREQ(settings.list_address, default_list_address);
    EXPECT_STREQ(settings.version_address, default_version_address);
    config_read_path(path);
    EXPECT_EQ(std::string(settings.list_address), list) << "kept whole";
    EXPECT_STREQ(settings.version_address, default_version_address) << "not an http address: the built-in one stays";

    ASSERT_TRUE(config_write_path(path));
    FILE* file = fopen(path, "rb");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    size_t size = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    std::string written(buffer, size);
    // Looks for the whole line with its padding and line end, so an address cut short on writing
    // would not be found.
    EXPECT_NE(written.find("list_address                   = " + list + "\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("= ftp://wrong.example/version\r\n"), std::string::npos) << "the user's text stays as it was";

    // A file without the keys does not get them on a rewrite.
    config_defaults(&settings);
    config_read_stream(nullptr);
    // The file still contains both keys when it is overwritten. Their absence afterwards shows
    // that they are not picked up from the old file.
    ASSERT_TRUE(config_write_path(path));
    file = fopen(path, "rb");
    ASSERT_NE(file, nullptr);
    size = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    std::string rewritten(buffer, size);
    EXPECT_EQ(rewritten.find("list_address"), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("version_address"), std::string::npos);
    remove(path);
    // Puts the shared settings back, so later tests do not see the example address.
    config_defaults(&settings);
    config_read_stream(nullptr);
}
