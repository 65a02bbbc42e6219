// Every test starts from the state the program has at start-up. The module state the
// tests share (map, chunk queue and jobs, players, camera, controls and settings, screens,
// game state, network flags) is copied once before the first test and put back before each
// one, so no test sees what an earlier one left behind, whatever the order (the test
// command runs the suites shuffled).
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "network.h"
#include "network_internal.h"
#include "player.h"
#include "weapon.h"
#include "window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

struct Saved {
    void* address;
    size_t size;
    std::vector<uint8_t> bytes;
};

std::vector<Saved> saved;

template <class T> void keep(T& variable)
{
    static_assert(std::is_trivially_copyable_v<T>, "only plain records are copied back");
    saved.push_back({&variable, sizeof variable, {}});
}

void keep_everything()
{
    keep(camera_x), keep(camera_y), keep(camera_z), keep(camera_yaw), keep(camera_pitch);
    keep(camera_fov), keep(camera_speed), keep(camera_box_width), keep(camera_box_height);
    keep(camera_mode), keep(camera_follow_id), keep(spectator_motion), keep(camera_velocity);
    keep(camera_frustum);
    keep(settings), keep(settings_edit), keep(config_master_gain);
    keep(held_controls);
    keep(hud_active), keep(text_input), keep(text_input_mode), keep(notice_text);
    keep(notice_start), keep(notice_seconds), keep(hud_send), keep(hud_cursor_mode);
    keep(selection_menu), keep(exit_confirm), keep(team_choice), keep(button_held);
    keep(button_pressed);
    keep(line_active), keep(line_start), keep(cursor_last), keep(countdown_beep);
    keep(chat_log);
    keep(frame_start), keep(frame_seconds), keep(fps), keep(fog_color);
    keep(matrix_model), keep(matrix_view), keep(matrix_projection), keep(matrix_current);
    keep(map_damage);
    keep(network_connected), keep(network_joined), keep(network_map_loading);
    keep(network_map_cached), keep(network_map_size), keep(network_map_received);
    keep(network_last_keys), keep(network_last_weapon_input), keep(network_last_tool);
    keep(network_last_position_time), keep(network_last_orientation_time);
    keep(network_clock), keep(network_send_hook), keep(network_cache_folder);
    keep(gamestate), keep(damage_time), keep(damage_source), keep(death_time);
    keep(respawn_seconds);
    keep(player_table), keep(local_player_id), keep(local_health), keep(local_blocks);
    keep(local_grenades), keep(view_bob_height), keep(aim_player), keep(aim_part);
    keep(aim_distance);
    keep(local_magazine), keep(local_reserve), keep(reloading), keep(reload_start_time);
    keep(local_shot_time), keep(weapon_effects), keep(swing_pitch), keep(swing_yaw);
    for (Saved& s : saved)
        s.bytes.assign(static_cast<uint8_t*>(s.address), static_cast<uint8_t*>(s.address) + s.size);
}

// The workers keep running between tests: wait for any job still meshing, then drop
// every result, so the next test's hand-over sees idle workers only.
void settle_chunk_jobs()
{
    for (ChunkJob& job : chunk_jobs) {
        if (!job.thread.joinable())
            continue;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(job.lock);
                if (job.state != chunk_job_assigned) {
                    job.state = chunk_job_idle;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    chunk_queue_clear();
}

class StartUpState : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override { keep_everything(); }
    // A suite's own set-up (one match recorded for all its tests, say) starts from the known
    // state too, not from what the test before it left.
    void OnTestSuiteStart(const ::testing::TestSuite&) override { restore(); }
    void OnTestStart(const ::testing::TestInfo&) override { restore(); }

    static void restore()
    {
        settle_chunk_jobs();
        network_map_release();
        map_clear();
        for (Saved& s : saved)
            memcpy(s.address, s.bytes.data(), s.size);
        config_read_stream(nullptr); // the built-in binding table and settings rows
        log_set_file(nullptr);
        log_set_quiet(0);
        log_set_threshold(LOG_INFO); // the program's own threshold
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StartUpState);
    return true;
}();

} // namespace
