// chunk.cpp - the chunk table, the update queue, the meshing workers, the per-frame
// hand-over and the drawing of the visible chunks.
#include "chunk.h"

#include "log.h"
#include "map.h"
#include "matrix.h"

#include <algorithm>
#include <cstring>

// Builds chunk meshes on worker threads and draws the chunks around the camera. Changed chunks
// wait in a queue of distinct indices; chunk_hand_over collects each finished job, uploads its
// mesh and map tile, then gives the idle worker a task or the nearest waiting chunk. A job's
// state, guarded by its lock, says whose turn it is: the main thread moves it from idle to
// assigned, the worker to finished, and the main thread back to idle. The queues, busy flags and
// holds have no lock because only the main thread touches them. chunk_init must have started the
// workers before handed-out work can progress.
Chunk chunk_table[chunk_count];
// The jobs live on the heap and are never freed: the workers run until the process ends,
// so the records they wait on must outlive every static destructor.
static ChunkJob* const job_records = new ChunkJob[chunk_worker_count];
// Gives the heap block the type of a fixed-size array, so range-for loops work on it as on a
// static one.
ChunkJob (&chunk_jobs)[chunk_worker_count] = *reinterpret_cast<ChunkJob(*)[chunk_worker_count]>(job_records);
std::mutex chunk_overview_lock;

// The update queue: distinct chunk indices in insertion order. Main thread only.
static int queue_entries[chunk_count];
// queue_holds is true exactly for the chunks among the first queue_length entries. This keeps the
// entries distinct, so the queue cannot outgrow chunk_count.
static int queue_length = 0;
static bool queue_holds[chunk_count];

// Chunks handed to a worker whose mesh has not come back yet. Main thread only.
static bool chunk_busy[chunk_count];
// Holds on each chunk's mesh. Main thread only.
static int chunk_holds[chunk_count];

// Tasks not yet handed out, in order, and those queued or running. Main thread only.
struct Task {
    // run is executed on a worker and done later on the main thread, inside chunk_hand_over. The
    // context must stay valid until done has returned.
    ChunkTaskStep run, done;
    void* context;
};
static Task task_queue[chunk_task_limit];
static int task_length = 0;
static int tasks_open = 0;
static bool workers_started = false;
static ChunkUploadObserver upload_observer = nullptr;

// The observer is called by chunk_hand_over right after the mesh update, with the job's lock still
// held. Null switches it off.
void chunk_set_upload_observer(ChunkUploadObserver observer) { upload_observer = observer; }

void chunk_queue_update(int x, int, int z)
{
    // Tested before the division, which rounds towards zero: a cell at x = -1 would otherwise
    // count as part of chunk column 0.
    if (x < 0 || x >= map_size_x || z < 0 || z >= map_size_z)
        return;
    const int chunk = (z / chunk_size) * chunk_row + x / chunk_size;
    if (queue_holds[chunk])
        return;
    queue_holds[chunk] = true;
    queue_entries[queue_length++] = chunk;
}

void chunk_queue_all()
{
    // Rewrites the whole queue in index order instead of appending, so earlier entries are neither
    // duplicated nor kept in their old order.
    for (int i = 0; i < chunk_count; i++) {
        queue_entries[i] = i;
        queue_holds[i] = true;
    }
    queue_length = chunk_count;
}

// Affects only waiting chunks. Those already with a worker still come back and are uploaded.
void chunk_queue_clear()
{
    memset(queue_holds, 0, sizeof queue_holds);
    queue_length = 0;
}

int chunk_queue_count() { return queue_length; }

int chunk_queue_entry(int index)
{
    return index >= 0 && index < queue_length ? queue_entries[index] : -1;
}

void chunk_queue_task(ChunkTaskStep run, ChunkTaskStep done, void* context)
{
    // With the queue full, both steps run at once on the caller, ahead of the tasks already
    // waiting, and the task is never counted as open.
    if (task_length == chunk_task_limit) {
        run(context);
        done(context);
        return;
    }
    task_queue[task_length++] = Task{run, done, context};
    tasks_open++;
}

int chunk_task_count() { return tasks_open; }

