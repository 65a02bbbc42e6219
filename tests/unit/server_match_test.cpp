// A match on our server against scripted ENet clients, its clock driven by the test: damage,
// refused hits, falls, deaths and respawns, restocks, reloads, the intel's life, a territory,
// grenades and the chat commands. Expected numbers come from the rules as a player knows them
// (the damage table, the weapon table), not from the server's code.
#include "server_fixture.h"

#include "camera.h"
#include "log.h"
#include "log_capture.h"
#include "map_fixture.h"
#include "network.h"
#include "player.h"
#include "weapon.h"

#include <cmath>
#include <string>

namespace {

// The first team's end of the generated map is a plateau whose top cell is at depth 38; a
// body stands on it with its position 2.25 above the feet. Players are put down a little above
// it: feet exactly on a cell's top would read that cell as a wall in front of them.
constexpr float plateau = 38, standing = plateau - 2.3f;

class ServerMatchTest : public ServerNet {
protected:
    ScriptedClient a, b; // slot 0 (first team) and slot 1 (second team) once joined
    ServerOptions options; // what open_match does not set

    void open_match(uint8_t mode = 0, int capture_limit = 10, int respawn = 1)
    {
        options.manual_clock = true;
        options.mode = mode;
        options.capture_limit = capture_limit;
        options.respawn_seconds = respawn;
        open_with(options);
    }
    void two_players(uint8_t weapon_a = 0, uint8_t weapon_b = 0)
    {
        connect_ready(a);
        connect_ready(b);
        join(a, 0, 0, "Alpha", weapon_a);
        join(b, 1, 1, "Bravo", weapon_b);
    }
    // Moves the clock on in ticks, serving the clients as it goes.
    void advance(uint32_t ms, std::vector<ScriptedClient*> clients = {})
    {
        if (clients.empty())
            clients = {&a, &b};
        uint32_t end = server->clock_ms + ms;
        while (server->clock_ms < end) {
            uint32_t next = server->clock_ms + server_tick_ms;
            server_clock_set(server.get(), next < end ? next : end);
            server_service(server.get(), 0);
            for (ScriptedClient* c : clients)
                c->service();
        }
    }
    void script(const std::string& line) { ASSERT_TRUE(server_script_command(server.get(), line)) << line; }
    void place(int slot, float x, float y, float z)
    {
        script("place " + std::to_string(slot) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(z));
    }
    // Waits until the server has taken in everything a client sent (its dropped or applied
    // messages are observable through done).
    void wait(const std::function<bool()>& done) { ASSERT_TRUE(pump({&a, &b}, done)); }
    static int count_of(const ScriptedClient& c, uint8_t id) { return c.count(id); }
    static PacketSetHP last_hp(const ScriptedClient& c)
    {
        PacketSetHP hp{};
        const Bytes* m = c.last(PACKET_SET_HP);
        if (m)
            packet_decode(m->data() + 1, m->size() - 1, &hp);
        return hp;
    }
    template <typename Record>
    static Record last_of(const ScriptedClient& c, uint8_t id)
    {
        Record record{};
        const Bytes* m = c.last(id);
        EXPECT_NE(m, nullptr) << "message " << int(id);
        if (m)
            packet_decode(m->data() + 1, m->size() - 1, &record);
        return record;
    }
    static void expect_kill(const ScriptedClient& c, int victim, int killer, int kill_type, int respawn)
    {
        PacketKillAction kill = last_of<PacketKillAction>(c, PACKET_KILL_ACTION);
        EXPECT_EQ(kill.victim_id, victim);
        EXPECT_EQ(kill.killer_id, killer);
        EXPECT_EQ(kill.kill_type, kill_type);
        EXPECT_EQ(kill.respawn_seconds, respawn);
    }
    // A chat line as the client sends it (its text NUL-terminated).
    static void send_chat(ScriptedClient& c, uint8_t slot, const char* text)
    {
        PacketChatMessage chat{slot, 0, {}};
        snprintf(chat.text, sizeof chat.text, "%s", text);
        c.send(message(PACKET_CHAT_MESSAGE, chat, true));
    }
    static std::vector<std::string> system_lines(const ScriptedClient& c)
    {
        std::vector<std::string> lines;
        for (const Bytes& m : c.received)
            if (m.size() >= 3 && m[0] == PACKET_CHAT_MESSAGE && m[2] == 2)
                lines.emplace_back(m.begin() + 3, m.end());
        return lines;
    }
    // Pulls the trigger (a fresh press) and reports a hit on the target.
    void shoot(ScriptedClient& shooter, uint8_t slot, uint8_t target, uint8_t hit_type)
    {
        shooter.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, 0});
        shooter.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, button_bit_primary});
        shooter.send_record(PACKET_HIT, PacketHit{target, hit_type});
        shooter.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, 0});
    }
    // A hit that the server either applies (the target hears its health) or drops.
    bool hit_applied(ScriptedClient& shooter, uint8_t slot, ScriptedClient& target, uint8_t target_slot,
                     uint8_t hit_type)
    {
        int heard = target.count(PACKET_SET_HP);
        uint32_t dropped = server->drops_by_id[PACKET_HIT];
        shoot(shooter, slot, target_slot, hit_type);
        EXPECT_TRUE(pump({&a, &b, &shooter, &target}, [&] {
            return target.count(PACKET_SET_HP) > heard || server->drops_by_id[PACKET_HIT] > dropped;
        }));
        return target.count(PACKET_SET_HP) > heard;
    }
};

} // namespace

// weapon x hit code -> the target's new health; a shooter of each weapon against a fresh target.
// A name already in the game comes back with a number, as independent servers do; a
// name that would not fit gives up its last characters to the number.
TEST_F(ServerMatchTest, TakenNamesGetANumber)
{
    open_match();
    two_players();
    const struct {
        const char* asked;
        const char* given;
    } cases[] = {
        {"Alpha", "Alpha2"},   {"Alpha", "Alpha3"},   {"Bravo", "Bravo2"},
        {"alpha", "alpha"},    {"Alpha2", "Alpha22"}, {"Fifteen_Letters", "Fifteen_Letters"},
        {"Fifteen_Letters", "Fifteen_Letter2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.asked);
        int slot = server_player_add(server.get(), c.asked, 0, 0);
        ASSERT_GE(slot, 0);
        EXPECT_STREQ(server->clients[slot].name, c.given);
    }
    EXPECT_STREQ(server->clients[0].name, "Alpha");
    // A name is free again once its holder has left.
    int second = -1;
    for (int slot = 0; slot < server_slots; slot++)
        if (!strcmp(server->clients[slot].name, "Alpha2"))
            second = slot;
    ASSERT_GE(second, 0);
    server_detach(server.get(), second);
    int again = server_player_add(server.get(), "Alpha", 1, 0);
    ASSERT_GE(again, 0);
    EXPECT_STREQ(server->clients[again].name, "Alpha2");
}

TEST_F(ServerMatchTest, TheDamageTableByWeaponAndHitCode)
{
    open_match();
    ScriptedClient smg, shotgun;
    two_players(0, 0);
    connect_ready(smg);
    connect_ready(shotgun);
    join(smg, 2, 0, "Charlie", weapon_smg);
    join(shotgun, 3, 0, "Delta", weapon_shotgun);
    ScriptedClient* shooters[3] = {&a, &smg, &shotgun};
    const struct { uint8_t weapon, hit_type; int health; } cases[] = {
        {0, 0, 51}, {0, 2, 67}, {0, 3, 67}, {0, 1, 0},  // rifle: torso 49, arms, legs 33, head 100
        {1, 0, 71}, {1, 1, 25}, {1, 2, 82}, {1, 3, 82}, // SMG: 29, 75, 18, 18
        {2, 0, 73}, {2, 1, 63}, {2, 2, 84}, {2, 3, 84}, // shotgun pellet: 27, 37, 16, 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "weapon " << int(c.weapon) << " hit " << int(c.hit_type));
        if (!server->clients[1].alive)
            advance(1100); // the respawn
        ASSERT_TRUE(server->clients[1].alive);
        script("health 1 100");
        uint8_t slot = uint8_t(c.weapon == 0 ? 0 : c.weapon + 1);
        place(1, 30.5f, 100.5f, standing);
        place(slot, 20.5f, 100.5f, standing);
        advance(1100); // the weapon's delay since its last shot; both land
        ASSERT_TRUE(hit_applied(*shooters[c.weapon], slot, b, 1, c.hit_type));
        EXPECT_EQ(last_hp(b).health, c.health);
        EXPECT_EQ(last_hp(b).type, 1); // hit by a player
    }
    // The rifle's head shot killed: a headshot by Alpha, announced with the respawn time.
    expect_kill(a, 1, 0, 1, 1);

    // The spade: 80 within reach.
    advance(1100);
    script("health 1 100");
    place(1, 30.5f, 100.5f, standing);
    place(0, 28.5f, 100.5f, standing);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_spade});
    a.send_record(PACKET_HIT, PacketHit{1, 4});
    wait([&] { return last_hp(b).health == 20; });
}

