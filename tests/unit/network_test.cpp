// The client's readers, reports and map transfer, fed through the dispatch without a socket.
#include "network.h"
#include "network_internal.h"

#include "camera.h"
#include "chunk.h"
#include "log_capture.h"
#include "hud.h"
#include "main.h"
#include "map.h"
#include "net_messages.h"
#include "player.h"
#include "window.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

double fake_now = 100.0;
double fake_clock() { return fake_now; }

// A flat map: every column one grass cell at depth 40 (height 23) over underground.
Bytes flat_vxl(uint8_t red)
{
    Bytes vxl;
    vxl.reserve(size_t(512) * 512 * 8);
    for (int i = 0; i < 512 * 512; i++) {
        const uint8_t column[8] = {0, 40, 40, 0, 0x20, 0x80, red, 0x7F};
        vxl.insert(vxl.end(), column, column + 8);
    }
    return vxl;
}

Bytes zlib(const Bytes& data)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t crc32(const Bytes& data) { return uint32_t(libdeflate_crc32(0, data.data(), data.size())); }

class NetworkReaders : public ::testing::Test {
protected:
    std::string cache;

    void SetUp() override
    {
        map_init();
        memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t)); // all air
        network_clock = fake_clock;
        fake_now = 100.0;
        players_reset_all();
        gamestate = GameState{};
        snprintf(gamestate.team_1.name, sizeof gamestate.team_1.name, "Blue");
        snprintf(gamestate.team_2.name, sizeof gamestate.team_2.name, "Green");
        gamestate.team_1.blue = 255;
        gamestate.team_2.green = 255;
        local_player_id = 0;
        network_joined = false;
        network_connected = true; // sends reach the recorder
        network_send_hook = record_send;
        sent.clear();
        for (auto& channel : chat_log)
            for (auto& line : channel)
                line = ChatLine{};
        cache = testing::TempDir() + "korvane_cache_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(cache);
        network_cache_folder = cache.c_str();
    }
    void TearDown() override
    {
        network_connected = false;
        network_map_release();
        std::filesystem::remove_all(cache);
    }
    // A connected, living player in a slot.
    PlayerRecord& add_player(uint8_t id, uint8_t team, const char* name)
    {
        PacketExistingPlayer m{};
        m.player_id = id;
        m.team = team;
        snprintf(m.name, sizeof m.name, "%s", name);
        dispatch(message(PACKET_EXISTING_PLAYER, m));
        return player_table[id];
    }
    // One whole transfer: start (plain or extended), the stream in chunks (after the
    // messages of between, if any), the state.
    void transfer(const Bytes& stream, bool extended, uint32_t crc, size_t chunk = 8192,
                  const std::vector<Bytes>& between = {})
    {
        PacketMapStart start{};
        start.size = uint32_t(stream.size());
        start.extended = extended;
        start.crc = crc;
        snprintf(start.name, sizeof start.name, "flat");
        dispatch(message(PACKET_MAP_START, start));
        for (const Bytes& m : between)
            dispatch(m);
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            Bytes m{PACKET_MAP_CHUNK};
            size_t n = std::min(chunk, stream.size() - pos);
            m.insert(m.end(), stream.begin() + long(pos), stream.begin() + long(pos + n));
            dispatch(m);
        }
        PacketStateData state{};
        state.player_id = 3;
        snprintf(state.team_1_name, sizeof state.team_1_name, "Blue");
        snprintf(state.team_2_name, sizeof state.team_2_name, "Green");
        dispatch(message(PACKET_STATE_DATA, state));
    }
    const Sent* last_sent(uint8_t id)
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->id == id)
                return &*it;
        return nullptr;
    }
};

} // namespace

