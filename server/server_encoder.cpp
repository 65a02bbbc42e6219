// The map encoder's worker thread and its hand-over.
#include "server_encoder.h"

#include "log.h"
#include "map.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr size_t column_count = size_t(map_size_x) * map_size_z;
// Adding one layer_stride moves a cell index up by one y. With x=3, z=2 the column index is 3 +
// 2*512 = 1027, and its cell at y=5 is 1027 + 5*262144 = 1311747.
constexpr size_t layer_stride = column_count; // map_colors layout: x + z*512 + y*512*512

// The columns of one snapshot: their indices and their 64 cells each, bottom first.
struct Snapshot {
    std::vector<uint32_t> columns;
    // Column i of the list owns the map_size_y entries from i * map_size_y on, so with 64 layers
    // the third column (i = 2) has cells 128 to 191.
    std::vector<int32_t> cells;
    // When this is not empty the worker takes it and ignores columns and cells.
    std::vector<int32_t> whole; // a whole map instead of columns (a reset)
    uint64_t changes = 0;
    uint64_t epoch = 0;
};

} // namespace

struct ServerEncoder {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    // Under lock:
    bool stop = false;
    // Both can be true at once: waiting means next holds a snapshot not picked up yet, working
    // means an earlier one is being encoded with the lock released.
    bool waiting = false, working = false;
    Snapshot next;
    // Holds one result at most; a newer encoding replaces one that was not taken.
    std::shared_ptr<const ServerMapEncoding> finished;
    uint64_t epoch = 0; // grows with each reset; encodings of an older epoch are dropped
    std::unique_ptr<ServerMapLoad> load, loaded; // a load waiting, and one done
    bool loading = false;
    std::vector<std::unique_ptr<ServerMapLoad>> spent; // records the worker frees
    // The worker's own:
    ServerMap copy;
};

static std::shared_ptr<ServerMapEncoding> encode(const ServerMap& map, uint64_t changes)
{
    auto e = std::make_shared<ServerMapEncoding>();
    std::vector<uint8_t> vxl;
    server_map_encode(&map, &vxl);
    e->crc = uint32_t(libdeflate_crc32(0, vxl.data(), vxl.size()));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    check_allocation(compressor);
    size_t bound = libdeflate_zlib_compress_bound(compressor, vxl.size());
    // Sized for the worst case first, so the compressor always has room, then cut to the byte
    // count it returns.
    e->compressed.resize(bound);
    e->compressed.resize(libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), e->compressed.data(), bound));
    libdeflate_free_compressor(compressor);
    const std::vector<uint8_t>& stream = e->compressed;
    // One id byte per chunk on top of the stream: 150000 bytes make 150000 / 65536 + 1 = 3
    // messages, 150003 bytes. An exact multiple of the chunk size reserves one byte too many,
    // which does no harm.
    e->chunk_messages.reserve(stream.size() + stream.size() / server_map_chunk_size + 1);
    for (size_t pos = 0; pos < stream.size(); pos += server_map_chunk_size) {
        e->chunk_messages.push_back(PACKET_MAP_CHUNK);
        size_t size = std::min(server_map_chunk_size, stream.size() - pos);
        e->chunk_messages.insert(e->chunk_messages.end(), stream.begin() + long(pos), stream.begin() + long(pos + size));
    }
    e->decompressed_size = vxl.size();
    e->changes = changes;
    return e;
}

std::shared_ptr<const ServerMapEncoding> server_encode_now(const ServerMap& map, uint64_t changes)
{
    return encode(map, changes);
}

// The file, or else (when asked) the round's own map; the worker's copy becomes what loaded.
static void run_load(ServerEncoder* e, ServerMapLoad* l)
{
    // A failed read leaves from_file false, just as a failed decode does, and both go on to the
    // choice below.
    if (!l->path.empty() && server_map_read_file(l->path, &l->file)) {
        l->from_file = server_map_decode(&l->map, l->file.data(), l->file.size());
        if (!l->from_file)
            std::vector<uint8_t>().swap(l->file);
    }
    if (l->from_file) {
        l->encoding = encode(l->map, 0);
    } else if (l->path.empty() || l->fall_back) {
        if (l->start)
            l->start_decoded = server_map_decode(&l->map, l->start->data(), l->start->size());
        else
            server_map_generate_start(&l->map, l->world_seed);
        // A kept encoding is shared and const, so it is duplicated rather than handed out.
        l->encoding = l->start_encoding ? std::make_shared<ServerMapEncoding>(*l->start_encoding) : encode(l->map, 0);
    } else {
        // Leaves loaded false and the worker's copy untouched, so columns still waiting for the
        // earlier map remain valid.
        return;
    }
    l->loaded = true;
    // Copied, not moved, because the record goes back to the server with its map.
    e->copy.cells = l->map.cells;
}

