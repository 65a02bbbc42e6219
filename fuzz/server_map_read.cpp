// Any bytes as the map file our server is started with: the decode stays inside the data
// and its grid, and a map it accepts encodes again to a map it accepts.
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
    if (server_map_decode(map, file.data(), file.size())) {
        std::vector<uint8_t> again;
        server_map_encode(map, &again);
        if (!server_map_decode(map, again.data(), again.size()))
            abort();
    }
    return 0;
}
