// Shared set-up of the client network fuzz targets: the map arrays, a fixed clock, sends
// dropped, a private cache folder (removed at exit), quiet logs, decodes on one thread. Header-only: each target is one source file.
#pragma once
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_internal.h"
#include "player.h"

#include <cstdlib>
#include <filesystem>
#include <cstring>

inline double fuzz_clock() { return 1000.0; }
inline void fuzz_send(uint8_t, const uint8_t*, size_t) {}

inline void fuzz_network_setup()
{
    static bool ready = false;
    if (!ready) {
        log_set_threshold(LOG_FATAL);
        map_init();
        static char folder[] = "/tmp/korvane-fuzz-cache-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        static char cache[sizeof folder + 1];
        snprintf(cache, sizeof cache, "%s/", folder);
        network_cache_folder = cache;
        atexit([] { std::filesystem::remove_all(folder); });
        map_decode_threads = 1;
        network_clock = fuzz_clock;
        network_send_hook = fuzz_send;
        ready = true;
    }
    network_connected = true;
    network_joined = false;
    network_map_release();
    players_reset_all();
    gamestate = GameState{};
    local_player_id = 0;
}