// Hits the server refuses: out of range, through a wall, from a dead shooter, without rounds;
// each is dropped and counted, and the target keeps its health.
TEST_F(ServerMatchTest, HitsThatCannotHaveHappenedAreRefused)
{
    open_match();
    two_players(0, 0);
    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        int heard = b.count(PACKET_SET_HP);
        EXPECT_FALSE(hit_applied(a, 0, b, 1, 0));
        EXPECT_EQ(b.count(PACKET_SET_HP), heard);
        EXPECT_EQ(server->clients[1].health, 100);
    };
    // 140 blocks apart on the map's floor of hills and plateaus: beyond the rifle's 128.
    place(0, 20.5f, 100.5f, standing);
    place(1, 160.5f, 100.5f, float(server_map_surface(&server->map, 160, 100)) - 2.3f);
    advance(600);
    refused("out of range");
    // Range is the full distance, height included, as the client's shot test measures it:
    // 129 blocks away and 30 higher is 132.4 away, past the 128 and its slack of 2; 120 away
    // and 30 higher is 123.7 and hits. Each target stands on a platform 30 above the plateau.
    for (int x : {149, 140}) {
        SCOPED_TRACE(x);
        for (int px = x - 1; px <= x + 1; px++)
            for (int py = 99; py <= 101; py++)
                script("block 0 " + std::to_string(px) + " " + std::to_string(py) + " " + std::to_string(int(plateau) - 30));
        place(1, x + 0.5f, 100.5f, standing - 30);
        advance(600);
        ASSERT_NEAR(server->clients[1].body.pos.y, server->clients[0].body.pos.y + 30, 0.1f) << "standing 30 higher";
        if (x == 149) {
            refused("129 away and 30 higher");
        } else {
            EXPECT_TRUE(hit_applied(a, 0, b, 1, 0)) << "120 away and 30 higher";
            script("health 1 100");
        }
    }

    // A wall five blocks high between them.
    place(1, 30.5f, 100.5f, standing);
    for (int z = int(plateau) - 5; z < int(plateau); z++)
        for (int y = 97; y <= 104; y++)
            script("block 0 25 " + std::to_string(y) + " " + std::to_string(z));
    advance(600);
    refused("through a wall");
    for (int z = int(plateau) - 5; z < int(plateau); z++)
        for (int y = 97; y <= 104; y++)
            script("block 1 25 " + std::to_string(y) + " " + std::to_string(z));
    advance(600);
    EXPECT_TRUE(hit_applied(a, 0, b, 1, 0)); // the same shot once the wall is gone
    script("health 1 100");

    // Ten rounds in the rifle: the trigger held empties it, then a hit has no round.
    advance(600);
    a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, button_bit_primary});
    wait([&] { return server->clients[0].weapon_input == button_bit_primary; });
    advance(6000);
    EXPECT_EQ(server->clients[0].magazine, 0);
    a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, 0});
    refused("no rounds");

    // A reload answers with the counts once it is done: 10 in the magazine, 40 left.
    a.send_record(PACKET_WEAPON_RELOAD, PacketWeaponReload{0, 0, 50});
    wait([&] { return server->clients[0].reload_at != 0; });
    advance(2600);
    wait([&] { return a.count(PACKET_WEAPON_RELOAD) > 0; });
    PacketWeaponReload counts = last_of<PacketWeaponReload>(a, PACKET_WEAPON_RELOAD);
    EXPECT_EQ(counts.magazine, 10);
    EXPECT_EQ(counts.reserve, 40);

    // A dead shooter.
    send_chat(a, 0, "/kill");
    wait([&] { return !server->clients[0].alive; });
    refused("dead shooter");
    EXPECT_GE(server->drops_by_id[PACKET_HIT], 4u);
}

// A fall from a known height: nothing from 3 blocks, about half the health from 20 (landing at
// about 0.75 blocks a tick), death with the fall's kill type from 60.
TEST_F(ServerMatchTest, FallDamageFromTheHeightOfTheDrop)
{
    open_match();
    two_players();
    place(1, 30.5f, 100.5f, standing - 3);
    advance(1500);
    EXPECT_EQ(b.count(PACKET_SET_HP), 0);
    EXPECT_EQ(server->clients[1].health, 100);

    place(1, 30.5f, 100.5f, standing - 20);
    advance(2500);
    wait([&] { return b.count(PACKET_SET_HP) == 1; });
    EXPECT_GE(last_hp(b).health, 40);
    EXPECT_LE(last_hp(b).health, 60);
    EXPECT_EQ(last_hp(b).type, 0); // not a player's hit

    script("health 1 100");
    place(1, 30.5f, 100.5f, standing - 60);
    advance(4000);
    wait([&] { return b.count(PACKET_KILL_ACTION) > 0; });
    expect_kill(b, 1, 1, 4, 1); // the fall's, the victim its own killer
}

// A grenade whose thrower left before it burst still hurts, but the player who took the slot
// meanwhile is not credited with its kill: the victim is its own killer, as with a thrower gone.
TEST_F(ServerMatchTest, AGrenadeOfAPlayerWhoLeftIsNotCreditedToTheNextInTheSlot)
{
    open_match(0, 10, 3);
    two_players();
    // The manual clock stands still while the slot changes hands: the grenade bursts at the
    // first tick after.
    script("grenade 0 0 30.5 100.5 " + std::to_string(standing));
    place(1, 30.5f, 100.5f, standing);
    server_detach(server.get(), 0);
    ScriptedClient c;
    connect_ready(c);
    join(c, 0, 0, "Charlie");
    ASSERT_EQ(server->clients[0].stage, ClientStage::joined);
    advance(32, {&b, &c});
    ASSERT_TRUE(pump({&b, &c}, [&] { return b.count(PACKET_KILL_ACTION) > 0; }));
    expect_kill(b, 1, 1, 3, 3);
    EXPECT_EQ(server->clients[0].kills, 0u);
}

// A death counts down the respawn option's seconds, then the player comes back at its team's end.
TEST_F(ServerMatchTest, KillCountdownAndRespawn)
{
    open_match(0, 10, 3);
    two_players();
    int created = b.count(PACKET_CREATE_PLAYER);
    script("grenade 0 0 30.5 100.5 " + std::to_string(standing));
    place(1, 30.5f, 100.5f, standing);
    advance(32);
    wait([&] { return b.count(PACKET_KILL_ACTION) > 0; });
    expect_kill(b, 1, 0, 3, 3); // a grenade's
    advance(2900);
    EXPECT_EQ(b.count(PACKET_CREATE_PLAYER), created);
    advance(200);
    wait([&] { return b.count(PACKET_CREATE_PLAYER) > created; });
    PacketCreatePlayer again = last_of<PacketCreatePlayer>(b, PACKET_CREATE_PLAYER);
    EXPECT_EQ(again.player_id, 1);
    EXPECT_GE(again.pos.x, 416.0f); // the second team's plateau
    EXPECT_EQ(server->clients[1].health, 100);
    EXPECT_EQ(server->clients[0].kills, 1u);
}

