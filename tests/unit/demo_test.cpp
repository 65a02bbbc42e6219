// The demo file: its varints and header, what the reader accepts and where it stops on a
// damaged, cut or hostile file, the recorder's records, and the folder's bounds.
#include "demo.h"
#include "replay.h"

#include "log_capture.h"
#include "net_messages.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps two test processes running at once out of each other's folders.
// The returned path ends in a slash, because callers append file names to it directly.
std::string scratch_folder(const char* name)
{
    fs::path dir = fs::temp_directory_path() / ("korvane_demo_" + std::to_string(getpid()) + "_" + name);
    // Files left from an earlier run with the same process id would change what the folder tests
    // list, so the folder starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string() + "/";
}

// Replaces a file of the same name. The stream is flushed and closed when it goes out of scope, so
// the bytes are on the file system by the time the caller loads or resizes the file.
void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

uint32_t crc32(const Bytes& b) { return uint32_t(libdeflate_crc32(0, b.data(), b.size())); }

// Appends the value low byte first, whatever the machine's own byte order: 0x01020304 becomes 04
// 03 02 01.
void put_u32(Bytes* out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}

// A record as the format lays it out, written by hand: varint time, kind, varint length.
Bytes record(uint32_t time, uint8_t kind, const Bytes& body)
{
    Bytes out;
    Bytes t;
    demo_varint_append(&t, time);
    out.insert(out.end(), t.begin(), t.end());
    out.push_back(kind);
    Bytes n;
    demo_varint_append(&n, uint32_t(body.size()));
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Puts the frame around finished records: four bytes of length, four bytes of CRC, then the
// records. The length and the CRC cover the records alone, not the eight bytes of the frame, so
// the first record starts 8 bytes after the block does.
Bytes block(const Bytes& records)
{
    Bytes out;
    put_u32(&out, uint32_t(records.size()));
    put_u32(&out, crc32(records));
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// The reader tests compare against these texts literally, so a change here must be made there too.
// The format name and the version are left as DemoHeader sets them.
DemoHeader sample_header()
{
    DemoHeader h;
    h.client_version = "v0.1.3";
    h.server_address = "brv://127.0.0.1:32887";
    h.server_name = "Test server";
    h.date = "2027-01-04 16:30:00";
    h.map_name = "island";
    return h;
}

// What one test demo holds: three blocks of records (map, messages, local views), and
// where each block begins in the file.
struct SampleDemo {
    Bytes file;
    std::vector<std::vector<std::pair<uint32_t, Bytes>>> blocks; // per block: (time, body)
    // Runs parallel to blocks: kinds[b][i] is the kind of the record in blocks[b][i].
    std::vector<std::vector<uint8_t>> kinds;
    // Positions are counted from the start of the file and point at the block's length field, not
    // at its first record.
    std::vector<size_t> block_offsets;
    // Includes the header's closing CRC, so it equals block_offsets[0].
    size_t header_size = 0;
};

// Builds the file and the list of what it should hold from one plan, so the two cannot drift
// apart. The record bytes come from the helpers above, which leaves only the header, the varints
// and the local view to the code under test.
SampleDemo sample_demo()
{
    SampleDemo s;
    s.file = demo_header_encode(sample_header());
    s.header_size = s.file.size();
    // The tests only compare these bytes and do not decompress them, so they need not be a
    // complete zlib stream.
    const Bytes map{0x78, 0x9C, 1, 2, 3, 4, 5};
    DemoLocal view;
    view.pos = {10, 20, 30};
    view.tool = 2;
    uint8_t local[demo_local_size];
    demo_local_encode(view, local);
    // The reader wants a map first and times that do not go back, and the plan keeps to both. The
    // times also vary the varint's width: 120 takes one byte, 1000 two and 70000 three. The last
    // time, 70000, is the length the demo should report.
    const std::vector<std::vector<std::tuple<uint32_t, uint8_t, Bytes>>> plan = {
        {{0, demo_kind_map, map}, {0, demo_kind_message, {PACKET_STATE_DATA, 7, 7}}},
        {{120, demo_kind_message, {PACKET_CHAT_MESSAGE, 1, 0, 'h', 'i'}}, {130, demo_kind_local, Bytes(local, local + sizeof local)},
         {1000, demo_kind_message, {PACKET_SET_TOOL, 3, 1}}},
        {{2100, demo_kind_message, {PACKET_SET_HP, 50}}, {70000, demo_kind_message, {PACKET_PLAYER_LEFT, 4}}},
    };
    for (const auto& b : plan) {
        Bytes records;
        s.blocks.emplace_back();
        s.kinds.emplace_back();
        for (const auto& [t, kind, body] : b) {
            Bytes r = record(t, kind, body);
            records.insert(records.end(), r.begin(), r.end());
            s.blocks.back().push_back({t, body});
            s.kinds.back().push_back(kind);
        }
        // Must be taken before the block is appended, while the file's size is still the place
        // where the block will start.
        s.block_offsets.push_back(s.file.size());
        Bytes whole = block(records);
        s.file.insert(s.file.end(), whole.begin(), whole.end());
    }
    return s;
}

// The records of the first n blocks, in order.
std::vector<std::tuple<uint32_t, uint8_t, Bytes>> first_blocks(const SampleDemo& s, size_t n)
{
    std::vector<std::tuple<uint32_t, uint8_t, Bytes>> out;
    for (size_t b = 0; b < n; b++)
        for (size_t i = 0; i < s.blocks[b].size(); i++)
            out.push_back({s.blocks[b][i].first, s.kinds[b][i], s.blocks[b][i].second});
    return out;
}

// Turns the reader's entries into the same tuples first_blocks returns, so the two can be compared
// whole. An entry's offset points into d.data at the record's body, past its time, kind and
// length.
std::vector<std::tuple<uint32_t, uint8_t, Bytes>> listed(const Demo& d)
{
    std::vector<std::tuple<uint32_t, uint8_t, Bytes>> out;
    for (const DemoEntry& e : d.entries) {
        EXPECT_LE(e.offset + e.size, d.data.size());
        out.push_back({e.time_ms, e.kind, Bytes(d.data.begin() + long(e.offset), d.data.begin() + long(e.offset + e.size))});
    }
    return out;
}

// Every block boundary at or before a cut: how many blocks survive it whole.
size_t whole_blocks(const SampleDemo& s, size_t cut)
{
    size_t n = 0;
    for (size_t b = 0; b < s.block_offsets.size(); b++) {
        // A block ends where the next one begins, and the last one ends with the file.
        size_t end = b + 1 < s.block_offsets.size() ? s.block_offsets[b + 1] : s.file.size();
        // Blocks lie in file order, so the last one that ends within the cut gives the count. A
        // cut exactly on a block's end still counts that block.
        if (end <= cut)
            n = b + 1;
    }
    return n;
}

} // namespace

TEST(DemoVarint, EncodingsAndBounds)
{
    // The values sit where the encoding changes: 127 is the last to fit one byte and 16384 the
    // first to need three. Each byte carries seven bits, lowest first, with the top bit set when
    // more follow: 300 gives 0x2C with the top bit, 0xAC, and then 300 >> 7 = 2. For the largest
    // value four bytes carry 28 bits and the fifth the last four, 0x0F.
    const struct {
        uint32_t value;
        Bytes bytes;
    } table[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {16384, {0x80, 0x80, 0x01}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& row : table) {
        Bytes out;
        demo_varint_append(&out, row.value);
        EXPECT_EQ(out, row.bytes) << row.value;
        size_t pos = 0;
        // Starts at a value that is not in the table, so a read that succeeds without storing a
        // result is noticed even for 0.
        uint32_t back = 1234;
        ASSERT_TRUE(demo_varint_read(row.bytes.data(), row.bytes.size(), &pos, &back)) << row.value;
        EXPECT_EQ(back, row.value);
        EXPECT_EQ(pos, row.bytes.size());
    }
    const Bytes refused[] = {
        {},                                   // nothing
        {0x80},                               // cut after a continued byte
        {0xFF, 0xFF, 0xFF, 0xFF, 0x1F},       // 33 bits
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, // six bytes
    };
    for (const Bytes& b : refused) {
        size_t pos = 0;
        uint32_t v;
        EXPECT_FALSE(demo_varint_read(b.data(), b.size(), &pos, &v)) << b.size();
        // A refused read may move the position, but not beyond the bytes it was given.
        EXPECT_LE(pos, b.size());
    }
}

// The floats chosen are exact in binary, so the round trip has no rounding to allow for.
TEST(DemoLocalRecord, RoundTripAndSize)
{
    DemoLocal a;
    a.pos = {1.5f, 2.25f, -3};
    a.orientation = {0, 0.5f, -0.75f};
    a.camera = {100, 40, 200};
    a.camera_yaw = 1.25f;
    a.camera_pitch = -0.5f;
    a.camera_mode = 3, a.follow_id = 17, a.tool = 1, a.buttons = 2, a.move_bits = 9, a.weapon = 2, a.menu = 1;
    uint8_t body[demo_local_size];
    demo_local_encode(a, body);
    // Position first, little-endian floats: 1.5 is 0x3FC00000.
    EXPECT_EQ(Bytes(body, body + 4), (Bytes{0x00, 0x00, 0xC0, 0x3F}));
    // Eleven floats come first: three each for position, orientation and camera, then yaw and
    // pitch. That makes 44 bytes, and the single-byte fields follow in the order camera mode,
    // followed id, tool, buttons, move bits, weapon, menu.
    EXPECT_EQ(Bytes(body + 44, body + 51), (Bytes{3, 17, 1, 2, 9, 2, 1}));
    DemoLocal b;
    ASSERT_TRUE(demo_local_decode(body, sizeof body, &b));
    EXPECT_TRUE(demo_local_equal(a, b));
    EXPECT_EQ(b.follow_id, 17);
    EXPECT_EQ(b.menu, 1);
    EXPECT_FLOAT_EQ(b.camera_pitch, -0.5f);
    // The size must match, so a body one byte short is refused and not filled in.
    EXPECT_FALSE(demo_local_decode(body, sizeof body - 1, &b));
    // One differing field is enough to make two views unequal; the recorder relies on such
    // differences to decide whether a view is written.
    b.buttons = 0;
    EXPECT_FALSE(demo_local_equal(a, b));
}

TEST(DemoReader, ReadsHeaderAndEveryRecord)
{
    SampleDemo s = sample_demo();
    Demo d;
    std::string why;
    ASSERT_TRUE(demo_parse(s.file.data(), s.file.size(), &d, &why)) << why;
    EXPECT_EQ(d.header.format, "Korvane demo");
    EXPECT_EQ(d.header.version, 1);
    EXPECT_EQ(d.header.client_version, "v0.1.3");
    EXPECT_EQ(d.header.server_address, "brv://127.0.0.1:32887");
    EXPECT_EQ(d.header.server_name, "Test server");
    EXPECT_EQ(d.header.date, "2027-01-04 16:30:00");
    EXPECT_EQ(d.header.map_name, "island");
    EXPECT_EQ(listed(d), first_blocks(s, 3));
    // The length is the time of the last record, not a value stored in the header.
    EXPECT_EQ(d.length_ms, 70000u);
    EXPECT_TRUE(d.has_local);
    // An empty damage text means the reader reached the end of the file with nothing wrong.
    EXPECT_EQ(d.damage, "");
}

TEST(DemoReader, RefusesOtherFormatsNewerVersionsAndDamagedHeaders)
{
    SampleDemo s = sample_demo();
    // Changes a copy, so each row starts from the same intact file.
    auto with = [&](auto change) {
        Bytes b = s.file;
        change(b);
        return b;
    };
    // The header's CRC over the changed bytes, so that only the change itself is judged.
    auto resealed = [&](Bytes b) {
        // The header's last four bytes are its CRC, taken over everything before them.
        size_t end = s.header_size - 4;
        uint32_t crc = uint32_t(libdeflate_crc32(0, b.data(), end));
        for (int i = 0; i < 4; i++)
            b[end + i] = uint8_t(crc >> (8 * i));
        return b;
    };
    // The offsets follow the header's layout: eight bytes of magic, the version in bytes 8 and 9,
    // the length of the fields in 10 and 11, then the fields. Numbers are low byte first, so 44
    // and 1 make 44 + 256 = 300. The changed name is deliberately not resealed, since there the
    // failing CRC is what is tested.
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
    } table[] = {
        {"empty", {}, "not a Korvane demo"},
        {"a PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, "not a Korvane demo"},
        {"a map", Bytes(300, 0x40), "not a Korvane demo"},
        {"magic only", Bytes(demo_magic, demo_magic + 8), "the demo's header is cut short"},
        {"version 2", resealed(with([](Bytes& b) { b[8] = 2; })), "demo version 2 is newer than this client reads (1)"},
        {"version 300", resealed(with([](Bytes& b) { b[8] = 44, b[9] = 1; })), "demo version 300 is newer than this client reads (1)"},
        {"version 0", resealed(with([](Bytes& b) { b[8] = 0; })), "demo version 0 is not a version"},
        {"a changed name", with([](Bytes& b) { b[14] ^= 0x20; }), "the demo's header is damaged"},
        {"fields past the file", resealed(with([](Bytes& b) { b[10] = 0xFF, b[11] = 0xFF; })), "the demo's header is cut short"},
        {"header cut", Bytes(s.file.begin(), s.file.begin() + 20), "the demo's header is cut short"},
        {"a text past its fields", resealed(with([](Bytes& b) { b[12] = 200; })), "the demo's header is damaged"},
    };
    for (const auto& row : table) {
        Demo d;
        std::string why;
        EXPECT_FALSE(demo_parse(row.file.data(), row.file.size(), &d, &why)) << row.what;
        EXPECT_EQ(why, row.reason) << row.what;
        // A refused file leaves no entries behind. This is the difference from damage after the
        // header, where the parse succeeds and keeps what came before.
        EXPECT_TRUE(d.entries.empty()) << row.what;
    }
}

TEST(DemoReader, ExtraHeaderFieldsOfTheSameVersionAreSkipped)
{
    DemoHeader h = sample_header();
    Bytes head = demo_header_encode(h);
    // Two more bytes of fields: the length grows by 2 and the CRC is taken again.
    head.resize(head.size() - 4);
    // The old CRC has just been dropped, so these two bytes land at the end of the fields, after
    // the ones the reader knows.
    head.push_back(9);
    head.push_back(9);
    // The shift binds tighter than the or, so this is the low byte plus 256 times the high byte.
    uint16_t fields = uint16_t(head[10] | head[11] << 8) + 2;
    head[10] = uint8_t(fields), head[11] = uint8_t(fields >> 8);
    // The CRC is worked out before put_u32 appends anything, so it covers the new fields and the
    // new length but not itself.
    put_u32(&head, crc32(head));
    Bytes map = block(record(0, demo_kind_map, {1, 2}));
    head.insert(head.end(), map.begin(), map.end());
    Demo d;
    std::string why;
    ASSERT_TRUE(demo_parse(head.data(), head.size(), &d, &why)) << why;
    EXPECT_EQ(d.header.map_name, "island");
    ASSERT_EQ(d.entries.size(), 1u);
    // With one entry and no damage, the reader must have found the block right after the longer
    // header. It therefore went by the stated length and not by the end of the fields it knows.
    EXPECT_EQ(d.damage, "");
}

TEST(DemoReader, CutAtAnyLengthKeepsTheWholeBlocksBeforeTheCut)
{
    SampleDemo s = sample_demo();
    // Starts at the header's end because a file cut inside the header is refused outright. The
    // last round is the whole file.
    for (size_t cut = s.header_size; cut <= s.file.size(); cut++) {
        // A copy of exactly the cut bytes, so that a read past them would be seen by ASan.
        Bytes part(s.file.begin(), s.file.begin() + long(cut));
        Demo d;
        std::string why;
        ASSERT_TRUE(demo_parse(part.data(), part.size(), &d, &why)) << cut << ": " << why;
        // For a cut inside a block this is also the index of the block that was cut, so it is in
        // range for block_offsets below. The damage text names that block's start, not the place
        // of the cut.
        size_t whole = whole_blocks(s, cut);
        EXPECT_EQ(listed(d), first_blocks(s, whole)) << cut;
        bool at_boundary = cut == s.file.size() || cut == s.header_size ||
                           std::find(s.block_offsets.begin(), s.block_offsets.end(), cut) != s.block_offsets.end();
        // The header alone is a readable demo with no records, and it gets a reason of its own
        // although the cut lies on a boundary.
        if (cut == s.header_size)
            EXPECT_EQ(d.damage, "the demo holds no map");
        else if (at_boundary)
            EXPECT_EQ(d.damage, "") << cut;
        else
            EXPECT_EQ(d.damage, "the demo is cut short at byte " + std::to_string(s.block_offsets[whole])) << cut;
    }
}

TEST(DemoReader, ChangedBytesStopTheDemoAtTheirBlock)
{
    SampleDemo s = sample_demo();
    // The fixed seed gives the same sequence in each run, so a failing trial can be repeated.
    std::mt19937 random(32);
    for (int trial = 0; trial < 400; trial++) {
        Bytes b = s.file;
        // Stays out of the header, where a change would make the parse fail and not stop at a
        // block.
        size_t at = s.header_size + random() % (b.size() - s.header_size);
        // The mask lies between 1 and 255 and is never 0, so the byte really changes.
        b[at] ^= uint8_t(1 + random() % 255);
        // More changes after the first, sometimes: the first one decides.
        for (int more = int(random() % 3); more > 0; more--) {
            // Later changes land at or after the first, so they cannot spoil a block that should
            // still be kept.
            size_t later = at + random() % (b.size() - at);
            b[later] = uint8_t(random());
        }
        // The block holding the first change.
        size_t damaged_block = 0;
        // Finds the last block that starts at or before the change. The first block starts where
        // the header ends, so there is one for each possible position.
        for (size_t k = 0; k < s.block_offsets.size(); k++)
            if (s.block_offsets[k] <= at)
                damaged_block = k;
        Demo d;
        std::string why;
        ASSERT_TRUE(demo_parse(b.data(), b.size(), &d, &why)) << at << ": " << why;
        EXPECT_EQ(listed(d), first_blocks(s, damaged_block)) << "changed byte " << at;
        EXPECT_NE(d.damage, "") << at;
        // A change in the records themselves is named at the block's start.
        if (at >= s.block_offsets[damaged_block] + 8) {
            // The first eight bytes are left out of this check because a changed length can lead
            // to another reason, such as a block that is too long or cut short. Beyond them the
            // length still holds, and the CRC is what fails.
            EXPECT_EQ(d.damage, "the demo is damaged at byte " + std::to_string(s.block_offsets[damaged_block])) << at;
        }
    }
}

// These blocks carry a correct length and CRC, so the block check passes and the checks on single
// records are put to work. Unlike a block with a bad CRC, which is dropped whole, such a block
// keeps the records before the bad one.
TEST(DemoReader, HostileRecordsInASoundBlockStopAtTheRecord)
{
    const Bytes map = record(0, demo_kind_map, {0x78, 0x9C});
    // Its time of 10 ms is what the row with a record at 9 ms goes back from.
    const Bytes chat = record(10, demo_kind_message, {PACKET_CHAT_MESSAGE, 0, 0, 'a'});
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The length reads as 4294967295 with two bytes left, a value that would wrap if added to a
    // position in 32 bits. The time, 5, also lies before the chat's 10, yet the row expects the
    // length to be named: it is judged before the order of times.
    Bytes huge_length = {5, demo_kind_message, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2};
    // Five continued bytes and a sixth make the time longer than a varint may be. The reader
    // reports it in the same words as a time that is cut.
    Bytes long_time = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, demo_kind_message, 1, 1};
    // The 8 skips the block's length and CRC, since the reasons name positions in the file.
    const size_t records_start = demo_header_encode(sample_header()).size() + 8;
    // The map record takes 3 + 2 bytes and the chat record 3 + 4, so the bad record starts 12
    // bytes into the records.
    const size_t after_two = records_start + map.size() + chat.size();
    const struct {
        const char* what;
        Bytes records;
        size_t kept; // records listed before the bad one
        std::string reason;
    } table[] = {
        {"unknown kind", cat({map, chat, record(20, 9, {1})}), 2,
         "a record of unknown kind 9 at byte " + std::to_string(after_two)},
        {"local record too short", cat({map, chat, record(20, demo_kind_local, Bytes(10, 0))}), 2,
         "a record of kind 3 at byte " + std::to_string(after_two) + " has a wrong length (10 bytes)"},
        {"empty message", cat({map, chat, record(20, demo_kind_message, {})}), 2,
         "a record of kind 2 at byte " + std::to_string(after_two) + " has a wrong length (0 bytes)"},
        {"message past the bound", cat({map, chat, record(20, demo_kind_message, Bytes(demo_message_max + 1, 1))}), 2,
         "a record of kind 2 at byte " + std::to_string(after_two) + " has a wrong length (1048577 bytes)"},
        {"time going back", cat({map, chat, record(9, demo_kind_message, {1})}), 2,
         "a record at byte " + std::to_string(after_two) + " goes back in time (9 ms after 10 ms)"},
        {"length past the block", cat({map, chat, huge_length}), 2,
         "a record's length runs past its block at byte " + std::to_string(after_two)},
        {"time past 32 bits", cat({map, chat, long_time}), 2, "a record's time is cut at byte " + std::to_string(after_two)},
        {"cut after the time", cat({map, chat, {30}}), 2, "a record's time is cut at byte " + std::to_string(after_two)},
        {"no map first", cat({chat, map}), 0, "the first record (byte " + std::to_string(records_start) + ") is not a map"},
    };
    for (const auto& row : table) {
        Bytes file = demo_header_encode(sample_header());
        Bytes b = block(row.records);
        file.insert(file.end(), b.begin(), b.end());
        // A sound block after the bad one is never reached.
        Bytes after = block(record(50, demo_kind_message, {PACKET_SET_HP, 1}));
        file.insert(file.end(), after.begin(), after.end());
        Demo d;
        std::string why;
        // Bad records do not make the parse fail. It returns true, and the damage text says where
        // the list ends.
        ASSERT_TRUE(demo_parse(file.data(), file.size(), &d, &why)) << row.what << ": " << why;
        EXPECT_EQ(d.entries.size(), row.kept) << row.what;
        EXPECT_EQ(d.damage, row.reason) << row.what;
    }
}

TEST(DemoReader, ABlockLongerThanTheBoundIsRefusedBeforeAnyRead)
{
    Bytes file = demo_header_encode(sample_header());
    Bytes map = block(record(0, demo_kind_map, {1}));
    file.insert(file.end(), map.begin(), map.end());
    size_t at = file.size();
    // One byte over the bound, with no records behind it. The file is also too short for such a
    // block, so the expected reason shows that the bound is checked before the bytes are looked
    // for.
    put_u32(&file, uint32_t(demo_block_max + 1));
    put_u32(&file, 0);
    Demo d;
    std::string why;
    ASSERT_TRUE(demo_parse(file.data(), file.size(), &d, &why));
    EXPECT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.damage, "a block at byte " + std::to_string(at) + " is too long (" + std::to_string(demo_block_max + 1) + " bytes)");
}

