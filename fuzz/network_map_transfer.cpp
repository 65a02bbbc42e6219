// A whole map transfer: start, chunks, state. The first byte chooses: bit 0 the extended map
// start (cache lookup, and a second transfer of the same stream that may find it), bit 1 whether the rest is compressed here first (so the map decoder
// sees fuzzed VXL) or sent as the stream itself (so decompression sees fuzzed zlib), bits
// 2..7 the chunk size.
#include "network_fuzz_common.h"

#include <libdeflate.h>

#include <vector>

static void send_message(uint8_t id, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> m(1 + size);
    m[0] = id;
    if (size)
        memcpy(m.data() + 1, body, size);
    network_dispatch(m.data(), m.size());
}

// A failed transfer empties the map. Here only the transfers' decodes write the grid (no
// other message is sent), so the 64 MiB are cleared only when one has run since the last
// clear: the grid is air after every failure, as in the client, at a fraction of the cost.
static uint64_t decodes_at_clear = 0;

static void clear_when_written()
{
    if (network_map_decodes == decodes_at_clear)
        return;
    map_clear();
    decodes_at_clear = network_map_decodes;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_network_setup();
    network_map_clear_hook = clear_when_written;
    return 0;
}

// One transfer of the stream, announcing crc when extended.
static void transfer(const std::vector<uint8_t>& stream, bool extended, uint32_t crc, size_t chunk)
{
    fuzz_network_setup();
    PacketMapStart start{};
    start.size = uint32_t(stream.size());
    start.extended = extended;
    start.crc = crc;
    snprintf(start.name, sizeof start.name, "fuzz");
    uint8_t body[packet_body_max];
    send_message(PACKET_MAP_START, body, packet_encode(start, body));
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
        size_t n = stream.size() - pos < chunk ? stream.size() - pos : chunk;
        send_message(PACKET_MAP_CHUNK, stream.data() + pos, n);
    }
    PacketStateData state{};
    snprintf(state.team_1_name, sizeof state.team_1_name, "A");
    send_message(PACKET_STATE_DATA, body, packet_encode(state, body));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t flags = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    // The extended start announces the CRC of what the stream decompresses to, so a map
    // that was stored is found in the cache by the second transfer below.
    uint32_t crc = uint32_t(libdeflate_crc32(0, stream.data(), stream.size()));
    if (flags & 2) {
        static libdeflate_compressor* c = libdeflate_alloc_compressor(1);
        std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(c, stream.size()));
        packed.resize(libdeflate_zlib_compress(c, stream.data(), stream.size(), packed.data(), packed.size()));
        stream.swap(packed);
    } else if (flags & 1) {
        static std::vector<uint8_t> out(8u << 20);
        size_t produced = 0;
        static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        if (libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &produced) ==
            LIBDEFLATE_SUCCESS)
            crc = uint32_t(libdeflate_crc32(0, out.data(), produced));
    }
    size_t chunk = size_t(flags >> 2) * 97 + 1;
    transfer(stream, flags & 1, crc, chunk);
    if (flags & 1)
        transfer(stream, true, crc, chunk); // the cache's turn
    return 0;
}
