// players_update_all with 32 players walking about the generated map: microseconds per
// frame, and that time as a share of 2 % of a 60 Hz frame (333 microseconds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "camera.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "bench_common.h"

namespace {

constexpr double frame_budget_seconds = 0.02 / 60.0;
double bench_clock = 1000.0;
double read_bench_clock()
{
    return bench_clock;
}

void face(PlayerRecord& p, float angle)
{
    p.orientation = {std::cos(angle), 0.0f, std::sin(angle)};
    p.orientation_smooth = p.orientation;
}

void setup_world(int players)
{
    bench_generated_map();
    player_set_clock(read_bench_clock);
    players_reset_all();
    local_player_id = 255;
    srand(7);
    for (int i = 0; i < players; i++) {
        PlayerRecord& p = player_table[i];
        p.connected = p.alive = 1;
        p.team = i % 2;
        p.tool = tool_kind_block;  // no gun: the simulated shots are not part of this pass yet
        int x = 64 + (i % 8) * 48, z = 64 + (i / 8) * 96;
        // Feet just above the column top: physics z + 2.25 below layer 63 - top.
        p.pos = p.eye = {x + 0.5f, bench_column_top(x, z) + 2.26f, z + 0.5f};
        face(p, (float)i);
        p.move_bits = move_bit_forward | (i % 3 == 0 ? move_bit_sprint : 0) | (i % 4 == 1 ? move_bit_left : 0);
    }
    // The camera over the map's centre looking across it, so the view test runs as in a game.
    camera_x = 256.0f;
    camera_y = 50.0f;
    camera_z = 256.0f;
    camera_yaw = 0.5f;
    camera_pitch = 1.7f;
    bench_camera_view();
}

void BM_PlayersUpdateAll(benchmark::State& state)
{
    const int players = (int)state.range(0);
    setup_world(players);
    const float dt = 1.0f / 60.0f;
    long frame = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        // Every second of game time each player turns and some jump, so that they keep
        // meeting new ground instead of standing against a wall.
        if (frame % 60 == 0) {
            for (int i = 0; i < players; i++) {
                PlayerRecord& p = player_table[i];
                face(p, (float)(rand() % 628) * 0.01f);
                p.jump_request = (rand() % 4 == 0) && !p.airborne;
            }
        }
        frame++;
        bench_clock += dt;
        auto start = std::chrono::steady_clock::now();
        players_update_all(dt);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::ClobberMemory();
    }
    double per_frame = seconds / (double)state.iterations();
    state.counters["us_per_frame"] = per_frame * 1e6;
    state.counters["share_of_2pct_budget"] = per_frame / frame_budget_seconds;
    int moving = 0;
    for (int i = 0; i < players; i++)
        moving += player_table[i].velocity.x != 0.0f || player_table[i].velocity.z != 0.0f;
    state.counters["players_moving_at_end"] = moving;
    player_set_clock(nullptr);
}
BENCHMARK(BM_PlayersUpdateAll)->Arg(32)->Arg(0);

// One movement step of one walking player, the unit the pass repeats.
void BM_PlayerPhysicsStep(benchmark::State& state)
{
    setup_world(1);
    PlayerRecord& p = player_table[0];
    const float dt = 1.0f / 60.0f;
    long frame = 0;
    for (auto _ : state) {
        if (++frame % 60 == 0)
            face(p, (float)(rand() % 628) * 0.01f);
        bench_clock += dt;
        player_physics_step(p, dt, 0);
        benchmark::DoNotOptimize(p.pos);
    }
    player_set_clock(nullptr);
}
BENCHMARK(BM_PlayerPhysicsStep);

}  // namespace

BENCHMARK_MAIN();
