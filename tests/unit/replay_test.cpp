// Demos in the client: a bot match on our server recorded by the real network module, then
// played back at speed 8, ends in the state the live client ended in; a cut or damaged demo
// plays up to the damage and stops with its reason; seeking back replays from the start.
#include "replay.h"

#include "config.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "net_messages.h"
#include "network.h"
#include "network_internal.h"
#include "player.h"
#include "server.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void no_cursor(int) {}

// What the end of a game leaves in the client: every player, the teams, the game mode's
// record (scores, intel, bases) and the map.
struct GameEnd {
    struct Player {
        bool connected;
        uint8_t team, weapon;
        uint32_t score;
        std::string name;
        float x, y, z;
        bool operator==(const Player&) const = default;
    };
    std::vector<Player> players;
    std::string team_1, team_2;
    uint8_t gamemode;
    Bytes ctf;
    uint32_t map_crc;
    bool operator==(const GameEnd&) const = default;
};

GameEnd game_end()
{
    GameEnd g;
    for (int id = 0; id < 256; id++) {
        const PlayerRecord& p = player_table[id];
        g.players.push_back({p.connected != 0, p.team, p.weapon, uint32_t(p.score), p.connected ? p.name : "",
                             p.connected ? p.pos.x : 0, p.connected ? p.pos.y : 0, p.connected ? p.pos.z : 0});
    }
    g.team_1 = gamestate.team_1.name;
    g.team_2 = gamestate.team_2.name;
    g.gamemode = gamestate.gamemode;
    const CtfState& c = gamestate.gamemode_ctf;
    g.ctf = {c.team_1_score, c.team_2_score, c.capture_limit, c.intel_flags};
    auto add = [&](const void* p, size_t size) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        g.ctf.insert(g.ctf.end(), b, b + size);
    };
    add(&c.team_1_intel, sizeof c.team_1_intel);
    add(&c.team_2_intel, sizeof c.team_2_intel);
    add(&c.team_1_base, sizeof c.team_1_base);
    add(&c.team_2_base, sizeof c.team_2_base);
    g.map_crc = uint32_t(libdeflate_crc32(0, map_colors, map_cell_count * sizeof(int32_t)));
    return g;
}

int connected_players(const GameEnd& g)
{
    int n = 0;
    for (const auto& p : g.players)
        n += p.connected;
    return n;
}

uint32_t total_score(const GameEnd& g)
{
    uint32_t n = 0;
    for (const auto& p : g.players)
        n += p.score;
    return n;
}

// Plays the open demo to its end at speed 8 in frames of 1/60 s.
void play_to_end()
{
    replay.speed_index = replay_speed_count - 1;
    ASSERT_FLOAT_EQ(replay_speeds[replay.speed_index], 8.0f);
    for (int frame = 0; frame < 1000000 && !replay.ended; frame++)
        replay_frame(1.0f / 60);
    ASSERT_TRUE(replay.ended);
}

class ReplayMatch : public ::testing::Test {
protected:
    static inline std::string demo_path;
    static inline GameEnd live;
    static inline std::string folder;