TEST(DemoFiles, NamesAndLoading)
{
    EXPECT_TRUE(demo_is_file_name("demos/2027-01-04-163000-island.kvd"));
    EXPECT_TRUE(demo_is_file_name("x.kvd"));
    // The ending alone is not enough; there must be a name in front of it.
    EXPECT_FALSE(demo_is_file_name(".kvd"));
    EXPECT_FALSE(demo_is_file_name("island.vxl"));
    EXPECT_FALSE(demo_is_file_name("brv://127.0.0.1:32887"));
    EXPECT_FALSE(demo_is_file_name(""));
    EXPECT_FALSE(demo_is_file_name(nullptr));

    // Local time 2027-01-04 16:30:05 in whatever zone the machine keeps.
    struct tm t = {};
    // The year counts from 1900 and the month from 0, so 127 and 0 mean January 2027. The -1 lets
    // mktime work out whether daylight saving time applies.
    t.tm_year = 127, t.tm_mon = 0, t.tm_mday = 4, t.tm_hour = 16, t.tm_min = 30, t.tm_sec = 5, t.tm_isdst = -1;
    // mktime reads the fields as local time and demo_file_name writes local time, so the zone
    // cancels out and the expected names hold on each machine.
    long long when = (long long)mktime(&t);
    EXPECT_EQ(demo_file_name("demos/", when, "island"), "demos/2027-01-04-163005-island.kvd");
    // Slashes, dots and the space are dropped from the map's name, so it cannot lead the file out
    // of the folder.
    EXPECT_EQ(demo_file_name("demos/", when, "../../etc/pass wd"), "demos/2027-01-04-163005-etcpasswd.kvd");
    // A name with nothing in it falls back to "map".
    EXPECT_EQ(demo_file_name("d/", when, ""), "d/2027-01-04-163005-map.kvd");

    std::string dir = scratch_folder("load");
    Demo d;
    std::string why;
    EXPECT_FALSE(demo_load((dir + "missing.kvd").c_str(), &d, &why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
    // The path is the folder itself, which exists but is not a regular file.
    EXPECT_FALSE(demo_load(dir.c_str(), &d, &why));
    EXPECT_NE(why.find("is not a file"), std::string::npos) << why;
    // A file past the bound is refused before anything is read (a sparse file: no disk used).
    write_file(dir + "huge.kvd", Bytes(demo_magic, demo_magic + 8));
    // Growing the file only sets its size, one byte over the bound.
    fs::resize_file(dir + "huge.kvd", demo_file_max + 1);
    EXPECT_FALSE(demo_load((dir + "huge.kvd").c_str(), &d, &why));
    EXPECT_EQ(why, dir + "huge.kvd is larger than a demo may be (2 GiB)");
    fs::remove(dir + "huge.kvd");
    SampleDemo s = sample_demo();
    write_file(dir + "a.kvd", s.file);
    ASSERT_TRUE(demo_load((dir + "a.kvd").c_str(), &d, &why)) << why;
    EXPECT_EQ(listed(d), first_blocks(s, 3));
    fs::remove_all(dir);
}

// ---- the recorder ----------------------------------------------------------------------------

class DemoRecording : public ::testing::Test {
protected:
    // The two folders are kept apart because files() lists all of dir, and a cached map in there
    // would be counted as a demo.
    std::string dir, cache;
    DemoRecorder r;
    LogCapture log;

    void SetUp() override
    {
        dir = scratch_folder("rec");
        cache = scratch_folder("cache");
        r.folder = dir;
        r.cache_folder = cache;
        r.client_version = "v0.1.3";
        r.server_address = "brv://127.0.0.1:5000";
        r.server_name = "Loopback";
    }
    void TearDown() override
    {
        // Closes the recorder before its folder is removed, since a test may end with the
        // recording still open. For tests that close it themselves this is a second call, so
        // closing twice must do no harm.
        demo_recorder_close(&r);
        fs::remove_all(dir);
        fs::remove_all(cache);
    }
    // The time is in seconds and comes from the test, so the recorder's timing is checked without
    // waiting on a clock.
    void feed(double now, const Bytes& m) { demo_recorder_message(&r, now, m.data(), m.size()); }
    std::vector<std::string> files()
    {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().string());
        return out;
    }
    // Expects exactly one demo in the folder. The check for an empty list comes first in the
    // condition, so f[0] is not touched when no file was made.
    Demo parsed()
    {
        auto f = files();
        EXPECT_EQ(f.size(), 1u);
        Demo d;
        std::string why;
        EXPECT_TRUE(!f.empty() && demo_load(f[0].c_str(), &d, &why)) << why;
        return d;
    }
};

TEST_F(DemoRecording, GathersTheMapAndTimesTheMessagesFromItsEnd)
{
    PacketMapStart start{};
    // The sum of the two chunks below, three bytes each after the packet's id.
    start.size = 6;
    feed(5.0, {PACKET_HANDSHAKE_INIT, 1, 2, 3, 4}); // before the map: not part of the game
    feed(5.1, message(PACKET_MAP_START, start));
    feed(5.2, {PACKET_MAP_CHUNK, 0x78, 0x9C, 0x01});
    feed(5.3, {PACKET_CHAT_MESSAGE, 1, 0, 'x'}); // a message between chunks waits for the map
    feed(5.4, {PACKET_MAP_CHUNK, 0x02, 0x03, 0x04});
    EXPECT_TRUE(files().empty()) << "the file is made when the map ends";
    // The first state data ends the map. The file is made now, and 6.0 becomes time zero for the
    // records.
    feed(6.0, {PACKET_STATE_DATA, 9, 9, 9});
    ASSERT_EQ(files().size(), 1u);
    EXPECT_NE(files()[0].find("-map.kvd"), std::string::npos) << files()[0];
    feed(6.25, {PACKET_SET_HP, 80});
    DemoLocal view;
    view.pos = {1, 2, 3};
    demo_recorder_local(&r, 6.5, view);
    demo_recorder_local(&r, 6.6, view); // unchanged: not written again
    view.buttons = 1;
    demo_recorder_local(&r, 6.7, view);
    feed(7.75, {PACKET_PLAYER_LEFT, 2});
    demo_recorder_close(&r);

    Demo d = parsed();
    EXPECT_EQ(d.header.server_address, "brv://127.0.0.1:5000");
    EXPECT_EQ(d.header.server_name, "Loopback");
    EXPECT_EQ(d.header.client_version, "v0.1.3");
    EXPECT_EQ(d.header.map_name, "map");
    // "2027-01-04 16:30:00" has 19 characters. The value itself depends on the clock, so only its
    // length is checked.
    EXPECT_EQ(d.header.date.size(), 19u) << d.header.date;
    uint8_t local_a[demo_local_size], local_b[demo_local_size];
    DemoLocal a;
    a.pos = {1, 2, 3};
    demo_local_encode(a, local_a);
    a.buttons = 1;
    demo_local_encode(a, local_b);
    // Times are milliseconds since 6.0, so 6.25 becomes 250 and 7.75 becomes 1750. The two chunks
    // are joined into one map record without their packet ids. The handshake and the chat line,
    // both fed before the map ended, are not in the list, nor is the unchanged view from 6.6.
    std::vector<std::tuple<uint32_t, uint8_t, Bytes>> expected = {
        {0, demo_kind_map, {0x78, 0x9C, 0x01, 0x02, 0x03, 0x04}},
        {0, demo_kind_message, {PACKET_STATE_DATA, 9, 9, 9}},
        {250, demo_kind_message, {PACKET_SET_HP, 80}},
        {500, demo_kind_local, Bytes(local_a, local_a + demo_local_size)},
        {700, demo_kind_local, Bytes(local_b, local_b + demo_local_size)},
        {1750, demo_kind_message, {PACKET_PLAYER_LEFT, 2}},
    };
    EXPECT_EQ(listed(d), expected);
    EXPECT_EQ(d.damage, "");
}

TEST_F(DemoRecording, FlushesEachSecondSoAKilledClientLeavesTheFlushedPart)
{
    PacketMapStart start{};
    start.extended = true;
    start.name[0] = 0;
    snprintf(start.name, sizeof start.name, "%s", "hill top!");
    feed(1.0, message(PACKET_MAP_START, start));
    feed(1.0, {PACKET_MAP_CHUNK, 1, 2});
    feed(2.0, {PACKET_STATE_DATA, 1});
    ASSERT_EQ(files().size(), 1u);
    // The space and the exclamation mark are dropped from the file's name only; the header keeps
    // the map's name as it was sent.
    EXPECT_NE(files()[0].find("-hilltop.kvd"), std::string::npos) << files()[0];
    // The size once the map has been written, against which the next flushes are measured.
    size_t after_map = fs::file_size(files()[0]);
    feed(2.5, {PACKET_SET_HP, 10});
    demo_recorder_tick(&r, 2.9);
    EXPECT_EQ(fs::file_size(files()[0]), after_map) << "less than a second: still in memory";
    // Exactly one second after the recording began at 2.0 is enough to flush.
    demo_recorder_tick(&r, 3.0);
    size_t after_first_second = fs::file_size(files()[0]);
    EXPECT_GT(after_first_second, after_map);
    feed(3.5, {PACKET_SET_HP, 20});
    // The process dies here: the file is read as it stands, the recorder never closed.
    Demo d;
    std::string why;
    ASSERT_TRUE(demo_load(files()[0].c_str(), &d, &why)) << why;
    // The map, the state data and the first hit points. The second hit points, fed at 3.5, were
    // still in memory and are missing.
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries.back().time_ms, 500u);
    // A flush leaves whole blocks behind, so the file of a recorder that never closed still ends
    // on a boundary.
    EXPECT_EQ(d.damage, "");
    EXPECT_EQ(d.header.map_name, "hill top!");
}

