// A falling structure too large to mesh within a frame, with the real chunk workers: its mesh
// is built on a worker, and until it is drawn the chunks that showed its blocks keep their
// meshes, so the blocks never vanish from the screen in between.
#include "chunk.h"
#include "chunk_fixture.h"
#include "map.h"
#include "matrix.h"
#include "particle.h"
#include "player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

std::vector<int> chunk_uploads;        // chunk indices in upload order; main thread only
struct GroupUpload {
    int slot, faces;
    std::vector<float> positions;
    std::vector<uint8_t> colors;
    size_t after_chunk_uploads;        // chunk uploads before it
};
std::vector<GroupUpload> group_uploads; // main thread only

void record_chunk(int chunk, const ChunkJob*) { chunk_uploads.push_back(chunk); }
void record_group(int slot, int faces, const float* positions, const uint8_t* colors)
{
    group_uploads.push_back(GroupUpload{slot, faces, std::vector<float>(positions, positions + size_t(faces) * 12),
                                        std::vector<uint8_t>(colors, colors + size_t(faces) * 16),
                                        chunk_uploads.size()});
}

double still_clock() { return 50.0; }

bool workers_idle()
{
    for (ChunkJob& job : chunk_jobs) {
        std::lock_guard lock(job.lock);
        if (job.state != chunk_job_idle)
            return false;
    }
    return true;
}

