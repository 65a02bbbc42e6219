// The generated assets: every file the client loads exists and decodes, the models carry
// team voxels exactly where the game colours them, and the sounds include mono and stereo.
#include "build_tools.h"
#include "file.h"
#include "model.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

namespace {
// One generated folder per test process, removed at exit.
struct GeneratedFolder {
    std::string path;
    // An empty path means that no folder was completed, so there is nothing to remove.
    ~GeneratedFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

// The folder make_assets filled, made on the first call; empty, with the reason in why, when
// the tool is not in the build folder or does not finish its work.
std::string generated_run_folder(std::string& why)
{
    // Being static, the folder outlives the single tests and its destructor runs at normal process
    // exit. The reference below lets the last assignment store the path in it; after a failure it
    // is still empty, so the next test tries again.
    static GeneratedFolder generated;
    std::string& folder = generated.path;
    if (!folder.empty())
        return folder;
    std::string tool = build_tool_path("make_assets");
    if (!build_tool_present(tool)) {
        why = "no " + tool + " (KORVANE_BUILD_DIR names the wrong build folder, or the tool is not built)";
        return "";
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and it holds
    // the real folder name afterwards.
    char pattern[] = "/tmp/korvane_assets_XXXXXX";
    if (!mkdtemp(pattern)) {
        why = "no folder for the assets in /tmp";
        return "";
    }
    // Only standard output is discarded; the tool's error output still reaches the test log.
    std::string command = tool + " " + pattern + " > /dev/null";
    // A half-filled folder is removed here, because the destructor learns the path only after
    // success.
    if (system(command.c_str()) != 0) {
        std::filesystem::remove_all(pattern);
        why = tool + " failed (its error line says which input is missing)";
        return "";
    }
    folder = pattern;
    return folder;
}

struct ModelCase {
    const char* path;
    // True demands at least one voxel of colour 0 in the model, false demands none.
    bool team_colored;
};
const ModelCase model_cases[] = {
    {"kv6/playerdead.kv6", true},  {"kv6/playerhead.kv6", true},   {"kv6/playertorso.kv6", true},
    {"kv6/playertorsoc.kv6", true}, {"kv6/playerarms.kv6", true},  {"kv6/playerleg.kv6", true},
    {"kv6/playerlegc.kv6", true},  {"kv6/intel.kv6", true},        {"kv6/cp.kv6", true},
    {"kv6/semi.kv6", false},       {"kv6/smg.kv6", false},         {"kv6/shotgun.kv6", false},
    {"kv6/spade.kv6", false},      {"kv6/block.kv6", false},       {"kv6/grenade.kv6", false},
    {"kv6/semitracer.kv6", false}, {"kv6/smgtracer.kv6", false},   {"kv6/shotguntracer.kv6", false},
    {"kv6/semicasing.kv6", false}, {"kv6/smgcasing.kv6", false},   {"kv6/shotguncasing.kv6", false},
};
} // namespace

TEST(Assets, ModelsLoadWithTeamVoxelsOnlyWhereTheGameColoursThem)
{
    std::string why;
    std::string run = generated_run_folder(why);
    ASSERT_FALSE(run.empty()) << why;
    for (const ModelCase& c : model_cases) {
        SCOPED_TRACE(c.path);
        std::string path = run + "/" + c.path;
        ASSERT_TRUE(file_exists(path.c_str())) << "make_assets made no " << path;
        size_t size = 0;
        uint8_t* data = file_load(path.c_str(), &size);
        kv6_model model;
        ASSERT_TRUE(kv6_load(&model, data, size));
        // The file's bytes are released before the model is examined, so the checks below also
        // depend on kv6_load keeping no pointer into them.
        free(data);
        EXPECT_GT(model.voxel_count, 0);
        int team = 0;
        std::set<std::tuple<int, int, int>> cells;
        for (int i = 0; i < model.voxel_count; i++) {
            const kv6_voxel& v = model.voxels[i];
            // A team voxel is one whose low 24 bits are zero, whatever its top byte holds:
            // 0x80000000 counts and 0x80000001 does not. The comparison adds 1 or 0.
            team += (v.color & 0xFFFFFF) == 0;
            cells.insert({v.x, v.y, v.z});
            // A voxel with no visible face could never be seen, so none may be stored.
            EXPECT_NE(v.visfaces, 0);
            EXPECT_LT(v.x, model.size_x);
            EXPECT_LT(v.y, model.size_y);
            EXPECT_GE(v.z, 0);
            EXPECT_LT(v.z, model.size_z);
        }
        EXPECT_EQ(team > 0, c.team_colored);
        // A face marked visible has no stored voxel beyond it.
        const int steps[6][4] = {{kv6_face_x_min, -1, 0, 0}, {kv6_face_x_max, 1, 0, 0}, {kv6_face_y_min, 0, -1, 0},
                                 {kv6_face_y_max, 0, 1, 0},  {kv6_face_top, 0, 0, 1},   {kv6_face_bottom, 0, 0, -1}};
        // This needs a second pass, since a neighbour may be stored after the voxel that touches
        // it and cells must be complete. For example, a voxel at 3, 4, 5 with kv6_face_top set
        // fails if 3, 4, 6 is stored. The reverse is not tested: a face left unmarked beside an
        // empty cell passes.
        for (int i = 0; i < model.voxel_count; i++) {
            const kv6_voxel& v = model.voxels[i];
            for (const auto& s : steps) {
                if (v.visfaces & s[0]) {
                    EXPECT_EQ(cells.count({v.x + s[1], v.y + s[2], v.z + s[3]}), 0u);
                }
            }
        }
        kv6_free(&model);
    }
}

TEST(Assets, PicturesDecodeAndTheFlagAtlasHasItsLayout)
{
    std::string why;
    std::string run = generated_run_folder(why);
    ASSERT_FALSE(run.empty()) << why;
    const char* pictures[] = {
        "png/splash.png", "png/health.png", "png/block.png", "png/grenade.png", "png/semiammo.png",
        "png/smgammo.png", "png/shotgunammo.png", "png/semi.png", "png/smg.png", "png/shotgun.png",
        "png/white.png", "png/target.png", "png/indicator.png", "png/player.png", "png/medical.png",
        "png/intel.png", "png/command.png", "png/tracer.png", "png/ui/wait.png", "png/ui/join.png",
        "png/ui/reload.png", "png/ui/bg.png", "png/ui/input.png", "png/ui/box_empty.png",
        "png/ui/box_check.png", "png/ui/arrow.png", "png/ui/flags.png",
    };
    for (const char* picture : pictures) {
        SCOPED_TRACE(picture);
        unsigned char* pixels = nullptr;
        unsigned w = 0, h = 0;
        std::string path = run + "/" + picture;
        // lodepng returns 0 on success and allocates the pixels itself, four bytes each in the
        // order red, green, blue, alpha, whatever format the file has.
        ASSERT_EQ(lodepng_decode32_file(&pixels, &w, &h, path.c_str()), 0u);
        size_t opaque = 0;
        // Counts the pixels that are not fully transparent, so a picture that decodes but shows
        // nothing fails. Widening w first keeps the product from wrapping in unsigned arithmetic.
        for (size_t i = 0; i < size_t(w) * h; i++)
            opaque += pixels[4 * i + 3] > 0;
        EXPECT_GT(opaque, 0u);
        if (std::string(picture) == "png/ui/flags.png") {
            EXPECT_EQ(w, 256u);
            EXPECT_EQ(h, 256u);
            // Every flag cell (18 x 12 at column i mod 14, row i / 14) and the unknown flag
            // at row 20 are painted; the cell after the last flag is empty.
            auto alpha = [&](int x, int y) { return pixels[(size_t(y) * w + x) * 4 + 3]; };
            // The offsets 9 and 6 pick the middle of a cell. Flag 249 lies in column 11 of row 17,
            // so its pixel is 207, 210; the empty cell tested after the loop is its right-hand
            // neighbour, at 225, 210.
            for (int i = 0; i < 250; i++)
                EXPECT_EQ(alpha((i % 14) * 18 + 9, (i / 14) * 12 + 6), 255) << i;
            EXPECT_EQ(alpha(9, 240 + 6), 255);
            EXPECT_EQ(alpha((250 % 14) * 18 + 9, (250 / 14) * 12 + 6), 0);
        }
        if (std::string(picture) == "png/ui/bg.png") {
            // The menu background repeats every 512 pixels.
            EXPECT_EQ(w, 512u);
            EXPECT_EQ(h, 512u);
        }
        // The buffer comes from lodepng's allocator, malloc by default, and each picture gets a
        // new one.
        free(pixels);
    }
}

TEST(Assets, SoundsAndFontsArePresent)
{
    std::string why;
    std::string run = generated_run_folder(why);
    ASSERT_FALSE(run.empty()) << why;
    const char* sounds[] = {
        "footstep1", "footstep2", "footstep3", "footstep4", "wade1", "wade2", "wade3", "wade4", "jump", "land",
        "waterjump", "waterland", "explode", "waterexplode", "grenadebounce", "pin", "fallhurt", "pickup", "horn",
        "semishoot", "semireload", "smgshoot", "smgreload", "shotgunshoot", "shotgunreload", "cock", "hitground",
        "hitplayer", "build", "woosh", "whack", "death", "beep1", "beep2", "switch", "empty", "intro", "debris",
        "bounce", "impact",
    };
    int mono = 0, stereo = 0;
    for (const char* name : sounds) {
        SCOPED_TRACE(name);
        std::string path = run + "/wav/" + name + ".wav";
        // libsndfile wants the format field zero when it opens such a file for reading, hence the
        // empty braces.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_GT(info.frames, 0);
        EXPECT_EQ(info.samplerate, 22050);
        // A frame holds one sample per channel, so 22050 stereo frames need room for 44100 shorts.
        std::vector<short> frames(static_cast<size_t>(info.frames) * info.channels);
        // The call counts frames, not samples; a smaller result means the data ends before the
        // length the header gives.
        EXPECT_EQ(sf_readf_short(file, frames.data(), info.frames), info.frames);
        int peak = 0;
        // Widening to int first lets -32768 become 32768, which a short cannot hold, and so fail
        // the upper limit below.
        for (short s : frames)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 10000); // audible, and normalised below clipping
        EXPECT_LT(peak, 32767);
        sf_close(file);
        // A file with more than two channels would add to neither count; the test asks only that
        // each kind occurs at least once.
        mono += info.channels == 1;
        stereo += info.channels == 2;
    }
    EXPECT_GT(mono, 0);
    EXPECT_GT(stereo, 0);
    for (const char* font : {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"}) {
        size_t size = 0;
        uint8_t* data = file_load((run + "/" + font).c_str(), &size);
        // Fonts are checked by size alone here; their contents are not parsed.
        EXPECT_GT(size, 10000u) << font;
        free(data);
    }
}