TEST_F(DemoRecording, AMapFromTheCacheIsWrittenCompressedFromTheCacheFile)
{
    // The lookup is a hook on the recorder, which the other tests leave unset.
    r.cached_map = replay_cached_map;
    Bytes vxl(5000);
    for (size_t i = 0; i < vxl.size(); i++)
        vxl[i] = uint8_t(i * 7);
    uint32_t crc = crc32(vxl);
    char name[32];
    // A cached map is found by its CRC, written as eight upper-case hex digits.
    snprintf(name, sizeof name, "%08X.vxl", crc);
    write_file(cache + name, vxl);
    PacketMapStart start{};
    start.extended = true;
    start.crc = crc;
    // The same CRC again as bytes, highest first, the opposite of the order used in the demo file:
    // 0x11223344 gives 11 22 33 44.
    for (int i = 0; i < 4; i++)
        start.crc_bytes[i] = uint8_t(crc >> (24 - 8 * i));
    snprintf(start.name, sizeof start.name, "%s", "cached");
    feed(1.0, message(PACKET_MAP_START, start));
    // No chunk was sent before this, so the map can only come from the cache.
    feed(1.5, {PACKET_STATE_DATA, 1});
    demo_recorder_close(&r);
    Demo d = parsed();
    ASSERT_GE(d.entries.size(), 1u);
    ASSERT_EQ(d.entries[0].kind, demo_kind_map);
    Bytes out(vxl.size());
    size_t got = 0;
    libdeflate_decompressor* z = libdeflate_alloc_decompressor();
    auto result = libdeflate_zlib_decompress(z, d.data.data() + d.entries[0].offset, d.entries[0].size, out.data(), out.size(), &got);
    // Freed before the result is checked, because a failing ASSERT leaves the test at once.
    libdeflate_free_decompressor(z);
    ASSERT_EQ(result, LIBDEFLATE_SUCCESS);
    // Given a place to store the size, the call also succeeds when the output is shorter than the
    // buffer. Cutting to that size makes the comparison notice a short map.
    out.resize(got);
    EXPECT_EQ(out, vxl);
}

