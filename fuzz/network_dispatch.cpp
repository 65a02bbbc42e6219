// Every message id through the client's dispatch: the input is a list of messages, each a
// two-byte little-endian length and that many bytes (id first), applied in order.
#include "network_fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_network_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_network_setup();
    size_t pos = 0;
    while (size - pos >= 2) {
        size_t length = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        // A copy of exactly the message, so that a read past its end is caught.
        uint8_t* message = static_cast<uint8_t*>(malloc(length ? length : 1));
        memcpy(message, data + pos, length);
        network_dispatch(message, length);
        free(message);
        pos += length;
    }
    network_map_release();
    return 0;
}
