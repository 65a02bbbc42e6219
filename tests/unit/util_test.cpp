/*
 * Compares helpers for random numbers, byte reads, growable lists, log lines, files and local time
 * with results worked out beforehand. The random generator keeps its position between calls, so
 * its test resets it at both ends. List tests that allocate free list.data themselves. Log tests
 * capture what log_write puts out, and the format tests mask the clock digits so that whole lines
 * can be compared. File tests run in a folder made before and removed after each one.
 */
#include "file.h"
#include "list.h"
#include "log.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

TEST(Random, FirstValuesMatchTheRuntimeGenerator)
{
    random_reset();
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected)
        EXPECT_EQ(random_next(), value);
    random_reset();
}

TEST(Bytes, LittleEndianAndUnaligned)
{
    // The leading 0xAA puts the wider values at odd offsets. Bytes 5 to 8 read low byte first as
    // 0x3F800000, which is 1.0f.
    const uint8_t data[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(bytes_read_u32(data, 1), 0x04030201u);
    EXPECT_EQ(bytes_read_u16(data, 1), 0x0201u);
    EXPECT_EQ(bytes_read_u8(data, 0), 0xAAu);
    EXPECT_FLOAT_EQ(bytes_read_f32(data, 5), 1.0f);
}

TEST(List, GrowsBy64ElementsAndZeroFills)
{
    List list;
    list_init(&list, 52);
    EXPECT_TRUE(list_is_ready(&list));
    // A null source asks for a zeroed element. The returned pointer is read before the next add,
    // since growth may move the block.
    uint8_t* first = static_cast<uint8_t*>(list_add(&list, nullptr));
    EXPECT_EQ(list.capacity, 64 * 52);
    for (int i = 0; i < 52; i++)
        EXPECT_EQ(first[i], 0);
    uint8_t element[52];
    for (int i = 1; i < 64; i++) {
        memset(element, i, sizeof element);
        list_add(&list, element);
    }
    // Capacity counts bytes: 64 elements of 52 fill 3328 exactly, so only the 65th add doubles it
    // to 6656.
    EXPECT_EQ(list.capacity, 3328);
    list_add(&list, element);
    EXPECT_EQ(list.capacity, 6656);
    EXPECT_EQ(list_count(&list), 65);
    // Element 10 was filled with the byte 10; its last byte shows that the contents survived the
    // growth.
    EXPECT_EQ(static_cast<uint8_t*>(list_at(&list, 10))[51], 10);
    free(list.data);
}

// Past the first 64 elements a list doubles: 100,000 adds allocate 12 times, not 1,563.
TEST(List, GrowsByDoubling)
{
    List list;
    list_init(&list, 12);
    int growths = 0;
    // Starting from 0 makes the first allocation count as a growth too.
    int32_t capacity = 0;
    for (int i = 0; i < 100000; i++) {
        list_add(&list, nullptr);
        if (list.capacity != capacity) {
            EXPECT_EQ(list.capacity, capacity ? 2 * capacity : 64 * 12) << "element " << i;
            capacity = list.capacity;
            growths++;
        }
    }
    // The first block holds 64 and eleven doublings give 131072; ten would give 65536, too few for
    // 100,000.
    EXPECT_EQ(growths, 12); // 64 elements, then 128, ... 131072
    EXPECT_EQ(list.capacity, 131072 * 12);
    free(list.data);
}

TEST(List, ShrinksOnlyWhenMoreThan96ElementsStandEmpty)
{
    // Capacity 200 elements of 4 bytes: removal shrinks to 136 only below 104 elements.
    const struct { int before; int capacity_after; } cases[] = {
        {104, 200}, {103, 136}, {150, 200}, {1, 136},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.before);
        List list;
        list_init(&list, 4);
        for (int32_t i = 0; i < c.before; i++)
            list_add(&list, &i);
        // Doubling from 64 never gives 200 elements, so the block is resized by hand, and capacity
        // must follow it in bytes.
        list.data = realloc(list.data, 200 * 4);
        list.capacity = 200 * 4;
        // The empty space is judged by the count before removal: 104 leaves 96 empty and keeps
        // 200, 103 leaves 97 and drops 64. With 1 element it still drops just one step of 64.
        list_remove(&list, 0);
        EXPECT_EQ(list.capacity, c.capacity_after * 4);
        EXPECT_EQ(list_count(&list), c.before - 1);
        // Removing index 0 moves value 1 to the front; a list that held one element has nothing
        // left to read.
        if (c.before > 1) {
            EXPECT_EQ(*static_cast<int32_t*>(list_at(&list, 0)), 1);
        }
        free(list.data);
    }
}