TEST(NetworkAddress, FormsOfTheServerAddress)
{
    const struct { const char* text; bool ok; const char* host; int port; } cases[] = {
        {"brv://16777343", true, "127.0.0.1", 32887},
        {"-brv://127.0.0.1:32887", true, "127.0.0.1", 32887},
        {"brv://10.0.0.2:1234", true, "10.0.0.2", 1234},
        {"brv://server.example", true, "server.example", 32887},
        {"brv://33663168:99", true, "192.168.1.2", 99},
        {"127.0.0.1:32887", false, "", 0},
        {"brv://", false, "", 0},
        {"brv://1.2.3.4:", false, "", 0},
        {"brv://1.2.3.4:70000", false, "", 0},
        {"brv://4294967296", false, "", 0},
        {"brv://12ab", false, "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        char host[64] = "untouched";
        int port = 0;
        ASSERT_EQ(network_identifier_split(c.text, host, sizeof host, &port), c.ok);
        if (!c.ok)
            continue;
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // The host is bounded by its destination.
    char small[8];
    int port;
    ASSERT_TRUE(network_identifier_split("brv://a.very.long.name", small, sizeof small, &port));
    EXPECT_STREQ(small, "a.very.");
}

TEST(NetworkAddress, DisconnectReasons)
{
    const struct { uint32_t reason; const char* text; } cases[] = {
        {1, "Banned"}, {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
        {10, "Kicked"}, {5, "Unknown"}, {9, "Unknown"}, {0, "Unknown"}, {11, "Unknown"},
    };
    for (auto& c : cases)
        EXPECT_STREQ(network_reason_text(c.reason), c.text) << c.reason;
}

TEST_F(NetworkReaders, WorldUpdateMovesOnlyFarEnoughAndOthers)
{
    PlayerRecord& other = add_player(1, 0, "Other");
    other.pos = {10, 20, 30};
    PlayerRecord& gone = player_table[2];
    gone.pos = {1, 1, 1};
    player_table[0].pos = {5, 5, 5};
    player_table[0].connected = player_table[0].alive = 1;

    PacketWorldUpdate update{};
    update.keyed = true;
    update.count = 3;
    // Other moves by 0.05 (under 0.1): position kept, orientation taken.
    update.entries[0] = {1, frame_position_to_wire({10.05f, 20, 30}), {0, 1, 0}};
    update.entries[1] = {2, {100, 100, 10}, {1, 0, 0}};
    update.entries[2] = {0, {100, 100, 10}, {1, 0, 0}};
    dispatch(message(PACKET_WORLD_UPDATE, update));
    EXPECT_FLOAT_EQ(other.pos.x, 10.0f);
    EXPECT_FLOAT_EQ(other.orientation.z, 1.0f); // wire y is the client's z
    EXPECT_FLOAT_EQ(gone.pos.x, 1.0f);          // not connected
    EXPECT_FLOAT_EQ(player_table[0].pos.x, 5.0f); // the local player
    // A far move is taken, converted from the wire frame.
    update.count = 1;
    update.entries[0] = {1, {50, 60, 13}, {1, 0, 0}};
    dispatch(message(PACKET_WORLD_UPDATE, update));
    EXPECT_FLOAT_EQ(other.pos.x, 50.0f);
    EXPECT_FLOAT_EQ(other.pos.y, 50.0f);
    EXPECT_FLOAT_EQ(other.pos.z, 60.0f);
}

TEST_F(NetworkReaders, PlayerReportsApplyToTheirSlot)
{
    PlayerRecord& p = add_player(4, 1, "Four");
    dispatch(message(PACKET_INPUT_DATA, PacketInputData{4, 0x13}));
    EXPECT_EQ(p.move_bits, 0x13);
    EXPECT_EQ(p.jump_request, 1);
    player_table[0].move_bits = 0x01;
    dispatch(message(PACKET_INPUT_DATA, PacketInputData{0, 0x10}));
    EXPECT_EQ(player_table[0].move_bits, 0x01); // the local keys stay
    EXPECT_EQ(player_table[0].jump_request, 1);

    p.buttons = 0x04;
    fake_now = 123.0;
    dispatch(message(PACKET_WEAPON_INPUT, PacketWeaponInput{4, 0x03}));
    EXPECT_EQ(p.buttons, 0x07);
    EXPECT_FLOAT_EQ(p.primary_time, 123.0f);
    EXPECT_FLOAT_EQ(p.secondary_time, 123.0f);
    dispatch(message(PACKET_WEAPON_INPUT, PacketWeaponInput{0, 0x03}));
    EXPECT_EQ(player_table[0].buttons, 0);

    dispatch(message(PACKET_SET_TOOL, PacketSetTool{4, tool_kind_block}));
    EXPECT_EQ(p.tool, tool_kind_block);
    dispatch(message(PACKET_SET_TOOL, PacketSetTool{4, 4})); // no such tool
    EXPECT_EQ(p.tool, tool_kind_block);
    dispatch(message(PACKET_SET_COLOR, PacketSetColor{4, 0x30, 0x20, 0x10}));
    EXPECT_EQ(p.block_color[0], 0x10);
    EXPECT_EQ(p.block_color[2], 0x30);
    dispatch(message(PACKET_CHANGE_WEAPON, PacketChangeWeapon{4, weapon_shotgun}));
    EXPECT_EQ(p.weapon, weapon_shotgun);
    dispatch(message(PACKET_CHANGE_WEAPON, PacketChangeWeapon{0, weapon_shotgun}));
    EXPECT_EQ(player_table[0].weapon, weapon_rifle);

    // A body cut short changes nothing.
    dispatch({PACKET_SET_TOOL, 4});
    dispatch({PACKET_SET_COLOR, 4, 1});
    EXPECT_EQ(p.tool, tool_kind_block);
    EXPECT_EQ(p.block_color[0], 0x10);
}

TEST_F(NetworkReaders, JoinsAnnounceAndFillTheRecord)
{
    PacketExistingPlayer existing{};
    existing.player_id = 7;
    existing.team = 1;
    existing.weapon = weapon_smg;
    existing.tool = tool_kind_spade;
    existing.kills = 12;
    existing.red = 9;
    snprintf(existing.name, sizeof existing.name, "%s", "ANameLongerThanTwentyBytes");
    dispatch(message(PACKET_EXISTING_PLAYER, existing));
    const PlayerRecord& p = player_table[7];
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.score, 12);
    EXPECT_EQ(p.magazine_rounds, 30);
    EXPECT_EQ(p.block_color[0], 9);
    EXPECT_EQ(strlen(p.name), sizeof p.name - 1);
    EXPECT_STREQ(chat_log[0][0].text, "ANameLongerThanTwentyBytes joined the Green team");
    EXPECT_EQ(chat_log[0][0].color, 0x0000FFu);
    // Announced once: a second message for a connected slot adds no line.
    dispatch(message(PACKET_EXISTING_PLAYER, existing));
    EXPECT_STREQ(chat_log[0][1].text, "");

    existing.player_id = 8;
    existing.team = team_spectator;
    snprintf(existing.name, sizeof existing.name, "Watcher");
    dispatch(message(PACKET_EXISTING_PLAYER, existing));
    EXPECT_STREQ(chat_log[0][0].text, "Watcher joined the Spectator team");

    // The local player's creation joins the game.
    local_player_id = 3;
    local_health = 5;
    PacketCreatePlayer create{3, weapon_shotgun, 0, {100.5f, 300.25f, 43.0f}, "Me"};
    dispatch(message(PACKET_CREATE_PLAYER, create));
    const PlayerRecord& me = player_table[3];
    EXPECT_TRUE(network_joined);
    EXPECT_EQ(local_health, 100);
    EXPECT_EQ(local_blocks, 50);
    EXPECT_EQ(local_grenades, 3);
    EXPECT_EQ(me.tool, tool_kind_gun);
    EXPECT_EQ(me.magazine_rounds, 6);
    EXPECT_FLOAT_EQ(me.pos.x, 100.5f);
    EXPECT_FLOAT_EQ(me.pos.y, 20.0f);
    EXPECT_FLOAT_EQ(me.pos.z, 300.25f);
    EXPECT_FLOAT_EQ(me.orientation.x, 1.0f);
    EXPECT_EQ(me.block_color[1], 111);

    dispatch(message(PACKET_PLAYER_LEFT, PacketPlayerLeft{7}));
    EXPECT_EQ(player_table[7].connected, 0);
    EXPECT_EQ(player_table[7].alive, 0);
    EXPECT_STREQ(chat_log[0][0].text, "ANameLongerThanTwen disconnected");
}

// Players the server names while the map comes are announced once the state has brought
// the team names, each once; one that left meanwhile is not.
TEST_F(NetworkReaders, JoinsBeforeTheTeamNamesAreAnnouncedWithThem)
{
    auto existing = [](uint8_t id, uint8_t team, const char* name) {
        PacketExistingPlayer m{};
        m.player_id = id;
        m.team = team;
        snprintf(m.name, sizeof m.name, "%s", name);
        return message(PACKET_EXISTING_PLAYER, m);
    };
    gamestate = GameState{}; // a first game: no names yet
    std::vector<Bytes> between = {existing(9, 1, "Early"), existing(6, 0, "Gone"),
                                  message(PACKET_PLAYER_LEFT, PacketPlayerLeft{6}), existing(5, 255, "Eye")};
    transfer(zlib(flat_vxl(0x90)), false, 0, 8192, between);
    EXPECT_STREQ(chat_log[0][0].text, "Early joined the Green team");
    EXPECT_STREQ(chat_log[0][1].text, "Eye joined the Spectator team");
    EXPECT_STREQ(chat_log[0][2].text, "Gone disconnected");
    EXPECT_STREQ(chat_log[0][3].text, "");
    dispatch(existing(9, 1, "Early")); // known now: no second line
    dispatch(existing(7, 0, "Later"));
    EXPECT_STREQ(chat_log[0][0].text, "Later joined the Blue team");
    EXPECT_STREQ(chat_log[0][1].text, "Early joined the Green team");

    // Leaving the game forgets its names: the next game's joins wait for its own.
    network_disconnect(); // connected without a peer: only the game's state goes
    EXPECT_STREQ(gamestate.team_1.name, "");
    EXPECT_FALSE(network_connected);
}

TEST_F(NetworkReaders, LeavingForgetsTheGamesSkyAndFallingBlocks)
{
    const float start[3] = {fog_color[0], fog_color[1], fog_color[2]}; // a fresh client's sky
    map_collapse_reset();
    add_player(2, 0, "Digger");
    for (int h = 0; h <= 5; h++)
        map_cell_set(30, h, 40, 0x00445566);
    dispatch(message(PACKET_FOG_COLOR, PacketFogColor{0, 30, 20, 200}));
    dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, 2, {30, 40, 63 - 3}})); // the top breaks off
    network_apply_latest();
    ASSERT_FLOAT_EQ(fog_color[0], 200 / 255.0f);
    ASSERT_TRUE(collapsing_groups[0].active);

    network_disconnect();
    // What comes next (the offline view, another game) starts under a fresh client's sky,
    // with nothing of the old map still falling; the fog picture is redrawn in it too.
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(fog_color[i], start[i]) << i;
    for (const CollapsingGroup& g : collapsing_groups)
        EXPECT_FALSE(g.active);
    uint64_t redraws = network_fog_redraws;
    network_update();
    EXPECT_EQ(network_fog_redraws, redraws + 1);
}

