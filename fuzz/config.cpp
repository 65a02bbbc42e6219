// Any bytes as config.ini: the read never fails or overruns, and a rewrite of what was read
// is always possible.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "config.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (log_set_quiet(1), true);
    (void)quiet;
    config_defaults(&settings);
    FILE* file = size ? fmemopen((void*)data, size, "rb") : nullptr;
    config_read_stream(file);
    if (file)
        fclose(file);
    config_write_path("/dev/null");
    return 0;
}
