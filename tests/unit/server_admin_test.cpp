// Hosting our server: the configuration file, the admin commands behind the password, bans by
// address kept in a file across restarts, the map rotation and the JSON status over HTTP.
#include "server_fixture.h"

#include "log_capture.h"
#include "server.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// mkdtemp fills in the X characters in place, so the pattern has to be a writable array. The
// pointer it returns points into that local array, and the returned string copies it before the
// array goes away.
std::string temp_folder()
{
    char pattern[] = "/tmp/korvane-admin-XXXXXX";
    const char* folder = mkdtemp(pattern);
    return folder ? folder : "/tmp";
}

// A file that cannot be opened gives an empty string rather than an error, so it takes a check for
// text that must be present to prove that the file was written.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The host field keeps ENet's own byte order, the form in which the ban functions take an address.
// The port plays no part and stays 0.
uint32_t loopback(const char* ip)
{
    ENetAddress address{};
    enet_address_set_host_ip(&address, ip);
    return address.host;
}

// Fixture for a server with an admin password and a ban file. It adds clients with chosen source
// addresses and a way to read the server's chat answers. Tests change the options from hosted()
// before they open the server.
class ServerAdminTest : public ServerNet {
protected:
    // googletest builds a new fixture for each test, so each gets its own folder and one test's
    // bans cannot reach the next.
    std::string folder = temp_folder();
    ScriptedClient a, b; // slot 0 the admin from 127.0.0.1, slot 1 from 127.0.0.2

    // rmdir removes only an empty folder, so a test that writes a new file name there has to add
    // it to this list. Removing a name that a test never wrote simply fails, and the result is
    // ignored.
    ~ServerAdminTest() override
    {
        for (const char* name : {"/bans.txt", "/hills.vxl", "/tower.vxl"})
            remove((folder + name).c_str());
        rmdir(folder.c_str());
    }

    ServerOptions hosted()
    {
        ServerOptions options;
        // The space inside the password makes /login take the whole rest of the line; reading just
        // the first word would fail the logins below.
        options.admin_password = "s3cret pass";
        options.ban_file = folder + "/bans.txt";
        options.chat_burst = 50; // the commands come at once
        return options;
    }
    // A client whose datagrams come from another loopback address.
    void connect_from(ScriptedClient& c, const char* ip)
    {
        // Port 0 lets the system pick a free port, while the fixed address is what the server sees
        // as the sender. Bans go by address, so players who must be told apart need different
        // ones; on Linux the whole 127.x.x.x range reaches the loopback interface.
        ENetAddress self{};
        enet_address_set_host_ip(&self, ip);
        c.host = enet_host_create(&self, 1, 1, 0, 0);
        ASSERT_NE(c.host, nullptr);
        // ENet does not negotiate compression, and a host without a coder drops compressed
        // datagrams, so the coder is set before the connection request goes out.
        enet_host_compress_with_range_coder(c.host);
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = port;
        // This only queues the request. The handshake needs the caller to pump afterwards, and the
        // caller also has to wait for the state data before joining.
        c.peer = enet_host_connect(c.host, &to, 1, protocol_version_3);
        ASSERT_NE(c.peer, nullptr);
    }
    // The order fixes the slots: the first client is in slot 0 before the second one connects,
    // which then gets slot 1. The commands and the status checks below rely on those numbers.
    void two_players()
    {
        connect_ready(a);
        join(a, 0, 0, "Admin");
        connect_from(b, "127.0.0.2");
        ASSERT_TRUE(pump({&a, &b}, [&] { return b.count(PACKET_STATE_DATA) > 0; }));
        join(b, 1, 1, "Other");
    }
    // In a chat message byte 0 is the packet id, byte 1 the slot, byte 2 the chat type, where 2
    // marks a line from the server, and the text runs from byte 3 to the end. Lines keep their
    // order of arrival, so an index taken earlier still points at the same line later.
    static std::vector<std::string> system_lines(const ScriptedClient& c)
    {
        std::vector<std::string> lines;
        for (const Bytes& m : c.received)
            if (m.size() >= 3 && m[0] == PACKET_CHAT_MESSAGE && m[2] == 2)
                lines.emplace_back(m.begin() + 3, m.end());
        return lines;
    }
    // Says a line in chat and returns the server's next answer to the sender.
    std::string say(ScriptedClient& c, uint8_t slot, const char* text)
    {
        // The count is taken before sending, so the line at that index is the first one to arrive
        // afterwards. A command that answers with two lines leaves the second to be mistaken for
        // the next command's answer, unless the test waits for it first.
        size_t heard = system_lines(c).size();
        PacketChatMessage chat{slot, 0, {}};
        snprintf(chat.text, sizeof chat.text, "%s", text);
        c.send(message(PACKET_CHAT_MESSAGE, chat, true));
        // A disconnect ends the wait too, because some commands, such as a third wrong password,
        // may cost the sender its connection instead of bringing an answer.
        EXPECT_TRUE(pump({&a, &b, &c}, [&] { return system_lines(c).size() > heard || c.disconnected; })) << text;
        return system_lines(c).size() > heard ? system_lines(c)[heard] : std::string("(disconnected)");
    }
};

} // namespace