// Holds are counted: two calls need two releases. While any remain, the chunk is not given to a
// worker, and a mesh that comes back for it is not uploaded.
void chunk_hold(int chunk)
{
    if (chunk >= 0 && chunk < chunk_count)
        chunk_holds[chunk]++;
}

void chunk_release(int chunk)
{
    if (chunk >= 0 && chunk < chunk_count && chunk_holds[chunk] > 0)
        chunk_holds[chunk]--;
}

bool chunk_held(int chunk) { return chunk >= 0 && chunk < chunk_count && chunk_holds[chunk] > 0; }

// Takes a position in the queue, not a chunk number. The flag is cleared first because the move
// overwrites the entry, and closing the gap keeps the insertion order.
static void queue_remove(int index)
{
    queue_holds[queue_entries[index]] = false;
    memmove(&queue_entries[index], &queue_entries[index + 1], sizeof(int) * size_t(queue_length - index - 1));
    queue_length--;
}

void chunk_update_overview(int x0, int z0)
{
    // The locks are taken in the order overview, grid, column. Each column lock is held only while
    // that column is scanned.
    std::lock_guard overview(chunk_overview_lock);
    std::shared_lock grid(map_grid_lock);
    for (int x = x0; x < x0 + chunk_size; x++)
        for (int z = z0; z < z0 + chunk_size; z++) {
            // Pixels on every 64th row and column are left alone, so whatever the overview image
            // holds there survives.
            if (x % 64 == 0 || z % 64 == 0)
                continue;
            int32_t top = -1;
            {
                std::shared_lock column(map_locks[size_t(x) + size_t(z) * map_size_x]);
                // Scans downwards and stops at the first colour other than -1, the mark of an
                // empty cell. If the whole column is empty, its pixel stays as it was.
                for (int y = map_size_y - 1; y >= 0 && top == -1; y--)
                    top = map_colors[map_index(x, y, z)];
            }
            if (top == -1)
                continue;
            uint8_t* pixel = map_overview + (size_t(x) + size_t(z) * map_size_x) * 4;
            // Copies the low three bytes in order, so 0x00332211 is stored as 0x11, 0x22, 0x33.
            // The fourth byte of the pixel is not touched.
            pixel[0] = uint8_t(top);
            pixel[1] = uint8_t(top >> 8);
            pixel[2] = uint8_t(top >> 16);
        }
}

// Runs forever: waits for a job, meshes it, marks it finished.
static void chunk_worker(ChunkJob* job)
{
    for (;;) {
        int x0, z0;
        bool greedy;
        ChunkTaskStep task;
        void* context;
        {
            std::unique_lock lock(job->lock);
            // Waiting on the state rather than the bare signal covers spurious wake-ups and a
            // notify sent before the worker began to wait.
            job->wake.wait(lock, [job] { return job->state == chunk_job_assigned; });
            // The order is copied out so the work can run without the lock, and chunk_hand_over
            // can look at the state without waiting for a mesh. While the state is assigned, the
            // main thread leaves the job's results alone.
            x0 = job->x0;
            z0 = job->z0;
            greedy = job->greedy;
            task = job->task_run;
            context = job->task_context;
        }
        if (task) {
            task(context);
            std::lock_guard lock(job->lock);
            job->state = chunk_job_finished;
            continue;
        }
        // Done before the job is marked finished, so the tile copied at hand-over already includes
        // this pass.
        chunk_update_overview(x0, z0);
        if (greedy)
            chunk_generate_greedy(job);
        else
            chunk_generate_naive(job);
        std::lock_guard lock(job->lock);
        job->state = chunk_job_finished;
    }
}

void chunk_init()
{
    if (workers_started)
        return;
    // The map must be ready before any worker starts reading it. The job fields are set before
    // their thread exists and so need no lock.
    map_init();
    for (ChunkJob& job : chunk_jobs) {
        job.state = chunk_job_idle;
        job.vertices = nullptr;
        job.colors = nullptr;
        job.capacity = 0;
        job.thread = std::thread(chunk_worker, &job);
        job.thread.detach();
    }
    workers_started = true;
}

