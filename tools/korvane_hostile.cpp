// korvane_hostile - a hostile game client for tests of our server: it joins like a player,
// then tries one cheat and prints what the server made of it.
//   korvane_hostile --port N --cheat NAME [--host H] [--count N] [--seconds S]
// Cheats (each prints "result NAME key=value ..." at its end):
//   gun-destroy   --count destroys of blocks 80 away with the gun and the trigger released;
//                 accepted = destroys the server sent back to everyone
//   block-line    --count block lines of five blocks 150 away or more; accepted = lines sent back
//   speed         a position report every 10 ms, each 1.5 blocks on, for --seconds;
//                 corrections = positions the server sent back, reason = its disconnect
//   change        a weapon change while alive: kill_type of the death it brings, respawn_ms
//                 from the change to the new spawn (and its weapon)
//   hold-slots    --count connections that never join; refused = those the server turned
//                 away with the connection-limit reason, dropped = those it dropped later
//   junk          --count malformed messages; reason = the server's disconnect, 0 for none
//   chat          --count chat lines at once; slow_down = "slow down" answers heard
// Exits 0 once the cheat was tried (whatever the server answered), 1 when it never got in.
#include "network_packets.h"
#include "player.h"
#include "weapon.h"

#include <enet/enet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One connection and what it heard.
struct Link {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false, disconnected = false;
    uint32_t reason = 0;
    int slot = -1;
    bool joined = false;
    std::vector<std::vector<uint8_t>> received;
};

void send(Link& l, const std::vector<uint8_t>& m)
{
    enet_peer_send(l.peer, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
}

template <typename Record>
std::vector<uint8_t> message(uint8_t id, const Record& r, bool extra = false)
{
    std::vector<uint8_t> m(1 + packet_body_max);
    m[0] = id;
    size_t size;
    if constexpr (std::is_same_v<Record, PacketChatMessage>)
        size = packet_encode(r, m.data() + 1, extra);
    else
        size = packet_encode(r, m.data() + 1);
    m.resize(1 + size);
    return m;
}

bool open_link(Link& l, const char* host, int port)
{
    l.host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!l.host)
        return false;
    enet_host_compress_with_range_coder(l.host);
    ENetAddress address{};
    enet_address_set_host(&address, host);
    address.port = uint16_t(port);
    l.peer = enet_host_connect(l.host, &address, 1, protocol_version_3);
    return l.peer != nullptr;
}

// Services a link; with join set, answers the map question and joins once the state came.
void service(Link& l, bool join, int timeout_ms = 0)
{
    ENetEvent event;
    int result = enet_host_service(l.host, &event, uint32_t(timeout_ms));
    for (; result > 0; result = enet_host_check_events(l.host, &event)) {
        if (event.type == ENET_EVENT_TYPE_CONNECT)
            l.connected = true;
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            l.disconnected = true;
            l.reason = event.data;
        }
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        size_t size = event.packet->dataLength;
        if (size == 0) {
            enet_packet_destroy(event.packet);
            continue;
        }
        std::vector<uint8_t> m(size);
        memcpy(m.data(), event.packet->data, size);
        enet_packet_destroy(event.packet);
        if (m[0] == PACKET_MAP_START && m.size() > 5)
            send(l, {PACKET_MAP_CACHED, 0});
        PacketStateData state;
        if (join && m[0] == PACKET_STATE_DATA && l.slot < 0 && packet_decode(m.data() + 1, m.size() - 1, &state)) {
            l.slot = state.player_id;
            PacketExistingPlayer p{};
            p.player_id = uint8_t(l.slot);
            p.team = 0;
            p.weapon = weapon_rifle;
            p.tool = tool_kind_gun;
            snprintf(p.name, sizeof p.name, "Hostile");
            send(l, message(PACKET_EXISTING_PLAYER, p));
        }
        PacketCreatePlayer create;
        if (m[0] == PACKET_CREATE_PLAYER && packet_decode(m.data() + 1, m.size() - 1, &create) && create.player_id == l.slot)
            l.joined = true;
        l.received.push_back(std::move(m));
    }
}

int count(const Link& l, uint8_t id, size_t from = 0)
{
    int n = 0;
    for (size_t i = from; i < l.received.size(); i++)
        n += l.received[i][0] == id;
    return n;
}

// Services until done or the time is up.
template <typename Done>
bool until(Link& l, double limit, Done done)
{
    double end = seconds() + limit;
    while (seconds() < end && !l.disconnected) {
        service(l, true, 5);
        if (done())
            return true;
    }
    return done();
}

