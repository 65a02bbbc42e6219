// Any text as a server address ("brv://host:port", the host a dotted name or a decimal
// IPv4 number, lowest byte first): the split never overruns the host buffer, always ends it,
// and gives a port in range.
#include "network.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size); // ends at the first NUL, as a C string would
    for (size_t host_size : {size_t(1), size_t(8), size_t(64)}) {
        char* host = static_cast<char*>(malloc(host_size));
        int port = -1;
        if (network_identifier_split(text.c_str(), host, host_size, &port)) {
            if (memchr(host, 0, host_size) == nullptr || port < 1 || port > 65535)
                abort();
        }
        free(host);
    }
    return 0;
}
