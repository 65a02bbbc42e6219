/*
 * Checks the packet encoders and decoders as pure functions from record to bytes and back, with no
 * socket and no game state. The usual path is to fill a record, encode it, compare the bytes with
 * a literal parsed by hex(), then decode those bytes and look at the result. check_codec pins
 * exact bytes while check_size pins lengths, and both also require that a body cut inside its
 * fixed part is refused. Bodies here leave out the message id, so byte 0 is the first field. The
 * tests share no changing state and can run in any order.
 */
#include "network_packets.h"

#include "net_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// "01 02 ff" -> bytes; spaces are ignored.
Bytes hex(const char* text)
{
    Bytes out;
    int nibbles = 0, value = 0;
    // Digits pair up across whatever is skipped, so the grouping in a literal is only for the
    // reader. A digit left without a partner at the end adds no byte: "01 2" gives just 0x01.
    for (const char* p = text; *p; p++) {
        char c = *p;
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        // The high digit comes first: "3f" goes 3, then 3 * 16 + 15 = 63.
        value = value * 16 + v;
        if (++nibbles == 2) {
            out.push_back(static_cast<uint8_t>(value));
            nibbles = value = 0;
        }
    }
    return out;
}

// The record encodes to exactly the expected body; the body decodes to a record that encodes
// back to the same bytes; every body cut short of the fixed fields fails to decode.
template <typename Record>
void check_codec(const Record& record, const Bytes& expected, size_t fixed_size)
{
    EXPECT_EQ(encode(record), expected);
    // The round trip is compared as bytes, not as fields, so the record types need no equality
    // operator. Starting from zeros means a field the decoder skipped re-encodes as zero and
    // differs from any nonzero expected byte.
    Record decoded{};
    ASSERT_TRUE(packet_decode(expected.data(), expected.size(), &decoded));
    EXPECT_EQ(encode(decoded), expected);
    // Stops before fixed_size itself: for a record ending in a name, a body of exactly the fixed
    // fields is valid and means an empty name.
    for (size_t cut = 0; cut < fixed_size; cut++) {
        SCOPED_TRACE(cut);
        Record partial{};
        EXPECT_FALSE(packet_decode(expected.data(), cut, &partial));
    }
}

} // namespace

TEST(NetworkPackets, FixedRecordsEncodeFieldByField)
{
    {
        // Floats travel as little-endian IEEE 754: 1.0f is 0x3f800000 and so reads 0000803f, 2.0f
        // reads 00000040, 0.5f reads 0000003f and -1.0f reads 000080bf. The same four values recur
        // in the literals below.
        SCOPED_TRACE("PositionData");
        check_codec(PacketPositionData{{1.0f, 2.0f, 0.5f}}, hex("0000803f 00000040 0000003f"), 12);
    }
    {
        SCOPED_TRACE("OrientationData");
        check_codec(PacketOrientationData{{0.0f, 0.0f, -1.0f}}, hex("00000000 00000000 000080bf"), 12);
    }
    check_codec(PacketInputData{7, 0x91}, hex("07 91"), 2);
    check_codec(PacketWeaponInput{255, 3}, hex("ff 03"), 2);
    check_codec(PacketSetHP{80, 1, {1.0f, 2.0f, 0.5f}}, hex("50 01 0000803f 00000040 0000003f"), 14);
    check_codec(PacketHit{4, 1}, hex("04 01"), 2);
    // One byte of player, a 4-byte float, then two vectors of 12 bytes: 1 + 4 + 12 + 12 = 29, with
    // no padding between the fields.
    check_codec(PacketGrenade{3, 2.0f, {1.0f, 1.0f, 1.0f}, {0.5f, -1.0f, 0.0f}},
                hex("03 00000040 0000803f0000803f0000803f 0000003f000080bf00000000"), 29);
    check_codec(PacketSetTool{9, 2}, hex("09 02"), 2);
    check_codec(PacketSetColor{1, 0x10, 0x20, 0x30}, hex("01 10 20 30"), 4);
    check_codec(PacketMoveObject{2, 1, {1.0f, 2.0f, 0.5f}}, hex("02 01 0000803f 00000040 0000003f"), 14);
    // Block coordinates are signed 32-bit little-endian integers: -1 is ffffffff, and 511 is
    // 0x1ff, sent as ff010000. A coordinate outside the map therefore survives the codec, and
    // range checks belong to whoever applies the message.
    check_codec(PacketBlockAction{5, 1, {-1, 511, 63}}, hex("05 01 ffffffff ff010000 3f000000"), 14);
    check_codec(PacketBlockLine{6, {1, 2, 3}, {4, 5, 6}},
                hex("06 01000000 02000000 03000000 04000000 05000000 06000000"), 25);
    check_codec(PacketKillAction{1, 2, 3, 5}, hex("01 02 03 05"), 4);
    check_codec(PacketPlayerLeft{31}, hex("1f"), 1);
    check_codec(PacketTerritoryCapture{3, 1, 0}, hex("03 01 00"), 3);
    // The third field is a signed byte, so -2 travels as fe; the float follows at once, unaligned,
    // for 3 + 4 = 7 bytes.
    check_codec(PacketProgressBar{2, 1, -2, 0.5f}, hex("02 01 fe 0000003f"), 7);
    check_codec(PacketIntelCapture{4, 1}, hex("04 01"), 2);
    check_codec(PacketIntelPickup{4}, hex("04"), 1);
    check_codec(PacketIntelDrop{4, {1.0f, 2.0f, 0.5f}}, hex("04 0000803f 00000040 0000003f"), 13);
    check_codec(PacketFogColor{0, 0x11, 0x22, 0x33}, hex("00 11 22 33"), 4);
    check_codec(PacketWeaponReload{2, 10, 50}, hex("02 0a 32"), 3);
    check_codec(PacketChangeTeam{2, 255}, hex("02 ff"), 2);
    check_codec(PacketChangeWeapon{2, 1}, hex("02 01"), 2);
    check_codec(PacketMapCached{1}, hex("01"), 1);
}