PacketPositionData own_position(const Link& l)
{
    PacketPositionData p{};
    for (const auto& m : l.received) {
        PacketCreatePlayer c;
        if (m[0] == PACKET_CREATE_PLAYER && packet_decode(m.data() + 1, m.size() - 1, &c) && c.player_id == l.slot)
            p.pos = c.pos;
        if (m[0] == PACKET_POSITION_DATA)
            packet_decode(m.data() + 1, m.size() - 1, &p);
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", cheat;
    int port = 32887, n = 300;
    double length = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--host") host = argv[i + 1];
        else if (a == "--port") port = atoi(argv[i + 1]);
        else if (a == "--cheat") cheat = argv[i + 1];
        else if (a == "--count") n = atoi(argv[i + 1]);
        else if (a == "--seconds") length = atof(argv[i + 1]);
        else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (enet_initialize() != 0)
        return 1;
    if (cheat == "hold-slots") {
        std::vector<Link> links(size_t(n > 0 ? n : 1));
        for (Link& l : links)
            open_link(l, host.c_str(), port);
        double end = seconds() + length;
        while (seconds() < end)
            for (Link& l : links)
                service(l, false, 1);
        int refused = 0, dropped = 0, held = 0;
        for (Link& l : links) {
            refused += l.disconnected && l.reason == 2;
            dropped += l.disconnected && l.reason != 2;
            held += !l.disconnected && l.connected;
            enet_peer_reset(l.peer);
            enet_host_destroy(l.host);
        }
        printf("result hold-slots refused=%d dropped=%d held=%d\n", refused, dropped, held);
        enet_deinitialize();
        return 0;
    }
    Link l;
    if (!open_link(l, host.c_str(), port) || !until(l, 20, [&] { return l.joined; })) {
        printf("never joined\n");
        return 1;
    }
    printf("joined slot %d\n", l.slot);
    uint8_t slot = uint8_t(l.slot);
    until(l, 0.5, [] { return false; }); // lands
    size_t mark = l.received.size();
    Vec3 at = own_position(l).pos;
    if (cheat == "gun-destroy") {
        send(l, message(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, 0}));
        for (int i = 0; i < n; i++) {
            int x = int(at.x) + 80 - (int(at.x) + 80 > 511 ? 160 : 0);
            send(l, message(PACKET_BLOCK_ACTION, PacketBlockAction{slot, 1, {x, int(at.y) + i % 7, 40 + i % 20}}));
        }
        until(l, length, [] { return false; });
        printf("result gun-destroy sent=%d accepted=%d reason=%u\n", n, count(l, PACKET_BLOCK_ACTION, mark), l.reason);
    } else if (cheat == "block-line") {
        send(l, message(PACKET_SET_TOOL, PacketSetTool{slot, tool_kind_block}));
        for (int i = 0; i < n; i++) {
            int x0 = int(at.x) < 256 ? int(at.x) + 150 : int(at.x) - 350;
            send(l, message(PACKET_BLOCK_LINE, PacketBlockLine{slot, {x0, int(at.y), 30}, {x0 + 4, int(at.y), 30}}));
        }
        until(l, length, [] { return false; });
        printf("result block-line sent=%d accepted=%d reason=%u\n", n, count(l, PACKET_BLOCK_LINE, mark), l.reason);
    } else if (cheat == "speed") {
        int sent = 0;
        double end = seconds() + length;
        while (seconds() < end && !l.disconnected) {
            sent++;
            send(l, message(PACKET_POSITION_DATA, PacketPositionData{{at.x + 1.5f * sent, at.y, at.z}}));
            service(l, true, 10);
        }
        until(l, 1, [] { return false; });
        PacketPositionData last = own_position(l);
        printf("result speed sent=%d corrections=%d moved=%.1f reason=%u\n", sent, count(l, PACKET_POSITION_DATA, mark),
               std::hypot(last.pos.x - at.x, last.pos.y - at.y), l.reason);
    } else if (cheat == "change") {
        send(l, message(PACKET_CHANGE_WEAPON, PacketChangeTeam{slot, weapon_shotgun}));
        double start = seconds();
        int kill_type = -1, weapon = -1;
        double respawn = -1;
        until(l, length, [&] {
            for (size_t i = mark; i < l.received.size(); i++) {
                const auto& m = l.received[i];
                PacketKillAction k;
                PacketCreatePlayer c;
                if (m[0] == PACKET_KILL_ACTION && packet_decode(m.data() + 1, m.size() - 1, &k) && k.victim_id == slot)
                    kill_type = k.kill_type;
                if (m[0] == PACKET_CREATE_PLAYER && packet_decode(m.data() + 1, m.size() - 1, &c) &&
                    c.player_id == slot && respawn < 0) {
                    respawn = seconds() - start;
                    weapon = c.weapon;
                }
            }
            return respawn >= 0;
        });
        printf("result change kill_type=%d respawn_ms=%.0f weapon=%d\n", kill_type, respawn * 1000, weapon);
    } else if (cheat == "junk") {
        for (int i = 0; i < n && !l.disconnected; i++) {
            send(l, {PACKET_POSITION_DATA, 0, 0});
            if (i % 1000 == 999)
                service(l, true, 0);
        }
        until(l, length, [&] { return l.disconnected; });
        printf("result junk sent=%d reason=%u\n", n, l.reason);
    } else if (cheat == "chat") {
        for (int i = 0; i < n && !l.disconnected; i++) {
            PacketChatMessage chat{slot, 0, {}};
            snprintf(chat.text, sizeof chat.text, "flood %d", i);
            send(l, message(PACKET_CHAT_MESSAGE, chat, true));
            if (i % 1000 == 999)
                service(l, true, 0);
        }
        until(l, length, [&] { return l.disconnected; });
        int slow = 0;
        for (size_t i = mark; i < l.received.size(); i++) {
            const auto& m = l.received[i];
            slow += m.size() >= 3 && m[0] == PACKET_CHAT_MESSAGE && m[2] == 2 &&
                    std::string(m.begin() + 3, m.end()).find("slow down") == 0;
        }
        printf("result chat sent=%d slow_down=%d reason=%u\n", n, slow, l.reason);
    } else {
        printf("unknown cheat '%s'\n", cheat.c_str());
        return 2;
    }
    if (!l.disconnected) {
        enet_peer_disconnect(l.peer, 0);
        until(l, 1, [&] { return l.disconnected; });
    }
    enet_host_destroy(l.host);
    enet_deinitialize();
    return 0;
}