void chunk_hand_over(float camera_x, float camera_z, int greedy_meshing, GLuint minimap_texture)
{
    // Each job is first collected and then refilled in the same visit, so a worker that has
    // finished can get new work without waiting for another call.
    for (ChunkJob& job : chunk_jobs) {
        std::unique_lock lock(job.lock);
        if (job.state == chunk_job_finished && job.task_run) {
            job.state = chunk_job_idle;
            ChunkTaskStep done = job.task_done;
            void* context = job.task_context;
            // Must be cleared: the worker treats any job with task_run set as a task, so a chunk
            // assigned next would otherwise run the old task again.
            job.task_run = job.task_done = nullptr;
            job.task_context = nullptr;
            tasks_open--;
            // Runs with the job already idle and the task no longer counted, so done may queue a
            // further task, which this same worker can receive just below.
            done(context);
        } else if (job.state == chunk_job_finished && chunk_holds[job.chunk]) {
            // Held: the chunk keeps the mesh it shows and is meshed again once released.
            job.state = chunk_job_idle;
            chunk_busy[job.chunk] = false;
            // The chunk is queued by its corner cell, since chunk_queue_update takes block
            // coordinates. The hold check in the search below keeps it waiting until it is
            // released.
            chunk_queue_update((job.chunk % chunk_row) * chunk_size, 0, (job.chunk / chunk_row) * chunk_size);
        } else if (job.state == chunk_job_finished) {
            job.state = chunk_job_idle;
            chunk_busy[job.chunk] = false;
            Chunk& chunk = chunk_table[job.chunk];
            // Changed together with the mesh, so the visibility box matches what is drawn.
            chunk.max_height = job.max_height;
            gl_mesh_update(&chunk.mesh, job.vertex_count, 0, job.colors, job.vertices, nullptr);
            if (upload_observer)
                upload_observer(job.chunk, &job);
            uint8_t tile[chunk_size * chunk_size * 4];
            {
                // Other workers may be writing their own parts of the overview image. The rows are
                // packed into a tile because the image is as wide as the map, while the texture
                // upload here reads tightly packed rows. A worker never holds its job's lock when
                // it takes this one, so the two cannot block each other.
                std::lock_guard overview(chunk_overview_lock);
                for (int row = 0; row < chunk_size; row++)
                    memcpy(tile + row * chunk_size * 4,
                           map_overview + (size_t(job.x0) + size_t(job.z0 + row) * map_size_x) * 4, chunk_size * 4);
                if (minimap_texture && gl_ready()) {
                    glBindTexture(GL_TEXTURE_2D, minimap_texture);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, job.x0, job.z0, chunk_size, chunk_size, GL_RGBA,
                                    GL_UNSIGNED_BYTE, tile);
                }
            }
            if (minimap_texture && gl_ready())
                glBindTexture(GL_TEXTURE_2D, 0);
        }
        // Tasks go before chunks: no waiting chunk is given out while a task is still queued.
        if (job.state == chunk_job_idle && task_length > 0) {
            // A task has no chunk. The -1 is never used as an index, because a finished task is
            // recognised by task_run before job.chunk is looked at.
            job.chunk = -1;
            job.task_run = task_queue[0].run;
            job.task_done = task_queue[0].done;
            job.task_context = task_queue[0].context;
            memmove(&task_queue[0], &task_queue[1], sizeof(Task) * size_t(task_length - 1));
            task_length--;
            job.state = chunk_job_assigned;
            job.wake.notify_one();
            continue;
        }
        if (job.state == chunk_job_idle && queue_length > 0) {
            int best = -1;
            float best_distance = 0.0f;
            for (int i = 0; i < queue_length; i++) {
                // A chunk still being meshed waits: a second worker could finish first and
                // the older mesh, handed back last, would replace the newer one.
                if (chunk_busy[queue_entries[i]] || chunk_holds[queue_entries[i]])
                    continue;
                const float dx = float((queue_entries[i] % chunk_row) * chunk_size) - camera_x;
                const float dz = float((queue_entries[i] / chunk_row) * chunk_size) - camera_z;
                const float distance = dx * dx + dz * dz;
                // Distance is measured to the chunk's corner. The strict comparison gives a tie to
                // the chunk queued earlier.
                if (best < 0 || distance < best_distance) {
                    best = i;
                    best_distance = distance;
                }
            }
            // Every waiting chunk is busy or held; the worker stays idle until a later call.
            if (best < 0)
                continue;
            const int index = queue_entries[best];
            Chunk& chunk = chunk_table[index];
            // Made here because the graphics calls stay on the main thread. created says that the
            // mesh object exists, not that it has contents; those arrive with the upload in a
            // later call.
            if (!chunk.created)
                gl_mesh_create(&chunk.mesh);
            job.chunk = index;
            job.x0 = (index % chunk_row) * chunk_size;
            job.z0 = (index / chunk_row) * chunk_size;
            job.greedy = greedy_meshing != 0;
            job.state = chunk_job_assigned;
            chunk.created = true;
            // Busy and queued are separate states. A change during meshing queues the chunk again,
            // and it is meshed afresh after this result has come back.
            chunk_busy[index] = true;
            queue_remove(best);
            job.wake.notify_one();
        }
    }
}

