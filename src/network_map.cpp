// The map download: the buffer the chunks fill, its decompression, the map cache.
#include "network.h"
#include "network_internal.h"

#include "camera.h"
#include "chunk.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "player.h"

#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <vector>

bool network_map_loading = false;
bool network_map_cached = false;
uint32_t network_map_size = 0, network_map_received = 0;
const char* network_cache_folder = "cache/";
char network_map_failure[128] = "";
void (*network_map_clear_hook)() = map_clear;
uint64_t network_map_decodes = 0;

namespace {

// The compressed stream as it arrives; null outside a transfer and after one was given up.
uint8_t* download = nullptr;
size_t download_capacity = 0;
// A transfer that grew past its bound: later chunks are ignored until the next map start.
bool download_dropped = false;

// The CRC the server announced in the extended map start, when it did.
bool announced_crc_known = false;
uint32_t announced_crc = 0;

void cache_path(char* out, size_t size, uint32_t crc)
{
    snprintf(out, size, "%s%08X.vxl", network_cache_folder, crc);
}

// The cached file of a CRC, when it exists, is a regular file of a sane size and its
// contents have that CRC. The caller frees *data.
bool cache_read(uint32_t crc, const char* path, uint8_t** data, size_t* size)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) || size_t(info.st_size) > network_map_decompressed_max) {
        log_warn("cache file %s is not a map; not used", path);
        return false;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        log_warn("cache file %s cannot be read; not used", path);
        return false;
    }
    size_t length = size_t(info.st_size);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(length ? length : 1));
    check_allocation(buffer);
    size_t got = fread(buffer, 1, length, file);
    fclose(file);
    if (got != length) {
        free(buffer);
        log_warn("cache file %s cannot be read; not used", path);
        return false;
    }
    uint32_t actual = uint32_t(libdeflate_crc32(0, buffer, length));
    if (actual != crc) {
        free(buffer);
        log_warn("cache file %s holds a map of CRC %08X; not used", path, actual);
        return false;
    }
    *data = buffer;
    *size = length;
    // A use makes the file the newest, so the cache drops the maps not played for longest.
    std::error_code ignored;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ignored);
    return true;
}

// The file is written under a temporary name and renamed over the old one, so an
// interrupted write never leaves a damaged map under a good name.
void cache_write(uint32_t crc, const uint8_t* data, size_t size)
{
    char path[256], temporary[272];
    cache_path(path, sizeof path, crc);
    snprintf(temporary, sizeof temporary, "%s.tmp", path);
    log_info("%s", path);
    FILE* file = fopen(temporary, "wb");
    if (!file) {
        log_warn("cannot write the cache file %s", path);
        return;
    }
    bool ok = fwrite(data, 1, size, file) == size;
    ok = fflush(file) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (!ok || !file_replace(temporary, path)) {
        log_warn("cannot write the cache file %s", path);
        remove(temporary);
        return;
    }
    network_cache_prune(crc);
}

// Ends the transfer as a failure: the reason for the notice, the buffer released, the map
// emptied so nothing of a broken or earlier map stays in play.
void map_failed(const char* format, ...) LOG_PRINTF_FORMAT(1, 2);
void map_failed(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char reason[96];
    vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    snprintf(network_map_failure, sizeof network_map_failure, "Map download failed: %s", reason);
    log_error("%s", network_map_failure);
    network_map_release();
    download_dropped = true;
    network_map_clear_hook();
    chunk_queue_all();
}

// Walks the span structure of every column without writing anything: false when a span's
// header or colours run past the data, which is all the decoder refuses. Data that fails
// this is no map, and the map in place is kept.
bool vxl_structure_valid(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    for (size_t column = 0; column < map_column_count; column++) {
        while (true) {
            if (size - pos < 4)
                return false;
            size_t n = data[pos], s = data[pos + 1], e = data[pos + 2];
            // A span's top colours may reach past its length into the next header; both
            // must lie inside the data, as the decoder reads them.
            size_t top = e >= s ? e - s + 1 : 0;
            size_t span = n ? n * 4 : 4 + top * 4;
            if (size - pos < std::max(span, 4 + top * 4))
                return false;
            pos += span;
            if (n == 0)
                break;
        }
    }
    return true;
}

} // namespace

void network_map_release()
{
    free(download);
    download = nullptr;
    download_capacity = 0;
}

size_t network_map_download_capacity() { return download_capacity; }

void read_PacketMapStart(const uint8_t* body, size_t size)
{
    PacketMapStart m;
    if (!packet_decode(body, size, &m)) {
        log_warn("MapStart of %zu bytes is too short; ignored", size);
        return;
    }
    network_map_release();
    download = static_cast<uint8_t*>(malloc(network_map_step));
    check_allocation(download);
    download_capacity = network_map_step;
    download_dropped = false;
    network_map_failure[0] = 0;
    network_map_received = 0;
    network_joined = false;
    network_map_cached = false;
    network_map_loading = true;
    network_map_size = m.size;
    announced_crc_known = false;

    if (m.extended) {
        log_info("map name: %s", m.name);
        log_info("map crc32: 0x%08X", uint32_t(m.crc_bytes[0]) | uint32_t(m.crc_bytes[1]) << 8 |
                                          uint32_t(m.crc_bytes[2]) << 16 | uint32_t(m.crc_bytes[3]) << 24);
        announced_crc_known = true;
        announced_crc = m.crc;
        char path[256];
        cache_path(path, sizeof path, m.crc);
        log_info("%s", path);
        uint8_t* data = nullptr;
        size_t length = 0;
        if (cache_read(m.crc, path, &data, &length)) {
            bool valid = vxl_structure_valid(data, length);
            network_map_decodes += valid;
            if (valid && map_decode_vxl(data, length, map_colors)) {
                network_map_cached = true;
                log_info("map taken from the cache");
            } else {
                log_warn("cache file %s does not decode; downloading the map", path);
            }
            free(data);
            chunk_queue_all();
        }
        if (network_connected) {
            PacketMapCached answer{uint8_t(network_map_cached ? 1 : 0)};
            uint8_t reply[packet_body_max];
            network_send(PACKET_MAP_CACHED, reply, packet_encode(answer, reply));
        }
    }
    players_reset_all();
    network_camera(camera_mode_overview, -1, nullptr, 0, 0);
}