TEST_F(NetworkReaders, AClickTheOldGameNeverReadIsNotTheNextOnes)
{
    // Pressed in first person in the frame the game ended: no frame of that game read it.
    camera_mode = camera_mode_first_person;
    hud_ingame.on_mouse_button(mouse_left, action_press, 0);
    hud_ingame.on_mouse_button(mouse_left, action_release, 0);
    network_disconnect();
    // The first frame of what comes next (the offline view, another game) fires nothing.
    EXPECT_FALSE(hud_button_read(mouse_left));
}

TEST_F(NetworkReaders, BlockActionsEditTheMap)
{
    map_collapse_reset();
    PlayerRecord& p = add_player(2, 0, "Builder");
    p.block_color[0] = 0x11, p.block_color[1] = 0x22, p.block_color[2] = 0x33;
    // Client cell (x, h, z) is wire (x, z, 63 - h).
    auto set_column = [](int x, int z, int top) {
        for (int h = 0; h <= top; h++)
            map_cell_set(x, h, z, 0x00445566);
    };
    set_column(10, 20, 5);
    set_column(30, 40, 5);
    set_column(50, 60, 5);

    const struct { const char* what; uint8_t action; int x, h, z; std::vector<int> cleared, kept; } cases[] = {
        {"destroy one", 1, 10, 5, 20, {5}, {4}},
        {"never the bottom layer", 1, 10, 0, 20, {}, {0}},
        // The top of a cut column has no ground left: it breaks off and falls.
        {"destroy three", 2, 30, 3, 40, {2, 3, 4, 5}, {1}},
        {"three never clears heights 0 and 1", 2, 30, 1, 40, {}, {0, 1}},
        {"grenade cube above the floor", 3, 50, 2, 60, {2, 3, 4, 5}, {1, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, c.action, {c.x, c.z, 63 - c.h}}));
        for (int h : c.cleared)
            EXPECT_EQ(map_cell_get(c.x, h, c.z), -1) << h;
        for (int h : c.kept)
            EXPECT_NE(map_cell_get(c.x, h, c.z), -1) << h;
    }
    EXPECT_EQ(map_cell_get(51, 2, 61), -1); // the cube's corner
    // Each action clears its lowest block first, so the rest of the column above it breaks
    // off at once: heights 3 to 5 both times.
    EXPECT_EQ(collapsing_groups[0].count, 3);
    EXPECT_EQ(collapsing_groups[1].count, 3);
    map_collapse_reset();

    dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, 0, {70, 80, 63 - 9}}));
    EXPECT_EQ(map_cell_get(70, 9, 80), 0x00332211);
    dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, 7, {71, 80, 63 - 9}}));
    EXPECT_EQ(map_cell_get(71, 9, 80), -1);

    // A line, and a single-block line; ends outside the map place nothing.
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {100, 100, 50}, {103, 100, 50}}));
    for (int x = 100; x <= 103; x++)
        EXPECT_EQ(map_cell_get(x, 13, 100), 0x00332211) << x;
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {120, 121, 60}, {120, 121, 60}}));
    EXPECT_EQ(map_cell_get(120, 3, 121), 0x00332211);
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {-5, 100, 50}, {3, 100, 50}}));
    EXPECT_EQ(map_cell_get(0, 13, 100), -1);

    // A line dragged off the map's edge builds up to the edge, as our server does; one whose
    // start is one cell outside comes in and builds from the edge.
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {508, 110, 50}, {515, 110, 50}}));
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {512, 112, 50}, {509, 112, 50}}));
    for (int x = 508; x < 512; x++) {
        EXPECT_EQ(map_cell_get(x, 13, 110), 0x00332211) << x;
        EXPECT_EQ(map_cell_get(x, 13, 112), x >= 509 ? 0x00332211 : -1) << x;
    }
    // Ends anywhere in 32 bits: the 64 cells from the start towards it.
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {100, 120, 50}, {INT32_MIN, 120, 50}}));
    EXPECT_EQ(map_cell_get(37, 13, 120), 0x00332211);
    EXPECT_EQ(map_cell_get(36, 13, 120), -1);
    // A start far below the map's bottom: its height is flipped without overflow, and the
    // line's cells towards the top layer land nowhere inside.
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {130, 120, INT32_MIN + 1}, {130, 120, INT32_MIN + 1}}));
    dispatch(message(PACKET_BLOCK_LINE, PacketBlockLine{2, {131, 120, INT32_MIN + 1}, {131, 120, 60}}));
    for (int y = 0; y < 64; y++) {
        EXPECT_EQ(map_cell_get(130, y, 120), -1) << y;
        EXPECT_EQ(map_cell_get(131, y, 120), -1) << y;
    }

    // A grenade above the top layer clears the top layer's cells of its cube; one beside the
    // map those of the edge column; one two cells out touches nothing.
    for (int x = 199; x <= 201; x++)
        for (int z = 199; z <= 201; z++)
            set_column(x, z, 63);
    set_column(0, 300, 40);
    set_column(1, 300, 40);
    dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, 3, {200, 200, -1}}));
    dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, 3, {-1, 300, 23}}));
    dispatch(message(PACKET_BLOCK_ACTION, PacketBlockAction{2, 3, {200, 200, -2}}));
    for (int x = 199; x <= 201; x++)
        for (int z = 199; z <= 201; z++) {
            EXPECT_EQ(map_cell_get(x, 63, z), -1) << x << " " << z;
            EXPECT_NE(map_cell_get(x, 62, z), -1) << x << " " << z;
        }
    EXPECT_EQ(map_cell_get(0, 40, 300), -1);
    EXPECT_NE(map_cell_get(1, 40, 300), -1);
}