TEST(ServerConfig, KeysAndTheirFaults)
{
    // The text also holds what the parser has to tolerate: a comment, a section line, a trailing
    // space after the name and two spaces between the maps, which must not produce an empty entry.
    const char* good =
        "# a hosted server\n[server]\naddress = 0.0.0.0\nport = 32900\nname = Korvane Public \n"
        "maps = maps/a.vxl  maps/b.vxl\nmode = tc\ncapture_limit = 3\nrespawn = 8\nmax_players = 20\n"
        "join_timeout = 40\npending_per_address = 2\nmap_transfers = 3\ninvalid_per_second = 80\n"
        "chat_burst = 4\nchat_seconds = 2\ncorrections_to_kick = 12\ncorrections_seconds = 6\n"
        "log_file = logs/server.log\nadmin_password = pass word\nban_file = bans.txt\n"
        "status_address = 0.0.0.0\nstatus_port = any\n";
    ServerOptions o;
    std::string log_file;
    ASSERT_TRUE(server_config_parse(good, "good.cfg", &o, &log_file));
    EXPECT_EQ(o.address, "0.0.0.0");
    EXPECT_EQ(o.port, 32900);
    EXPECT_EQ(o.server_name, "Korvane Public");
    EXPECT_EQ(o.maps, (std::vector<std::string>{"maps/a.vxl", "maps/b.vxl"}));
    // The first entry of maps becomes the starting map, and its name is the path without folder
    // and extension: maps/a.vxl gives a.
    EXPECT_EQ(o.map_path, "maps/a.vxl");
    EXPECT_EQ(o.map_name, "a");
    EXPECT_EQ(o.mode, 1);
    EXPECT_EQ(o.capture_limit, 3);
    EXPECT_EQ(o.respawn_seconds, 8);
    EXPECT_EQ(o.max_players, 20);
    EXPECT_EQ(o.join_timeout_seconds, 40);
    EXPECT_EQ(o.pending_per_address, 2);
    EXPECT_EQ(o.map_transfers, 3);
    EXPECT_EQ(o.invalid_per_second, 80);
    EXPECT_EQ(o.chat_burst, 4);
    EXPECT_EQ(o.chat_seconds, 2);
    EXPECT_EQ(o.corrections_to_kick, 12);
    EXPECT_EQ(o.corrections_seconds, 6);
    EXPECT_EQ(log_file, "logs/server.log");
    EXPECT_EQ(o.admin_password, "pass word");
    EXPECT_EQ(o.ban_file, "bans.txt");
    // The word any is stored as -1, which lets the server choose a port; server_status_port then
    // tells which one it got.
    EXPECT_EQ(o.status_port, -1);

    const struct { const char* text; const char* line; } bad[] = {
        {"port = 32900\nport 32901\n", "bad.cfg:2: not a 'key = value' line"},
        {"prot = 1\n", "bad.cfg:1: unknown key 'prot'"},
        {"port = 70000\n", "bad.cfg:1: bad value for port '70000'"},
        {"mode = deathmatch\n", "bad.cfg:1: bad value for mode 'deathmatch'"},
        {"max_players = 33\n", "bad.cfg:1: bad value for max_players '33'"},
        {"\n\nrespawn = 2x\n", "bad.cfg:3: bad value for respawn '2x'"},
        {"maps =\n", "bad.cfg:1: bad value for maps ''"},
    };
    for (const auto& k : bad) {
        SCOPED_TRACE(k.text);
        // A new capture for each case keeps the message of one fault from satisfying the check for
        // the next.
        LogCapture log;
        ServerOptions options;
        EXPECT_FALSE(server_config_parse(k.text, "bad.cfg", &options, &log_file));
        EXPECT_NE(log.text().find(k.line), std::string::npos) << log.text();
    }
    LogCapture log;
    ServerOptions options;
    EXPECT_FALSE(server_config_read("/nonexistent/korvane.cfg", &options, &log_file));
    EXPECT_NE(log.text().find("cannot read '/nonexistent/korvane.cfg'"), std::string::npos);
}

