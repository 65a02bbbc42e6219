// fuzz_map_decode_vxl - any bytes as a VXL map: the decoder must stay inside the data it
// is given and inside the grid it writes (a heap block of exactly one map under ASan).
#include "log.h"
#include "map.h"

#include <cstdint>
#include <cstdlib>

static int32_t* grid = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_quiet(1);
    // One thread: no pool to start for every input, and coverage from one place.
    map_decode_threads = 1;
    grid = static_cast<int32_t*>(malloc(map_cell_count * sizeof(int32_t)));
    return grid ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool whole = map_decode_vxl(data, size, grid);
    // A map that decodes cleanly has no cell with the top byte set but air.
    if (whole)
        for (size_t i = 0; i < map_cell_count; i += 4099)
            if (grid[i] != -1 && (grid[i] >> 24) != 0)
                abort();
    return 0;
}
