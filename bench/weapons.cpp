// Weapons and player drawing, run in a folder made by scripts/prepare_run.sh (it reads the
// game's models): 32 players in view hit-tested against the camera ray as the per-frame pass
// does for the aim target; the same with drawing (needs a DISPLAY with GL, e.g. Xvfb); one
// shotgun pull (8 pellets, each a shot test against 32 players and the map). Figures are
// microseconds per frame or pull and their share of the 0.5 ms per frame allowed for drawing
// and testing the players (0.2 ms is the goal). On software GL (llvmpipe) the driver
// transforms and rasterises every model vertex on the calling thread, which a GPU does
// elsewhere; run with GALLIUM_NOOP=1 to discard that work and measure our code with GL's
// own call overhead only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "camera.h"
#include "file.h"
#include "gl.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "weapon.h"

#include "bench_common.h"

namespace {

constexpr double draw_budget_seconds = 0.0005, draw_goal_seconds = 0.0002;
constexpr int players = 32;

double bench_clock = 1000.0;
double read_bench_clock() { return bench_clock; }

// The game's models, from the kv6/ folder of the working folder.
bool load_models()
{
    static bool loaded = false;
    if (!loaded && file_exists("kv6/playerhead.kv6")) {
        kv6_init();
        loaded = true;
    }
    return loaded;
}

// 32 players on the generated map in a fan 8 to 40 blocks in front of the camera, facing
// it, some walking, crouching or holding the spade; the camera looks across them.
bool setup_scene(benchmark::State& state)
{
    if (!load_models()) {
        state.SkipWithError("no kv6/ folder here: run in a folder made by scripts/prepare_run.sh");
        return false;
    }
    bench_generated_map();
    player_set_clock(read_bench_clock);
    players_reset_all();
    local_player_id = 255;
    PlayerRecord& self = player_table[local_player_id];
    self.connected = self.alive = 1;
    self.team = 0;
    self.weapon = weapon_shotgun;
    self.tool = tool_kind_gun;
    int top = bench_column_top(256, 256);
    self.pos = self.eye = {256.5f, top + 2.25f, 256.5f};
    self.orientation = self.orientation_smooth = {1, 0, 0};
    camera_mode = camera_mode_first_person;
    camera_x = self.eye.x;
    camera_y = self.eye.y + player_eye_height(self);
    camera_z = self.eye.z;
    camera_yaw = 1.5707964f;
    camera_pitch = 1.62f;
    for (int i = 0; i < players; i++) {
        PlayerRecord& p = player_table[i];
        p.connected = p.alive = 1;
        p.team = uint8_t(i % 2);
        p.weapon = uint8_t(i % 3);
        p.tool = i % 5 == 0 ? tool_kind_spade : tool_kind_gun;
        float distance = 8.0f + float(i);
        float angle = (float(i % 8) - 3.5f) * 0.08f;
        int x = int(256.5f + distance * std::cos(angle)), z = int(256.5f + distance * std::sin(angle));
        p.pos = p.eye = {x + 0.5f, bench_column_top(x, z) + 2.25f, z + 0.5f};
        p.orientation = p.orientation_smooth = {-1, 0, 0};
        p.move_bits = uint8_t((i % 3 == 0 ? move_bit_forward : 0) | (i % 4 == 1 ? move_bit_crouch : 0));
        p.velocity = {i % 3 == 0 ? -0.1f : 0.0f, 0, 0};
        p.buttons = i % 5 == 0 ? button_bit_primary : 0;
    }
    bench_camera_view();
    return true;
}

// The drawing and aim part of the per-frame pass: every player in view drawn (or only
// tested) against the camera ray. Returns how many were in view.
int draw_players(bool draw)
{
    Ray ray = {{camera_x, camera_y, camera_z}, camera_direction()};
    int in_view = 0;
    aim_distance = 1024.0f;
    for (int id = 0; id < players; id++) {
        PlayerRecord& p = player_table[id];
        if (camera_box_visible(p.pos.x, p.pos.y, p.pos.z, 1.0f, 2.0f) == 0)
            continue;
        in_view++;
        uint32_t mask = player_draw(p, id, &ray, draw);
        benchmark::DoNotOptimize(mask);
    }
    return in_view;
}

void report(benchmark::State& state, double seconds, int in_view)
{
    double per_frame = seconds / double(state.iterations());
    state.counters["us_per_frame"] = per_frame * 1e6;
    state.counters["share_of_0.5ms"] = per_frame / draw_budget_seconds;
    state.counters["share_of_0.2ms_goal"] = per_frame / draw_goal_seconds;
    state.counters["players_in_view"] = in_view;
}

void BM_PlayersHitTested(benchmark::State& state)
{
    if (!setup_scene(state))
        return;
    int in_view = 0;
    double seconds = 0;
    for (auto _ : state) {
        bench_clock += 1.0 / 60.0;
        auto start = std::chrono::steady_clock::now();
        in_view = draw_players(false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, seconds, in_view);
}
BENCHMARK(BM_PlayersHitTested);

// Drawn and tested; the time is the main thread's own (the calls that build and submit the
// models), the driver's rasterising is left to glFinish outside the timed part.
void BM_PlayersDrawnAndHitTested(benchmark::State& state)
{
    if (!bench_window("bench_weapons")) {
        state.SkipWithError("drawing needs a DISPLAY with GL (run under Xvfb)");
        return;
    }
    if (!setup_scene(state))
        return;
    glEnable(GL_DEPTH_TEST);
    matrix_upload_projection();
    draw_players(true); // the first draw bakes the models
    int in_view = 0;
    double seconds = 0;
    for (auto _ : state) {
        bench_clock += 1.0 / 60.0;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        auto start = std::chrono::steady_clock::now();
        in_view = draw_players(true);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        glFinish();
    }
    report(state, seconds, in_view);
}
BENCHMARK(BM_PlayersDrawnAndHitTested);

void no_sound(sound_wav*, bool, Vec3, int) {}

// One pull of the shotgun: 8 spread pellets, each a ray walk through the map and a body test
// of the players in its cone, with their reports and effects.
void BM_ShotgunPull(benchmark::State& state)
{
    if (!setup_scene(state))
        return;
    WeaponEffects effects = weapon_effects_default();
    effects.sound = no_sound;
    weapon_effects = effects;
    network_connected = false;
    float yaw = camera_yaw, pitch = camera_pitch;
    double seconds = 0;
    for (auto _ : state) {
        bench_clock += 1.0;
        auto start = std::chrono::steady_clock::now();
        weapon_fire();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        camera_yaw = yaw;
        camera_pitch = pitch;
    }
    state.counters["us_per_pull"] = seconds / double(state.iterations()) * 1e6;
    weapon_effects = weapon_effects_default();
}
BENCHMARK(BM_ShotgunPull);

} // namespace

BENCHMARK_MAIN();
