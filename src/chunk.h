// chunk.h - the world's 1024 chunk meshes: the meshers, the chunk table, the queue of
// stale chunks, the three meshing workers (which also run other tasks, such as a large
// falling structure's mesh) and the drawing of the visible chunks.
//
// A chunk is 16 x 16 columns over the full height; chunk index = (z / 16) * 32 + x / 16.
// Threads: the queue, the chunk table and every GL call belong to the main thread. Each
// worker owns one ChunkJob; the job's state, chunk and origin change only under its
// mutex, and by the state protocol the worker writes the mesh arrays only while the job
// is assigned and the main thread reads them only when it is finished. Lock order: a
// job's mutex before the overview mutex (main thread); the overview mutex, then the map's
// grid lock, then column locks (worker).
#pragma once
#include "gl.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

inline constexpr int chunk_size = 16;       // columns per chunk side
inline constexpr int chunk_row = 32;        // chunks per map side
inline constexpr int chunk_count = chunk_row * chunk_row;
inline constexpr int chunk_worker_count = 3;

enum ChunkJobState : int { chunk_job_assigned = 0, chunk_job_idle = 1, chunk_job_finished = 2 };

// Work for a worker other than a chunk's mesh: run(context) on the worker, then
// done(context) on the main thread from the hand-over that collects it.
using ChunkTaskStep = void (*)(void* context);

struct ChunkJob {
    std::mutex lock;               // guards state, chunk, x0, z0, greedy, task
    std::condition_variable wake;  // signalled when a job is assigned
    int state = chunk_job_idle;
    int chunk = 0, x0 = 0, z0 = 0;
    bool greedy = false;           // which mesher this job uses
    // A task instead of a mesh when run is set (chunk is then -1 and the arrays untouched).
    ChunkTaskStep task_run = nullptr, task_done = nullptr;
    void* task_context = nullptr;
    std::thread thread;
    // The mesh, written by the mesher: 3 int16 and 3 uint8 per vertex, 4 vertices a quad.
    int16_t* vertices = nullptr;
    uint8_t* colors = nullptr;
    int vertex_count = 0;
    int capacity = 0;              // quads the arrays hold
    int max_height = 1;            // highest solid y + 1; 1 for an empty chunk
};

struct Chunk {
    gl_mesh mesh;
    int max_height = 1;
    bool created = false;          // its GL objects exist
};

extern Chunk chunk_table[chunk_count];
extern ChunkJob (&chunk_jobs)[chunk_worker_count];
// Guards map_overview between the workers that write it and the main thread's uploads.
extern std::mutex chunk_overview_lock;

// Once, from init: the map's arrays and column locks (map_init), then the three workers.
void chunk_init();

// Meshers: read the chunk at (job->x0, job->z0) under shared column locks and fill the
// job's arrays, vertex count and maximum height. The naive one makes a quad per visible
// face shaded by sunlight and keeps its arrays between jobs; the greedy one merges equal
// faces into rectangles and replaces its arrays each time. Any thread; the job is the
// caller's alone while it runs.
void chunk_generate_naive(ChunkJob* job);
void chunk_generate_greedy(ChunkJob* job);
// Writes the chunk's columns' top colours into map_overview, skipping every 64th row and
// column, under the overview mutex.
void chunk_update_overview(int x0, int z0);

// Queues the chunk holding (x, z) unless it is queued (y is unused). Main thread.
void chunk_queue_update(int x, int y, int z);
// The queue becomes every chunk in ascending order. Main thread.
void chunk_queue_all();
void chunk_queue_clear();
int chunk_queue_count();
int chunk_queue_entry(int index);

// Queues a task for the workers; tasks are handed out before chunks, in the order queued.
// At most chunk_task_limit wait at once: past that the task runs here and now (run, then
// done). Main thread.
inline constexpr int chunk_task_limit = 64;
void chunk_queue_task(ChunkTaskStep run, ChunkTaskStep done, void* context);
// Tasks queued or on a worker, not yet collected. Main thread.
int chunk_task_count();

// A held chunk keeps the mesh it shows: it is not handed out, and a mesh of it that a
// worker finishes meanwhile is dropped, the chunk staying queued, so a change to it shows
// only once every hold is released (a falling structure whose own mesh is still being
// built keeps its blocks on screen this way). Holds count; main thread.
void chunk_hold(int chunk);
void chunk_release(int chunk);
bool chunk_held(int chunk);

// Once a frame, before drawing: for each worker in order, collect what it finished (upload
// a mesh into its chunk and the chunk's overview tile into minimap_texture when it is not
// 0, or finish a task), then give an idle worker the first queued task or else the queued
// chunk whose corner is nearest the camera. At most three uploads and three new jobs a
// frame. greedy_meshing is the setting (0 naive).
void chunk_hand_over(float camera_x, float camera_z, int greedy_meshing, GLuint minimap_texture);

// The view test of a chunk's box: centre x, z at y = 0, half-size, height. Non-zero when
// the box may be visible. The camera module provides camera_box_visible.
using ChunkBoxVisible = int (*)(float x, float y, float z, float half_size, float height);
// Draws the chunks within render distance (and, beyond the map's edges, its wrapped
// copies) nearest first, with the model matrix current. A null box test accepts all.
void chunk_draw_visible(float camera_x, float camera_z, float render_distance, ChunkBoxVisible box_visible);
// The positions chunk_draw_visible would draw, nearest first, as (cx, cz) pairs in chunk
// units (outside 0..31 for wrapped copies); returns their number (at most 2048).
int chunk_visible_positions(float camera_x, float camera_z, float render_distance, ChunkBoxVisible box_visible,
                            int* positions);

// Called on the main thread with every mesh the hand-over uploads (tests watch meshes
// without a GL context). Null by default.
using ChunkUploadObserver = void (*)(int chunk, const ChunkJob* job);
void chunk_set_upload_observer(ChunkUploadObserver observer);
