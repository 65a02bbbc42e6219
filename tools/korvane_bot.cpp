// korvane_bot - a scripted game client without a window, for tests and benchmarks: it
// connects, takes the map and the state, joins, then performs its actions and leaves.
//   korvane_bot [--host H] [--port N] [--version 3|4] [--team T] [--name NAME]
//               [--weapon W] [--destroy X Y Z]... [--build X Y Z]... [--chat TEXT]...
//               [--stay SECONDS] [--script FILE] [--tool T] [--after-place]
// --tool takes up tool T (0 spade, 1 block, 2 gun, 3 grenade) before the block actions;
// --after-place holds the actions back until the server first places the bot (a position).
// Block coordinates are in the wire frame (z down). Prints one line per step on stdout.
// --script follows FILE as it grows once the bot is in the game, one command a line (wire
// frame): "pos X Y Z" reports a position, "face X Y Z" an orientation, "keys N" the input
// bits, "buttons N" the weapon input bits, "tool T" the held tool, "hit ID TYPE" a hit on a
// player as a shot reports it (0 torso, 1 head, 2 arms, 3 legs, 4 spade), "leave" leaves at once.
// With a script the bot stays until "leave" or --stay seconds, whichever comes first.
// Every chat line received is printed as "chat <type> <slot>: <text>".
// Every spawn of the bot (the first and each respawn) prints "spawned".
#include "network_packets.h"

#include <enet/enet.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Action {
    uint8_t id;
    std::vector<uint8_t> body;
};