TEST(ServerConfig, BanDurations)
{
    // A bare number means minutes, so 10 gives 600 seconds. The result 0 stands for a ban without
    // end, which is why the text 0 has to be refused with -1 and perm is the one way to get it.
    // Only a single unit letter is accepted, so 5mm fails.
    const struct { const char* text; int64_t seconds; } cases[] = {
        {"10", 600}, {"30s", 30}, {"5m", 300}, {"2h", 7200}, {"3d", 259200}, {"perm", 0},
        {"0", -1}, {"-5", -1}, {"5x", -1}, {"5mm", -1}, {"", -1}, {"h", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server_duration_parse(c.text), c.seconds) << c.text;
}

// The admin commands: nothing before the login, a wrong password refused (three of them
// disconnect), then /say, /kick and /ban with their reasons in the log; the password is in
// no log line.
TEST_F(ServerAdminTest, AdminCommandsNeedThePasswordAndLogTheirReasons)
{
    LogCapture log;
    open_with(hosted());
    two_players();
    // /help lists the admin commands on a line of their own after the others.
    size_t before_help = system_lines(a).size();
    EXPECT_EQ(say(a, 0, "/help"), "Commands: /help /kill /ping /intel /time /ratio /streak");
    // The second help line has to arrive before the next command is sent, or say would return it
    // as the answer to /kick.
    EXPECT_TRUE(pump({&a, &b}, [&] { return system_lines(a).size() > before_help + 1; }));
    EXPECT_EQ(system_lines(a).at(before_help + 1), "Admin commands: /login /kick /ban /unban /map /say");
    EXPECT_EQ(say(a, 0, "/kick 1"), "Log in first: /login PASSWORD");
    EXPECT_EQ(say(a, 0, "/login guess"), "Wrong password");
    EXPECT_EQ(say(a, 0, "/login s3cret pass"), "Logged in as admin");
    EXPECT_EQ(say(a, 0, "/kick 7"), "No player in slot 7");
    size_t heard = system_lines(b).size();
    say(a, 0, "/say Server restarts soon");
    // say returns once the sender has its own copy, and the other player's copy may still be on
    // its way, so that one is waited for separately.
    ASSERT_TRUE(pump({&a, &b}, [&] { return system_lines(b).size() > heard; }));
    EXPECT_EQ(system_lines(b).back(), "Server restarts soon");

    say(a, 0, "/kick 1 spamming the chat");
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.disconnected; }));
    EXPECT_EQ(b.disconnect_data, disconnect_reason_kicked);
    EXPECT_NE(log.text().find("slot 1 (Other, 127.0.0.2): disconnected with reason 10: kicked by Admin: spamming the chat"),
              std::string::npos);

    // Banned for ten minutes: disconnected, refused on its way back, written to the ban file.
    ScriptedClient again;
    // A kick leaves no ban behind: the same address connects again and gets the freed slot 1.
    connect_from(again, "127.0.0.2");
    ASSERT_TRUE(pump({&a, &again}, [&] { return again.count(PACKET_STATE_DATA) > 0; }));
    join(again, 1, 1, "Other");
    say(a, 0, "/ban 1 10m aimbot");
    ASSERT_TRUE(pump({&a, &again}, [&] { return again.disconnected; }));
    EXPECT_EQ(again.disconnect_data, disconnect_reason_banned);
    std::string bans = read_text(folder + "/bans.txt");
    EXPECT_NE(bans.find("127.0.0.2 "), std::string::npos) << bans;
    EXPECT_NE(bans.find(" by Admin: aimbot"), std::string::npos) << bans;
    ScriptedClient refused;
    connect_from(refused, "127.0.0.2");
    // This client never joins, so its refusal rests on the address alone.
    ASSERT_TRUE(pump({&a, &refused}, [&] { return refused.disconnected; }));
    EXPECT_EQ(refused.disconnect_data, disconnect_reason_banned);
    EXPECT_FALSE(a.disconnected); // the admin's own address is another
    // /ban takes an address as well as a slot. A duration it cannot read is answered with the
    // accepted forms.
    EXPECT_EQ(say(a, 0, "/ban 127.0.0.3 forever"), "Durations: N minutes, Ns, Nm, Nh, Nd or perm");

    std::string text = log.text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the password is never logged";
    EXPECT_EQ(text.find("guess"), std::string::npos);
    EXPECT_NE(text.find("/login (password not logged)"), std::string::npos);
    EXPECT_NE(text.find("admin: slot 0 (Admin): wrong password"), std::string::npos);
    EXPECT_NE(text.find("bans: 127.0.0.2 banned for 600 s: by Admin: aimbot"), std::string::npos);

    // Three wrong passwords disconnect, and the address may not come back for ten minutes
    // with three more guesses.
    ScriptedClient guesser;
    connect_from(guesser, "127.0.0.4");
    ASSERT_TRUE(pump({&a, &guesser}, [&] { return guesser.count(PACKET_STATE_DATA) > 0; }));
    join(guesser, 1, 1, "Guesser");
    for (const char* guess : {"/login a", "/login b", "/login c"})
        say(guesser, 1, guess);
    ASSERT_TRUE(pump({&a, &guesser}, [&] { return guesser.disconnected; }));
    EXPECT_EQ(guesser.disconnect_data, disconnect_reason_kicked);
    EXPECT_NE(log.text().find("bans: 127.0.0.4 banned for 600 s: wrong admin password three times"), std::string::npos);
    ScriptedClient guesser_again;
    connect_from(guesser_again, "127.0.0.4");
    ASSERT_TRUE(pump({&a, &guesser_again}, [&] { return guesser_again.disconnected; }));
    EXPECT_EQ(guesser_again.disconnect_data, disconnect_reason_banned);
}

