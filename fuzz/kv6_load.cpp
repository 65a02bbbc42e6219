// Any bytes as a KV6 file: the parser must refuse or load without reading past the end,
// and a loaded model must bake without touching memory it does not own.
#include "model.h"

#include <cstddef>
#include <cstdint>

#include "log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_quiet(1); // a refused model logs a line; the fuzzer's own output stays readable
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv6_model model;
    model.scale = 0.1f;
    if (kv6_load(&model, data, size)) {
        kv6_arrays arrays;
        kv6_bake_arrays(&model, 0, {{1, 2, 3}, {4, 5, 6}}, &arrays);
    }
    kv6_free(&model);
    return 0;
}