// At its own base a hurt player with spent rounds and blocks gets everything back.
TEST_F(ServerMatchTest, RestockAtTheOwnBase)
{
    open_match();
    two_players();
    script("health 0 40");
    place(0, 20.5f, 150.5f, standing);
    advance(100);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, {21, 151, int(plateau) - 1}});
    wait([&] { return server->clients[0].blocks == 49; });
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_grenade});
    a.send_record(PACKET_GRENADE, PacketGrenade{0, 3.0f, server->clients[0].pos, {}});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_gun});
    a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, button_bit_primary});
    a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, 0});
    wait([&] { return server->clients[0].grenades == 2 && server->clients[0].magazine == 9; });
    EXPECT_EQ(a.count(PACKET_RESTOCK), 0);
    // The first team's base is on its plateau at (64, 256).
    place(0, 64.5f, 256.5f, standing);
    advance(100);
    wait([&] { return a.count(PACKET_RESTOCK) == 1; });
    EXPECT_EQ(server->clients[0].health, 100);
    EXPECT_EQ(server->clients[0].blocks, 50);
    EXPECT_EQ(server->clients[0].grenades, 3);
    EXPECT_EQ(server->clients[0].magazine, 10);
    EXPECT_EQ(server->clients[0].reserve, 50);
    // Once full, standing there brings no more restocks.
    advance(3000);
    EXPECT_EQ(a.count(PACKET_RESTOCK), 1);
    // The enemy's base restocks nobody of ours.
    script("health 1 40");
    place(1, 64.5f, 258.5f, standing);
    advance(1500);
    EXPECT_EQ(b.count(PACKET_RESTOCK), 0);
}

// Hurt again at the base right after a restock, the next one comes a second after it, not
// sooner and not later. The health tells the tick each restock came in.
TEST_F(ServerMatchTest, RestocksAtTheBaseComeASecondApart)
{
    open_match();
    two_players();
    place(1, 300.5f, 150.5f, float(server_map_surface(&server->map, 300, 150)) - 2.3f);
    script("health 0 40");
    place(0, 64.5f, 256.5f, standing);
    auto tick_of_full_health = [&] {
        for (int i = 0; i < 200 && server->clients[0].health != 100; i++)
            advance(server_tick_ms);
        return server->clients[0].health == 100 ? server->clock_ms : 0;
    };
    uint32_t first = tick_of_full_health();
    ASSERT_NE(first, 0u);
    script("health 0 40");
    uint32_t second = tick_of_full_health();
    ASSERT_NE(second, 0u);
    EXPECT_GE(second - first, 1000u);
    EXPECT_LE(second - first, 1000u + server_tick_ms);
    wait([&] { return a.count(PACKET_RESTOCK) == 2; });
}

// The client's own spade against our server: a player held 10 blocks above the plateau looks
// straight down at it and swings twice. The ground is beyond the spade's reach by the full
// distance on both sides, so the client sends no dig and counts no block, and its count stays
// the server's (a dig counted by the client and refused by the server would leave it one up).
TEST_F(ServerMatchTest, AFarDigLeavesTheClientsBlockCountAtTheServers)
{
    open_match();
    two_players();
    place(0, 20.5f, 150.5f, standing - 10);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, {21, 150, int(plateau) - 12}});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_spade});
    wait([&] { return server->clients[0].tool == tool_kind_spade; });
    ASSERT_EQ(server->clients[0].blocks, 49);

    // The client: its record where the server holds the body, the plateau's top cells under
    // it in its own map, 49 blocks, every message it sends going to the server as a's.
    MapCells ground;
    ground.layer(63 - int(plateau), 19, 23, 149, 153);
    static ScriptedClient* link;
    link = &a;
    static double clock_seconds;
    clock_seconds = 100;
    player_set_clock([] { return clock_seconds; });
    network_send_hook = [](uint8_t id, const uint8_t* body, size_t length) {
        Bytes m(body, body + length);
        m.insert(m.begin(), id);
        link->send(m);
    };
    network_connected = true;
    local_player_id = 0;
    PlayerRecord& p = player_table[0];
    p = server->clients[0].body;
    p.connected = p.alive = 1;
    p.tool = tool_kind_spade;
    p.tool_lock_time = p.spade_time = 0;
    p.buttons = button_bit_primary;
    camera_pitch = 3.14f;
    local_blocks = 49;
    for (int blow = 0; blow < 2; blow++) {
        tool_spade(p, 0);
        clock_seconds += 0.25;
    }
    network_send_hook(PACKET_SET_TOOL, std::vector<uint8_t>{0, tool_kind_block}.data(), 2);
    wait([&] { return server->clients[0].tool == tool_kind_block; });
    player_set_clock(nullptr);

    EXPECT_EQ(int(local_blocks), 49);
    EXPECT_EQ(int(server->clients[0].blocks), int(local_blocks));
    EXPECT_EQ(server->drops_by_id[PACKET_BLOCK_ACTION], 0u) << "no dig was sent to refuse";
}

// A line dragged off the map's edge builds up to the edge and takes a block for each cell
// built. The line's start is its first cell, inside the map or not (no block for it), and the
// line ends at the first step that leaves the map: from one cell outside it comes in and
// builds, from two cells outside its first step is still outside and it builds nothing.
TEST_F(ServerMatchTest, BlockLinesEndAtTheMapsEdge)
{
    open_match();
    two_players();
    place(0, 509.5f, 150.5f, standing);
    advance(100);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    const int above = int(plateau) - 2;
    a.send_record(PACKET_BLOCK_LINE, PacketBlockLine{0, {508, 150, above}, {515, 150, above}});
    a.send_record(PACKET_BLOCK_LINE, PacketBlockLine{0, {512, 152, above}, {509, 152, above}});
    a.send_record(PACKET_BLOCK_LINE, PacketBlockLine{0, {513, 148, above}, {509, 148, above}});
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_spade});
    wait([&] { return server->clients[0].tool == tool_kind_spade; });
    for (int x = 508; x < 512; x++) {
        EXPECT_NE(server_map_get(&server->map, x, 150, above), server_map_air) << x;
        EXPECT_EQ(server_map_get(&server->map, x, 152, above) != server_map_air, x >= 509) << x;
        EXPECT_EQ(server_map_get(&server->map, x, 148, above), server_map_air) << x;
    }
    EXPECT_EQ(int(server->clients[0].blocks), 50 - 4 - 3);
    EXPECT_EQ(a.count(PACKET_BLOCK_LINE), 3) << "each line is passed on for the clients to build alike";
}

// Blocks and grenades are counted: 50 builds and 3 throws, then the next is refused.
TEST_F(ServerMatchTest, BlocksAndGrenadesAreCounted)
{
    open_match();
    two_players();
    place(0, 20.5f, 150.5f, standing);
    advance(100);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    int sent = 0;
    for (int dy = -3; dy <= 3 && sent < 51; dy++)
        for (int dx = -4; dx <= 4 && sent < 51; dx++, sent++)
            a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 0, {20 + dx, 150 + dy, int(plateau) - 1}});
    wait([&] { return server->drops_by_id[PACKET_BLOCK_ACTION] == 1; });
    EXPECT_EQ(server->clients[0].blocks, 0);
    EXPECT_TRUE(pump({&a}, [&] { return a.count(PACKET_BLOCK_ACTION) == 50; }));

    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_grenade});
    Vec3 at = server->clients[0].pos;
    for (int i = 0; i < 4; i++)
        a.send_record(PACKET_GRENADE, PacketGrenade{0, 3.0f, at, {0.5f, 0, -0.2f}});
    wait([&] { return server->drops_by_id[PACKET_GRENADE] == 1; });
    EXPECT_EQ(server->clients[0].grenades, 0);
    EXPECT_TRUE(pump({&a, &b}, [&] { return b.count(PACKET_GRENADE) == 3; })); // relayed
}

