// map_view - looks at a map file without a server, as joining a map file does: the window
// opens, the map is decoded and meshed, and the local player is put into it in first person
// at (256, 63, 256), from where it falls onto the ground. The movement keys of config.ini
// walk. Twice a second it logs "Player at <x> <y> <z> airborne <0|1> ground <height>", the
// ground being the highest solid cell of the player's column.
//   map_view <map.vxl>   (run in a folder prepared by scripts/prepare_run.sh)
#include <GL/gl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "gl.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "player.h"
#include "window.h"

// Set by SIGTERM or SIGINT: the loop ends as if the window had been closed.
static volatile sig_atomic_t stop_signal = 0;
static void on_stop_signal(int)
{
    stop_signal = 1;
}

// The screen of the view: the world and nothing over it.
static Hud view_screen = {.draw_world = 1};

static int column_top(int x, int z)
{
    for (int y = map_size_y - 1; y >= 0; y--)
        if (map_cell_get(x, y, z) != -1)
            return y;
    return -1;
}

// The offline join: decode the file into the world, rebuild every chunk, first person, the
// local player over the centre of the map.
static bool view_join(const char* path)
{
    if (!file_exists(path)) {
        log_error("No map file %s", path);
        return false;
    }
    size_t size = 0;
    uint8_t* data = file_load(path, &size);
    map_decode_vxl(data, size);
    free(data);
    chunk_queue_all();
    camera_mode = camera_mode_first_person;
    PlayerRecord& local = player_table[local_player_id];
    local.pos = {map_size_x / 2.0f, map_size_y - 1.0f, map_size_z / 2.0f};
    local.eye = local.pos;
    log_info("Viewing map %s offline", path);
    return true;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: map_view <map.vxl>\n");
        return 2;
    }
    config_defaults(&settings);
    log_set_threshold(LOG_INFO);
    config_read();
    window_open();
    init();
    // What the start-up does not run yet in this build, once each.
    if (!gl_ready())
        gl_helpers_init(nullptr);
    chunk_init();
    window_swap_interval(window_vsync_interval(settings.vsync));

    if (!view_join(argv[1]))
        return 1;
    hud_active = &view_screen;
    // Start-up opened the server browser, whose address field holds the text line; a view
    // with the line open would read no movement keys.
    text_input_mode = 0;
#ifdef _WIN32
    signal(SIGTERM, on_stop_signal);
    signal(SIGINT, on_stop_signal);
#else
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif

    float start = (float)window_seconds();
    float last_report = start;
    while (!window_should_close() && !stop_signal) {
        frame_seconds = (float)(window_seconds() - frame_start);
        frame_start = (float)window_seconds();
        frame_draw(frame_seconds);
        screenshot_take_pending();
        window_present();
        if (frame_start - last_report >= 0.5f) {
            last_report = frame_start;
            const PlayerRecord& p = player_table[local_player_id];
            int ground = p.pos.x >= 0 && p.pos.x < map_size_x && p.pos.z >= 0 && p.pos.z < map_size_z
                           ? column_top((int)p.pos.x, (int)p.pos.z) : -1;
            log_info("Player at %.3f %.3f %.3f airborne %d ground %d", p.pos.x, p.pos.y, p.pos.z,
                     p.airborne, ground);
            log_flush();
        }
    }
    log_flush();
    return 0;
}