double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void send(ENetPeer* peer, uint8_t id, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> m(1 + size);
    m[0] = id;
    if (size)
        memcpy(m.data() + 1, body, size);
    enet_peer_send(peer, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
}

template <typename Record>
Action action(uint8_t id, const Record& r)
{
    uint8_t body[packet_body_max];
    size_t size = packet_encode(r, body);
    return {id, std::vector<uint8_t>(body, body + size)};
}

// The lines appended to a file since the last call (a partial last line waits).
struct ScriptFile {
    std::string path;
    std::streamoff offset = 0;
    std::string pending;
};

std::vector<std::string> script_lines(ScriptFile& script)
{
    std::vector<std::string> lines;
    std::ifstream in(script.path, std::ios::binary);
    if (!in)
        return lines;
    in.seekg(script.offset);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    script.offset += std::streamoff(chunk.size());
    script.pending += chunk;
    size_t start = 0, end;
    while ((end = script.pending.find('\n', start)) != std::string::npos) {
        lines.push_back(script.pending.substr(start, end - start));
        start = end + 1;
    }
    script.pending.erase(0, start);
    return lines;
}

// One script command; false for "leave".
bool script_command(ENetPeer* peer, uint8_t slot, const std::string& line)
{
    char verb[16] = {};
    float x = 0, y = 0, z = 0;
    int n = sscanf(line.c_str(), "%15s %f %f %f", verb, &x, &y, &z);
    if (n < 1)
        return true;
    std::string v = verb;
    Action a{0, {}};
    if (v == "pos" && n == 4)
        a = action(PACKET_POSITION_DATA, PacketPositionData{{x, y, z}});
    else if (v == "face" && n == 4)
        a = action(PACKET_ORIENTATION_DATA, PacketOrientationData{{x, y, z}});
    else if (v == "keys" && n == 2)
        a = action(PACKET_INPUT_DATA, PacketInputData{slot, uint8_t(x)});
    else if (v == "buttons" && n == 2)
        a = action(PACKET_WEAPON_INPUT, PacketWeaponInput{slot, uint8_t(x)});
    else if (v == "tool" && n == 2)
        a = action(PACKET_SET_TOOL, PacketSetTool{slot, uint8_t(x)});
    else if (v == "hit" && n == 3)
        a = action(PACKET_HIT, PacketHit{uint8_t(x), uint8_t(y)});
    else if (v == "leave")
        return false;
    else {
        printf("script: bad line '%s'\n", line.c_str());
        return true;
    }
    send(peer, a.id, a.body.data(), a.body.size());
    printf("script: %s\n", line.c_str());
    return true;
}

// The first comment of this file, for --help.
constexpr const char* usage_text =
    "usage: korvane_bot [--host H] [--port N] [--version 3|4] [--team T] [--name NAME]\n"
    "                   [--weapon W] [--destroy X Y Z]... [--build X Y Z]... [--chat TEXT]...\n"
    "                   [--stay SECONDS] [--script FILE] [--tool T] [--after-place]\n"
    "A game client without a window: connects (127.0.0.1:32887 by default), takes the map and\n"
    "the state, joins team T (0, 1, or 255 to watch) with weapon W, sends its block actions and\n"
    "chat lines, stays SECONDS (1) in the game and leaves with a graceful disconnect, as it does\n"
    "on SIGINT or SIGTERM. Block coordinates are in the wire frame (z down). --script follows\n"
    "FILE as it grows once in the game, one command a line: pos X Y Z, face X Y Z, keys N,\n"
    "buttons N, tool T, leave. --tool T takes up tool T before the actions; --after-place\n"
    "holds them back until the server places the bot. Prints one line per step; exits 0\n"
    "once it has joined.\n";

// Set by SIGINT and SIGTERM: the bot leaves as it would at the end of its stay.
volatile sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", name = "Bot";
    int port = 32887, team = 0, weapon = 0, tool = -1;
    bool after_place = false, acted = false;
    ScriptFile script;
    uint32_t version = protocol_version_3;
    double stay = 1.0;
    std::vector<std::vector<int>> destroys, builds;
    std::vector<std::string> chats;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc) {
                fprintf(stderr, "%s needs %d values\n", a.c_str(), n);
                exit(2);
            }
        };
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            return 0;
        }
        if (a == "--host") { need(1); host = argv[++i]; }
        else if (a == "--port") { need(1); port = atoi(argv[++i]); }
        else if (a == "--version") { need(1); version = uint32_t(atoi(argv[++i])); }
        else if (a == "--team") { need(1); team = atoi(argv[++i]); }
        else if (a == "--weapon") { need(1); weapon = atoi(argv[++i]); }
        else if (a == "--script") { need(1); script.path = argv[++i]; }
        else if (a == "--tool") { need(1); tool = atoi(argv[++i]); }
        else if (a == "--after-place") { after_place = true; }
        else if (a == "--name") { need(1); name = argv[++i]; }
        else if (a == "--stay") { need(1); stay = atof(argv[++i]); }
        else if (a == "--chat") { need(1); chats.push_back(argv[++i]); }
        else if (a == "--destroy" || a == "--build") {
            need(3);
            std::vector<int> xyz = {atoi(argv[i + 1]), atoi(argv[i + 2]), atoi(argv[i + 3])};
            (a == "--destroy" ? destroys : builds).push_back(xyz);
            i += 3;
        } else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef _WIN32
    signal(SIGINT, on_stop);
    signal(SIGTERM, on_stop);
#else
    struct sigaction stop_action = {};
    stop_action.sa_handler = on_stop;
    sigaction(SIGINT, &stop_action, nullptr);
    sigaction(SIGTERM, &stop_action, nullptr);