TEST(NetworkPackets, NamedPlayersCarryTerminatedNames)
{
    PacketExistingPlayer existing{3, 1, 2, 0, 0x01020304, 0xAA, 0xBB, 0xCC, "Deuce"};
    // The fixed part is 4 single bytes, a 4-byte number and 3 colour bytes, 11 in all. Cuts from
    // 11 upwards are not tried because they decode, with a shorter name.
    check_codec(existing, hex("03 01 02 00 04030201 aa bb cc 446575636500"), 11);
    PacketCreatePlayer create{4, 1, 0, {1.0f, 2.0f, 0.5f}, "ab"};
    check_codec(create, hex("04 01 00 0000803f 00000040 0000003f 616200"), 15);

    // A name that reaches the end of the body without a terminator is still read; a name
    // longer than the record's field is cut to fit and stays terminated.
    const struct { const char* body; const char* name; } cases[] = {
        {"03 01 02 00 00000000 00 00 00 616263", "abc"},
        {"03 01 02 00 00000000 00 00 00", ""},
        {"03 01 02 00 00000000 00 00 00 00 7a7a", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        Bytes body = hex(c.body);
        PacketExistingPlayer out{};
        ASSERT_TRUE(packet_decode(body.data(), body.size(), &out));
        EXPECT_STREQ(out.name, c.name);
    }
    Bytes longer = hex("03 01 02 00 00000000 00 00 00");
    // 100 characters with no terminator, so the decoder has to stop at the capacity of the field
    // and write the terminator itself.
    longer.insert(longer.end(), 100, 'x');
    PacketExistingPlayer out{};
    ASSERT_TRUE(packet_decode(longer.data(), longer.size(), &out));
    EXPECT_EQ(strlen(out.name), packet_name_capacity - 1);
}

TEST(NetworkPackets, WorldUpdateFormsToldApartByLength)
{
    // Nothing in the body says which form it has. Entries are 24 bytes without a player id and 25
    // with one, and divisibility by 24 wins: 600 bytes could be 24 keyed entries but are read as
    // 25 indexed ones. 30 divides by neither and is refused, while an empty body is a valid update
    // with no entries.
    const struct { size_t size; bool decodes; bool keyed; int count; } cases[] = {
        {600, true, false, 25}, // a multiple of 24 and 25: indexed
        {50, true, true, 2},
        {24, true, false, 1},
        {25, true, true, 1},
        {30, false, false, 0},
        {0, true, false, 0},
        {24 * 300, true, false, world_update_entry_max}, // more entries than slots are cut
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes body(c.size);
        for (size_t i = 0; i < c.size; i++)
            body[i] = static_cast<uint8_t>(i * 7);
        PacketWorldUpdate out{};
        EXPECT_EQ(packet_decode(body.data(), body.size(), &out), c.decodes);
        // After a refusal the record's contents are not looked at.
        if (!c.decodes)
            continue;
        EXPECT_EQ(out.keyed, c.keyed);
        EXPECT_EQ(out.count, c.count);
    }

    PacketWorldUpdate keyed{};
    keyed.keyed = true;
    keyed.count = 2;
    keyed.entries[0] = {9, {1.0f, 2.0f, 0.5f}, {0.0f, 0.0f, -1.0f}};
    keyed.entries[1] = {4, {2.0f, 2.0f, 2.0f}, {1.0f, 0.0f, 0.0f}};
    uint8_t body[64];
    // Two keyed entries take 2 * (1 + 12 + 12) = 50 bytes, which fit the 64-byte buffer.
    size_t size = packet_encode(keyed, body, sizeof body);
    Bytes expected = hex("09 0000803f 00000040 0000003f 00000000 00000000 000080bf"
                         "04 00000040 00000040 00000040 0000803f 00000000 00000000");
    EXPECT_EQ(Bytes(body, body + size), expected);
    PacketWorldUpdate back{};
    ASSERT_TRUE(packet_decode(body, size, &back));
    EXPECT_TRUE(back.keyed);
    EXPECT_EQ(back.entries[1].player_id, 4);
    EXPECT_FLOAT_EQ(back.entries[0].orientation.z, -1.0f);

    // The indexed form numbers entries by position.
    keyed.keyed = false;
    // The entries still hold ids 9 and 4, but this form has no room for them. The second one comes
    // back as player 1, so a sender must place each player at the index equal to its id.
    size = packet_encode(keyed, body, sizeof body);
    EXPECT_EQ(size, 48u);
    ASSERT_TRUE(packet_decode(body, size, &back));
    EXPECT_EQ(back.entries[1].player_id, 1);
    EXPECT_FLOAT_EQ(back.entries[1].pos.x, 2.0f);
    // Too little room is no message at all.
    EXPECT_EQ(packet_encode(keyed, body, 47), 0u);

    // The argument is a number of entries, not bytes. 24 keyed entries make 600 bytes, which also
    // divide by 24 and would be read in the other form; 25 entries make 625, which do not. A
    // sender of keyed updates has to avoid such counts.
    EXPECT_TRUE(world_update_keyed_ambiguous(24));
    EXPECT_TRUE(world_update_keyed_ambiguous(48));
    EXPECT_FALSE(world_update_keyed_ambiguous(25));
    EXPECT_FALSE(world_update_keyed_ambiguous(1));
}

TEST(NetworkPackets, StateDataModesAndTeamNames)
{
    PacketStateData ctf{};
    // The ids and colours get different small values so that two swapped fields show up in the
    // bytes.
    ctf.player_id = 7;
    ctf.fog_blue = 1, ctf.fog_green = 2, ctf.fog_red = 3;
    ctf.team_1_blue = 4, ctf.team_1_green = 5, ctf.team_1_red = 6;
    ctf.team_2_blue = 7, ctf.team_2_green = 8, ctf.team_2_red = 9;
    strcpy(ctf.team_1_name, "Blue");
    // strcpy writes 11 bytes here, so the name field of the record must hold one more than the 10
    // that travel.
    strcpy(ctf.team_2_name, "0123456789"); // exactly 10: no terminator on the wire
    ctf.gamemode = 0;
    ctf.ctf.team_1_score = 1, ctf.ctf.team_2_score = 2, ctf.ctf.capture_limit = 10;
    // Bit 1 says the second team's intel is carried. Its 12-byte slot then holds the carrier's id
    // and 11 zero bytes, while the first team's slot, with bit 0 clear, holds a position.
    ctf.ctf.intel_flags = 2;
    ctf.ctf.team_1_intel.pos = {1.0f, 2.0f, 0.5f};
    ctf.ctf.team_2_intel.carrier = 5;
    ctf.ctf.team_1_base = {2.0f, 2.0f, 2.0f};
    ctf.ctf.team_2_base = {1.0f, 1.0f, 1.0f};
    Bytes expected = hex("07 010203 040506 070809"
                         "426c756500000000 0000"
                         "30313233343536373839"
                         "00"
                         "01 02 0a 02"
                         "0000803f 00000040 0000003f"
                         "05 0000000000000000000000"
                         "00000040 00000040 00000040"
                         "0000803f 0000803f 0000803f");
    // Guards the literal itself, since hex() drops characters it does not know. The common part is
    // 1 + 9 + 20 + 1 = 31 bytes and the mode record 4 + 4 * 12 = 52.
    ASSERT_EQ(expected.size(), 83u);
    Bytes body = encode(ctf);
    EXPECT_EQ(body, expected);
    PacketStateData back{};
    ASSERT_TRUE(packet_decode(body.data(), body.size(), &back));
    EXPECT_STREQ(back.team_1_name, "Blue");
    EXPECT_STREQ(back.team_2_name, "0123456789");
    EXPECT_TRUE(back.mode_state_complete);
    EXPECT_EQ(back.ctf.team_2_intel.carrier, 5);
    EXPECT_FLOAT_EQ(back.ctf.team_1_intel.pos.y, 2.0f);
    EXPECT_FLOAT_EQ(back.ctf.team_2_base.z, 1.0f);

    // Cut inside the mode record: the common fields still decode, the record is marked short.
    PacketStateData cut{};
    // 40 bytes are the 31 common ones and 9 of the mode record. The decode still succeeds, so a
    // caller must look at mode_state_complete before using the scores or positions.
    ASSERT_TRUE(packet_decode(body.data(), 40, &cut));
    EXPECT_FALSE(cut.mode_state_complete);
    // Cut inside the common fields: nothing.
    EXPECT_FALSE(packet_decode(body.data(), 30, &cut));

    PacketStateData tc = ctf;
    tc.gamemode = 1;
    tc.tc.territory_count = 2;
    tc.tc.territories[1] = {{64.0f, 128.0f, 30.0f}, 1};
    // The mode number picks which record follows the common part: 31 + 209 = 240 bytes. Two
    // territories are in use, yet the length is that of the full table.
    body = encode(tc);
    EXPECT_EQ(body.size(), 240u);
    ASSERT_TRUE(packet_decode(body.data(), body.size(), &back));
    EXPECT_TRUE(back.mode_state_complete);
    EXPECT_EQ(back.tc.territory_count, 2);
    EXPECT_EQ(back.tc.territories[1].team, 1);
    EXPECT_FLOAT_EQ(back.tc.territories[1].pos.y, 128.0f);
}

TEST(NetworkPackets, ChatTextEndsAtTheBodyOrItsTerminator)
{
    PacketChatMessage chat{2, 1, "hi all"};
    // The second argument decides whether a terminating zero is sent; the decoder takes both
    // forms.
    EXPECT_EQ(encode(chat, true), hex("02 01 686920616c6c 00"));
    EXPECT_EQ(encode(chat, false), hex("02 01 686920616c6c"));

    const struct { const char* body; bool decodes; const char* text; } cases[] = {
        {"02 00 6869", true, "hi"},     // no terminator from the server
        {"02 00 6869 00 7a", true, "hi"},
        {"02 00", true, ""},
        {"02", false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        Bytes in = hex(c.body);
        PacketChatMessage out{};
        // The two leading bytes are required, so "02" is refused, but text may be missing
        // altogether and then reads as empty.
        ASSERT_EQ(packet_decode(in.data(), in.size(), &out), c.decodes);
        if (c.decodes) {
            EXPECT_STREQ(out.text, c.text);
        }
    }
    Bytes flood = hex("00 00");
    flood.insert(flood.end(), 1000, 'a');
    PacketChatMessage out{};
    ASSERT_TRUE(packet_decode(flood.data(), flood.size(), &out));
    EXPECT_EQ(strlen(out.text), packet_chat_capacity - 1);
}

TEST(NetworkPackets, MapStartCrcIsBigEndian)
{
    PacketMapStart plain{};
    // The size is little-endian, unlike the CRC after it: 0x00180000 travels as 00 00 18 00.
    plain.size = 0x00180000;
    EXPECT_EQ(encode(plain), hex("00001800"));
    PacketMapStart decoded{};
    Bytes body = hex("00001800");
    ASSERT_TRUE(packet_decode(body.data(), body.size(), &decoded));
    // The length alone tells the forms apart: exactly four bytes are a plain start, and anything
    // beyond them makes it extended.
    EXPECT_FALSE(decoded.extended);
    EXPECT_EQ(decoded.size, 0x00180000u);

    PacketMapStart extended{};
    // 950 * 1024 = 972800 = 0x000ed800, sent as 00 d8 0e 00.
    extended.size = 950 * 1024;
    extended.extended = true;
    extended.crc = 0xA1B2C3D4;
    strcpy(extended.name, "hills");
    body = encode(extended);
    EXPECT_EQ(body, hex("00d80e00 a1b2c3d4 68696c6c7300"));
    ASSERT_TRUE(packet_decode(body.data(), body.size(), &decoded));
    EXPECT_TRUE(decoded.extended);
    EXPECT_EQ(decoded.crc, 0xA1B2C3D4u);
    // crc_bytes keeps the order of the wire, so index 0 is the highest byte of crc.
    EXPECT_EQ(decoded.crc_bytes[0], 0xA1);
    EXPECT_EQ(decoded.crc_bytes[3], 0xD4);
    EXPECT_STREQ(decoded.name, "hills");

    // Short of the size: nothing. Extended but cut in the CRC: extended, no name.
    EXPECT_FALSE(packet_decode(body.data(), 3, &decoded));
    // Four bytes of size and two of the CRC. The record still holds "hills" from the decode above,
    // so the empty name also shows that decoding clears old contents.
    ASSERT_TRUE(packet_decode(body.data(), 6, &decoded));
    EXPECT_TRUE(decoded.extended);
    EXPECT_STREQ(decoded.name, "");
}

// The reply names the system the client runs on: the Windows build of the tests says so,
// the Linux one its own.
#ifdef _WIN32
static const std::string this_system_text = "Korvane (Windows)";
#else
static const std::string this_system_text = "Korvane (Linux)";
#endif

TEST(NetworkPackets, VersionSendNamesTheSystem)
{
    uint8_t body[packet_body_max];
    size_t size = packet_encode_version_send(body);
    // Four fixed bytes, then the text without a terminator; its end is the end of the body, which
    // is why the string below is built with an explicit length.
    ASSERT_EQ(size, 4u + this_system_text.size());
    EXPECT_EQ(Bytes(body, body + 4), hex("4b 00 01 03"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body) + 4, size - 4), this_system_text);

    const struct { VersionSystem system; const char* text; } cases[] = {
        {VersionSystem::linux_system, "Korvane (Linux)"},
        {VersionSystem::windows_system, "Korvane (Windows)"},
        {VersionSystem::macos_system, "Korvane (macOS)"},
        {VersionSystem::other_system, "Korvane (Unknown)"},
    };
    // The system is passed in, so the four texts can be checked on any platform, while the encoded
    // reply above covers only the one being built for.
    for (auto& c : cases)
        EXPECT_STREQ(version_text_for(c.system), c.text);
}

TEST(NetworkPackets, FramesConvertAtTheBoundary)
{
    // The client's y is height, growing upwards; the wire's z is depth, growing downwards from the
    // top. So y and z swap and the height is flipped: 63 - 20 = 43.
    Vec3 wire = frame_position_to_wire({100.5f, 20.0f, 300.25f});
    EXPECT_FLOAT_EQ(wire.x, 100.5f);
    EXPECT_FLOAT_EQ(wire.y, 300.25f);
    EXPECT_FLOAT_EQ(wire.z, 43.0f);
    // A direction swaps and flips the same way but takes no 63 offset: straight up becomes z = -1.
    Vec3 dir = frame_direction_to_wire({0.0f, 1.0f, 0.0f});
    EXPECT_FLOAT_EQ(dir.x, 0.0f);
    EXPECT_FLOAT_EQ(dir.y, 0.0f);
    EXPECT_FLOAT_EQ(dir.z, -1.0f);
    Vec3 back = frame_position_from_wire(wire);
    EXPECT_FLOAT_EQ(back.y, 20.0f);
    EXPECT_FLOAT_EQ(back.z, 300.25f);
    Vec3 dir_back = frame_direction_from_wire({0.0f, 0.5f, -1.0f});
    EXPECT_FLOAT_EQ(dir_back.y, 1.0f);
    EXPECT_FLOAT_EQ(dir_back.z, 0.5f);
    // Blocks use the same flip in whole cells: wire depth 63 is height 63 - 63 = 0, the bottom
    // layer. Applying it twice gives the start value back, which the return trip below relies on.
    Vec3i block = frame_block_from_wire({10, 20, 63});
    EXPECT_EQ(block.x, 10);
    EXPECT_EQ(block.y, 0);
    EXPECT_EQ(block.z, 20);
    Vec3i block_back = frame_block_to_wire(block);
    EXPECT_EQ(block_back.y, 20);
    EXPECT_EQ(block_back.z, 63);
}

TEST(NetworkPackets, ClientBodyBoundsRefuseServerOnlyIds)
{
    const uint8_t refused[] = {PACKET_WORLD_UPDATE, PACKET_SHORT_PLAYER_DATA, PACKET_MOVE_OBJECT,
                               PACKET_CREATE_PLAYER, PACKET_STATE_DATA, PACKET_KILL_ACTION,
                               PACKET_MAP_START, PACKET_MAP_CHUNK, PACKET_RESTOCK, 35, 255};
    // A maximum of 0 stands for an id not accepted from a client. The cast prints the id as a
    // number, since a uint8_t would be streamed as a character.
    for (uint8_t id : refused)
        EXPECT_EQ(packet_client_body_bounds(id).max, 0u) << int(id);
    EXPECT_EQ(packet_client_body_bounds(PACKET_BLOCK_ACTION).min, 14u);
    EXPECT_EQ(packet_client_body_bounds(PACKET_BLOCK_ACTION).max, 14u);
}

namespace {

// A record's list states the body length of the message table (whole length minus the id
// byte); the encoder writes that many bytes; those bytes decode back, with bytes after them
// ignored, and lose their fixed part's last byte and the decode is short.
template <typename Record>
void check_size(const Record& record, size_t body_length, size_t fixed_length)
{
    EXPECT_EQ(packet_body_size(record), body_length);
    Bytes body = encode(record);
    ASSERT_EQ(body.size(), body_length);
    Bytes longer = body;
    // For a named record this byte lands after the terminator, for a fixed one after the last
    // field; neither may leak into the decoded record.
    longer.push_back(0xEE);
    Record back{};
    ASSERT_TRUE(packet_decode(longer.data(), longer.size(), &back));
    EXPECT_EQ(encode(back), body);
    Record cut{};
    // fixed_length must be at least 1, because 0 - 1 would wrap to a huge size. For a one-byte
    // record this tries an empty body.
    EXPECT_FALSE(packet_decode(body.data(), fixed_length - 1, &cut));
}

template <typename Record>
void check_size(const Record& record, size_t body_length)
{
    // For records without a trailing name the whole body is the fixed part.
    check_size(record, body_length, body_length);
}

} // namespace

TEST(NetworkPackets, ListsStateTheBodyLengthsOfTheMessageTable)
{
    check_size(PacketPositionData{{1.5f, 2.5f, 3.5f}}, 12);
    check_size(PacketOrientationData{{0.5f, -0.5f, 0.25f}}, 12);
    check_size(PacketInputData{1, 2}, 2);
    check_size(PacketWeaponInput{1, 3}, 2);
    check_size(PacketSetHP{50, 1, {1.0f, 2.0f, 3.0f}}, 14);
    check_size(PacketHit{9, 4}, 2);
    check_size(PacketGrenade{2, 1.5f, {1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}}, 29);
    check_size(PacketSetTool{1, 3}, 2);
    check_size(PacketSetColor{1, 2, 3, 4}, 4);
    // 13 + n and 17 + n with the id: the name "Deuce" and its terminator follow the fixed fields.
    check_size(PacketExistingPlayer{1, 0, 2, 3, 77, 4, 5, 6, "Deuce"}, 12 + 5, 11);
    check_size(PacketMoveObject{1, 0, {1.0f, 2.0f, 3.0f}}, 14);
    // 3 + 12 = 15 fixed bytes, then five letters and the terminator: 21.
    check_size(PacketCreatePlayer{1, 2, 0, {1.0f, 2.0f, 3.0f}, "Deuce"}, 16 + 5, 15);
    check_size(PacketBlockAction{1, 3, {1, 2, 3}}, 14);
    check_size(PacketBlockLine{1, {1, 2, 3}, {4, 5, 6}}, 25);
    check_size(PacketKillAction{1, 2, 3, 4}, 4);
    check_size(PacketPlayerLeft{7}, 1);
    check_size(PacketTerritoryCapture{1, 1, 0}, 3);
    check_size(PacketProgressBar{1, 0, -3, 0.75f}, 7);
    check_size(PacketIntelCapture{1, 1}, 2);
    check_size(PacketIntelPickup{1}, 1);
    check_size(PacketIntelDrop{1, {1.0f, 2.0f, 3.0f}}, 13);
    check_size(PacketFogColor{0, 1, 2, 3}, 4);
    check_size(PacketWeaponReload{1, 10, 50}, 3);
    check_size(PacketChangeTeam{1, 255}, 2);
    check_size(PacketChangeWeapon{1, 2}, 2);
    check_size(PacketMapCached{1}, 1);

    // The game-mode records of the state data: 52 bytes with either intel carried or on the
    // ground, 209 for territory control (all 16 records travel whatever the count).
    CtfState carried{};
    carried.intel_flags = 3;
    carried.team_1_intel.carrier = 4;
    carried.team_2_intel.carrier = 5;
    // Decoded on its own, this record is refused at 51 bytes; inside the state data the same cut
    // only marks the mode state as incomplete.
    check_size(carried, 52);
    CtfState ground{};
    ground.team_1_intel.pos = {1.0f, 2.0f, 3.0f};
    check_size(ground, 52);
    TcState tc{};
    tc.territory_count = 2;
    // One count byte and 16 records of 13 bytes, a position and a team: 1 + 16 * 13 = 209.
    check_size(tc, 209);
}

// The server accepts from a client exactly the body lengths of the message table.
TEST(NetworkPackets, ClientBodyBoundsFollowTheMessageTable)
{
    const struct { uint8_t id; size_t min, max; } cases[] = {
        {PACKET_POSITION_DATA, 12, 12},  {PACKET_ORIENTATION_DATA, 12, 12},
        {PACKET_INPUT_DATA, 2, 2},       {PACKET_WEAPON_INPUT, 2, 2},
        {PACKET_HIT, 2, 2},              {PACKET_GRENADE, 29, 29},
        {PACKET_SET_TOOL, 2, 2},         {PACKET_SET_COLOR, 4, 4},
        {PACKET_EXISTING_PLAYER, 12, 12 + packet_name_capacity},
        {PACKET_BLOCK_ACTION, 14, 14},   {PACKET_BLOCK_LINE, 25, 25},
        {PACKET_WEAPON_RELOAD, 3, 3},    {PACKET_CHANGE_TEAM, 2, 2},
        {PACKET_CHANGE_WEAPON, 2, 2},    {PACKET_MAP_CACHED, 1, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.id));
        // The existing player's minimum is 12, one more than its 11 fixed bytes, so a client has
        // to send at least one byte of name, if only the terminator. packet_decode is looser and
        // takes 11. These bounds are thus a separate check on length, not a copy of what the
        // decoder accepts.
        BodyBounds bounds = packet_client_body_bounds(c.id);
        EXPECT_EQ(bounds.min, c.min);
        EXPECT_EQ(bounds.max, c.max);
    }
}
