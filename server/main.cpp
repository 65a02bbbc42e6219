// korvane_server - our local game server. See usage() for the options.
#include "server.h"

#include "bot.h"
#include "log.h"
#include "map.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set by the handler and polled by the loop in main. A volatile sig_atomic_t is a type that C and
// C++ let a signal handler write while the rest of the program reads it.
static volatile sig_atomic_t stop_requested = 0;

// Sets the flag and does nothing more, because logging, allocating or calling ENet is not allowed
// inside a signal handler. The shutdown itself runs in main once the current server_service call
// returns.
static void on_signal(int) { stop_requested = 1; }

static void usage()
{
    puts("usage: korvane_server [options]\n"
         "  --config FILE       read the options of a hosted server from FILE (see README);\n"
         "                      options after it take their place"
         "  --address ADDR      listen address (127.0.0.1)\n"
         "  --port N            game port (32887); 0 binds a free one, printed as \"port N\"\n"
         "  --mode ctf|tc       capture the flag (default) or territory control\n"
         "  --capture-limit N   captures that win a round (10)\n"
         "  --respawn N         seconds from a death to the respawn (5)\n"
         "  --map FILE          a VXL map (default: the generated world make_map writes)\n"
         "  --plain-map         without --map: a plain terrain of low hills instead\n"
         "  --map-name NAME     name sent with the map's CRC\n"
         "  --team1 NAME, --team2 NAME          team names (up to 10 characters)\n"
         "  --color1 RRGGBB, --color2 RRGGBB    team colours\n"
         "  --quirk NAME        estimated-size, extended-map-start, interleave, small-chunks,\n"
         "                      refuse-4, chat-after-state or all (may repeat); refuse-3,\n"
         "                      not-a-map\n"
         "  --script FILE       run commands from FILE, following it as it grows\n"
         "  --stdin             run commands from standard input\n"
         "  --bots N            N computer-controlled players, each joining the smaller team\n"
         "  --bot-skill N       how well they play, 1 (new to the game) to 5 (practised); 2\n"
         "  --record FILE       write a demo of the game (what a spectator receives) to FILE");
}

// Turns six characters read in base 16 into red, green and blue bytes: 1A2B3C gives 0x1A, 0x2B,
// 0x3C. The length test turns down short forms such as FFF, and out is written only on success.
static bool parse_color(const char* text, uint8_t out[3])
{
    char* end;
    unsigned long value = strtoul(text, &end, 16);
    if (*end || strlen(text) != 6)
        return false;
    out[0] = uint8_t(value >> 16), out[1] = uint8_t(value >> 8), out[2] = uint8_t(value);
    return true;
}