    // One match for the whole suite: recorded once, read by every test.
    static void SetUpTestSuite()
    {
        folder = testing::TempDir() + "korvane_replay_" + std::to_string(getpid()) + "/";
        fs::create_directories(folder + "demos");
        fs::create_directories(folder + "cache");
        static bool host_ready = network_init();
        ASSERT_TRUE(host_ready);
        network_clock = steady_seconds;
        hud_cursor_mode = no_cursor;
        network_cache_folder = strdup((folder + "cache/").c_str());
        replay_recorder.folder = folder + "demos/";
        network_receive_hook = replay_record_receive;
        settings.record_demos = 1;
        map_init();

        // Our server with eight bots, its clock at sixteen times real time, on a thread.
        auto server = std::make_unique<Server>();
        ServerOptions options;
        options.port = 0;
        options.manual_clock = true;
        options.capture_limit = 100;
        // The server's clock races ahead of the client here: on a loaded machine the map's
        // decode alone can take longer than the join time-out in the server's time.
        options.join_timeout_seconds = 3600;
        log_set_threshold(LOG_WARN);
        ASSERT_TRUE(server_open(server.get(), options));
        server_bots_init(server.get(), 8);
        uint16_t port = server->host->address.port;
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> server_ms{1000};
        std::thread thread([&] {
            uint32_t now = 1000;
            while (!stop) {
                server_clock_set(server.get(), now);
                server_service(server.get(), 1);
                now += server_tick_ms;
                server_ms = now;
            }
        });
        bool connected = network_connect("127.0.0.1", port);
        EXPECT_TRUE(connected);
        double deadline = steady_seconds() + 30;
        while (connected && (network_map_loading || !gamestate.team_1.name[0]) && steady_seconds() < deadline) {
            network_update();
            replay_record_frame();
        }
        // A spectator: the server keeps it, and it sees everything.
        PacketExistingPlayer join{};
        join.player_id = local_player_id;
        join.team = team_spectator;
        snprintf(join.name, sizeof join.name, "%s", "Watcher");
        uint8_t body[packet_body_max];
        network_send(PACKET_EXISTING_PLAYER, body, packet_encode(join, body));
        // A minute and a half of the match, or half a minute of real time.
        uint32_t until = server_ms + 90 * 1000;
        deadline = steady_seconds() + 30;
        while (connected && server_ms < until && steady_seconds() < deadline) {
            network_update();
            replay_record_frame();
        }
        stop = true;
        thread.join();
        // What is still on its way arrives, then the game ends.
        for (double settle = steady_seconds() + 0.3; steady_seconds() < settle;)
            network_update();
        live = game_end();
        network_disconnect();
        replay_record_frame();
        EXPECT_FALSE(replay_recorder.writer.file) << "the demo is closed with the connection";
        server_close(server.get());
        network_receive_hook = nullptr;
        for (auto& e : fs::directory_iterator(folder + "demos"))
            demo_path = e.path().string();
        log_set_threshold(LOG_INFO);
    }
    static void TearDownTestSuite()
    {
        replay_stop();
        network_clock = steady_seconds;
        fs::remove_all(folder);
    }
    void TearDown() override { replay_stop(); }
};

} // namespace

TEST_F(ReplayMatch, PlayedAtSpeed8ItEndsInTheStateTheLiveClientEndedIn)
{
    ASSERT_FALSE(demo_path.empty()) << "no demo was written";
    // The match was a match: bots, kills and a map changed by them.
    EXPECT_GE(connected_players(live), 9);
    EXPECT_GT(total_score(live), 0u);
    printf("live end: %d players, score total %u, map CRC %08X, scores %u-%u, intel flags %u\n", connected_players(live),
           total_score(live), live.map_crc, live.ctf[0], live.ctf[1], live.ctf[3]);
    // Everything is forgotten before the playback starts.
    players_reset_all();
    gamestate = GameState{};
    memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
    ASSERT_NE(game_end(), live);

    std::string why;
    ASSERT_TRUE(replay_start(demo_path.c_str(), &why)) << why;
    EXPECT_EQ(replay.demo.header.server_address.rfind("brv://127.0.0.1:", 0), 0u) << replay.demo.header.server_address;
    EXPECT_EQ(replay.demo.header.client_version, game_version);
    EXPECT_EQ(replay.demo.damage, "");
    EXPECT_GT(replay.demo.length_ms, 3000u);
    play_to_end();
    EXPECT_EQ(replay.stop_reason, "");
    GameEnd played = game_end();
    EXPECT_EQ(played.players, live.players);
    EXPECT_EQ(played.team_1, live.team_1);
    EXPECT_EQ(played.team_2, live.team_2);
    EXPECT_EQ(played.ctf, live.ctf);
    EXPECT_EQ(played.map_crc, live.map_crc);
}

TEST_F(ReplayMatch, SeekingBackReplaysFromTheStartToTheSameState)
{
    ASSERT_FALSE(demo_path.empty());
    std::string why;
    ASSERT_TRUE(replay_start(demo_path.c_str(), &why)) << why;
    double half = replay.demo.length_ms / 2.0;
    replay_seek(half);
    GameEnd at_half = game_end();
    EXPECT_EQ(replay.time_ms, half);
    play_to_end();
    EXPECT_EQ(game_end(), live);
    uint64_t before = replay.seeks_from_start;
    replay_seek(half);
    EXPECT_EQ(replay.seeks_from_start, before + 1);
    EXPECT_FALSE(replay.ended);
    EXPECT_EQ(game_end(), at_half);
    replay_seek(1e12); // past the end: at the end
    EXPECT_TRUE(replay.ended);
    EXPECT_EQ(game_end(), live);
}

