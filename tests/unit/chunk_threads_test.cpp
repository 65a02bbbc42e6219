// The chunk workers and the hand-over protocol, run with their real threads.
#include "chunk.h"
#include "chunk_fixture.h"
#include "map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Upload {
    int chunk;
    bool greedy;
    std::vector<int16_t> vertices;
    std::vector<uint8_t> colors;
    int max_height;
};
std::vector<Upload> uploads; // main thread only

void record_upload(int chunk, const ChunkJob* job)
{
    // The arrays belong to the job, which is used again for later chunks, so their contents are
    // copied here, three values per vertex.
    uploads.push_back(Upload{chunk, job->greedy,
                             std::vector<int16_t>(job->vertices, job->vertices + size_t(job->vertex_count) * 3),
                             std::vector<uint8_t>(job->colors, job->colors + size_t(job->vertex_count) * 3),
                             job->max_height});
}

bool all_idle()
{
    bool idle = chunk_queue_count() == 0;
    for (ChunkJob& job : chunk_jobs) {
        // Workers change a job's state from their own threads, so it is read under that job's
        // lock, one job at a time.
        std::lock_guard lock(job.lock);
        idle = idle && job.state == chunk_job_idle;
    }
    return idle;
}

// Frames of hand-over until every queued chunk is meshed and uploaded, for at most a
// minute: a count of frames would end sooner where a short sleep returns at once.
void drain(float camera_x, float camera_z, int greedy)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !all_idle()) {
        const size_t uploaded = uploads.size();
        const int queued = chunk_queue_count();
        chunk_hand_over(camera_x, camera_z, greedy, 0);
        ASSERT_LE(uploads.size() - uploaded, 3u) << "at most three uploads a frame";
        ASSERT_LE(queued - chunk_queue_count(), 3) << "at most three new jobs a frame";
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_TRUE(all_idle());
}

class ChunkThreads : public EmptyMap {
protected:
    void SetUp() override
    {
        EmptyMap::SetUp();
        chunk_init();
        drain(0, 0, 0);
        chunk_queue_clear();
        uploads.clear();
        chunk_set_upload_observer(record_upload);
    }
    void TearDown() override
    {
        drain(0, 0, 0);
        chunk_set_upload_observer(nullptr);
        EmptyMap::TearDown();
        uploads.clear();
    }
};

TEST_F(ChunkThreads, NearestQueuedChunksAreHandedOutFirst)
{
    chunk_queue_all();
    EXPECT_EQ(chunk_queue_count(), 1024);
    // Camera near the corner of chunk (10, 20): the nearest corners are (10, 20), then
    // the ones 16 cells away.
    const float cx = 10 * 16 + 1, cz = 20 * 16 + 2;
    chunk_hand_over(cx, cz, 0, 0);
    std::set<int> given;
    for (ChunkJob& job : chunk_jobs) {
        std::lock_guard lock(job.lock);
        // A worker may already have taken or even finished its job by now, so the check is only
        // that the state is not idle.
        EXPECT_NE(job.state, chunk_job_idle);
        given.insert(job.chunk);
        // A chunk number is row * 32 + column: 650 is column 10 and row 20, so the job starts at x
        // = 160, z = 320.
        EXPECT_EQ(job.x0, (job.chunk % 32) * 16);
        EXPECT_EQ(job.z0, (job.chunk / 32) * 16);
    }
    // From (161, 322) the squared corner distances are 5 for (160, 320), 197 for (160, 336) and
    // 229 for (176, 320); the next, (144, 320), has 293. A set is compared because any job may
    // hold any of the three.
    EXPECT_EQ(given, (std::set<int>{20 * 32 + 10, 20 * 32 + 11, 21 * 32 + 10}));
    EXPECT_EQ(chunk_queue_count(), 1021);
    // At most three new jobs per frame: a second frame with busy workers takes none.
    drain(cx, cz, 0);
    EXPECT_EQ(uploads.size(), 1024u);
    std::set<int> uploaded;
    for (const Upload& u : uploads) {
        uploaded.insert(u.chunk);
        EXPECT_EQ(u.max_height, 1) << "an empty chunk";
        EXPECT_TRUE(chunk_table[u.chunk].created);
    }
    // As many distinct chunks as uploads means that none was meshed twice.
    EXPECT_EQ(uploaded.size(), 1024u);
}

TEST_F(ChunkThreads, AChunkQueuedTwiceIsMeshedOnce)
{
    // Both cells lie inside chunk (2, 2), which spans 32 to 47 on each axis, and touch none of its
    // borders, so no neighbour is queued.
    map_cell_set(40, 3, 36, 0x123456);
    map_cell_set(41, 3, 36, 0x123456);
    EXPECT_EQ(chunk_queue_count(), 1);
    drain(0, 0, 1);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].chunk, 2 * 32 + 2);
    EXPECT_TRUE(uploads[0].greedy);
    EXPECT_EQ(uploads[0].vertices.size(), 6u * 4 * 3) << "one merged box of two cells";
    EXPECT_EQ(uploads[0].max_height, 4);
}