// Bans outlive the server in their file and run out at their time; a ban for ever does not.
TEST_F(ServerAdminTest, BansAreKeptAcrossRestartsUntilTheyRunOut)
{
    // The time is an argument of both the ban and the check, so ten minutes pass without waiting:
    // 599 seconds later the ban still holds, at 601 it has ended.
    int64_t now = int64_t(time(nullptr));
    {
        auto first = std::make_unique<Server>();
        ServerOptions options = hosted();
        options.open_socket = false;
        ASSERT_TRUE(server_open(first.get(), options));
        server_ban(first.get(), loopback("127.0.0.2"), 600, now, "by Admin: aimbot");
        server_ban(first.get(), loopback("127.0.0.3"), 0, now, "by Admin: for ever");
        server_close(first.get());
    }
    auto second = std::make_unique<Server>();
    ServerOptions options = hosted();
    options.open_socket = false;
    ASSERT_TRUE(server_open(second.get(), options));
    EXPECT_TRUE(server_banned(second.get(), loopback("127.0.0.2"), now + 599));
    EXPECT_TRUE(server_banned(second.get(), loopback("127.0.0.3"), now + 599));
    EXPECT_FALSE(server_banned(second.get(), loopback("127.0.0.4"), now));
    EXPECT_FALSE(server_banned(second.get(), loopback("127.0.0.2"), now + 601));
    EXPECT_TRUE(server_banned(second.get(), loopback("127.0.0.3"), now + 100000000));
    EXPECT_TRUE(server_unban(second.get(), loopback("127.0.0.3")));
    server_close(second.get());
    std::string bans = read_text(folder + "/bans.txt");
    // The real clock has hardly moved, so the ten-minute ban is gone from the file only because
    // the checks above passed later times. The endless one is gone because it was lifted.
    EXPECT_EQ(bans.find("127.0.0.2"), std::string::npos) << bans;
    EXPECT_EQ(bans.find("127.0.0.3"), std::string::npos) << bans;
}