TEST_F(DemoRecording, ASecondMapIsARecordAtItsTime)
{
    feed(1.0, message(PACKET_MAP_START, PacketMapStart{}));
    feed(1.0, {PACKET_MAP_CHUNK, 1});
    feed(1.0, {PACKET_STATE_DATA, 1});
    feed(4.0, message(PACKET_MAP_START, PacketMapStart{}));
    feed(4.1, {PACKET_MAP_CHUNK, 2});
    feed(4.2, {PACKET_STATE_DATA, 2});
    demo_recorder_close(&r);
    // Time zero is 1.0, when the first map ended. The second map is stamped with its end at 4.2,
    // not its start at 4.0, which gives 3200 ms. Both maps go into the same file, as parsed()
    // accepts only one.
    std::vector<std::tuple<uint32_t, uint8_t, Bytes>> expected = {
        {0, demo_kind_map, {1}}, {0, demo_kind_message, {PACKET_STATE_DATA, 1}},
        {3200, demo_kind_map, {2}}, {3200, demo_kind_message, {PACKET_STATE_DATA, 2}},
    };
    EXPECT_EQ(listed(parsed()), expected);
}

TEST(DemoFolder, KeepsTheNewestWithinBothBoundsAndNeverTheOneBeingWritten)
{
    std::string dir = scratch_folder("prune");
    auto make = [&](const char* name, size_t size, int age_seconds) {
        write_file(dir + name, Bytes(size, 1));
        // The files are made within moments of each other, so their ages are set by hand to give a
        // clear order.
        fs::last_write_time(dir + name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    };
    auto present = [&]() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        // A folder is listed in no fixed order, so the names are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    };
    // By count: five demos, keep three; the oldest is the one being written.
    make("a.kvd", 10, 500);
    make("b.kvd", 10, 400);
    make("c.kvd", 10, 300);
    make("d.kvd", 10, 200);
    make("e.kvd", 10, 100);
    // The oldest file of the lot but not a demo, so it is neither counted nor removed.
    make("notes.txt", 10, 900);
    // The file being written takes one of the three places, and the newest two, d and e, take the
    // others. The five demos hold 50 bytes, so the bound of 1000 plays no part.
    demo_folder_prune(dir.c_str(), (dir + "a.kvd").c_str(), 3, 1000);
    EXPECT_EQ(present(), (std::vector<std::string>{"a.kvd", "d.kvd", "e.kvd", "notes.txt"}));
    // By bytes: 25 bytes allowed; the kept one (10) and the newest (10) fit, d would pass.
    make("f.kvd", 10, 50);
    // Here a, d, e and f are left. The kept a and the newest f make 20 bytes, and e would make it
    // 30, so e and the older d go. The count of 100 plays no part.
    demo_folder_prune(dir.c_str(), (dir + "a.kvd").c_str(), 100, 25);
    EXPECT_EQ(present(), (std::vector<std::string>{"a.kvd", "f.kvd", "notes.txt"}));
    // A kept file larger than the bound itself stays, alone.
    demo_folder_prune(dir.c_str(), (dir + "f.kvd").c_str(), 100, 5);
    // The 10 bytes of f exceed the bound of 5, yet it stays because it is the one being written.
    // This time a is not named as such and goes.
    EXPECT_EQ(present(), (std::vector<std::string>{"f.kvd", "notes.txt"}));
    fs::remove_all(dir);
    // A folder that does not exist is left alone.
    demo_folder_prune((dir + "none/").c_str(), nullptr, 1, 1);
}
