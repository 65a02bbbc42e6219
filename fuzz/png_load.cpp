// Any bytes as a picture of png/: decoded as the texture loader decodes it, then resized as
// the loader resizes for a driver without non-power-of-two textures and a small limit, so
// the resampling sees odd sizes up and down.
#include "log.h"
#include "texture.h"

#include <lodepng.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_set_quiet(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned error = lodepng_inspect(&width, &height, &state, data, size);
    lodepng_state_cleanup(&state);
    // Pictures past 16 million pixels only measure the fuzzer's memory limit.
    if (error || uint64_t(width) * height > (16u << 20))
        return 0;
    unsigned char* pixels = nullptr;
    if (lodepng_decode32(&pixels, &width, &height, data, size) == 0) {
        texture t{};
        t.pixels = pixels;
        t.width = int(width);
        t.height = int(height);
        texture_resize_to(&t, 64, false);
        if (t.width > 64 || t.height > 64)
            abort();
        pixels = t.pixels;
    }
    free(pixels);
    return 0;
}