TEST_F(ChunkThreads, OverviewTakesColumnTopsAndKeepsItsGridLines)
{
    // Red is the lowest byte of a cell's colour, so blue is 0xFF0000 and shows up as the bytes 0,
    // 0, 255.
    const int32_t red = 0x0000FF, blue = 0xFF0000;
    // The square from 60 to 69 crosses the grid lines at 64, so the same solid area shows both
    // coloured pixels and kept lines.
    for (int x = 60; x < 70; x++)
        for (int z = 60; z < 70; z++) {
            map_cell_set(x, 2, z, red);
            map_cell_set(x, 7, z, blue);
        }
    drain(0, 0, 0);
    auto pixel = [](int x, int z) {
        const uint8_t* p = map_overview + (size_t(x) + size_t(z) * 512) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(61, 61), (std::array<int, 4>{0, 0, 255, 255})) << "the highest cell wins";
    EXPECT_EQ(pixel(65, 69), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(64, 61), (std::array<int, 4>{255, 255, 255, 255})) << "grid column";
    EXPECT_EQ(pixel(61, 64), (std::array<int, 4>{255, 255, 255, 255})) << "grid row";
    EXPECT_EQ(pixel(70, 70), (std::array<int, 4>{255, 255, 255, 255})) << "no solid cell";
}

// Workers mesh while the main thread keeps changing cells; at the end every chunk's last
// uploaded mesh is the mesh of the final map.
TEST_F(ChunkThreads, LastMeshesMatchTheFinalMapAfterConcurrentEdits)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(0, 47), height(0, 12), color(0, 3);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int frame = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 8; i++) {
            // Around the map's corner, so that edits cross chunk borders and the wrap.
            const int x = (coordinate(random) + 488) % 512, z = (coordinate(random) + 488) % 512;
            // One draw in four empties the cell. The largest product, 3 * 0x304050 = 0x90C0F0,
            // carries nothing from one channel into the next.
            const int c = color(random);
            map_cell_set(x, height(random), z, c == 0 ? -1 : c * 0x304050);
        }
        // The camera moves along x to vary which chunks are nearest, and the mesher changes every
        // 16 frames, so workers meet jobs of both kinds.
        chunk_hand_over(float(frame % 512), 0.0f, frame / 16 % 2, 0);
        frame++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    drain(0, 0, 0);
    // The map points into uploads, which must not grow while these pointers are in use. Uploads
    // are in order of arrival, so a later one replaces an earlier one for the same chunk.
    std::map<int, const Upload*> last;
    for (const Upload& u : uploads)
        last[u.chunk] = &u;
    EXPECT_GE(last.size(), 9u);
    for (auto& [chunk, u] : last) {
        SCOPED_TRACE(chunk);
        // After the drain no worker is busy, so the final map can be meshed again here. The mesher
        // must be the one recorded with the upload, as the two give different quads.
        ChunkJob fresh;
        fresh.x0 = (chunk % 32) * 16;
        fresh.z0 = (chunk / 32) * 16;
        if (u->greedy)
            chunk_generate_greedy(&fresh);
        else
            chunk_generate_naive(&fresh);
        EXPECT_EQ(u->vertices, std::vector<int16_t>(fresh.vertices, fresh.vertices + size_t(fresh.vertex_count) * 3));
        EXPECT_EQ(u->colors, std::vector<uint8_t>(fresh.colors, fresh.colors + size_t(fresh.vertex_count) * 3));
        EXPECT_EQ(u->max_height, fresh.max_height);
        free(fresh.vertices);
        free(fresh.colors);
    }
}

// A map decoded while the workers mesh: the decode locks every column, so each mesh
// sees either the old map or the new one per column, and the meshes built after the
// decode are those of the new map.
TEST_F(ChunkThreads, DecodeWhileWorkersMesh)
{
    std::vector<int32_t> world(map_cell_count);
    map_generate(world.data(), 3);
    const std::vector<uint8_t> file = map_encode_vxl(world.data());
    for (int i = 0; i < 40; i++)
        map_cell_set(i * 7 % 512, 20, i * 13 % 512, 0x445566);
    // This starts jobs on the edited map, so that the decode can meet workers in the middle of a
    // mesh.
    chunk_hand_over(0, 0, 0, 0);
    ASSERT_TRUE(map_decode_vxl(file.data(), file.size()));
    chunk_hand_over(0, 0, 1, 0);
    drain(0, 0, 1);
    // Meshes up to here may come from either map, so they are dropped and five chunks are queued
    // afresh.
    uploads.clear();
    const int chunks[] = {0, 31, 33, 500, 1023};
    for (int c : chunks)
        chunk_queue_update((c % 32) * 16, 0, (c / 32) * 16);
    drain(0, 0, 1);
    ASSERT_EQ(uploads.size(), 5u);
    for (const Upload& u : uploads) {
        ChunkJob fresh;
        fresh.x0 = (u.chunk % 32) * 16;
        fresh.z0 = (u.chunk / 32) * 16;
        chunk_generate_greedy(&fresh);
        // Without this check, two empty meshes would pass as equal.
        EXPECT_GT(fresh.vertex_count, 0);
        EXPECT_EQ(u.vertices, std::vector<int16_t>(fresh.vertices, fresh.vertices + size_t(fresh.vertex_count) * 3));
        free(fresh.vertices);
        free(fresh.colors);
    }
}