#endif
    if (enet_initialize() != 0)
        return 1;
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    enet_host_compress_with_range_coder(client);
    ENetAddress address{};
    enet_address_set_host(&address, host.c_str());
    address.port = uint16_t(port);
    ENetPeer* peer = enet_host_connect(client, &address, 1, version);
    int slot = -1;
    bool joined = false, done = false;
    double deadline = seconds() + 20, leave_at = 0;
    ENetEvent event;
    // The deadline is for getting into the game; once in, the bot stays as long as asked.
    while (!done && (joined || seconds() < deadline) && !(stop_requested && !joined)) {
        int pending = enet_host_service(client, &event, 10);
        for (; pending > 0 && !done; pending = enet_host_check_events(client, &event)) {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                printf("connected\n");
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                printf("disconnected %u\n", unsigned(event.data));
                done = true;
            }
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            {
                const uint8_t* d = event.packet->data;
                size_t n = event.packet->dataLength;
                if (n && d[0] == PACKET_MAP_START && n > 5)
                    send(peer, PACKET_MAP_CACHED, (const uint8_t*)"\0", 1);
                if (n && d[0] == PACKET_HANDSHAKE_INIT)
                    send(peer, PACKET_HANDSHAKE_RETURN, d + 1, n - 1);
                if (n && d[0] == PACKET_STATE_DATA && slot < 0) {
                    PacketStateData state;
                    if (packet_decode(d + 1, n - 1, &state)) {
                        slot = state.player_id;
                        printf("state: slot %d\n", slot);
                        PacketExistingPlayer join{};
                        join.player_id = uint8_t(slot);
                        join.team = uint8_t(team);
                        join.weapon = uint8_t(weapon);
                        join.tool = 2;
                        join.red = 0x60;
                        snprintf(join.name, sizeof join.name, "%s", name.c_str());
                        Action a = action(PACKET_EXISTING_PLAYER, join);
                        send(peer, a.id, a.body.data(), a.body.size());
                    }
                }
                if (n && d[0] == PACKET_CHAT_MESSAGE) {
                    PacketChatMessage chat;
                    if (packet_decode(d + 1, n - 1, &chat))
                        printf("chat %u %u: %s\n", unsigned(chat.chat_type), unsigned(chat.player_id), chat.text);
                }
                PacketCreatePlayer create;
                if (n && d[0] == PACKET_CREATE_PLAYER && packet_decode(d + 1, n - 1, &create) &&
                    create.player_id == slot)
                    printf("spawned\n");
                if (n && d[0] == PACKET_CREATE_PLAYER && !joined) {
                    if (packet_decode(d + 1, n - 1, &create) && create.player_id == slot) {
                        joined = true;
                        printf("joined\n");
                        leave_at = seconds() + stay;
                    }
                }
                bool placed = n && d[0] == PACKET_POSITION_DATA;
                if (placed && after_place)
                    printf("placed\n");
                if (joined && !acted && (!after_place || placed)) {
                    acted = true;
                    if (tool >= 0) {
                        Action t = action(PACKET_SET_TOOL, PacketSetTool{uint8_t(slot), uint8_t(tool)});
                        send(peer, t.id, t.body.data(), t.body.size());
                    }
                    std::vector<Action> actions;
                    for (auto& b : builds)
                        actions.push_back(action(PACKET_BLOCK_ACTION, PacketBlockAction{uint8_t(slot), 0, {b[0], b[1], b[2]}}));
                    for (auto& b : destroys)
                        actions.push_back(action(PACKET_BLOCK_ACTION, PacketBlockAction{uint8_t(slot), 1, {b[0], b[1], b[2]}}));
                    for (auto& text : chats) {
                        PacketChatMessage chat{uint8_t(slot), 0, {}};
                        snprintf(chat.text, sizeof chat.text, "%s", text.c_str());
                        uint8_t body[packet_body_max];
                        size_t size = packet_encode(chat, body, true);
                        actions.push_back({PACKET_CHAT_MESSAGE, std::vector<uint8_t>(body, body + size)});
                    }
                    for (auto& a : actions)
                        send(peer, a.id, a.body.data(), a.body.size());
                    printf("sent %zu actions\n", actions.size());
                    leave_at = seconds() + stay;
                }
            }
            enet_packet_destroy(event.packet);
        }
        if (joined && !done && !script.path.empty()) {
            for (const std::string& line : script_lines(script))
                if (!script_command(peer, uint8_t(slot), line))
                    leave_at = 0;
        }
        if (joined && !done && (seconds() >= leave_at || stop_requested)) {
            enet_peer_disconnect(peer, 0);
            enet_host_flush(client);
            printf("leaving\n");
            done = true;
        }
    }
    // A graceful disconnect: the server's acknowledgement is awaited (3 s at most).
    if (!joined && peer->state != ENET_PEER_STATE_DISCONNECTED)
        enet_peer_disconnect(peer, 0);
    double until = seconds() + 3;
    bool acknowledged = peer->state == ENET_PEER_STATE_DISCONNECTED;
    while (!acknowledged && seconds() < until && enet_host_service(client, &event, 10) >= 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            acknowledged = true;
    }
    if (acknowledged)
        printf("left\n");
    else
        enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_deinitialize();
    return joined ? 0 : 1;
}