// The intel's whole life with a capture limit of 2: pickup, drop where the carrier dies, the
// return by its own team, two captures, the win, and the new round with the map sent again.
TEST_F(ServerMatchTest, TheIntelsWholeLife)
{
    open_match(0, 2, 1);
    two_players();
    auto order = [&](const ScriptedClient& c) {
        std::vector<int> ids;
        for (const Bytes& m : c.received)
            if (m[0] >= PACKET_INTEL_CAPTURE && m[0] <= PACKET_INTEL_DROP)
                ids.push_back(m[0]);
            else if (m[0] == PACKET_MOVE_OBJECT || m[0] == PACKET_KILL_ACTION || m[0] == PACKET_MAP_START)
                ids.push_back(m[0]);
        return ids;
    };
    place(0, 80.5f, 150.5f, standing); // Alpha out of the way
    size_t before = order(a).size();
    // Bravo walks onto the first team's intel at (40, 256).
    place(1, 40.5f, 256.5f, standing);
    advance(100);
    wait([&] { return a.count(PACKET_INTEL_PICKUP) == 1; });
    EXPECT_TRUE(server->match.intel[0].carried);
    // Bravo dies on the spot: the intel lies where it fell.
    place(1, 30.5f, 200.5f, standing);
    advance(50);
    script("grenade 0 0 30.5 200.5 " + std::to_string(standing));
    advance(50);
    wait([&] { return a.count(PACKET_INTEL_DROP) == 1; });
    PacketIntelDrop dropped = last_of<PacketIntelDrop>(a, PACKET_INTEL_DROP);
    EXPECT_EQ(dropped.player_id, 1);
    EXPECT_EQ(dropped.pos.x, 30.0f);
    EXPECT_EQ(dropped.pos.y, 200.0f);
    EXPECT_EQ(dropped.pos.z, plateau);
    // Alpha of the first team touches it: home again.
    place(0, 30.5f, 200.5f, standing);
    advance(100);
    wait([&] { return a.count(PACKET_MOVE_OBJECT) == 1; });
    PacketMoveObject home = last_of<PacketMoveObject>(a, PACKET_MOVE_OBJECT);
    EXPECT_EQ(home.object_id, 0);
    EXPECT_EQ(home.pos.x, 40.0f);
    EXPECT_EQ(home.pos.y, 256.0f);
    // Two captures: pick up, carry to the second team's base at (448, 256).
    advance(1100); // Bravo's respawn
    for (int capture = 1; capture <= 2; capture++) {
        SCOPED_TRACE(capture);
        place(1, 40.5f, 256.5f, standing);
        advance(50);
        place(1, 448.5f, 256.5f, standing);
        advance(50);
        wait([&] { return a.count(PACKET_INTEL_CAPTURE) == capture; });
        PacketIntelCapture captured = last_of<PacketIntelCapture>(a, PACKET_INTEL_CAPTURE);
        EXPECT_EQ(captured.player_id, 1);
        EXPECT_EQ(captured.winning, capture == 2 ? 1 : 0);
        EXPECT_EQ(server->match.scores[1], capture);
    }
    EXPECT_EQ(server->clients[1].kills, 20u); // 10 a capture
    // A block dug during the round comes back with the map of the new one.
    int surface = server_map_surface(&server->map, 100, 100);
    script("block 1 100 100 " + std::to_string(surface));
    ASSERT_EQ(server_map_surface(&server->map, 100, 100), surface + 1);
    // The new round: the map again for both, scores back to 0, the intel at home.
    advance(5100);
    wait([&] { return b.count(PACKET_STATE_DATA) == 2 && a.count(PACKET_STATE_DATA) == 2; });
    PacketStateData state = last_of<PacketStateData>(a, PACKET_STATE_DATA);
    EXPECT_EQ(state.ctf.team_1_score, 0);
    EXPECT_EQ(state.ctf.team_2_score, 0);
    EXPECT_EQ(state.ctf.intel_flags, 0);
    EXPECT_EQ(state.ctf.capture_limit, 2);
    EXPECT_EQ(server->clients[1].kills, 0u);
    EXPECT_EQ(server->clients[1].stage, ClientStage::ready); // to choose a team again
    EXPECT_EQ(server_map_surface(&server->map, 100, 100), surface);
    std::vector<int> seen = order(a);
    seen.erase(seen.begin(), seen.begin() + long(before));
    const std::vector<int> expected = {
        PACKET_INTEL_PICKUP, PACKET_KILL_ACTION, PACKET_INTEL_DROP, PACKET_MOVE_OBJECT, // returned
        PACKET_INTEL_PICKUP, PACKET_INTEL_CAPTURE, PACKET_MOVE_OBJECT,
        PACKET_INTEL_PICKUP, PACKET_INTEL_CAPTURE, PACKET_MOVE_OBJECT, PACKET_MAP_START,
    };
    EXPECT_EQ(seen, expected);
}

// Territory control: presence near the neutral middle territory moves its bar at one player's
// rate, 20 s to capture; holding all five wins.
TEST_F(ServerMatchTest, ATerritoryCapturedWithItsProgress)
{
    open_match(1, 10, 1);
    two_players();
    PacketStateData state = last_of<PacketStateData>(a, PACKET_STATE_DATA);
    ASSERT_EQ(state.gamemode, 1);
    ASSERT_EQ(state.tc.territory_count, 5);
    EXPECT_EQ(state.tc.territories[2].team, 2); // the middle one is nobody's
    // Bravo far from every territory, so that nothing contests Alpha's captures.
    place(1, 350.5f, 60.5f, float(server_map_surface(&server->map, 350, 60)) - 2.3f);
    Vec3 middle = state.tc.territories[2].pos;
    place(0, middle.x + 0.5f, middle.y + 0.5f, middle.z - 2.3f);
    advance(100);
    wait([&] { return a.count(PACKET_PROGRESS_BAR) == 1; });
    PacketProgressBar bar = last_of<PacketProgressBar>(a, PACKET_PROGRESS_BAR);
    EXPECT_EQ(bar.territory, 2);
    EXPECT_EQ(bar.team, 0);
    EXPECT_EQ(bar.rate, 1);
    advance(19000);
    EXPECT_EQ(a.count(PACKET_TERRITORY_CAPTURE), 0);
    advance(1200);
    wait([&] { return a.count(PACKET_TERRITORY_CAPTURE) == 1; });
    PacketTerritoryCapture captured = last_of<PacketTerritoryCapture>(a, PACKET_TERRITORY_CAPTURE);
    EXPECT_EQ(captured.territory, 2);
    EXPECT_EQ(captured.team, 0);
    EXPECT_EQ(captured.winning, 0);
    // The second team's two: the last one wins.
    for (int i = 3; i <= 4; i++) {
        Vec3 t = state.tc.territories[i].pos;
        place(0, t.x + 0.5f, t.y + 0.5f, t.z - 2.3f);
        advance(20500);
    }
    wait([&] { return a.count(PACKET_TERRITORY_CAPTURE) == 3; });
    captured = last_of<PacketTerritoryCapture>(a, PACKET_TERRITORY_CAPTURE);
    EXPECT_EQ(captured.territory, 4);
    EXPECT_EQ(captured.winning, 1);
}

