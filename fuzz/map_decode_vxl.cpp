// fuzz_map_decode_vxl - any bytes as a VXL map. The column walk, the part of the decoder that
// reads the data, runs over every column of every input into a heap block of exactly one
// column (under ASan a write past depth 63 is caught). The whole decode into a grid of one
// map (64 MiB to fill) runs for inputs that hold a whole map and for one input in 128
// otherwise, and must refuse exactly what the walk refuses: the walk is fuzzed at depth and
// the whole decode still sees damaged maps.
#include "log.h"
#include "map.h"

#include <cstdint>
#include <cstdlib>

static int32_t* grid = nullptr;
static int32_t* column = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_quiet(1);
    // One thread: no pool to start for every input, and coverage from one place.
    map_decode_threads = 1;
    grid = static_cast<int32_t*>(malloc(map_cell_count * sizeof(int32_t)));
    column = static_cast<int32_t*>(malloc(64 * sizeof(int32_t)));
    return grid && column ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t pos = 0, walked = 0;
    const char* fault = nullptr;
    for (; walked < map_column_count && !fault; walked++) {
        size_t before = pos;
        fault = map_vxl_column(data, size, &pos, column);
        if (!fault && (pos <= before || pos > size))
            abort(); // a clean column moves on, within the data
    }
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 16777619u;
    if (!fault || hash % 128 == 0) {
        const bool whole = map_decode_vxl(data, size, grid);
        if (whole != !fault)
            abort(); // the decode refuses exactly what the walk refuses
        // A map that decodes cleanly has no cell with the top byte set but air.
        if (whole)
            for (size_t i = 0; i < map_cell_count; i += 4099)
                if (grid[i] != -1 && (grid[i] >> 24) != 0)
                    abort();
    }
    return 0;
}
