// The check that stands between a font file and stb_truetype, which reads tables without
// bounds: real faces pass, damaged ones are refused with a reason, and nothing it passes
// makes the baker read outside the file (the fuzz target font_check shows the latter under
// the address sanitizer; these are its fixed cases).
#include "font.h"

#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* const faces[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

Bytes read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string refusal(const Bytes& font)
{
    char why[96] = "";
    return font_check(font.data(), font.size(), why, sizeof why) ? "" : why;
}

unsigned be16(const Bytes& f, size_t p) { return unsigned(f[p]) << 8 | f[p + 1]; }
uint32_t be32(const Bytes& f, size_t p) { return uint32_t(be16(f, p)) << 16 | be16(f, p + 2); }
void put16(Bytes& f, size_t p, unsigned v) { f[p] = uint8_t(v >> 8), f[p + 1] = uint8_t(v); }

// Offset of a table's record in the directory, found by hand.
size_t record_of(const Bytes& f, const char* tag)
{
    for (unsigned i = 0; i < be16(f, 4); i++)
        if (memcmp(&f[12 + 16 * i], tag, 4) == 0)
            return 12 + 16 * i;
    return 0;
}

// The glyph offset of a character in DejaVu (format 4 map, short or long locations).
size_t glyph_offset(const Bytes& f, int c)
{
    stbtt_fontinfo info;
    stbtt_InitFont(&info, f.data(), 0);
    int glyph = stbtt_FindGlyphIndex(&info, c);
    size_t loca = be32(f, record_of(f, "loca") + 8), glyf = be32(f, record_of(f, "glyf") + 8);
    size_t head = be32(f, record_of(f, "head") + 8);
    return be16(f, head + 50) ? glyf + be32(f, loca + 4 * size_t(glyph)) : glyf + be16(f, loca + 2 * size_t(glyph)) * 2;
}

} // namespace

TEST(FontCheck, RealFacesPassAndDamagedFilesAreRefused)
{
    for (const char* face : faces) {
        SCOPED_TRACE(face);
        Bytes font = read_file(face);
        ASSERT_FALSE(font.empty()) << "no " << face << " (fonts-dejavu-core), which the asset generator needs too";
        EXPECT_EQ(refusal(font), "");

        // Cut inside any table the baker reads, or inside the header or directory: refused.
        std::vector<size_t> cuts = {0, 11, 12 + 16 * size_t(be16(font, 4)) - 1};
        for (const char* tag : {"cmap", "loca", "head", "glyf", "hhea", "hmtx", "maxp"}) {
            size_t record = record_of(font, tag);
            ASSERT_NE(record, 0u) << tag;
            cuts.push_back(be32(font, record + 8) + be32(font, record + 12) / 2);
        }
        for (size_t length : cuts) {
            SCOPED_TRACE(length);
            Bytes cut(font.begin(), font.begin() + long(length));
            EXPECT_NE(refusal(cut), "");
        }
        EXPECT_EQ(refusal(Bytes(font.size(), 0)), "it is not a TrueType font");
        Bytes noise(font.size());
        uint32_t state = 99;
        for (uint8_t& b : noise)
            b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
        EXPECT_NE(refusal(noise), "");
        Bytes random_body = font; // a real header and directory over random tables
        std::copy(noise.begin() + 4096, noise.end(), random_body.begin() + 4096);
        EXPECT_NE(refusal(random_body), "");
    }
}