// Five attackers in one territory move its bar at the capped rate of four: 5 s instead of
// 20. A capture left half done falls back to nothing, and no lower, while nobody is there,
// so coming back takes the whole 20 s again.
TEST_F(ServerMatchTest, TerritoryRateIsCappedAndALeftCaptureFallsBackToNothing)
{
    open_match(1, 10, 1);
    two_players();
    ScriptedClient more[4]; // slots 2 to 5, all in the first team
    std::vector<ScriptedClient*> all = {&a, &b};
    for (int i = 0; i < 4; i++) {
        connect_ready(more[i]);
        join(more[i], uint8_t(2 + i), 0, ("Alpha" + std::to_string(2 + i)).c_str());
        all.push_back(&more[i]);
    }
    PacketStateData state = last_of<PacketStateData>(a, PACKET_STATE_DATA);
    ASSERT_EQ(state.tc.territory_count, 5);
    auto put = [&](int slot, Vec3 at) { place(slot, at.x + 0.5f, at.y + 0.5f, at.z - 2.3f); };
    const Vec3 away = {350, 60, float(server_map_surface(&server->map, 350, 60))};
    put(1, away);
    const Vec3 middle = state.tc.territories[2].pos, theirs = state.tc.territories[3].pos;
    for (int slot : {0, 2, 3, 4, 5})
        put(slot, middle);
    advance(100, all);
    ASSERT_TRUE(pump(all, [&] { return a.count(PACKET_PROGRESS_BAR) == 1; }));
    EXPECT_EQ(last_of<PacketProgressBar>(a, PACKET_PROGRESS_BAR).rate, 4);
    advance(4700, all);
    EXPECT_EQ(a.count(PACKET_TERRITORY_CAPTURE), 0) << "five capture no faster than four";
    advance(500, all);
    ASSERT_TRUE(pump(all, [&] { return a.count(PACKET_TERRITORY_CAPTURE) == 1; }));
    EXPECT_EQ(last_of<PacketTerritoryCapture>(a, PACKET_TERRITORY_CAPTURE).territory, 2);

    // One of them half captures the second team's nearest, leaves it for 30 s and comes back.
    for (int slot : {2, 3, 4, 5})
        put(slot, middle);
    put(0, theirs);
    advance(10000, all);
    EXPECT_NEAR(server->match.territories[3].progress, 0.5f, 0.01f);
    put(0, middle);
    advance(30000, all);
    EXPECT_EQ(server->match.territories[3].progress, 0.0f);
    put(0, theirs);
    advance(19500, all);
    EXPECT_EQ(a.count(PACKET_TERRITORY_CAPTURE), 1) << "the half done before counts for nothing";
    advance(1000, all);
    ASSERT_TRUE(pump(all, [&] { return a.count(PACKET_TERRITORY_CAPTURE) == 2; }));
    EXPECT_EQ(last_of<PacketTerritoryCapture>(a, PACKET_TERRITORY_CAPTURE).territory, 3);
}