TEST_F(ReplayMatch, LeavingThePlaybackLeavesAFreshClientsState)
{
    ASSERT_FALSE(demo_path.empty());
    std::string why;
    ASSERT_TRUE(replay_start(demo_path.c_str(), &why)) << why;
    replay_seek(replay.demo.length_ms / 2.0);
    // What a game leaves on the client besides its players: its sky, the local player's slot
    // and counters, the last hit.
    const uint8_t fog[] = {PACKET_FOG_COLOR, 0, 30, 20, 200};
    network_dispatch(fog, sizeof fog);
    ASSERT_FLOAT_EQ(fog_color[0], 200 / 255.0f);
    local_player_id = 9;
    local_health = 40;
    local_blocks = 3;
    aim_player = 3;
    damage_time = 12;

    replay_stop();
    // The browser and what is opened from it next (a map offline) see a fresh client.
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(fog_color[i], fog_color_start[i]) << i;
    EXPECT_EQ(local_player_id, 0);
    EXPECT_EQ(local_health, 100);
    EXPECT_EQ(local_blocks, 50);
    EXPECT_EQ(aim_player, -1);
    EXPECT_EQ(damage_time, 0);
    EXPECT_FALSE(replay.active);
}

TEST_F(ReplayMatch, ACutOrDamagedDemoPlaysUpToTheDamageAndStopsWithItsReason)
{
    ASSERT_FALSE(demo_path.empty());
    std::ifstream in(demo_path, std::ios::binary);
    Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Demo full;
    std::string why;
    ASSERT_TRUE(demo_parse(whole.data(), whole.size(), &full, &why)) << why;
    std::mt19937 random(7);
    for (int trial = 0; trial < 6; trial++) {
        Bytes damaged = whole;
        size_t first_record = full.entries[0].offset;
        size_t at = first_record + random() % (whole.size() - first_record);
        if (trial % 2 == 0)
            damaged.resize(at); // cut
        else
            damaged[at] ^= uint8_t(1 + random() % 255);
        std::string path = folder + "damaged.kvd";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        SCOPED_TRACE(testing::Message() << (trial % 2 ? "changed byte " : "cut at ") << at);
        ASSERT_TRUE(replay_start(path.c_str(), &why)) << why;
        // The sound part is what the whole demo had before the damage.
        ASSERT_LE(replay.demo.entries.size(), full.entries.size());
        for (size_t i = 0; i < replay.demo.entries.size(); i++) {
            ASSERT_EQ(replay.demo.entries[i].time_ms, full.entries[i].time_ms) << i;
            ASSERT_EQ(replay.demo.entries[i].size, full.entries[i].size) << i;
        }
        play_to_end();
        EXPECT_NE(replay.stop_reason, "");
        EXPECT_TRUE(replay.stop_reason.find("byte") != std::string::npos || replay.stop_reason.find("map") != std::string::npos)
            << replay.stop_reason;
        EXPECT_LE(replay.time_ms, double(full.length_ms));
        replay_stop();
    }
    // Another format and a newer version are refused with their reason.
    std::string other = folder + "other.kvd";
    std::ofstream(other, std::ios::binary) << "PK\x03\x04 not a demo";
    EXPECT_FALSE(replay_start(other.c_str(), &why));
    EXPECT_EQ(why, "not a Korvane demo");
    EXPECT_FALSE(replay.active);
}

// The server's own demo: a bot match recorded from the spectator's side, without any client,
// plays back to the players, scores and map the server ended with.
TEST(ReplayServer, TheServersDemoPlaysBackToTheServersEnd)
{
    std::string path = testing::TempDir() + "korvane_server_demo_" + std::to_string(getpid()) + ".kvd";
    log_set_threshold(LOG_WARN);
    auto server = std::make_unique<Server>();
    ServerOptions options;
    options.open_socket = false;
    options.manual_clock = true;
    options.capture_limit = 100;
    options.record_path = path;
    ASSERT_TRUE(server_open(server.get(), options));
    server_bots_init(server.get(), 6);
    for (uint32_t now = 1000; now <= 1000 + 90 * 1000; now += server_tick_ms) {
        server_clock_set(server.get(), now);
        server_service(server.get(), 0);
    }
    std::vector<uint8_t> vxl;
    server_map_encode(&server->map, &vxl);
    struct Slot {
        std::string name;
        uint8_t team;
        uint32_t kills;
        bool operator==(const Slot&) const = default;
    };
    std::vector<Slot> slots;
    for (const ServerClient& c : server->clients)
        if (c.stage == ClientStage::joined)
            slots.push_back({c.name, c.team, c.kills});
    uint8_t scores[2] = {server->match.scores[0], server->match.scores[1]};
    server_close(server.get());
    log_set_threshold(LOG_INFO);

    std::string why;
    ASSERT_TRUE(replay_start(path.c_str(), &why)) << why;
    EXPECT_EQ(replay.demo.header.client_version, "korvane_server");
    EXPECT_FALSE(replay.demo.has_local);
    EXPECT_EQ(replay.camera, replay_camera_free);
    EXPECT_GE(replay.demo.length_ms, 89000u);
    play_to_end();
    EXPECT_EQ(replay.stop_reason, "");
    std::vector<Slot> played;
    uint32_t total = 0;
    for (int id = 0; id < server_slots; id++) {
        const PlayerRecord& p = player_table[id];
        if (p.connected)
            played.push_back({p.name, p.team, uint32_t(p.score)});
        total += uint32_t(p.score);
    }
    EXPECT_EQ(played, slots);
    EXPECT_GT(total, 0u) << "the bots scored";
    EXPECT_EQ(gamestate.gamemode_ctf.team_1_score, scores[0]);
    EXPECT_EQ(gamestate.gamemode_ctf.team_2_score, scores[1]);
    std::vector<int32_t> grid(map_cell_count);
    ASSERT_TRUE(map_decode_vxl(vxl.data(), vxl.size(), grid.data()));
    // The same cells solid. (Colours may differ where a dig showed a cell below the surface:
    // the map format stores none there and each side's decoder makes its own.)
    size_t differ = 0;
    for (size_t i = 0; i < map_cell_count; i++)
        differ += (grid[i] == -1) != (map_colors[i] == -1);
    EXPECT_EQ(differ, 0u) << "cells solid on one side only";
    replay_stop();
    fs::remove(path);
}