// Until every hold is released a held chunk keeps the mesh it shows: it is not handed out,
// and a mesh of it a worker was building is dropped with the chunk left queued. Released, it
// is meshed again from the map as it is then.
TEST_F(ChunkThreads, AHeldChunkKeepsItsMeshUntilReleased)
{
    const int held = 3 * 32 + 4, other = 9 * 32 + 9;
    map_cell_set(4 * 16 + 2, 5, 3 * 16 + 2, 0x203040);
    chunk_hand_over(0, 0, 0, 0); // on a worker now
    chunk_hold(held);
    chunk_hold(held);
    map_cell_set(4 * 16 + 3, 5, 3 * 16 + 2, 0x203040);
    map_cell_set(9 * 16 + 1, 7, 9 * 16 + 1, 0x405060);
    // Frames until the other chunk is uploaded and every worker is idle again: the held
    // chunk's first mesh has come back by then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto uploaded = [](int chunk) {
        for (const Upload& u : uploads)
            if (u.chunk == chunk)
                return true;
        return false;
    };
    auto workers_idle = [] {
        for (ChunkJob& job : chunk_jobs) {
            std::lock_guard lock(job.lock);
            if (job.state != chunk_job_idle)
                return false;
        }
        return true;
    };
    while (std::chrono::steady_clock::now() < deadline && !(uploaded(other) && workers_idle())) {
        chunk_hand_over(0, 0, 0, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_TRUE(uploaded(other));
    EXPECT_FALSE(uploaded(held));
    ASSERT_EQ(chunk_queue_count(), 1);
    EXPECT_EQ(chunk_queue_entry(0), held);
    chunk_release(held);
    EXPECT_TRUE(chunk_held(held)) << "two holds";
    chunk_hand_over(0, 0, 0, 0);
    EXPECT_EQ(chunk_queue_count(), 1) << "still held";
    chunk_release(held);
    EXPECT_FALSE(chunk_held(held));
    drain(0, 0, 0);
    ASSERT_TRUE(uploaded(held));
    ChunkJob fresh;
    fresh.x0 = 4 * 16;
    fresh.z0 = 3 * 16;
    chunk_generate_naive(&fresh);
    EXPECT_EQ(uploads.back().chunk, held);
    EXPECT_EQ(uploads.back().vertices,
              std::vector<int16_t>(fresh.vertices, fresh.vertices + size_t(fresh.vertex_count) * 3))
        << "both blocks";
    free(fresh.vertices);
    free(fresh.colors);
}

// A task goes to the first idle worker before any queued chunk; it runs there, and its
// finish runs on the main thread in the hand-over that collects it, after the run.
TEST_F(ChunkThreads, ATaskRunsOnAWorkerAndFinishesInTheHandOver)
{
    struct Record {
        std::thread::id ran_on, finished_on;
        std::vector<int> squares; // written by the run, read by the finish
        size_t seen = 0;
    } record;
    chunk_queue_all();
    chunk_queue_task(
        [](void* context) {
            auto* r = static_cast<Record*>(context);
            r->ran_on = std::this_thread::get_id();
            for (int i = 0; i < 1000; i++)
                r->squares.push_back(i * i);
        },
        [](void* context) {
            auto* r = static_cast<Record*>(context);
            r->finished_on = std::this_thread::get_id();
            r->seen = r->squares.size();
        },
        &record);
    EXPECT_EQ(chunk_task_count(), 1);
    chunk_hand_over(0, 0, 0, 0);
    int tasks = 0, chunks = 0;
    for (ChunkJob& job : chunk_jobs) {
        std::lock_guard lock(job.lock);
        EXPECT_NE(job.state, chunk_job_idle);
        (job.task_run ? tasks : chunks)++;
    }
    EXPECT_EQ(tasks, 1);
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(chunk_queue_count(), 1022);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && chunk_task_count() > 0) {
        chunk_hand_over(0, 0, 0, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_EQ(chunk_task_count(), 0);
    EXPECT_NE(record.ran_on, std::this_thread::get_id());
    EXPECT_EQ(record.finished_on, std::this_thread::get_id());
    EXPECT_EQ(record.seen, 1000u);
    drain(0, 0, 0);
}

} // namespace