// Grenades: 100 within 1.5 blocks, (8 - 4.7) / (8 - 1.5) of it at 4.7, nothing at 9 or behind
// a wall; the 3 x 3 x 3 cube around the grenade's cell is cleared and announced as action 3.
TEST_F(ServerMatchTest, GrenadeDamageByDistanceAndTheBlocksItClears)
{
    open_match();
    two_players();
    const struct { float distance; bool wall; int health; } cases[] = {
        {4.7f, false, 50}, {9.0f, false, 100}, {3.0f, true, 100}, {1.0f, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        if (!server->clients[1].alive)
            advance(1100);
        script("health 1 100");
        place(1, 30.5f + c.distance, 100.5f, standing);
        place(0, 10.5f, 100.5f, standing);
        advance(32);
        if (c.wall)
            for (int z = int(plateau) - 5; z < int(plateau); z++)
                script("block 0 32 " + std::to_string(100) + " " + std::to_string(z));
        int heard = b.count(PACKET_SET_HP), actions = b.count(PACKET_BLOCK_ACTION);
        script("grenade 0 0 30.5 100.5 " + std::to_string(server->clients[1].pos.z));
        advance(32);
        wait([&] { return b.count(PACKET_BLOCK_ACTION) > actions; }); // the explosion
        if (c.health < 100) {
            wait([&] { return b.count(PACKET_SET_HP) > heard; });
            EXPECT_EQ(last_hp(b).health, c.health);
        } else {
            EXPECT_EQ(b.count(PACKET_SET_HP), heard);
        }
        if (c.wall)
            for (int z = int(plateau) - 5; z < int(plateau); z++)
                script("block 1 32 100 " + std::to_string(z));
    }
    // A grenade in the ground: the cube around its cell, and the message for it.
    int actions = a.count(PACKET_BLOCK_ACTION);
    script("grenade 0 0 60.5 60.5 " + std::to_string(plateau + 1.5f));
    advance(32);
    wait([&] { return a.count(PACKET_BLOCK_ACTION) > actions; });
    PacketBlockAction blast = last_of<PacketBlockAction>(a, PACKET_BLOCK_ACTION);
    EXPECT_EQ(blast.action, 3);
    EXPECT_EQ(blast.block.x, 60);
    EXPECT_EQ(blast.block.y, 60);
    EXPECT_EQ(blast.block.z, int(plateau) + 1);
    for (int z = int(plateau); z <= int(plateau) + 2; z++)
        for (int y = 59; y <= 61; y++)
            for (int x = 59; x <= 61; x++)
                EXPECT_EQ(server_map_get(&server->map, x, y, z), server_map_air) << x << " " << y << " " << z;
    EXPECT_NE(server_map_get(&server->map, 60, 60, int(plateau) + 3), server_map_air);
    EXPECT_NE(server_map_get(&server->map, 62, 60, int(plateau) + 1), server_map_air);

    // A grenade above the top layer: its cube reaches the blocks in the top layer below it,
    // which it clears, and the message names its cell above the map.
    for (int z = 0; z < int(plateau); z++) // a tower from the plateau to the top
        script("block 0 80 80 " + std::to_string(z));
    actions = a.count(PACKET_BLOCK_ACTION);
    script("grenade 0 0 80.5 80.5 -0.5");
    advance(32);
    wait([&] { return a.count(PACKET_BLOCK_ACTION) > actions; });
    blast = last_of<PacketBlockAction>(a, PACKET_BLOCK_ACTION);
    EXPECT_EQ(blast.action, 3);
    EXPECT_EQ(blast.block.z, -1);
    EXPECT_EQ(server_map_get(&server->map, 80, 80, 0), server_map_air);
    EXPECT_NE(server_map_get(&server->map, 80, 80, 1), server_map_air) << "two below the cube's centre";
}

// Each chat command answers in a system line to its sender alone; anything else is unknown.
TEST_F(ServerMatchTest, ChatCommandsAnswer)
{
    options.chat_burst = 20; // every command at the same clock reading
    open_match();
    two_players();
    auto say = [&](const char* text) {
        size_t heard = system_lines(a).size();
        send_chat(a, 0, text);
        EXPECT_TRUE(pump({&a, &b}, [&] { return system_lines(a).size() > heard; })) << text;
        return system_lines(a).back();
    };
    advance(65000);
    EXPECT_EQ(say("/help"), "Commands: /help /kill /ping /intel /time /ratio /streak");
    EXPECT_EQ(say("/time"), "Round time: 1:05");
    EXPECT_EQ(say("/intel"), "Magenta intel: at home");
    EXPECT_EQ(system_lines(a)[system_lines(a).size() - 2], "Blue intel: at home");
    EXPECT_EQ(say("/ratio"), "Kills 0, deaths 0, ratio 0.00");
    EXPECT_EQ(say("/streak"), "Kill streak 0, best 0");
    EXPECT_EQ(say("/frobnicate"), "Unknown command");
    EXPECT_EQ(say("/ping").rfind("Ping: ", 0), 0u);
    // /kill answers with the death itself, announced to everyone as one's own.
    send_chat(a, 0, "/kill");
    wait([&] { return b.count(PACKET_KILL_ACTION) == 1; });
    EXPECT_FALSE(server->clients[0].alive);
    EXPECT_EQ(say("/kill"), "You are not alive");
    EXPECT_EQ(system_lines(b).size(), 0u);
    expect_kill(b, 0, 0, 0, 1);
    EXPECT_EQ(say("/ratio"), "Kills 0, deaths 1, ratio 0.00");
    // The score counts a capture as 10 kills: a score of 12 with one capture is 2 kills.
    server->clients[0].kills = 12;
    server->clients[0].captures = 1;
    EXPECT_EQ(say("/ratio"), "Kills 2, deaths 1, ratio 2.00");
}

// The keys drive the server's movement as the client's own: a held jump key jumps again at
// every landing; crouching lowers a standing body by 0.9 and standing up raises it again.
TEST_F(ServerMatchTest, HeldJumpAndCrouchMoveTheBodyAsOnTheClient)
{
    open_match();
    two_players();
    place(0, 20.5f, 150.5f, standing);
    advance(200);
    ASSERT_FALSE(server->clients[0].body.airborne);
    float feet_up = server->clients[0].pos.z;
    a.send_record(PACKET_INPUT_DATA, PacketInputData{0, 0x20});
    wait([&] { return server->clients[0].keys == 0x20; });
    EXPECT_NEAR(server->clients[0].body.pos.y, 63 - feet_up - 0.9f, 1e-4f);
    a.send_record(PACKET_INPUT_DATA, PacketInputData{0, 0});
    wait([&] { return server->clients[0].keys == 0; });
    EXPECT_NEAR(server->clients[0].body.pos.y, 63 - feet_up, 1e-4f);

    a.send_record(PACKET_INPUT_DATA, PacketInputData{0, 0x10});
    wait([&] { return server->clients[0].keys == 0x10; });
    int take_offs = 0;
    bool airborne = false;
    for (int i = 0; i < 200; i++) { // 3.2 s
        advance(server_tick_ms);
        bool now_airborne = server->clients[0].body.airborne;
        take_offs += now_airborne && !airborne;
        airborne = now_airborne;
    }
    EXPECT_GE(take_offs, 3);
}

// A gun breaks a block only with shots the server counted, aimed at that block, with a clear
// line to it and enough of them for the weapon's block damage (rifle 50, SMG 34, shotgun 20 a
// pellet against a block's 100); the spade's blows keep their pace.
TEST_F(ServerMatchTest, AGunBreaksOnlyTheBlocksItsShotsHit)
{
    options.invalid_per_second = 1000; // the 300 destroys below are refused one by one, not kicked
    open_match();
    ScriptedClient smg, shotgun;
    two_players(weapon_rifle, weapon_rifle);
    connect_ready(smg);
    connect_ready(shotgun);
    join(smg, 2, 0, "Charlie", weapon_smg);
    join(shotgun, 3, 0, "Delta", weapon_shotgun);
    ScriptedClient* shooters[3] = {&a, &smg, &shotgun};
    const int top = int(plateau) - 3; // a pillar three blocks high stands on the plateau
    const Vec3i target = {30, 100, top}, wall = {25, 100, top};
    auto solid = [&](Vec3i c) { return server_map_get(&server->map, c.x, c.y, c.z) != server_map_air; };
    auto pillar = [&](int x) {
        for (int z = int(plateau) - 1; z >= top; z--)
            script("block 0 " + std::to_string(x) + " 100 " + std::to_string(z));
    };
    // Sends one gun destroy and waits until the server applied or dropped it.
    auto destroy = [&](ScriptedClient& c, uint8_t slot, Vec3i cell) {
        uint32_t dropped = server->drops_by_id[PACKET_BLOCK_ACTION];
        c.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{slot, 1, cell});
        EXPECT_TRUE(pump({&a, &b, &c}, [&] { return !solid(cell) || server->drops_by_id[PACKET_BLOCK_ACTION] > dropped; }));
        return !solid(cell);
    };
    const Vec3 east = {1, 0, 0}, west = {-1, 0, 0};
    const struct {
        const char* what;
        uint8_t weapon;
        int shots;
        Vec3 aim;       // while shooting; the aim reported with the destroy is east, at the block
        bool walled;    // a pillar half way
        bool breaks;
    } cases[] = {
        {"two rifle shots", weapon_rifle, 2, east, false, true},
        {"one rifle shot", weapon_rifle, 1, east, false, false},
        {"no shot", weapon_rifle, 0, east, false, false},
        {"two rifle shots the other way", weapon_rifle, 2, west, false, false},
        {"two rifle shots through a pillar", weapon_rifle, 2, east, true, false},
        {"three SMG shots", weapon_smg, 3, east, false, true},
        {"two SMG shots", weapon_smg, 2, east, false, false},
        {"one shotgun shot", weapon_shotgun, 1, east, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        uint8_t slot = uint8_t(k.weapon == weapon_rifle ? 0 : k.weapon + 1);
        ScriptedClient& c = *shooters[k.weapon];
        pillar(target.x);
        if (k.walled)
            pillar(wall.x);
        place(slot, 20.5f, 100.5f, standing);
        c.send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{k.aim});
        advance(1500); // lands
        for (int i = 0; i < k.shots; i++) {
            c.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, button_bit_primary});
            c.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, 0});
            advance(1100);
        }
        c.send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{east});
        EXPECT_EQ(destroy(c, slot, target), k.breaks);
        for (int z = top; k.walled && z < int(plateau); z++)
            script("block 1 " + std::to_string(wall.x) + " 100 " + std::to_string(z));
        advance(10100); // the shots of this case no longer count for a block
    }

    // The SMG's trigger held: the server's ticks have counted two shots when the client's
    // third breaks the block; that third shot, due within the rate's slack, counts then.
    pillar(target.x);
    place(2, 20.5f, 100.5f, standing);
    smg.send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{east});
    advance(1500);
    smg.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{2, button_bit_primary});
    wait([&] { return server->clients[2].weapon_input == button_bit_primary; });
    uint8_t magazine = server->clients[2].magazine;
    advance(190);
    EXPECT_EQ(server->clients[2].magazine, magazine - 1) << "the press's shot and one tick's";
    EXPECT_TRUE(destroy(smg, 2, target));
    smg.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{2, 0});
    advance(10100);

    // 300 destroys of a block 80 away with the trigger released: not one is applied.
    place(0, 20.5f, 100.5f, standing);
    pillar(100);
    advance(1500);
    uint32_t dropped = server->drops_by_id[PACKET_BLOCK_ACTION];
    for (int i = 0; i < 300; i++)
        a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {100, 100, top}});
    wait([&] { return server->drops_by_id[PACKET_BLOCK_ACTION] == dropped + 300; });
    EXPECT_TRUE(solid({100, 100, top}));

    // The spade: a blow breaks (the client counts two to a block), but not faster than it swings.
    pillar(target.x);
    place(0, 28.5f, 100.5f, standing);
    advance(1500);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_spade});
    dropped = server->drops_by_id[PACKET_BLOCK_ACTION];
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {30, 100, top}});
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {30, 100, top + 1}});
    wait([&] { return server->drops_by_id[PACKET_BLOCK_ACTION] == dropped + 1; });
    EXPECT_FALSE(solid({30, 100, top}));
    EXPECT_TRUE(solid({30, 100, top + 1}));
    advance(250);
    a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, {30, 100, top + 1}});
    wait([&] { return !solid({30, 100, top + 1}); });
}