static constexpr int visible_limit = 2048;
static constexpr int visible_first = -9, visible_last = 40;

// Writes pairs of chunk coordinates and returns the number of pairs. The array needs room for 2 *
// 2048 = 4096 ints. Coordinates outside the map are left unwrapped, so the caller can tell repeats
// from the originals.
int chunk_visible_positions(float camera_x, float camera_z, float render_distance, ChunkBoxVisible box_visible,
                            int* positions)
{
    struct Candidate {
        int cx, cz;
        float distance; // squared, to the chunk's centre
    };
    static Candidate candidates[visible_limit];
    int count = 0;
    // One chunk size is added because the range test measures to the chunk's corner; with 16-block
    // chunks a render distance of 128 gives a reach of 144.
    const float reach = float(chunk_size + render_distance);
    for (int cz = visible_first; cz <= visible_last; cz++)
        for (int cx = visible_first; cx <= visible_last; cx++) {
            const float dx = float(cx * chunk_size) - camera_x, dz = float(cz * chunk_size) - camera_z;
            if (dx * dx + dz * dz >= reach * reach)
                continue;
            // The map repeats beyond its edges. Adding chunk_row first keeps the remainder from
            // going negative: cx = -1 becomes the last column.
            const int wrapped = ((cz + chunk_row) % chunk_row) * chunk_row + (cx + chunk_row) % chunk_row;
            if (box_visible && !box_visible(float(cx * chunk_size + 8), 0.0f, float(cz * chunk_size + 8), 8.0f,
                                            float(chunk_table[wrapped].max_height)))
                continue;
            if (count == visible_limit)
                continue;
            const float cdx = float(cx * chunk_size + 8) - camera_x, cdz = float(cz * chunk_size + 8) - camera_z;
            candidates[count++] = Candidate{cx, cz, cdx * cdx + cdz * cdz};
        }
    // Nearest first. A total order on the squared distances (ties keep the scan order):
    // comparing truncated differences would not be a strict weak order.
    std::stable_sort(candidates, candidates + count,
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    for (int i = 0; i < count; i++) {
        positions[i * 2] = candidates[i].cx;
        positions[i * 2 + 1] = candidates[i].cz;
    }
    return count;
}

void chunk_draw_visible(float camera_x, float camera_z, float render_distance, ChunkBoxVisible box_visible)
{
    static int positions[visible_limit * 2];
    const int count = chunk_visible_positions(camera_x, camera_z, render_distance, box_visible, positions);
    for (int i = 0; i < count; i++) {
        int cx = positions[i * 2], cz = positions[i * 2 + 1];
        matrix_push();
        // A repeated chunk is drawn with the original's mesh moved by one whole map length: cx =
        // -1 shifts it by -map_size_x. This needs the unwrapped coordinates, so the wrapping comes
        // afterwards.
        const float shift_x = cx < 0 ? -float(map_size_x) : (cx >= chunk_row ? float(map_size_x) : 0.0f);
        const float shift_z = cz < 0 ? -float(map_size_z) : (cz >= chunk_row ? float(map_size_z) : 0.0f);
        matrix_translate(shift_x, 0.0f, shift_z);
        matrix_upload();
        cx = (cx + chunk_row) % chunk_row;
        cz = (cz + chunk_row) % chunk_row;
        const Chunk& chunk = chunk_table[cz * chunk_row + cx];
        if (chunk.created)
            gl_mesh_draw(&chunk.mesh, 0);
        matrix_pop();
    }
}
