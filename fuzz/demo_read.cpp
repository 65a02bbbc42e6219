// The demo reader on any bytes: whatever it lists lies inside the file, each listed record
// has a length its kind allows, and the recording player's views decode.
#include "demo.h"
#include "log.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_threshold(LOG_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Demo demo;
    std::string why;
    if (!demo_parse(data, size, &demo, &why)) {
        if (why.empty() || !demo.entries.empty())
            abort();
        return 0;
    }
    uint32_t last = 0;
    unsigned sum = 0;
    for (const DemoEntry& e : demo.entries) {
        if (e.offset > demo.data.size() || e.size > demo.data.size() - e.offset || e.time_ms < last)
            abort();
        last = e.time_ms;
        // A copy of exactly the record, as playback hands it on.
        uint8_t* copy = static_cast<uint8_t*>(malloc(e.size ? e.size : 1));
        memcpy(copy, demo.data.data() + e.offset, e.size);
        for (size_t i = 0; i < e.size; i++)
            sum += copy[i];
        DemoLocal local;
        if (e.kind == demo_kind_local && !demo_local_decode(copy, e.size, &local))
            abort();
        if (e.kind == demo_kind_message && (e.size == 0 || e.size > demo_message_max))
            abort();
        free(copy);
    }
    if (demo.length_ms != last)
        abort();
    return int(sum & 0);
}