// A round that broke a block hit nothing else: the rifle's second shot, used up on a block
// with the first, brings no hit on a player afterwards; without the block the same shot hits.
TEST_F(ServerMatchTest, ARoundSpentOnABlockHitsNoPlayer)
{
    open_match();
    two_players(weapon_rifle, weapon_rifle);
    const int top = int(plateau) - 3;
    const Vec3i target = {30, 100, top};
    auto solid = [&](Vec3i c) { return server_map_get(&server->map, c.x, c.y, c.z) != server_map_air; };
    const struct {
        const char* what;
        bool destroy_first;
        bool hits;
    } cases[] = {
        {"no block broken", false, true},
        {"the block broken first", true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (int z = int(plateau) - 1; z >= top; z--)
            script("block 0 30 100 " + std::to_string(z));
        script("health 1 100");
        place(0, 20.5f, 100.5f, standing);
        place(1, 24.5f, 100.5f, standing);
        a.send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{{1, 0, 0}});
        advance(1500); // both land
        ASSERT_TRUE(server->clients[1].alive);
        const int magazine = server->clients[0].magazine;
        for (int i = 0; i < 2; i++) {
            a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, button_bit_primary});
            a.send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{0, 0});
            advance(i == 0 ? 1100 : 50);
        }
        ASSERT_EQ(server->clients[0].magazine, magazine - 2) << "two shots counted";
        if (k.destroy_first) {
            uint32_t dropped = server->drops_by_id[PACKET_BLOCK_ACTION];
            a.send_record(PACKET_BLOCK_ACTION, PacketBlockAction{0, 1, target});
            ASSERT_TRUE(pump({&a, &b}, [&] { return !solid(target) || server->drops_by_id[PACKET_BLOCK_ACTION] > dropped; }));
            ASSERT_FALSE(solid(target)) << "two rifle shots break a block";
        }
        int heard = b.count(PACKET_SET_HP);
        uint32_t dropped = server->drops_by_id[PACKET_HIT];
        a.send_record(PACKET_HIT, PacketHit{1, 0});
        ASSERT_TRUE(pump({&a, &b}, [&] { return b.count(PACKET_SET_HP) > heard || server->drops_by_id[PACKET_HIT] > dropped; }));
        EXPECT_EQ(b.count(PACKET_SET_HP) > heard, k.hits);
        EXPECT_EQ(server->clients[1].health, k.hits ? 51 : 100);
        advance(10100); // the shots of this case no longer count
    }
}

// A block line needs both of its ends within the building reach, and a block for each empty
// cell on it.
TEST_F(ServerMatchTest, BlockLinesAreCheckedLikeSingleBlocks)
{
    open_match();
    two_players();
    place(0, 20.5f, 150.5f, standing);
    advance(1500);
    a.send_record(PACKET_SET_TOOL, PacketSetTool{0, tool_kind_block});
    const int z = int(plateau) - 1;
    const struct { const char* what; Vec3i start, end; bool built; } cases[] = {
        {"both ends 150 to 350 away", {170, 150, z}, {370, 150, z}, false},
        {"one end in reach, the other 40 away", {22, 150, z}, {60, 150, z}, false},
        {"the far end in reach, the near one not", {60, 152, z}, {24, 152, z}, false},
        {"both ends in reach", {18, 153, z}, {23, 153, z}, true},
    };
    int blocks = server->clients[0].blocks;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        uint32_t dropped = server->drops_by_id[PACKET_BLOCK_LINE];
        int heard = a.count(PACKET_BLOCK_LINE);
        int x0 = std::min(k.start.x, k.end.x), x1 = std::max(k.start.x, k.end.x);
        std::vector<uint32_t> before;
        for (int x = x0; x <= x1; x++)
            before.push_back(server_map_get(&server->map, x, k.start.y, z));
        a.send_record(PACKET_BLOCK_LINE, PacketBlockLine{0, k.start, k.end});
        wait([&] { return a.count(PACKET_BLOCK_LINE) > heard || server->drops_by_id[PACKET_BLOCK_LINE] > dropped; });
        EXPECT_EQ(a.count(PACKET_BLOCK_LINE) > heard, k.built);
        for (int x = x0; x <= x1; x++) {
            uint32_t cell = server_map_get(&server->map, x, k.start.y, z);
            if (k.built)
                EXPECT_NE(cell, server_map_air) << x;
            else
                EXPECT_EQ(cell, before[size_t(x - x0)]) << x;
        }
        blocks -= k.built ? x1 - x0 + 1 : 0;
        EXPECT_EQ(server->clients[0].blocks, blocks);
    }
}

// A change of team or weapon while alive kills the player with the change's kill type (no
// point to anyone) and the choice comes with the respawn, after the respawn time; a change
// while dead only makes the choice. Never an early refill.
TEST_F(ServerMatchTest, AChangeOfTeamOrWeaponKillsAndComesWithTheRespawn)
{
    open_match(0, 10, 2);
    two_players(weapon_rifle, weapon_rifle);
    // Bravo hears of every death and spawn of its own slot (the joins are behind it).
    const struct { const char* what; uint8_t id, value; int kill_type; uint8_t team, weapon; } cases[] = {
        {"weapon", PACKET_CHANGE_WEAPON, weapon_shotgun, 6, 1, weapon_shotgun},
        {"team", PACKET_CHANGE_TEAM, 0, 5, 0, weapon_shotgun},
        {"team back", PACKET_CHANGE_TEAM, 1, 5, 1, weapon_shotgun},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        script("health 1 40");
        uint32_t kills = server->clients[0].kills + server->clients[1].kills;
        uint32_t deaths = server->clients[1].deaths;
        int killed = b.count(PACKET_KILL_ACTION), created = b.count(PACKET_CREATE_PLAYER);
        b.send_record(k.id, PacketChangeTeam{1, k.value});
        wait([&] { return b.count(PACKET_KILL_ACTION) > killed; });
        expect_kill(b, 1, 1, k.kill_type, 2);
        EXPECT_FALSE(server->clients[1].alive);
        EXPECT_EQ(server->clients[0].kills + server->clients[1].kills, kills);
        EXPECT_EQ(server->clients[1].deaths, deaths + 1);
        advance(1900);
        EXPECT_EQ(b.count(PACKET_CREATE_PLAYER), created) << "no spawn before the respawn time";
        EXPECT_EQ(server->clients[1].health, 0);
        advance(200);
        wait([&] { return b.count(PACKET_CREATE_PLAYER) > created; });
        PacketCreatePlayer again = last_of<PacketCreatePlayer>(b, PACKET_CREATE_PLAYER);
        EXPECT_EQ(again.player_id, 1);
        EXPECT_EQ(again.team, k.team);
        EXPECT_EQ(again.weapon, k.weapon);
        EXPECT_EQ(server->clients[1].health, 100);
        EXPECT_EQ(server->clients[1].magazine, k.weapon == weapon_shotgun ? 6 : 10);
    }

    // Dead already: a change is only the choice for the respawn the death brought.
    send_chat(b, 1, "/kill");
    wait([&] { return !server->clients[1].alive; });
    int killed = b.count(PACKET_KILL_ACTION), created = b.count(PACKET_CREATE_PLAYER);
    b.send_record(PACKET_CHANGE_WEAPON, PacketChangeTeam{1, weapon_smg});
    wait([&] { return server->clients[1].next_weapon == weapon_smg; });
    advance(2100);
    wait([&] { return b.count(PACKET_CREATE_PLAYER) > created; });
    EXPECT_EQ(b.count(PACKET_KILL_ACTION), killed);
    EXPECT_EQ(last_of<PacketCreatePlayer>(b, PACKET_CREATE_PLAYER).weapon, weapon_smg);

    // A spectator who chooses a team comes in after the respawn time.
    b.send_record(PACKET_CHANGE_TEAM, PacketChangeTeam{1, team_spectator});
    advance(2100);
    wait([&] { return last_of<PacketCreatePlayer>(b, PACKET_CREATE_PLAYER).team == team_spectator; });
    created = b.count(PACKET_CREATE_PLAYER);
    b.send_record(PACKET_CHANGE_TEAM, PacketChangeTeam{1, 0});
    wait([&] { return server->clients[1].next_team == 0; });
    advance(1900);
    EXPECT_EQ(b.count(PACKET_CREATE_PLAYER), created);
    advance(200);
    wait([&] { return b.count(PACKET_CREATE_PLAYER) > created; });
    EXPECT_EQ(last_of<PacketCreatePlayer>(b, PACKET_CREATE_PLAYER).team, 0);
    EXPECT_TRUE(server->clients[1].alive);
}