// Without a password in the configuration there are no admin commands at all.
TEST_F(ServerAdminTest, NoPasswordNoAdminCommands)
{
    open();
    connect_ready(a);
    join(a, 0, 0, "Admin");
    // /help names no admin commands: the line after its answer is the next command's.
    size_t before_help = system_lines(a).size();
    EXPECT_EQ(say(a, 0, "/help"), "Commands: /help /kill /ping /intel /time /ratio /streak");
    say(a, 0, "/streak");
    EXPECT_EQ(system_lines(a).at(before_help + 1), "Kill streak 0, best 0");
    // A login with nothing after it must not count as matching a password that was never set.
    EXPECT_EQ(say(a, 0, "/login "), "Admin commands are off on this server");
    EXPECT_EQ(say(a, 0, "/kick 0"), "Admin commands are off on this server");
    EXPECT_FALSE(server->clients[0].admin);
}

// /map moves everyone to another map of the rotation, and a won round to the next one; the
// status over HTTP names the map and the players.
TEST_F(ServerAdminTest, TheMapRotationAndTheStatusPage)
{
    auto map = std::make_unique<ServerMap>();
    server_map_generate(map.get());
    std::vector<uint8_t> vxl;
    server_map_encode(map.get(), &vxl);
    const std::string first = folder + "/hills.vxl", second = folder + "/tower.vxl";
    std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()), long(vxl.size()));
    // The second map is the same terrain plus a column of 28 blocks, z 10 to 37. One look at z 10
    // therefore tells which map is loaded: air on hills, the block's colour on tower.
    for (int z = 10; z < 38; z++)
        server_map_set(map.get(), 256, 256, z, 0x2040A0);
    server_map_encode(map.get(), &vxl);
    std::ofstream(second, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()), long(vxl.size()));

    ServerOptions options = hosted();
    options.maps = {first, second};
    options.map_path = first;
    // The quotes in the name have to be escaped in the JSON, and the parsed value below has to
    // give them back unchanged.
    options.server_name = "Korvane \"test\"";
    options.status_port = -1;
    open_with(options);
    EXPECT_EQ(server_map_get(&server->map, 256, 256, 10), server_map_air);
    uint16_t status = server_status_port(server.get());
    ASSERT_NE(status, 0);
    two_players();
    say(a, 0, "/login s3cret pass");
    // rfind with position 0 tests for a beginning. An unknown map is answered with the names in
    // the rotation, and more text may follow them.
    EXPECT_EQ(say(a, 0, "/map nowhere").rfind("Maps: hills tower", 0), 0u);
    int starts = b.count(PACKET_MAP_START);
    EXPECT_EQ(say(a, 0, "/map tower"), "The map changes to tower");
    // One state packet came with the first map, so a second one shows that the new map has been
    // delivered in full.
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.count(PACKET_MAP_START) > starts && b.count(PACKET_STATE_DATA) > 1; }));
    EXPECT_EQ(server->options.map_name, "tower");
    EXPECT_EQ(server_map_get(&server->map, 256, 256, 10), 0x2040A0u);

    // The status page, asked for over a plain TCP connection.
    join(a, 0, 0, "Admin");
    join(b, 1, 1, "Other");
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    ENetAddress to{};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = status;
    ASSERT_EQ(enet_socket_connect(s, &to), 0);
    std::string request = "GET /status HTTP/1.0\r\n\r\n";
    ENetBuffer out;
    out.data = request.data();
    out.dataLength = request.size();
    ASSERT_EQ(enet_socket_send(s, nullptr, &out, 1), int(request.size()));
    std::string reply;
    bool closed = false;
    // The receive below runs inside pump's condition, where a blocking call would hold up the loop
    // that the reply depends on.
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    ASSERT_TRUE(pump({&a, &b}, [&] {
        char data[4096];
        ENetBuffer in;
        in.data = data;
        in.dataLength = sizeof data;
        int n = enet_socket_receive(s, nullptr, &in, 1);
        if (n > 0)
            reply.append(data, size_t(n));
        // The end is recognised by the text, not by the connection closing: the JSON ends with an
        // array inside the outer object. The whole reply is searched, as it may arrive in pieces.
        closed = reply.find("]}") != std::string::npos;
        return closed;
    }));
    enet_socket_destroy(s);
    ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    // The body starts 4 characters after the start of the blank line that ends the headers. With
    // the last argument false, bad JSON gives a discarded value instead of an exception, so the
    // next check can print the reply.
    nlohmann::json status_json = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_FALSE(status_json.is_discarded()) << reply;
    EXPECT_EQ(status_json["name"], "Korvane \"test\"");
    EXPECT_EQ(status_json["map"], "tower");
    EXPECT_EQ(status_json["mode"], "ctf");
    EXPECT_EQ(status_json["players_current"], 2);
    EXPECT_EQ(status_json["players_max"], server_slots);
    ASSERT_EQ(status_json["players"].size(), 2u);
    EXPECT_EQ(status_json["players"][0]["name"], "Admin");
    EXPECT_EQ(status_json["players"][1]["team"], 1);
    EXPECT_EQ(status_json["scores"], nlohmann::json::array({0, 0}));
}