// Reads the options from left to right, so a later one replaces an earlier one, then opens the
// server and services it until a signal arrives. The exit code is 2 for a bad command line, 1 when
// the start fails and 0 after --help or a normal stop.
int main(int argc, char** argv)
{
    log_set_threshold(LOG_INFO);
    ServerOptions options;
    std::string log_file;
    options.world_seed = map_default_seed;
    int bots = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Hands out the option's value and steps i past it, so that the loop does not read the
        // value as an option of its own. Call it once per option. The captured value stays
        // readable afterwards, which the error messages rely on.
        auto need = [&]() {
            if (!value) {
                fprintf(stderr, "%s needs a value\n", arg);
                exit(2);
            }
            i++;
            return value;
        };
        if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
            usage();
            return 0;
        } else if (!strcmp(arg, "--config")) {
            if (!server_config_read(need(), &options, &log_file))
                return 2;
        } else if (!strcmp(arg, "--address")) {
            options.address = need();
        } else if (!strcmp(arg, "--port")) {
            char* end;
            long port = strtol(need(), &end, 10);
            // strtol stops at the first character it cannot use, so *end catches 80x. An empty
            // value leaves end on the terminator and would pass as 0, a valid port here, hence the
            // separate test of *value.
            if (*end || !*value || port < 0 || port > 65535) {
                fprintf(stderr, "bad port %s\n", value);
                return 2;
            }
            options.port = uint16_t(port);
        } else if (!strcmp(arg, "--mode")) {
            const char* mode = need();
            if (strcmp(mode, "ctf") && strcmp(mode, "tc")) {
                fprintf(stderr, "bad mode %s (ctf or tc)\n", mode);
                return 2;
            }
            // The mode is a number from here on: 0 for ctf, 1 for tc.
            options.mode = strcmp(mode, "tc") == 0;
        } else if (!strcmp(arg, "--capture-limit") || !strcmp(arg, "--respawn")) {
            // The two options share this branch and differ at index 2, c against r. That picks the
            // lower bound, as a round needs at least 1 capture while a respawn may take 0 seconds.
            bool limit = arg[2] == 'c';
            char* end;
            long n = strtol(need(), &end, 10);
            if (*end || n < (limit ? 1 : 0) || n > 255) {
                fprintf(stderr, "bad %s %s (%s..255)\n", arg, value, limit ? "1" : "0");
                return 2;
            }
            (limit ? options.capture_limit : options.respawn_seconds) = int(n);
        } else if (!strcmp(arg, "--map")) {
            options.map_path = need();
        } else if (!strcmp(arg, "--plain-map")) {
            // A negative seed makes load_map choose the plain terrain, provided no map file is
            // given.
            options.world_seed = -1;
        } else if (!strcmp(arg, "--map-name")) {
            options.map_name = need();
        } else if (!strcmp(arg, "--team1") || !strcmp(arg, "--team2")) {
            // Index 6 of --team1 is the digit, so '1' gives entry 0 and '2' entry 1. For --color1
            // the digit is at index 7, the name being one letter longer.
            options.team_names[arg[6] - '1'] = need();
        } else if (!strcmp(arg, "--color1") || !strcmp(arg, "--color2")) {
            if (!parse_color(need(), options.team_colors[arg[7] - '1'])) {
                fprintf(stderr, "bad colour %s (RRGGBB)\n", value);
                return 2;
            }
        } else if (!strcmp(arg, "--quirk")) {
            if (!server_quirk_set(&options.quirks, need())) {
                fprintf(stderr, "unknown quirk %s\n", value);
                return 2;
            }
        } else if (!strcmp(arg, "--script")) {
            options.script_path = need();
        } else if (!strcmp(arg, "--bots")) {
            char* end;
            long count = strtol(need(), &end, 10);
            if (*end || count < 0 || count > server_slots) {
                fprintf(stderr, "bad bot count %s (0 to %d)\n", value, server_slots);
                return 2;
            }
            bots = int(count);
        } else if (!strcmp(arg, "--record")) {
            options.record_path = need();
        } else if (!strcmp(arg, "--bot-skill")) {
            char* end;
            long skill = strtol(need(), &end, 10);
            if (*end || !*value || skill < bot_skill_min || skill > bot_skill_max) {
                fprintf(stderr, "bad bot skill %s (%d to %d)\n", value, bot_skill_min, bot_skill_max);
                return 2;
            }
            options.bot_skill = int(skill);
        } else if (!strcmp(arg, "--stdin")) {
            options.script_stdin = true;
        } else {
            fprintf(stderr, "unknown option %s\n", arg);
            usage();
            return 2;
        }
    }

#ifdef _WIN32
    // Windows keeps a handler set with signal() (Ctrl+C arrives as SIGINT) and has no SIGPIPE.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
#else
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a pipe or socket whose reader has gone then fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
#endif

    // Opened for appending, so earlier runs stay in the file. It is set before ENet and the server
    // start, so that their errors are logged there too.
    FILE* log_stream = nullptr;
    if (!log_file.empty()) {
        log_stream = fopen(log_file.c_str(), "a");
        if (!log_stream) {
            log_error("cannot open the log file '%s'", log_file.c_str());
            return 1;
        }
        log_set_file(log_stream);
    }
    if (enet_initialize() != 0) {
        log_error("ENet failed to initialise");
        return 1;
    }
    static Server server; // large: the map lives inside
    if (!server_open(&server, options)) {
        enet_deinitialize();
        return 1;
    }
    // The port actually bound, for whoever started us with --port 0.
    printf("port %u\n", unsigned(server.host->address.port));
    if (server_status_port(&server))
        printf("status port %u\n", unsigned(server_status_port(&server)));
    // Output to a pipe is held in a buffer. Without the flush, a program that started the server
    // and waits for the port line might not get it while the server runs.
    fflush(stdout);
    server_bots_init(&server, bots);
    while (!stop_requested)
        server_service(&server, 10);
    log_info("stopping on a signal");
    // The host must be closed before ENet is shut down. The log is detached from its stream before
    // fclose, so that nothing logged later goes to a closed file.
    server_close(&server);
    enet_deinitialize();
    if (log_stream) {
        log_set_file(nullptr);
        fclose(log_stream);
    }
    return 0;
}
