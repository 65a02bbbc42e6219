// Any bytes as config.ini: the read never fails or overruns, and a rewrite of what was read
// is always possible.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "config.h"
#include "log.h"

namespace {

// A folder of this process's own for the rewrite: the write goes through a .tmp file beside
// the target and a rename, so it needs a folder it may create files in (never /dev).
// Both go when the run ends.
char scratch_folder[] = "/tmp/korvane_fuzz_config_XXXXXX";
std::string scratch_path;

void remove_scratch()
{
    unlink(scratch_path.c_str());
    rmdir(scratch_folder);
}

const char* scratch_file()
{
    if (scratch_path.empty()) {
        if (!mkdtemp(scratch_folder))
            abort();
        scratch_path = std::string(scratch_folder) + "/config.ini";
        atexit(remove_scratch);
    }
    return scratch_path.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (log_set_quiet(1), true);
    (void)quiet;
    config_defaults(&settings);
    FILE* file = size ? fmemopen((void*)data, size, "rb") : nullptr;
    config_read_stream(file);
    if (file)
        fclose(file);
    if (!config_write_path(scratch_file()))
        abort();
    return 0;
}