static void work(ServerEncoder* e)
{
    std::unique_lock<std::mutex> hold(e->lock);
    while (true) {
        // The condition is tested under the lock before sleeping, so a notify sent while the
        // worker was busy is not lost.
        e->wake.wait(hold, [e] { return e->stop || e->waiting || e->load || !e->spent.empty(); });
        // Stop comes first: loads and snapshots still waiting are abandoned.
        if (e->stop)
            return;
        if (e->load) {
            // Before columns waiting: a new round's map is what the players wait for. Once it
            // is loaded the columns of the earlier map no longer count.
            std::unique_ptr<ServerMapLoad> load = std::move(e->load);
            // e->load is null from here on, so this flag is what keeps server_encoder_busy true
            // during the load.
            e->loading = true;
            hold.unlock();
            run_load(e, load.get());
            hold.lock();
            e->loading = false;
            if (load->loaded && e->waiting) {
                e->next = Snapshot{};
                e->waiting = false;
            }
            e->loaded = std::move(load);
            continue;
        }
        if (!e->spent.empty()) {
            // Taken out under the lock but destroyed after releasing it, so the server's thread
            // never waits on the mutex while large grids are freed.
            std::vector<std::unique_ptr<ServerMapLoad>> trash = std::move(e->spent);
            e->spent.clear();
            hold.unlock();
            trash.clear();
            hold.lock();
            continue;
        }
        Snapshot job = std::move(e->next);
        e->next = Snapshot{};
        // Cleared before encoding starts, so the tick can queue the next snapshot meanwhile.
        e->waiting = false;
        e->working = true;
        hold.unlock();

        if (!job.whole.empty()) {
            e->copy.cells = std::move(job.whole);
        } else {
            for (size_t i = 0; i < job.columns.size(); i++)
                for (int y = 0; y < map_size_y; y++)
                    e->copy.cells[job.columns[i] + size_t(y) * layer_stride] = job.cells[i * map_size_y + size_t(y)];
        }
        // Runs unlocked, since only the worker touches copy once the thread is running.
        std::shared_ptr<const ServerMapEncoding> result = server_encode_now(e->copy, job.changes);

        hold.lock();
        e->working = false;
        // A reset or adopt during the encoding has raised e->epoch: a job stamped 2 that finishes
        // when the epoch is 3 is discarded.
        if (job.epoch == e->epoch)
            e->finished = result;
    }
}

ServerEncoder* server_encoder_start(ServerMap* map)
{
    auto* e = new ServerEncoder;
    // No lock is needed, as the thread does not exist yet. The copy already includes the listed
    // changes, so the list and its flags are cleared.
    e->copy.cells = map->cells;
    map->changed_columns.clear();
    std::fill(map->column_changed.begin(), map->column_changed.end(), 0);
    e->thread = std::thread(work, e);
    return e;
}

void server_encoder_stop(ServerEncoder* e)
{
    if (!e)
        return;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        e->stop = true;
    }
    e->wake.notify_one();
    // Waits for an encoding or load in hand to finish; the worker uses e until it returns, so the
    // delete must come after.
    e->thread.join();
    delete e;
}

bool server_encoder_submit(ServerEncoder* e, ServerMap* map, uint64_t changes)
{
    std::lock_guard<std::mutex> hold(e->lock);
    // Returns before the map is touched, so the columns stay listed and go out with a later
    // hand-over.
    if (e->waiting)
        return false;
    Snapshot& s = e->next;
    s = Snapshot{};
    s.columns = map->changed_columns;
    s.cells.resize(s.columns.size() * map_size_y);
    for (size_t i = 0; i < s.columns.size(); i++) {
        // Reads the cells as they are now, so several edits to one column since the last hand-over
        // cost a single copy.
        for (int y = 0; y < map_size_y; y++)
            s.cells[i * map_size_y + size_t(y)] = map->cells[s.columns[i] + size_t(y) * layer_stride];
        // Cleared per listed column, not across the whole array, which keeps the cost tied to the
        // edits.
        map->column_changed[s.columns[i]] = 0;
    }
    map->changed_columns.clear();
    s.changes = changes;
    s.epoch = e->epoch;
    e->waiting = true;
    e->wake.notify_one();
    return true;
}

void server_encoder_reset(ServerEncoder* e, ServerMap* map, uint64_t changes)
{
    std::lock_guard<std::mutex> hold(e->lock);
    e->epoch++;
    e->finished = nullptr;
    // Replaces a snapshot still waiting instead of refusing as server_encoder_submit does; nothing
    // is lost, because the whole map includes those columns.
    e->next = Snapshot{};
    e->next.whole = map->cells;
    e->next.changes = changes;
    e->next.epoch = e->epoch;
    e->waiting = true;
    map->changed_columns.clear();
    std::fill(map->column_changed.begin(), map->column_changed.end(), 0);
    e->wake.notify_one();
}

void server_encoder_load(ServerEncoder* e, std::unique_ptr<ServerMapLoad> load)
{
    std::lock_guard<std::mutex> hold(e->lock);
    // A load the worker has not begun yet is replaced and freed here.
    e->load = std::move(load);
    e->wake.notify_one();
}

std::unique_ptr<ServerMapLoad> server_encoder_loaded(ServerEncoder* e)
{
    std::lock_guard<std::mutex> hold(e->lock);
    // The move leaves e->loaded null, so a finished load is returned once.
    return std::move(e->loaded);
}

void server_encoder_adopt(ServerEncoder* e, std::unique_ptr<ServerMapLoad> spent)
{
    std::lock_guard<std::mutex> hold(e->lock);
    // The worker's copy already became this map in run_load, so unlike a reset no snapshot is
    // queued.
    e->epoch++;
    e->finished = nullptr;
    e->spent.push_back(std::move(spent));
    e->wake.notify_one();
}

void server_encoder_free(ServerEncoder* e, std::unique_ptr<ServerMapLoad> spent)
{
    std::lock_guard<std::mutex> hold(e->lock);
    e->spent.push_back(std::move(spent));
    e->wake.notify_one();
}

std::shared_ptr<const ServerMapEncoding> server_encoder_take(ServerEncoder* e)
{
    std::lock_guard<std::mutex> hold(e->lock);
    std::shared_ptr<const ServerMapEncoding> result = std::move(e->finished);
    e->finished = nullptr;
    return result;
}

bool server_encoder_busy(ServerEncoder* e)
{
    std::lock_guard<std::mutex> hold(e->lock);
    // Records waiting in spent do not count as busy, nor does a finished result that was not
    // taken.
    return e->waiting || e->working || e->load || e->loading;
}
