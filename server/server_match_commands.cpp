// server_match_commands.cpp - the commands a player types in chat ("/help", "/kill", ...),
// answered in chat.
#include "box.h"
#include "grenade.h"
#include "log.h"
#include "server_internal.h"
#include "weapon.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace match_rules;

// Answers one chat command for the player in this slot. Names are compared whole and
// case-sensitively, and the replies go to that slot alone.
void match_command(Server* server, int slot, const char* text)
{
    ServerClient& c = server->clients[slot];
    char command[16] = {};
    // Reads at most 15 characters up to the first space, so the terminator fits and "/kill now"
    // still counts as "kill". Text without a leading slash leaves command empty and ends at the
    // unknown-command reply.
    sscanf(text, "/%15s", command);
    const ServerMatch& m = server->match;
    if (!strcmp(command, "help")) {
        server_system_chat(server, slot, "Commands: /help /kill /ping /intel /time /ratio /streak");
        // The admin commands exist only where the operator set a password.
        if (!server->options.admin_password.empty())
            server_system_chat(server, slot, "Admin commands: /login /kick /ban /unban /map /say");
    } else if (!strcmp(command, "kill")) {
        if (c.alive)
            match_kill(server, slot, slot, 0);
        else
            server_system_chat(server, slot, "You are not alive");
    } else if (!strcmp(command, "ping")) {
        // A slot without a network peer has no round trip to report and shows 0.
        server_system_chat(server, slot, "Ping: %u ms", c.peer ? unsigned(c.peer->roundTripTime) : 0u);
    } else if (!strcmp(command, "intel")) {
        if (server->options.mode != 0) {
            server_system_chat(server, slot, "No intel in territory control");
            return;
        }
        for (int team = 0; team < 2; team++) {
            // The exact comparison with home below works because intel_home copies home into pos
            // unchanged.
            const ServerIntel& intel = m.intel[team];
            const char* name = server->options.team_names[team].c_str();
            if (intel.carried)
                server_system_chat(server, slot, "%s intel: carried by %s", name, server->clients[intel.carrier].name);
            else if (intel.pos.x == intel.home.x && intel.pos.y == intel.home.y && intel.pos.z == intel.home.z)
                server_system_chat(server, slot, "%s intel: at home", name);
            else
                server_system_chat(server, slot, "%s intel: dropped at %.0f %.0f", name, intel.pos.x, intel.pos.y);
        }
    } else if (!strcmp(command, "time")) {
        uint32_t seconds = (server_now(server) - m.round_start) / 1000;
        server_system_chat(server, slot, "Round time: %u:%02u", seconds / 60, seconds % 60);
    } else if (!strcmp(command, "ratio")) {
        // ctf_tick adds 10 to kills for a capture, so that bonus is taken out here: 34 kills with
        // 3 captures give 4.
        uint32_t kills = c.kills - 10 * c.captures;
        // With no deaths the ratio is the kill count itself, which avoids a division by zero: 7
        // kills give 7.00, and with 2 deaths 3.50.
        double ratio = c.deaths ? double(kills) / c.deaths : double(kills);
        server_system_chat(server, slot, "Kills %u, deaths %u, ratio %.2f", kills, c.deaths, ratio);
    } else if (!strcmp(command, "streak")) {
        server_system_chat(server, slot, "Kill streak %u, best %u", c.streak, c.best_streak);
    } else {
        server_system_chat(server, slot, "Unknown command");
    }
}
