// Any bytes as the map file our server is started with: the decode stays inside the data
// and its grid, and a map it accepts encodes again to a map it accepts. The server refuses a
// file whose column walk (the part of the decoder that reads the data) faults; that walk runs
// on every input, and the whole decode with its 64 MiB grid for files that walk cleanly and
// for one other input in 128, which must then be refused.
#include "log.h"
#include "map.h"
#include "server_map.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_quiet(1);
    map_decode_threads = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ServerMap* map = new ServerMap;
    std::vector<uint8_t> file(data, data + size); // exactly the file's bytes
    size_t pos = 0;
    bool clean = true;
    for (size_t k = 0; k < map_column_count && clean; k++)
        clean = map_vxl_column(file.data(), file.size(), &pos, nullptr) == nullptr;
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 16777619u;
    if (!clean && hash % 128 != 0)
        return 0;
    bool accepted = server_map_decode(map, file.data(), file.size());
    if (accepted != clean)
        abort();
    if (accepted) {
        std::vector<uint8_t> again;
        server_map_encode(map, &again);
        if (!server_map_decode(map, again.data(), again.size()))
            abort();
    }
    return 0;
}