// A /map whose file can no longer be read (gone, or damaged since the start) leaves the game
// as it is: the blocks changed in this round stay on the server's map, which the players hold.
TEST_F(ServerAdminTest, AMapThatCannotBeReadLeavesTheGameAsItIs)
{
    auto map = std::make_unique<ServerMap>();
    server_map_generate(map.get());
    std::vector<uint8_t> vxl;
    server_map_encode(map.get(), &vxl);
    const std::string first = folder + "/hills.vxl", second = folder + "/tower.vxl";
    // Both files are valid when the server opens; the second is removed or overwritten later,
    // while the game is running.
    for (const std::string& path : {first, second})
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()), long(vxl.size()));
    ServerOptions options = hosted();
    options.maps = {first, second};
    options.map_path = first;
    open_with(options);
    two_players();
    say(a, 0, "/login s3cret pass");
    const struct {
        const char* what;
        const char* content; // null: the file is removed
    } cases[] = {{"removed", nullptr}, {"damaged", "not a map at all"}};
    // Each case builds at its own height, 20 and then 21, so the block checked in the second case
    // cannot be the one left from the first.
    int z = 20;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        remove(second.c_str());
        if (k.content)
            std::ofstream(second, std::ios::binary) << k.content;
        ASSERT_TRUE(server_script_command(server.get(), "block 0 100 100 " + std::to_string(z)));
        EXPECT_EQ(say(a, 0, "/map tower"), "That map cannot be read");
        EXPECT_EQ(server->options.map_path, first);
        // The block is in neither map file, so finding it proves that the failed change did not
        // replace or reload the map in play.
        EXPECT_EQ(server_map_get(&server->map, 100, 100, z), 0x808080u) << "the block built in this round";
        z++;
    }
}