TEST_F(NetworkReaders, KillFeedAndScores)
{
    PlayerRecord& a = add_player(1, 0, "Alpha");
    PlayerRecord& b = add_player(2, 1, "Bravo");
    PlayerRecord& s = add_player(5, 255, "Charlie");
    player_table[0].connected = 1;
    player_table[0].team = 0;
    snprintf(player_table[0].name, sizeof player_table[0].name, "Deuce");

    dispatch(message(PACKET_KILL_ACTION, PacketKillAction{2, 1, 1, 5}));
    EXPECT_EQ(a.score, 1);
    EXPECT_EQ(b.alive, 0);
    EXPECT_STREQ(chat_log[1][0].text, "Alpha killed Bravo (Headshot)");
    EXPECT_EQ(chat_log[1][0].color, 0xFF0000u); // the first team's colour, blue
    // Suicide: no score.
    b.alive = 1;
    dispatch(message(PACKET_KILL_ACTION, PacketKillAction{2, 2, 4, 5}));
    EXPECT_EQ(b.score, 0);
    EXPECT_STREQ(chat_log[1][0].text, "Bravo fell to far");
    // A spectator's kill adds no line; a kill type past 6 is ignored whole.
    dispatch(message(PACKET_KILL_ACTION, PacketKillAction{1, 5, 0, 5}));
    EXPECT_STREQ(chat_log[1][0].text, "Bravo fell to far");
    EXPECT_EQ(s.score, 1);
    a.alive = 1;
    dispatch(message(PACKET_KILL_ACTION, PacketKillAction{1, 2, 7, 5}));
    EXPECT_EQ(a.alive, 1);
    EXPECT_EQ(b.score, 0);
    // The local player's death: red, death time and respawn; the damage source is the killer.
    fake_now = 200.0;
    b.pos = {7, 8, 9};
    dispatch(message(PACKET_KILL_ACTION, PacketKillAction{0, 2, 0, 9}));
    EXPECT_STREQ(chat_log[1][0].text, "Bravo killed Deuce (Rifle)");
    EXPECT_EQ(chat_log[1][0].color, 0x0000FFu);
    EXPECT_FLOAT_EQ(death_time, 200.0f);
    EXPECT_EQ(respawn_seconds, 9);
    EXPECT_FLOAT_EQ(damage_source.y, 8.0f);
    damage_source = {0, 0, 0};
    dispatch(message(PACKET_KILL_ACTION, PacketKillAction{0, 0, 0, 9}));
    EXPECT_FLOAT_EQ(damage_source.y, 0.0f);
}

