// net_messages.h - network messages in tests: a record's body and a whole message (the id,
// then the body) written by the codec, a message handed to the client's dispatch as if it
// had arrived, what the code under test handed to a send hook, and the clock of the tests
// that run real hosts.
#pragma once
#include "network.h"
#include "network_packets.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The body the codec writes for a record of fixed fields, the game state or the map start.
template <typename Record> Bytes encode(const Record& record)
{
    uint8_t body[packet_body_max];
    const size_t size = packet_encode(record, body);
    return Bytes(body, body + size);
}

// A world update's body, in the form record.keyed names.
inline Bytes encode(const PacketWorldUpdate& record)
{
    uint8_t body[packet_body_max];
    const size_t size = packet_encode(record, body, sizeof body);
    return Bytes(body, body + size);
}

// A chat message's body; terminate adds the NUL a client sends after the text.
inline Bytes encode(const PacketChatMessage& record, bool terminate)
{
    uint8_t body[packet_body_max];
    const size_t size = packet_encode(record, body, terminate);
    return Bytes(body, body + size);
}

// The whole message: id, then the body encode gives for record (and extra, if any).
template <typename Record, typename... Extra> Bytes message(uint8_t id, const Record& record, Extra... extra)
{
    Bytes out{id};
    const Bytes body = encode(record, extra...);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A whole message into the client's readers, as the network update hands over one received.
inline void dispatch(const Bytes& m) { network_dispatch(m.data(), m.size()); }

// One message the code under test handed to a send hook: its id and its body.
struct Sent {
    uint8_t id;
    Bytes body;
};
// Every message record_send was handed, in order; a fixture clears it before its test.
inline std::vector<Sent> sent;

// A send hook that keeps each message in sent; fits hud_send.
inline void record_send(uint8_t id, const void* body, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(body);
    sent.push_back({id, Bytes(bytes, bytes + length)});
}
// The same for network_send_hook.
inline void record_send(uint8_t id, const uint8_t* body, size_t length)
{
    record_send(id, static_cast<const void*>(body), length);
}

// Seconds on the monotonic clock: network_clock for tests whose hosts really talk, and
// their deadlines.
inline double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A whole VXL map whose first two columns have spans that overlap, and what the format's rules
// make of them, by depth (0 the top; the client's cell y is 63 - depth). Column (0, 0): air
// to depth 9, then a span of top colour 0xAA at 10 with two bottom colours 0xBB, 0xCC ending
// at its air start 11, so over the top colour: 0xBB at 9, 0xCC at 10; air to 29, 0xDD at 30.
// Column (1, 0): 0xAA at 10, then a span that starts at 5, above that run's air start 11,
// with no air of its own: 0xBB at 5 and air at 0..4 and 6..9. Every other column: air to
// depth 39, 0x208090 at 40. Below the spans, underground colours.
struct OddSpansCell {
    int x, depth;
    int32_t cell;
};
inline Bytes odd_spans_vxl()
{
    Bytes vxl = {4, 10, 10, 0, 0xAA, 0, 0, 0x7F, 0xBB, 0, 0, 0x7F, 0xCC, 0, 0, 0x7F, 0, 30, 30, 11, 0xDD, 0, 0, 0x7F,
                 2, 10, 10, 0, 0xAA, 0, 0, 0x7F, 0, 5, 5, 11, 0xBB, 0, 0, 0x7F};
    for (int i = 2; i < 512 * 512; i++) {
        const uint8_t column[8] = {0, 40, 40, 0, 0x20, 0x80, 0x90, 0x7F};
        vxl.insert(vxl.end(), column, column + 8);
    }
    return vxl;
}
inline constexpr OddSpansCell odd_spans_cells[] = {
    {0, 8, -1}, {0, 9, 0xBB0000}, {0, 10, 0xCC0000}, {0, 11, -1}, {0, 29, -1}, {0, 30, 0xDD0000},
    {1, 4, -1}, {1, 5, 0xBB0000}, {1, 6, -1}, {1, 9, -1}, {1, 10, 0xAA0000}, {2, 39, -1}, {2, 40, 0x208090},
};