void read_PacketMapChunk(const uint8_t* body, size_t size)
{
    if (!download) {
        if (!download_dropped)
            log_warn("map chunk of %zu bytes outside a map transfer; ignored", size);
        return;
    }
    if (size > network_map_download_max - network_map_received) {
        map_failed("more than %zu MiB of data, larger than any map", network_map_download_max >> 20);
        return;
    }
    size_t needed = network_map_received + size;
    if (needed > download_capacity) {
        size_t capacity = download_capacity;
        while (needed > capacity)
            capacity += network_map_step;
        uint8_t* grown = static_cast<uint8_t*>(realloc(download, capacity));
        check_allocation(grown);
        download = grown;
        download_capacity = capacity;
    }
    if (size)
        memcpy(download + network_map_received, body, size);
    network_map_received += uint32_t(size);
}

bool network_map_inflate(const uint8_t* data, size_t size, size_t limit, uint8_t** out, size_t* out_size)
{
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    check_allocation(decompressor);
    // Maps compress about 3 to 10 times; pages of the guess that stay unused cost nothing.
    size_t capacity = std::min(limit, std::max(network_map_step, size * 16));
    uint8_t* buffer = static_cast<uint8_t*>(malloc(capacity));
    check_allocation(buffer);
    bool ok = false;
    while (true) {
        size_t produced = 0;
        libdeflate_result result = libdeflate_zlib_decompress(decompressor, data, size, buffer, capacity, &produced);
        if (result == LIBDEFLATE_SUCCESS) {
            *out = buffer;
            *out_size = produced;
            ok = true;
            break;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) {
            log_warn("map data is corrupt or cut short; not loaded");
            break;
        }
        if (capacity >= limit) {
            log_error("map data decompresses to more than %zu bytes; not loaded", limit);
            break;
        }
        capacity = capacity < limit / 2 ? capacity * 2 : limit;
        // The old contents are decompressed again from the start: no need to copy them.
        free(buffer);
        buffer = static_cast<uint8_t*>(malloc(capacity));
        check_allocation(buffer);
    }
    libdeflate_free_decompressor(decompressor);
    if (!ok)
        free(buffer);
    return ok;
}

void network_map_finish()
{
    log_info("map data was %i bytes", int(network_map_received));
    if (!network_map_cached && download) {
        uint8_t* map = nullptr;
        size_t size = 0;
        if (!network_map_inflate(download, network_map_received, network_map_decompressed_max, &map, &size)) {
            map_failed("the data is damaged, cut short or larger than any map");
        } else {
            uint32_t crc = uint32_t(libdeflate_crc32(0, map, size));
            if (announced_crc_known && crc != announced_crc)
                log_warn("map CRC %08X differs from the announced %08X", crc, announced_crc);
            // Neither data without the structure of a map nor a map whose decode stops early
            // is played or cached.
            if (!vxl_structure_valid(map, size)) {
                map_failed("the data is not a map");
            } else {
                network_map_decodes++;
                if (!map_decode_vxl(map, size, map_colors)) {
                    map_failed("the map is damaged");
                } else {
                    cache_write(crc, map, size);
                    chunk_queue_all();
                }
            }
            free(map);
        }
    }
    network_map_release();
}

void network_cache_prune(uint32_t keep_crc)
{
    namespace fs = std::filesystem;
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        uintmax_t size;
    };
    char keep[16];
    snprintf(keep, sizeof keep, "%08X.vxl", keep_crc);
    std::vector<Entry> entries;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(network_cache_folder, error)) {
        std::string name = e.path().filename().string();
        // Only the cache's own files: eight hexadecimal digits and ".vxl".
        bool ours = name.size() == 12 && name.compare(8, 4, ".vxl") == 0 &&
                    std::all_of(name.begin(), name.begin() + 8, [](char c) { return isxdigit(uint8_t(c)); });
        std::error_code e1, e2;
        if (!ours || !e.is_regular_file(e1))
            continue;
        Entry entry{e.path(), e.last_write_time(e1), e.file_size(e2)};
        if (!e1 && !e2)
            entries.push_back(entry);
    }
    uintmax_t total = 0;
    for (const Entry& e : entries)
        total += e.size;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    size_t count = entries.size();
    for (const Entry& e : entries) {
        if (count <= network_cache_files && total <= network_cache_bytes)
            break;
        if (e.path.filename() == keep)
            continue;
        if (fs::remove(e.path, error)) {
            log_info("cache: removed %s, the oldest map", e.path.filename().string().c_str());
            count--;
            total -= e.size;
        }
    }
}