TEST(FontCheck, EachDamageTheBakerWouldTripOverIsNamed)
{
    Bytes font = read_file(faces[0]);
    ASSERT_FALSE(font.empty()) << "no " << faces[0] << " (fonts-dejavu-core), which the asset generator needs too";
    size_t cmap = be32(font, record_of(font, "cmap") + 8);
    size_t hhea = be32(font, record_of(font, "hhea") + 8);
    size_t glyph_a = glyph_offset(font, 'A');
    ASSERT_GT(be16(font, glyph_a), 0u) << "'A' is a simple glyph";

    const struct {
        const char* what;
        void (*damage)(Bytes& f, size_t cmap, size_t hhea, size_t glyph_a);
        const char* reason;
    } cases[] = {
        {"a table offset past the end",
         [](Bytes& f, size_t, size_t, size_t) { put16(f, record_of(f, "glyf") + 8, 0xFFFF); },
         "a table lies outside the file"},
        {"no metrics", [](Bytes& f, size_t, size_t hhea, size_t) { put16(f, hhea + 34, 0); },
         "the horizontal metrics are empty"},
        {"no height", [](Bytes& f, size_t, size_t hhea, size_t) { put16(f, hhea + 6, be16(f, hhea + 4)); },
         "the face has no height"},
        {"a map record pointing away",
         [](Bytes& f, size_t cmap, size_t, size_t) {
             for (unsigned i = 0; i < be16(f, cmap + 2); i++)
                 put16(f, cmap + 4 + 8 * i + 4, 0x7FFF);
         },
         "the character map lies outside its table"},
        {"contours running backwards",
         [](Bytes& f, size_t, size_t, size_t g) {
             if (be16(f, g) >= 2)
                 put16(f, g + 10, be16(f, g + 12) + 1);
             else
                 put16(f, g + 10, 0xFFFF); // one contour of 65536 points: far past the glyph
         },
         ""},
        {"instructions past the glyph",
         [](Bytes& f, size_t, size_t, size_t g) { put16(f, g + 10 + 2 * be16(f, g), 0xFFFF); },
         "a glyph's instructions run past its data"},
        {"a glyph wider than any bitmap (the baker would abort)",
         [](Bytes& f, size_t, size_t, size_t g) { put16(f, g + 2, 0x8000), put16(f, g + 6, 0x7FFF); },
         "a glyph is many times larger than the face"},
        {"a box inside out",
         [](Bytes& f, size_t, size_t, size_t g) { put16(f, g + 2, 0x7FFF); },
         "a glyph's box is turned inside out"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = font;
        c.damage(damaged, cmap, hhea, glyph_a);
        std::string why = refusal(damaged);
        EXPECT_NE(why, "");
        if (c.reason[0]) {
            EXPECT_EQ(why, c.reason);
        }
    }
}

// A compound glyph made of itself would send the baker into endless recursion.
TEST(FontCheck, ACompoundGlyphThatHoldsItselfIsRefused)
{
    Bytes font = read_file(faces[0]);
    ASSERT_FALSE(font.empty()) << "no " << faces[0] << " (fonts-dejavu-core), which the asset generator needs too";
    size_t g = glyph_offset(font, 'B');
    stbtt_fontinfo info;
    stbtt_InitFont(&info, font.data(), 0);
    unsigned self = unsigned(stbtt_FindGlyphIndex(&info, 'B'));
    put16(font, g, 0xFFFF);          // -1 contours: compound
    put16(font, g + 10, 0x0002);     // offsets as bytes, no more parts
    put16(font, g + 12, self);       // the part is the glyph itself
    font[g + 14] = font[g + 15] = 0;
    EXPECT_EQ(refusal(font), "compound glyphs nest too deeply");
}

// The baker reads a Microsoft map of the full repertoire (platform 3, encoding 10, format
// 12) like any other Unicode map: a face that has no other is accepted, and its characters
// are found through it.
TEST(FontCheck, AFaceWhoseOnlyUnicodeMapIsTheFullRepertoireIsAccepted)
{
    Bytes font = read_file(faces[0]);
    ASSERT_FALSE(font.empty()) << "no " << faces[0] << " (fonts-dejavu-core), which the asset generator needs too";
    size_t cmap = be32(font, record_of(font, "cmap") + 8);
    int full = 0;
    for (unsigned i = 0; i < be16(font, cmap + 2); i++) {
        size_t record = cmap + 4 + 8 * i;
        if (be16(font, record) == 3 && be16(font, record + 2) == 10) {
            ASSERT_EQ(be16(font, cmap + be32(font, record + 4)), 12u) << "DejaVu's full map is of format 12";
            full++;
        } else {
            put16(font, record, 1); // every other record becomes a Macintosh Roman map
            put16(font, record + 2, 0);
        }
    }
    ASSERT_EQ(full, 1);
    EXPECT_EQ(refusal(font), "");
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, font.data(), 0));
    EXPECT_NE(stbtt_FindGlyphIndex(&info, 'A'), 0);
}

// Compound glyphs nested up to 8 deep are baked; a ninth level is refused. The glyphs of
// 'B', 'C', ... become a chain of compounds, each made of the next, the last of 'A'.
TEST(FontCheck, CompoundGlyphsNestEightDeepAtMost)
{
    const Bytes face = read_file(faces[0]);
    ASSERT_FALSE(face.empty()) << "no " << faces[0] << " (fonts-dejavu-core), which the asset generator needs too";
    stbtt_fontinfo info;
    stbtt_InitFont(&info, face.data(), 0);
    const struct { int depth; const char* reason; } cases[] = {
        {3, ""}, {8, ""}, {9, "compound glyphs nest too deeply"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.depth);
        Bytes font = face;
        for (int level = 0; level < c.depth; level++) {
            size_t g = glyph_offset(font, 'B' + level);
            ASSERT_GT(be16(font, g), 0u) << "a simple glyph to overwrite";
            int part = level + 1 < c.depth ? 'B' + level + 1 : 'A';
            put16(font, g, 0xFFFF);      // -1 contours: compound
            put16(font, g + 10, 0x0002); // offsets as bytes, no more parts
            put16(font, g + 12, unsigned(stbtt_FindGlyphIndex(&info, part)));
            font[g + 14] = font[g + 15] = 0;
        }
        EXPECT_EQ(refusal(font), c.reason);
    }
}
