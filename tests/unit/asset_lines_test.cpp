// What the player sees of asset trouble and of text: missing or damaged files named in their
// log lines (fonts at start-up, fatal), and the text layout's line rules for both faces.
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_tools.h"
#include "file.h"
#include "font.h"
#include "log.h"
#include "log_capture.h"
#include "model.h"

namespace {

// The faces the asset generator copies into fonts/.
constexpr const char* fixedsys_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* terminal_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Without the faces the generator makes no fonts either: a missing face is a failure of the
// build's inputs, never a reason to skip.
::testing::AssertionResult face_present(const char* path)
{
    if (file_exists(path))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no " << path
                                         << ", which make_assets copies into fonts/ (fonts-dejavu-core)";
}

// A private folder that becomes the working directory for the test, then is removed.
class InFolder : public ::testing::Test {
protected:
    std::filesystem::path folder, saved;
    void SetUp() override
    {
        char pattern[] = "/tmp/korvane-assetlines-XXXXXX";
        folder = mkdtemp(pattern);
        saved = std::filesystem::current_path();
    }
    void TearDown() override
    {
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(folder);
    }
    void write(const std::string& name, const std::string& bytes)
    {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
};

// Every model is read at start-up; one that is not a KV6 file or is cut short is named and
// left empty, the rest load.
TEST_F(InFolder, DamagedModelsAreNamed)
{
    std::string tool = build_tool_path("make_assets");
    ASSERT_TRUE(build_tool_present(tool)) << "no " << tool;
    ASSERT_EQ(system((tool + " " + folder.string() + " > /dev/null").c_str()), 0);
    write("kv6/smg.kv6", "not a model");
    std::ifstream in(folder / "kv6/spade.kv6", std::ios::binary);
    std::string spade((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write("kv6/spade.kv6", spade.substr(0, spade.size() / 2));
    std::filesystem::current_path(folder);
    LogCapture log;
    kv6_init();
    std::string text = log.text();
    EXPECT_NE(text.find("Could not load model kv6/smg.kv6"), std::string::npos) << text;
    EXPECT_NE(text.find("Could not load model kv6/spade.kv6"), std::string::npos) << text;
    EXPECT_EQ(text.find("kv6/semi.kv6"), std::string::npos) << text;
    EXPECT_EQ(model_smg.voxel_count, 0);
    EXPECT_EQ(model_spade.voxel_count, 0);
    EXPECT_GT(model_semi.voxel_count, 0);
}

// In the dying child: start the fonts in folder, which goes when the child exits.
std::string dying_folder;
void start_fonts_in(const std::filesystem::path& folder)
{
    dying_folder = folder.string();
    atexit([] { std::filesystem::remove_all(dying_folder); });
    std::filesystem::current_path(folder);
    font_init();
}

// Both faces are read at start-up: a missing folder or a file that is no font ends the
// program there, naming the file.
TEST_F(InFolder, FontsAreCheckedAtStartUp)
{
    // The dying child runs this test alone in a fresh process: its exit must not run the
    // clean-up of folders other tests of this process made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_fonts_in(folder), testing::ExitedWithCode(1), "fonts/Fixedsys.ttf");
    ASSERT_TRUE(face_present(fixedsys_file));
    std::filesystem::create_directories(folder / "fonts");
    std::filesystem::copy_file(fixedsys_file, folder / "fonts/Fixedsys.ttf");
    write("fonts/Terminal.ttf", std::string(4000, 'x'));
    EXPECT_EXIT(start_fonts_in(folder), testing::ExitedWithCode(1), "fonts/Terminal.ttf' is not a TrueType font");
}

struct Layout {
    int count;
    FontBox boxes[64];
};
Layout lay_out(const char* path, int type, float size, const char* text)
{
    Layout out;
    out.count = font_layout_boxes(path, type, size, text, out.boxes, 64);
    return out;
}

// Each line is size high (1.25 sizes for the Terminal face, whose lines are that far apart
// in the chat): the parts below the baseline end inside it, and even an accent over a
// capital starts less than a tenth of the line (and a pixel) above it.
TEST(FontLayout, GlyphsStayInTheirLine)
{
    ASSERT_TRUE(face_present(fixedsys_file));
    ASSERT_TRUE(face_present(terminal_file));
    const struct { const char* path; int type; float size, line; } faces[] = {
        {fixedsys_file, font_fixedsys, 20, 20}, {fixedsys_file, font_fixedsys, 48, 48},
        {terminal_file, font_terminal, 8, 10},  {terminal_file, font_terminal, 16, 20},
    };
    const char* text = "A_g|y(j)Q\xC9\xE7\xFF";
    for (auto& face : faces) {
        SCOPED_TRACE(testing::Message() << face.type << " at " << face.size);
        Layout l = lay_out(face.path, face.type, face.size, text);
        ASSERT_EQ(l.count, 12);
        float lowest = 0;
        for (int i = 0; i < l.count; i++) {
            EXPECT_LE(l.boxes[i].y1, face.line + 0.01f) << "glyph " << i;
            EXPECT_GE(l.boxes[i].y0, -0.1f * face.line - 1) << "glyph " << i;
            lowest = std::max(lowest, l.boxes[i].y1);
        }
        EXPECT_GE(lowest, face.line - 1.0f) << "the underscore reaches the line's bottom";
    }
}

// The baker's own placing of each glyph at a pixel size, baseline at 0 and y downward: the
// quad stbtt_GetBakedQuad gives for every character 32..255 the face has.
struct BakedQuads {
    std::vector<stbtt_aligned_quad> quads;
    std::vector<bool> present;
};
BakedQuads baked_quads(const char* path, float bake_size)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<unsigned char> bitmap(2048 * 2048);
    stbtt_bakedchar chars[224];
    stbtt_BakeFontBitmap(file.data(), 0, bake_size, bitmap.data(), 2048, 2048, 32, 224, chars);
    stbtt_fontinfo info;
    stbtt_InitFont(&info, file.data(), 0);
    BakedQuads out;
    for (int i = 0; i < 224; i++) {
        float x = 0, y = 0;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(chars, 2048, 2048, i, &x, &y, &q, 1);
        out.quads.push_back(q);
        out.present.push_back(stbtt_FindGlyphIndex(&info, 32 + i) != 0);
    }
    return out;
}

// The line's baseline lies where the baker's quads put the lowest glyph's bottom on the
// line's bottom: that glyph ends exactly there, and every other glyph keeps its place to the
// baseline (the baker rounds offsets to whole pixels downwards; rounding towards zero
// would lift the text a pixel, DejaVu Sans at 16 px reaching 5 pixels down instead of 4).
TEST(FontLayout, TheBaselineIsWhereTheBakersQuadsPutIt)
{
    ASSERT_TRUE(face_present(fixedsys_file));
    ASSERT_TRUE(face_present(terminal_file));
    const struct { const char* path; int type; float size, bake_size, line; } faces[] = {
        {fixedsys_file, font_fixedsys, 16, 16, 16},   {fixedsys_file, font_fixedsys, 20, 20, 20},
        {terminal_file, font_terminal, 16, 24, 20},   {terminal_file, font_terminal, 32.0f / 3, 16, 40.0f / 3},
    };
    for (auto& face : faces) {
        SCOPED_TRACE(testing::Message() << face.type << " at " << face.size);
        BakedQuads baked = baked_quads(face.path, face.bake_size);
        int lowest = 0;
        for (int i = 0; i < 224; i++)
            if (baked.present[size_t(i)] && baked.quads[size_t(i)].y1 > baked.quads[size_t(lowest)].y1)
                lowest = i;
        float k = face.line / face.bake_size, descent = baked.quads[size_t(lowest)].y1;
        const char text[] = {char(32 + lowest), 'A', 'g', 'x', 0};
        Layout l = lay_out(face.path, face.type, face.size, text);
        ASSERT_EQ(l.count, 4);
        EXPECT_NEAR(l.boxes[0].y1, face.line, 0.01f) << "the lowest glyph, " << int(32 + lowest);
        for (int i = 0; i < 4; i++) {
            const stbtt_aligned_quad& q = baked.quads[size_t((unsigned char)text[i]) - 32];
            EXPECT_NEAR(l.boxes[i].y0, face.line - k * (descent - q.y0), 0.01f) << text[i];
            EXPECT_NEAR(l.boxes[i].y1, face.line - k * (descent - q.y1), 0.01f) << text[i];
        }
    }
}

TEST(FontLayout, MissingCharactersShowAndControlsLeaveAGap)
{
    ASSERT_TRUE(face_present(fixedsys_file));
    auto width = [](const Layout& l, int i) { return l.boxes[i].x1 - l.boxes[i].x0; };
    // 0x81 is a control code of Latin-1 with no glyph: it shows as '?', advancing as one.
    Layout question = lay_out(fixedsys_file, font_fixedsys, 20, "a?b");
    Layout missing = lay_out(fixedsys_file, font_fixedsys, 20, "a\x81" "b");
    ASSERT_EQ(missing.count, 3);
    EXPECT_FLOAT_EQ(missing.boxes[1].x0, question.boxes[1].x0);
    EXPECT_FLOAT_EQ(width(missing, 1), width(question, 1));
    EXPECT_FLOAT_EQ(missing.boxes[2].x0, question.boxes[2].x0);
    // Typed Latin-1 letters are their own glyphs: e acute is drawn, and not as '?'.
    Layout accent = lay_out(fixedsys_file, font_fixedsys, 20, "a\xE9" "b");
    ASSERT_EQ(accent.count, 3);
    EXPECT_GT(width(accent, 1), 0);
    EXPECT_LT(accent.boxes[1].y0, question.boxes[1].y0 + 5) << "an accented letter is as tall";
    EXPECT_NE(accent.boxes[1].y1, question.boxes[1].y1); // the e's bowl ends lower than '?'
    // A tab draws nothing and moves the pen 0.49 sizes.
    Layout tab = lay_out(fixedsys_file, font_fixedsys, 20, "a\tb");
    Layout plain = lay_out(fixedsys_file, font_fixedsys, 20, "ab");
    ASSERT_EQ(tab.count, 2);
    EXPECT_NEAR(tab.boxes[1].x0 - plain.boxes[1].x0, 0.49f * 20, 0.01f);
    EXPECT_NEAR(tab.boxes[2].x0 - plain.boxes[2].x0, 0.49f * 20, 0.01f); // the pen's end
}

} // namespace