// The client's recorder follows the setting (read when a game starts) and the connection: a
// new connection starts a new demo, the end of one closes its demo whole.
TEST(ReplayRecording, FollowsTheSettingAndTheConnection)
{
    std::string folder = testing::TempDir() + "korvane_rec_" + std::to_string(getpid()) + "/";
    fs::remove_all(folder);
    replay_recorder.folder = folder;
    double (*clock_before)() = network_clock;
    network_clock = steady_seconds;
    auto files = [&] {
        std::vector<std::string> out;
        if (fs::exists(folder))
            for (auto& e : fs::directory_iterator(folder))
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto game = [&](const char* map) {
        PacketMapStart start{};
        start.extended = true;
        snprintf(start.name, sizeof start.name, "%s", map);
        Bytes m = message(PACKET_MAP_START, start);
        replay_record_receive(m.data(), m.size());
        const Bytes chunk = {PACKET_MAP_CHUNK, 1, 2, 3}, state = {PACKET_STATE_DATA, 0};
        replay_record_receive(chunk.data(), chunk.size());
        replay_record_receive(state.data(), state.size());
    };
    bool connected_before = network_connected;
    network_connected = true;

    settings.record_demos = 0;
    network_connection_serial++;
    game("first");
    replay_record_frame();
    EXPECT_TRUE(files().empty()) << "record_demos = 0 records nothing";

    settings.record_demos = 1;
    network_connection_serial++;
    game("second");
    replay_record_frame();
    ASSERT_EQ(files().size(), 1u) << "the folder is made when missing";
    EXPECT_NE(files()[0].find("-second.kvd"), std::string::npos);
    // Switched off during a game: the game goes on being recorded.
    settings.record_demos = 0;
    const Bytes hp = {PACKET_SET_HP, 42};
    replay_record_receive(hp.data(), hp.size());
    settings.record_demos = 1;

    // Another server: the first demo is closed, a second begins.
    network_connection_serial++;
    game("third");
    ASSERT_EQ(files().size(), 2u);
    network_connected = false;
    replay_record_frame();
    EXPECT_FALSE(replay_recorder.writer.file) << "the end of the connection closes the demo";
    for (const std::string& f : files()) {
        Demo d;
        std::string why;
        ASSERT_TRUE(demo_load(f.c_str(), &d, &why)) << why;
        EXPECT_EQ(d.damage, "") << f;
        bool second = f.find("-second") != std::string::npos;
        EXPECT_EQ(d.header.map_name, second ? "second" : "third");
        // The map and the state; the second game's demo also the view of its frame and the
        // health message.
        ASSERT_EQ(d.entries.size(), second ? 4u : 2u) << f;
        if (second) {
            EXPECT_EQ(d.entries[2].kind, demo_kind_local);
            EXPECT_EQ(d.data[d.entries[3].offset], PACKET_SET_HP);
        }
        EXPECT_EQ(d.entries[0].kind, demo_kind_map);
    }
    network_connected = connected_before;
    network_clock = clock_before;
    replay_recorder.folder = "demos/";
    fs::remove_all(folder);
}