// Frames of hand-over until nothing is queued or being built, for at most a minute.
void settle()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline
           && !(chunk_queue_count() == 0 && chunk_task_count() == 0 && workers_idle())) {
        chunk_hand_over(256, 256, 1, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_EQ(chunk_queue_count(), 0);
    ASSERT_EQ(chunk_task_count(), 0);
}

class CollapseThreads : public chunk_fixture::EmptyMap {
protected:
    // A slab of 130 x 130 blocks at height 20 (16,900, past what is meshed within a frame)
    // on a pillar standing on a floor block, every chunk meshed; then the pillar is cut.
    static constexpr int x0 = 100, z0 = 100, side = 130, slab_y = 20, pillar_x = 150, pillar_z = 150;

    void SetUp() override
    {
        EmptyMap::SetUp();
        chunk_init();
        player_set_clock(still_clock);
        particle_init();
        map_collapse_reset();
        matrix_select(matrix_model);
        matrix_identity();
        settle();
        for (int x = x0; x < x0 + side; x++)
            for (int z = z0; z < z0 + side; z++)
                map_cell_set(x, slab_y, z, int32_t(0x00203040 + ((x + z) % 7) * 0x00101010));
        for (int y = 0; y < slab_y; y++)
            map_cell_set(pillar_x, y, pillar_z, 0x00606060);
        settle();
        chunk_uploads.clear();
        group_uploads.clear();
        chunk_set_upload_observer(record_chunk);
        map_set_group_mesh_observer(record_group);
    }
    void TearDown() override
    {
        map_collapse_reset();
        settle();
        chunk_set_upload_observer(nullptr);
        map_set_group_mesh_observer(nullptr);
        player_set_clock(nullptr);
        EmptyMap::TearDown();
        chunk_uploads.clear();
        group_uploads.clear();
    }
    static void cut()
    {
        map_cell_set(pillar_x, 5, pillar_z, -1);
        map_update_physics(pillar_x, 5, pillar_z);
    }
    // The chunks holding a block of the slab.
    static std::set<int> slab_chunks()
    {
        std::set<int> out;
        for (int x = x0; x < x0 + side; x++)
            for (int z = z0; z < z0 + side; z++)
                out.insert((z / 16) * 32 + x / 16);
        return out;
    }
};

TEST_F(CollapseThreads, ALargeGroupIsDrawnFromTheFrameItsMeshArrivesAndItsBlocksShowUntilThen)
{
    cut();
    const CollapsingGroup& g = collapsing_groups[0];
    ASSERT_TRUE(g.active);
    ASSERT_EQ(g.count, side * side + (slab_y - 6));
    EXPECT_EQ(map_cell_get(x0, slab_y, z0), -1) << "the blocks left the map at once";
    const std::set<int> shown = slab_chunks();
    for (int chunk : shown)
        EXPECT_TRUE(chunk_held(chunk)) << chunk;

    // Frames as the client runs them: the hand-over, then the groups. Until the group's mesh
    // arrives no chunk that showed the slab gets a new mesh and the group is not drawn;
    // the hand-over that brings the mesh makes the same frame draw the group.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int frames = 0;
    while (std::chrono::steady_clock::now() < deadline && group_uploads.empty()) {
        EXPECT_EQ(g.mesh_built, 0);
        chunk_hand_over(256, 256, 1, 0);
        for (int chunk : chunk_uploads)
            ASSERT_EQ(shown.count(chunk), 0u) << "chunk " << chunk << " lost the slab before the group was drawn";
        if (!group_uploads.empty()) {
            EXPECT_EQ(g.mesh_built, 1) << "drawn by this frame's world pass";
        }
        // The group falls in the first frames; then the clock stands still, so however long
        // the worker takes (a slow or loaded machine) the group stays in the map, where its
        // chunks are held, until its mesh arrives.
        map_collapsing_render(frames < 3 ? 1.0f / 60.0f : 0.0f);
        frames++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(group_uploads.size(), 1u);
    EXPECT_EQ(group_uploads[0].slot, 0);
    EXPECT_TRUE(g.active);
    EXPECT_GT(g.pivot.y - g.position.y, 0.0f) << "it fell from its first frame on, drawn or not";
    for (int chunk : shown)
        EXPECT_FALSE(chunk_held(chunk)) << chunk;

    // The worker's mesh is the group's mesh as the main thread builds it.
    std::vector<float> positions(size_t(g.count) * 6 * 12);
    std::vector<uint8_t> colors(size_t(g.count) * 6 * 16);
    const int faces = map_group_mesh_arrays(g, positions.data(), colors.data());
    ASSERT_EQ(group_uploads[0].faces, faces);
    positions.resize(size_t(faces) * 12);
    colors.resize(size_t(faces) * 16);
    EXPECT_EQ(group_uploads[0].positions, positions);
    EXPECT_EQ(group_uploads[0].colors, colors);

    // Afterwards every chunk that showed the slab is meshed again, without it.
    settle();
    std::set<int> remeshed(chunk_uploads.begin() + long(group_uploads[0].after_chunk_uploads), chunk_uploads.end());
    for (int chunk : shown)
        EXPECT_EQ(remeshed.count(chunk), 1u) << chunk;
}

TEST_F(CollapseThreads, AGroupThatRestsBeforeItsMeshArrivesLetsItsChunksGo)
{
    cut();
    CollapsingGroup& g = collapsing_groups[0];
    ASSERT_TRUE(g.active);
    EXPECT_EQ(chunk_task_count(), 1);
    // A block under its pivot: the first frame bounces it to rest before any hand-over.
    map_cell_set(int(g.pivot.x), int(g.pivot.y), int(g.pivot.z), 0x00FFFFFF);
    map_collapsing_render(0.05f);
    EXPECT_FALSE(g.active);
    EXPECT_EQ(particle_free_slots(), 0) << "its debris";
    for (int chunk : slab_chunks())
        EXPECT_FALSE(chunk_held(chunk)) << chunk;
    // The build it left still runs and is collected without drawing anything.
    settle();
    EXPECT_TRUE(group_uploads.empty());
    std::set<int> remeshed(chunk_uploads.begin(), chunk_uploads.end());
    for (int chunk : slab_chunks())
        EXPECT_EQ(remeshed.count(chunk), 1u) << chunk;
}

// Small groups are meshed where they are first drawn, in the very next frame, as before.
TEST_F(CollapseThreads, ASmallGroupIsMeshedOnItsFirstFrame)
{
    map_cell_set(300, 30, 300, 0x00112233);
    map_cell_set(301, 30, 300, 0x00112233);
    map_cell_set(300, 29, 300, 0x00112233);
    map_cell_set(300, 29, 300, -1);
    map_update_physics(300, 29, 300);
    ASSERT_TRUE(collapsing_groups[0].active);
    EXPECT_EQ(chunk_task_count(), 0);
    EXPECT_FALSE(chunk_held((300 / 16) * 32 + 300 / 16));
    map_collapsing_render(1.0f / 60.0f);
    ASSERT_EQ(group_uploads.size(), 1u);
    EXPECT_EQ(group_uploads[0].faces, 10);
}

} // namespace