// Invalid messages past the threshold (50 a second) disconnect their sender; as many spread
// over seconds do not.
TEST_F(ServerMatchTest, AClientPastTheInvalidMessageThresholdIsDisconnected)
{
    open_match();
    two_players();
    const Bytes junk = {PACKET_POSITION_DATA, 0, 0, 0};
    for (int second = 0; second < 3; second++) {
        uint32_t dropped = server->messages_dropped;
        for (int i = 0; i < 40; i++)
            a.send(junk);
        wait([&] { return server->messages_dropped == dropped + 40; });
        advance(1000);
    }
    EXPECT_FALSE(a.disconnected);
    EXPECT_EQ(server->clients[0].stage, ClientStage::joined);
    for (int i = 0; i < 60; i++)
        a.send(junk);
    wait([&] { return a.disconnected; });
    EXPECT_EQ(a.disconnect_data, disconnect_reason_kicked);
    EXPECT_EQ(server->clients[0].stage, ClientStage::free);
    EXPECT_EQ(server->clients[1].stage, ClientStage::joined);
    EXPECT_FALSE(b.disconnected);
}

// Chat has a burst of five lines, then one a second; the rest reach nobody and the sender
// hears "slow down". A flood of 20,000 lines reaches the others with no more than the burst.
TEST_F(ServerMatchTest, ChatPastItsRateIsHeldBack)
{
    options.invalid_per_second = 1 << 30; // the first part is about the chat limit alone
    open_match();
    two_players();
    auto chat_lines = [](const ScriptedClient& c) {
        int n = 0;
        for (const Bytes& m : c.received)
            n += m.size() >= 3 && m[0] == PACKET_CHAT_MESSAGE && m[2] != 2;
        return n;
    };
    auto slow_downs = [&] {
        int n = 0;
        for (const std::string& line : system_lines(a))
            n += line == "slow down";
        return n;
    };
    for (int i = 0; i < 6; i++)
        send_chat(a, 0, ("line " + std::to_string(i)).c_str());
    wait([&] { return chat_lines(b) == 5 && slow_downs() == 1; });
    advance(1000);
    send_chat(a, 0, "one more");
    send_chat(a, 0, "and another");
    wait([&] { return chat_lines(b) == 6 && server->drops_by_id[PACKET_CHAT_MESSAGE] == 2; });
    EXPECT_EQ(slow_downs(), 2);
    // Commands count too.
    send_chat(a, 0, "/streak");
    wait([&] { return server->drops_by_id[PACKET_CHAT_MESSAGE] == 3; });

    // 20,000 lines at once: past the threshold of invalid messages as well.
    server->options.invalid_per_second = 50;
    advance(5000);
    for (int i = 0; i < 20000; i++)
        send_chat(a, 0, "flood");
    wait([&] { return a.disconnected; });
    advance(100);
    EXPECT_LE(chat_lines(b), 6 + 5);
    EXPECT_FALSE(b.disconnected);
}

// The speed bound against the physics itself: a sprint across the plateau and off its edge,
// a sprint with the jump held, and a fall from the top of the map. An honest client reports
// where its body is ten times a second and is never corrected; the fastest each run moved in
// any quarter of a second stays below the bound, and comes within a margin of it.
TEST_F(ServerMatchTest, TheSpeedBoundHoldsTheFastestLegalMovement)
{
    open_match();
    two_players();
    const struct { const char* what; uint8_t keys; float x, y, z; int ms; } runs[] = {
        {"sprint off the plateau", move_bit_forward | move_bit_sprint, 60.5f, 150.5f, standing, 4000},
        {"sprint with jumps", move_bit_forward | move_bit_sprint | move_bit_jump, 60.5f, 160.5f, standing, 4000},
        {"fall from the top", 0, 200.5f, 150.5f, 1.0f, 3000},
    };
    float fastest[3] = {}; // sideways, up, down, blocks a second
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        uint32_t corrections = server->corrections, reports = server->clients[0].position_reports;
        place(0, r.x, r.y, r.z);
        a.send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{{1, 0, 0}});
        a.send_record(PACKET_INPUT_DATA, PacketInputData{0, r.keys});
        wait([&] { return server->clients[0].keys == r.keys; });
        std::vector<Vec3> path; // client frame, a tick apart
        for (int t = 0; t < r.ms; t += int(server_tick_ms)) {
            advance(server_tick_ms);
            path.push_back(server->clients[0].body.pos);
            if (path.size() % 6 == 0)
                a.send_record(PACKET_POSITION_DATA, PacketPositionData{server->clients[0].pos});
        }
        ASSERT_TRUE(pump({&a, &b}, [&] { return server->clients[0].position_reports >= reports + path.size() / 6; }))
            << server->clients[0].position_reports << " of " << reports + path.size() / 6;
        EXPECT_EQ(server->corrections, corrections);
        EXPECT_TRUE(server->clients[0].alive);
        // Over a quarter of a second: a jump's rise is over within half a second.
        size_t window = 250 / server_tick_ms;
        for (size_t i = 0; i + window < path.size(); i++) {
            Vec3 p = path[i], q = path[i + window];
            float seconds = window * server_tick_ms / 1000.0f;
            fastest[0] = std::max(fastest[0], std::hypot(q.x - p.x, q.z - p.z) / seconds);
            fastest[1] = std::max(fastest[1], (q.y - p.y) / seconds);
            fastest[2] = std::max(fastest[2], (p.y - q.y) / seconds);
        }
        a.send_record(PACKET_INPUT_DATA, PacketInputData{0, 0});
        script("health 0 100");
    }
    const float bound[3] = {server_speed_sideways, server_speed_up, server_speed_down};
    for (int axis = 0; axis < 3; axis++) {
        SCOPED_TRACE(axis);
        EXPECT_GT(fastest[axis], 0.5f * bound[axis]);
        EXPECT_LT(fastest[axis], bound[axis]);
    }
}

// Reports that move faster than a body can are corrected however often they come, and a
// client corrected over and over is warned about and then disconnected.
TEST_F(ServerMatchTest, ReportsFasterThanABodyAreCorrectedAndTheCheaterLeaves)
{
    open_match();
    two_players();
    place(0, 20.5f, 150.5f, standing);
    advance(1100);
    Vec3 start = server->clients[0].pos;
    LogCapture log;
    // 90 blocks in 0.6 s: a report every 10 ms, each 1.5 blocks on from the one before, so
    // within two blocks of the last one the server took.
    int sent = 0;
    float farthest = 0;
    for (int i = 1; i <= 60 && !a.disconnected; i++) {
        Vec3 at = {start.x + 1.5f * i, start.y, start.z};
        a.send_record(PACKET_POSITION_DATA, PacketPositionData{at});
        sent++;
        advance(10);
        wait([&] { return server->clients[0].position_reports >= uint32_t(sent) || a.disconnected; });
        if (server->clients[0].stage != ClientStage::joined)
            break; // disconnected
        float moved = std::hypot(server->clients[0].pos.x - start.x, server->clients[0].pos.y - start.y);
        farthest = std::max(farthest, moved);
    }
    // Not further than a sprint takes a body in that time (10.4 blocks a second).
    EXPECT_LE(farthest, 6.5f);
    wait([&] { return a.disconnected; });
    EXPECT_EQ(a.disconnect_data, disconnect_reason_kicked);
    std::string text = log.text();
    EXPECT_NE(text.find("slot 0: corrected 10 times within 5 s"), std::string::npos) << text;
    EXPECT_NE(text.find("corrected too often"), std::string::npos);
    EXPECT_GE(server->corrections, 20u);
    EXPECT_EQ(server->clients[1].stage, ClientStage::joined);
}
