// Font files to the check, and whatever passes to stb_truetype's baker: under the address
// sanitizer this shows that a file the check lets through is only read inside its bytes.
#include "font.h"

#include <stb/stb_truetype.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> file(data, data + size);
    char why[96];
    if (!font_check(file.data(), file.size(), why, sizeof why))
        return 0;
    int offset = stbtt_GetFontOffsetForIndex(file.data(), 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, file.data(), offset))
        return 0;
    static uint8_t bitmap[128 * 128];
    stbtt_bakedchar glyphs[224];
    stbtt_BakeFontBitmap(file.data(), offset, 12.0f, bitmap, 128, 128, 32, 224, glyphs);
    for (int c = 32; c < 256; c++)
        stbtt_FindGlyphIndex(&info, c);
    return 0;
}