TEST(List, ClearKeeps64Elements)
{
    List list;
    list_init(&list, 8);
    // 300 elements push the capacity to 512, so the clear has to give memory back.
    for (int i = 0; i < 300; i++)
        list_add(&list, nullptr);
    list_clear(&list);
    EXPECT_EQ(list_count(&list), 0);
    EXPECT_EQ(list.capacity, 64 * 8);
    free(list.data);
}

TEST(List, ClearOfAnUnpreparedListDoesNothing)
{
    List list;
    // A prepared list keeps a 64-element block after a clear; without list_init none may appear,
    // so data stays null.
    list_clear(&list);
    EXPECT_EQ(list_count(&list), 0);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_FALSE(list_is_ready(&list));
}

// Replaces the digits of each line's leading time stamp (the first `stamp` characters)
// with 'D', so lines can be compared whatever the clock says.
static std::string mask_stamps(const std::string& text, size_t stamp)
{
    std::string out = text;
    size_t start = 0;
    while (start < out.size()) {
        // The stamp length is counted from the line start without looking for its end, so a line
        // shorter than the stamp would have digits of the next one masked.
        for (size_t i = start; i < start + stamp && i < out.size(); i++)
            if (out[i] >= '0' && out[i] <= '9')
                out[i] = 'D';
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

TEST(Log, FileLineFormatAndThreshold)
{
    LogCapture log;
    log_set_threshold(LOG_INFO);
    // Below the threshold, so the expected text starts with the WARN line.
    log_write(LOG_DEBUG, "src/x.cpp", 7, "hidden %d", 1);
    log_write(LOG_WARN, "src/x.cpp", 12, "shown %d", 2);
    log_write(LOG_INFO, "src/y.cpp", 3, "also");
    log_set_threshold(0);
    std::string text = log.text();
    EXPECT_EQ(mask_stamps(text, 19), "DDDD-DD-DD DD:DD:DD WARN  src/x.cpp:12: shown 2\n"
                                     "DDDD-DD-DD DD:DD:DD INFO  src/y.cpp:3: also\n");
}

TEST(Log, ConsoleLinePadsTheLevelToSixColumns)
{
    testing::internal::CaptureStderr();
    log_write(LOG_INFO, "src/z.cpp", 9, "hello");
    log_write(LOG_ERROR, "src/z.cpp", 10, "bad");
    std::string text = testing::internal::GetCapturedStderr();
    // Console lines carry the time without the date, hence 8 masked characters instead of 19.
    EXPECT_EQ(mask_stamps(text, 8), "DD:DD:DD INFO  src/z.cpp:9: hello\n"
                                    "DD:DD:DD ERROR src/z.cpp:10: bad\n");
}

// Text from a server reaches the log through %s: control bytes must not end the line (a
// forged second line) or start a terminal escape sequence.
TEST(Log, ControlBytesInMessagesAreEscaped)
{
    // Control bytes below 0x20 and 0x7F become a backslash, x and two capital hex digits; bytes
    // from 0x80 up pass unchanged.
    const struct { const char* text; const char* written; } cases[] = {
        {"Deuce\nINFO src/x.cpp:1: forged", "Deuce\\x0AINFO src/x.cpp:1: forged"},
        {"\x1b[2J\x1b[31mred", "\\x1B[2J\\x1B[31mred"},
        {"tab\there\rdel\x7f", "tab\\x09here\\x0Ddel\\x7F"},
        {"caf\xe9 \xc3\xa9", "caf\xe9 \xc3\xa9"}, // Latin-1 and UTF-8 letters stay
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string expected = std::string("src/network.cpp:7: chat: ") + c.written + "\n";
        std::string line;
        {
            // The inner block ends this capture before the console one begins, so the text is
            // copied out first.
            LogCapture log;
            log_write(LOG_INFO, "src/network.cpp", 7, "chat: %s", c.text);
            line = log.text();
        }
        // The console gets the same escaped line.
        testing::internal::CaptureStderr();
        log_write(LOG_INFO, "src/network.cpp", 7, "chat: %s", c.text);
        std::string console = testing::internal::GetCapturedStderr();
        for (const std::string& written : {line, console}) {
            ASSERT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
            // Only the tail is compared, as stamp and level differ between file and console. The
            // min keeps substr in range, so a line that is too short fails the comparison instead
            // of throwing.
            EXPECT_EQ(written.substr(written.size() - std::min(written.size(), expected.size())), expected);
        }
    }
    // A message longer than the line buffer is written whole.
    std::string long_text(5000, 'a');
    LogCapture log;
    log_write(LOG_INFO, "f", 1, "%s", long_text.c_str());
    // The newline straight after the last letter shows that nothing was cut off or added.
    EXPECT_NE(log.text().find(long_text + "\n"), std::string::npos);
}

// The file-system calls whose form differs between Linux and Windows, in a fresh folder.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // rand() can give the same number in another run, so a folder of that name is emptied away
        // before the new one is made.
        folder = std::filesystem::temp_directory_path() /
                 ("korvane_files_" + std::string(info->name()) + "_" + std::to_string(rand()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path(const char* name) const { return (folder / name).string(); }
    // Binary mode keeps "\r\n" as written on Windows, where text mode would change it.
    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call looks at it.
    static void write(const std::string& file, const char* text) { std::ofstream(file, std::ios::binary) << text; }
    std::filesystem::path folder;
};

TEST_F(Files, ReplaceTakesThePlaceOfAnExistingFile)
{
    write(path("new"), "new text");
    write(path("old"), "old text, longer");
    ASSERT_TRUE(file_replace(path("new").c_str(), path("old").c_str()));
    // The old text was longer, so any remains of it would show here.
    EXPECT_EQ(read(path("old")), "new text");
    EXPECT_FALSE(std::filesystem::exists(path("new")));
    // Into a file that is not there yet.
    write(path("other"), "x");
    ASSERT_TRUE(file_replace(path("other").c_str(), path("fresh").c_str()));
    EXPECT_EQ(read(path("fresh")), "x");
    // A missing source fails and says why.
    errno = 0;
    EXPECT_FALSE(file_replace(path("missing").c_str(), path("fresh").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read(path("fresh")), "x");
}

TEST_F(Files, MakeFolderAcceptsAnExistingFolderButNotAFile)
{
    EXPECT_TRUE(file_make_folder(path("logs").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(path("logs")));
    EXPECT_TRUE(file_make_folder(path("logs").c_str())); // made before
    write(path("plain"), "x");
    EXPECT_FALSE(file_make_folder(path("plain").c_str()));
    // Only the last folder of a path is made; a missing parent is a failure and isn't created on
    // the way.
    EXPECT_FALSE(file_make_folder(path("no/parent").c_str()));
    EXPECT_FALSE(std::filesystem::exists(path("no")));
}

TEST_F(Files, CreateEmptiesTheFileAndSyncWritesIt)
{
    write(path("config.tmp"), "left from an earlier try");
    // The second path names the file to be replaced later; it doesn't exist here, and creation
    // must work all the same.
    FILE* file = file_create(path("config.tmp").c_str(), path("config.ini").c_str());
    ASSERT_NE(file, nullptr);
    fputs("a = 1\r\n", file);
    EXPECT_TRUE(file_sync(file));
    EXPECT_EQ(read(path("config.tmp")), "a = 1\r\n"); // on disk before the stream closes
    fclose(file);
    EXPECT_EQ(file_create(path("no/parent").c_str(), path("config.ini").c_str()), nullptr);
}

#ifndef _WIN32
TEST_F(Files, CreateKeepsThePermissionsOfTheFileItReplaces)
{
    write(path("config.ini"), "x");
    // Set before file_create, which takes the permissions over. Owner-only access differs from the
    // usual default, so a plainly created file would normally fail the check.
    std::filesystem::permissions(path("config.ini"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    FILE* file = file_create(path("config.tmp").c_str(), path("config.ini").c_str());
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(std::filesystem::status(path("config.tmp")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST(LogTime, LocalTimeTurnsBackIntoTheSameMoment)
{
    for (time_t when : {time_t(0), time_t(1000000000), time_t(1798761600)}) {
        struct tm local;
        ASSERT_TRUE(log_local_time(when, &local)) << when;
        EXPECT_EQ(mktime(&local), when) << when; // mktime reads a local calendar time
    }
    struct tm local;
    log_local_time(1000000000, &local); // 2001-09-09 01:46:40 UTC: the 8th or 9th wherever
    // tm_year counts from 1900 and tm_mon from 0, so 101 and 8 mean September 2001. Two or more
    // hours west of UTC it is still the 8th.
    EXPECT_EQ(local.tm_year, 101);
    EXPECT_EQ(local.tm_mon, 8);
    EXPECT_TRUE(local.tm_mday == 8 || local.tm_mday == 9) << local.tm_mday;
}