TEST_F(NetworkReaders, ChatLinesArePrefixedAndColoured)
{
    add_player(1, 0, "Alpha");
    add_player(5, 255, "Charlie");
    player_table[0].team = 1;
    auto chat = [](uint8_t id, uint8_t type, const char* text) {
        Bytes m{PACKET_CHAT_MESSAGE, id, type};
        m.insert(m.end(), text, text + strlen(text)); // no terminator from the server
        dispatch(m);
    };
    const struct { uint8_t id, type; const char* text; const char* line; uint32_t color; } cases[] = {
        {1, 0, "hi", "Alpha (Blue): hi", 0xFFFFFF},
        {1, 1, "go", "Alpha (Blue): go", 0xFF0000},
        {5, 0, "look", "Charlie (Spectator): look", 0xFFFFFF},
        {9, 0, "ghost", ": ghost", 0xFFFFFF},
        {9, 1, "ghost team", ": ghost team", 0x00FF00}, // the local player's team colour
        {1, 2, "server says", "server says", 0x0000FF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        chat(c.id, c.type, c.text);
        EXPECT_STREQ(chat_log[0][0].text, c.line);
        EXPECT_EQ(chat_log[0][0].color, c.color);
    }
    std::string flood(600, 'x');
    chat(1, 0, flood.c_str());
    EXPECT_EQ(strlen(chat_log[0][0].text), 255u);
}

TEST_F(NetworkReaders, GameModeMessages)
{
    PlayerRecord& a = add_player(1, 0, "Alpha");
    add_player(2, 1, "Bravo");
    gamestate.gamemode = 0;
    dispatch(message(PACKET_INTEL_PICKUP, PacketIntelPickup{1}));
    EXPECT_EQ(gamestate.gamemode_ctf.intel_flags, 2);
    EXPECT_EQ(gamestate.gamemode_ctf.team_2_intel.carrier, 1);
    EXPECT_STREQ(chat_log[0][0].text, "Alpha has the Green Intel");
    dispatch(message(PACKET_INTEL_DROP, PacketIntelDrop{1, {5, 6, 7}}));
    EXPECT_EQ(gamestate.gamemode_ctf.intel_flags, 0);
    EXPECT_FLOAT_EQ(gamestate.gamemode_ctf.team_2_intel.pos.z, 7.0f);
    dispatch(message(PACKET_INTEL_CAPTURE, PacketIntelCapture{1, 1}));
    EXPECT_EQ(gamestate.gamemode_ctf.team_1_score, 1);
    EXPECT_EQ(a.score, 10);
    EXPECT_STREQ(chat_log[0][0].text, "Alpha has captured the Green Intel");
    EXPECT_STREQ(notice_text, "Blue Team Wins!");
    dispatch(message(PACKET_MOVE_OBJECT, PacketMoveObject{3, 0, {1, 2, 3}}));
    EXPECT_FLOAT_EQ(gamestate.gamemode_ctf.team_2_base.y, 2.0f);
    // Territory messages do nothing in this mode.
    dispatch(message(PACKET_PROGRESS_BAR, PacketProgressBar{0, 1, 2, 0.5f}));
    EXPECT_FLOAT_EQ(gamestate.progressbar.progress, 0.0f);

    gamestate.gamemode = 1;
    gamestate.gamemode_tc.territory_count = 2;
    gamestate.gamemode_tc.territories[1].pos = {130, 200, 30};
    dispatch(message(PACKET_TERRITORY_CAPTURE, PacketTerritoryCapture{1, 0, 1}));
    EXPECT_EQ(gamestate.gamemode_tc.territories[1].team, 1);
    EXPECT_STREQ(chat_log[0][0].text, "Green have captured C3");
    dispatch(message(PACKET_TERRITORY_CAPTURE, PacketTerritoryCapture{2, 0, 1})); // past the count
    EXPECT_STREQ(chat_log[0][0].text, "Green have captured C3");
    dispatch(message(PACKET_PROGRESS_BAR, PacketProgressBar{1, 1, -3, 1.5f}));
    EXPECT_FLOAT_EQ(gamestate.progressbar.progress, 1.0f);
    EXPECT_FLOAT_EQ(gamestate.progressbar.rate, -3.0f);
    dispatch(message(PACKET_MOVE_OBJECT, PacketMoveObject{1, 0, {9, 9, 9}}));
    EXPECT_EQ(gamestate.gamemode_tc.territories[1].team, 0);
    dispatch(message(PACKET_MOVE_OBJECT, PacketMoveObject{5, 1, {9, 9, 9}}));
    EXPECT_FLOAT_EQ(gamestate.gamemode_tc.territories[5].pos.x, 0.0f);
}

TEST_F(NetworkReaders, DisconnectWithoutAPeerOnlyClearsTheFlags)
{
    _ENetPeer* peer = network_peer;
    network_peer = nullptr;
    network_joined = true;
    network_disconnect();
    EXPECT_FALSE(network_connected);
    EXPECT_FALSE(network_joined);
    network_peer = peer;
}

TEST_F(NetworkReaders, RepliesAndLocalCounters)
{
    dispatch({PACKET_HANDSHAKE_INIT, 1, 2, 3, 4});
    ASSERT_NE(last_sent(PACKET_HANDSHAKE_RETURN), nullptr);
    EXPECT_EQ(last_sent(PACKET_HANDSHAKE_RETURN)->body, (Bytes{1, 2, 3, 4}));
    dispatch({PACKET_VERSION_GET});
    ASSERT_NE(last_sent(PACKET_VERSION_SEND), nullptr);
#ifdef _WIN32
    EXPECT_EQ(last_sent(PACKET_VERSION_SEND)->body.size(), 4u + strlen("Korvane (Windows)"));
#else
    EXPECT_EQ(last_sent(PACKET_VERSION_SEND)->body.size(), 4u + strlen("Korvane (Linux)"));
#endif
    // Not connected: no replies.
    network_connected = false;
    sent.clear();
    dispatch({PACKET_VERSION_GET});
    EXPECT_TRUE(sent.empty());
    network_connected = true;

    local_health = local_blocks = local_grenades = 1;
    dispatch({PACKET_RESTOCK});
    EXPECT_EQ(local_health, 100);
    EXPECT_EQ(local_grenades, 3);
    dispatch(message(PACKET_SET_HP, PacketSetHP{42, 1, {1, 2, 60}}));
    EXPECT_EQ(local_health, 42);
    EXPECT_FLOAT_EQ(damage_time, 100.0f);
    EXPECT_FLOAT_EQ(damage_source.y, 3.0f);
    dispatch(message(PACKET_POSITION_DATA, PacketPositionData{{100.5f, 300.25f, 43.0f}}));
    EXPECT_FLOAT_EQ(player_table[0].pos.y, 20.0f);
    // Ids no server may send are dropped with a log line: the team change (a client's
    // request) would move player 0 to team 1 if a reader applied it.
    add_player(0, 0, "Zero");
    for (uint8_t id : {29, 32, 34, 35, 200}) {
        SCOPED_TRACE(int(id));
        sent.clear();
        LogCapture log;
        dispatch({id, 0, 1});
        EXPECT_TRUE(sent.empty());
        EXPECT_NE(log.text().find("Invalid packet id " + std::to_string(id) + ", length: 2"), std::string::npos)
            << log.text();
        EXPECT_EQ(player_table[0].team, 0);
        EXPECT_EQ(local_health, 42);
    }
}

TEST_F(NetworkReaders, ReportsOfTheJoinedLocalPlayer)
{
    PacketCreatePlayer create{0, 0, 0, {10, 10, 10}, "Me"};
    dispatch(message(PACKET_CREATE_PLAYER, create));
    ASSERT_TRUE(network_joined);
    PlayerRecord& me = player_table[0];
    network_last_keys = 0;
    network_last_weapon_input = 0;
    network_last_tool = 255;
    network_last_position_time = network_last_orientation_time = float(fake_now);
    me.move_bits = 0x09;
    me.buttons = 0x06;
    me.pos = {100.5f, 20, 300.25f};
    me.orientation = {0, 1, 0};
    fake_now += 0.5;
    EXPECT_TRUE(network_update());
    ASSERT_NE(last_sent(PACKET_INPUT_DATA), nullptr);
    EXPECT_EQ(last_sent(PACKET_INPUT_DATA)->body, (Bytes{0, 0x09}));
    EXPECT_EQ(last_sent(PACKET_WEAPON_INPUT)->body, (Bytes{0, 0x02}));
    EXPECT_EQ(last_sent(PACKET_SET_TOOL)->body, (Bytes{0, 2}));
    EXPECT_EQ(last_sent(PACKET_POSITION_DATA), nullptr); // not a second yet
    ASSERT_NE(last_sent(PACKET_ORIENTATION_DATA), nullptr);
    PacketOrientationData o{};
    const Bytes& ob = last_sent(PACKET_ORIENTATION_DATA)->body;
    ASSERT_TRUE(packet_decode(ob.data(), ob.size(), &o));
    EXPECT_FLOAT_EQ(o.orientation.z, -1.0f);
    // Unchanged values are not sent again; the position follows after a second.
    sent.clear();
    fake_now += 0.6;
    network_update();
    EXPECT_EQ(last_sent(PACKET_INPUT_DATA), nullptr);
    ASSERT_NE(last_sent(PACKET_POSITION_DATA), nullptr);
    PacketPositionData pos{};
    const Bytes& pb = last_sent(PACKET_POSITION_DATA)->body;
    ASSERT_TRUE(packet_decode(pb.data(), pb.size(), &pos));
    EXPECT_FLOAT_EQ(pos.pos.x, 100.5f);
    EXPECT_FLOAT_EQ(pos.pos.y, 300.25f);
    EXPECT_FLOAT_EQ(pos.pos.z, 43.0f);
    // A spectator reports nothing.
    me.team = 255;
    me.move_bits = 0;
    sent.clear();
    fake_now += 2;
    network_update();
    EXPECT_TRUE(sent.empty());
}

TEST_F(NetworkReaders, MapTransferDecodesCachesAndReusesTheMap)
{
    Bytes vxl = flat_vxl(0x90);
    Bytes stream = zlib(vxl);
    uint32_t crc = crc32(vxl);
    char name[32];
    snprintf(name, sizeof name, "%08X.vxl", crc);

    // The plain map start: no cache question, the map decoded, a cache file written.
    transfer(stream, false, 0);
    EXPECT_EQ(last_sent(PACKET_MAP_CACHED), nullptr);
    EXPECT_EQ(map_cell_get(5, 23, 7), 0x00208090);
    EXPECT_EQ(map_cell_get(5, 24, 7), -1);
    EXPECT_EQ(local_player_id, 3);
    EXPECT_EQ(selection_menu, 1);
    EXPECT_FALSE(network_map_loading);
    EXPECT_EQ(network_map_received, stream.size());
    EXPECT_STREQ(gamestate.team_2.name, "Green");
    EXPECT_TRUE(std::filesystem::exists(cache + name));
    EXPECT_EQ(std::filesystem::file_size(cache + name), vxl.size());

    // The extended start with that CRC finds it: answers 1 and keeps the cached map, though
    // the server sends chunks of another map anyway.
    map_cell_set(5, 23, 7, -1);
    sent.clear();
    Bytes other = zlib(flat_vxl(0x10));
    transfer(other, true, crc);
    ASSERT_NE(last_sent(PACKET_MAP_CACHED), nullptr);
    EXPECT_EQ(last_sent(PACKET_MAP_CACHED)->body, (Bytes{1}));
    EXPECT_TRUE(network_map_cached);
    EXPECT_EQ(map_cell_get(5, 23, 7), 0x00208090);

    // A cache file whose contents do not match its name is not used.
    Bytes wrong = flat_vxl(0x33);
    uint32_t wrong_crc = crc32(wrong) ^ 1;
    char wrong_name[32];
    snprintf(wrong_name, sizeof wrong_name, "%08X.vxl", wrong_crc);
    FILE* f = fopen((cache + wrong_name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(wrong.data(), 1, wrong.size(), f);
    fclose(f);
    sent.clear();
    transfer(stream, true, wrong_crc);
    EXPECT_EQ(last_sent(PACKET_MAP_CACHED)->body, (Bytes{0}));
    EXPECT_FALSE(network_map_cached);
    EXPECT_EQ(map_cell_get(5, 23, 7), 0x00208090); // downloaded, not the bad file's 0x33
}

// A downloaded map with overlapping spans is played and decoded by the format's rules, as our
// server decodes it.
TEST_F(NetworkReaders, AMapWithOverlappingSpansIsPlayed)
{
    network_connected = true;
    hud_active = &hud_ingame;
    transfer(zlib(odd_spans_vxl()), false, 0);
    EXPECT_TRUE(network_update()) << "the connection stays";
    EXPECT_TRUE(network_connected);
    EXPECT_EQ(network_map_failure[0], 0) << network_map_failure;
    for (const OddSpansCell& c : odd_spans_cells) {
        SCOPED_TRACE(testing::Message() << "column " << c.x << " depth " << c.depth);
        EXPECT_EQ(map_cell_get(c.x, 63 - c.depth, 0), c.cell);
    }
}

// A stream that cannot be played ends the connection with its reason on the server
// browser, empties the map (nothing of the earlier map stays in play) and caches nothing.
TEST_F(NetworkReaders, AMapThatCannotBePlayedEndsTheConnectionWithItsReason)
{
    Bytes cut = zlib(flat_vxl(0x10));
    cut.resize(3000);
    Bytes damaged = flat_vxl(0x10);
    damaged.resize(damaged.size() - 5000); // whole spans missing from the last columns
    const struct { const char* what; Bytes stream; const char* reason; } cases[] = {
        {"zlib bomb", zlib(Bytes(network_map_decompressed_max + 1, 0)), "larger than any map"},
        {"corrupt", Bytes(5000, 0x55), "damaged"},
        {"cut short", cut, "cut short"},
        {"not a map", zlib(Bytes(1000, 0xFF)), "not a map"},
        {"decode stops early", zlib(damaged), "not a map"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        network_connected = true;
        hud_active = &hud_ingame;
        transfer(zlib(flat_vxl(0x90)), false, 0);
        ASSERT_EQ(map_cell_get(1, 23, 1), 0x00208090);
        EXPECT_TRUE(network_update());
        size_t files = size_t(std::distance(std::filesystem::directory_iterator(cache), {}));

        transfer(c.stream, false, 0);
        EXPECT_FALSE(network_update()) << "the connection ends";
        EXPECT_FALSE(network_connected);
        EXPECT_EQ(hud_active, &hud_serverlist);
        EXPECT_EQ(std::string(notice_text).rfind("Map download failed: ", 0), 0u) << notice_text;
        EXPECT_NE(std::string(notice_text).find(c.reason), std::string::npos) << notice_text;
        EXPECT_EQ(map_cell_get(1, 23, 1), -1) << "the earlier map is gone";
        EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(cache), {})), files);
        EXPECT_EQ(network_map_failure[0], 0) << "told once";
    }
}

// More compressed bytes than any map can need end the transfer as they arrive.
TEST_F(NetworkReaders, ADownloadPastTheBoundEndsAsItArrives)
{
    hud_active = &hud_ingame;
    dispatch(message(PACKET_MAP_START, PacketMapStart{}));
    Bytes chunk(1 + (8u << 20), 0xAB);
    chunk[0] = PACKET_MAP_CHUNK;
    size_t sent_bytes = 0;
    while (sent_bytes <= network_map_download_max) {
        dispatch(chunk);
        sent_bytes += chunk.size() - 1;
    }
    EXPECT_LE(network_map_received, network_map_download_max);
    EXPECT_FALSE(network_update());
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_NE(std::string(notice_text).find("larger than any map"), std::string::npos) << notice_text;
}

// A map far over the old 16 MiB cap loads: every column cut into 32 spans of one coloured
// cell each, solid and air taking turns from the top (64 MiB decompressed).
TEST_F(NetworkReaders, AMapFarOverTheOldCapLoads)
{
    Bytes vxl;
    uint32_t noise = 7;
    for (size_t column = 0; column < map_column_count; column++) {
        // Solid, air, solid ... from the top: 32 spans of one coloured cell each.
        for (int span = 0; span < 32; span++) {
            int top = span * 2; // wire height, 0 at the top
            bool last = span == 31;
            // The fourth byte is where the air above this span begins: below the last one.
            vxl.insert(vxl.end(), {uint8_t(last ? 0 : 2), uint8_t(top), uint8_t(top), uint8_t(span ? top - 1 : 0)});
            noise = noise * 1103515245u + 12345u;
            vxl.insert(vxl.end(), {uint8_t(noise >> 8), uint8_t(noise >> 16), uint8_t(noise >> 24), 0x7F});
        }
    }
    ASSERT_LE(vxl.size(), network_map_decompressed_max);
    ASSERT_GT(vxl.size(), size_t(16) << 20) << "over the old cap";
    hud_active = &hud_ingame;
    transfer(zlib(vxl), false, 0);
    EXPECT_TRUE(network_update());
    EXPECT_TRUE(network_connected);
    EXPECT_NE(map_cell_get(0, 63, 0), -1);
    EXPECT_EQ(map_cell_get(0, 62, 0), -1);
}

// The cache keeps at most 64 maps and 256 MiB, dropping the oldest first but never the map
// just stored; an interrupted write (a temporary file left behind) never replaces a map.
TEST_F(NetworkReaders, TheCacheIsBoundedAndNeverHoldsAHalfWrittenMap)
{
    namespace fs = std::filesystem;
    auto put = [&](uint32_t crc, size_t bytes, int age_minutes) {
        char name[32];
        snprintf(name, sizeof name, "%08X.vxl", crc);
        std::ofstream(cache + name, std::ios::binary) << std::string(bytes, 'x');
        fs::last_write_time(cache + name, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
        return cache + name;
    };
    std::ofstream(cache + "notes.txt") << "the user's";
    std::vector<std::string> files;
    for (int i = 0; i < 70; i++)
        files.push_back(put(0x1000 + i, 100, 200 - i)); // the first is the oldest
    network_cache_prune(0x1000);                         // 0x1000 is in use
    EXPECT_TRUE(fs::exists(files[0])) << "the map in use stays, though it is the oldest";
    for (int i = 1; i <= 6; i++)
        EXPECT_FALSE(fs::exists(files[i])) << i;
    for (int i = 7; i < 70; i++)
        EXPECT_TRUE(fs::exists(files[i])) << i;
    EXPECT_TRUE(fs::exists(cache + "notes.txt"));

    for (auto& e : fs::directory_iterator(cache))
        fs::remove(e.path());
    std::string old_big = put(0x2000, 200u << 20, 30);
    std::string newer = put(0x2001, 40u << 20, 20);
    put(0x2002, 30u << 20, 10);
    network_cache_prune(0x2002);
    EXPECT_FALSE(fs::exists(old_big)) << "270 MiB in all: the oldest goes";
    EXPECT_TRUE(fs::exists(newer));
    for (auto& e : fs::directory_iterator(cache))
        fs::remove(e.path());

    // The map is written under a temporary name first: when that cannot be written, no
    // file appears under the map's own name.
    Bytes vxl = flat_vxl(0x90);
    char name[32];
    snprintf(name, sizeof name, "%08X.vxl", crc32(vxl));
    fs::create_directory(cache + name + ".tmp");
    transfer(zlib(vxl), false, 0);
    EXPECT_FALSE(fs::exists(cache + name));
    fs::remove(cache + name + ".tmp");
    // A temporary file left by a write cut off before its rename does not hide the good copy.
    transfer(zlib(vxl), false, 0);
    ASSERT_TRUE(fs::exists(cache + name));
    std::ofstream(cache + name + ".tmp", std::ios::binary) << "half a map";
    map_cell_set(5, 23, 7, -1);
    transfer(zlib(flat_vxl(0x10)), true, crc32(vxl));
    EXPECT_TRUE(network_map_cached) << "the good copy is still found";
    EXPECT_EQ(map_cell_get(5, 23, 7), 0x00208090);
}

TEST_F(NetworkReaders, DownloadBufferGrowsByWholeSteps)
{
    dispatch(message(PACKET_MAP_START, PacketMapStart{}));
    Bytes small(1 + 1000, 7), big(1 + (2u << 20) + 10, 9);
    small[0] = big[0] = PACKET_MAP_CHUNK;
    EXPECT_EQ(network_map_download_capacity(), size_t(1) << 20); // the start makes one step
    dispatch(small);
    EXPECT_EQ(network_map_download_capacity(), size_t(1) << 20);
    dispatch(big);
    EXPECT_EQ(network_map_received, 1000u + (2u << 20) + 10);
    // 2 MiB + 1010 bytes take three whole MiB, not just the bytes needed.
    EXPECT_EQ(network_map_download_capacity(), size_t(3) << 20);
    network_map_release();
    EXPECT_EQ(network_map_download_capacity(), 0u);
}

TEST(NetworkInflate, GrowsToTheBoundAndNoFurther)
{
    Bytes data(3u << 20);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 31 >> 7);
    Bytes stream = zlib(data);
    uint8_t* out = nullptr;
    size_t size = 0;
    ASSERT_TRUE(network_map_inflate(stream.data(), stream.size(), 16u << 20, &out, &size));
    EXPECT_EQ(size, data.size());
    EXPECT_EQ(memcmp(out, data.data(), size), 0);
    free(out);
    EXPECT_FALSE(network_map_inflate(stream.data(), stream.size(), 2u << 20, &out, &size));
}
