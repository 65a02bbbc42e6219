// The server's message intake fed with hostile clients: each input is a list of messages,
// [sender: slot 0 or 1 in bit 0][length][message bytes], from two clients without sockets.
#include "server.h"

#include "log.h"

#include <cstring>

static Server* fuzz_server()
{
    static Server* server = [] {
        log_set_threshold(LOG_FATAL);
        auto* s = new Server;
        ServerOptions options;
        options.open_socket = false;
        if (!server_open(s, options))
            abort();
        return s;
    }();
    return server;
}

// The map is generated and compressed once, before any input runs (and before its timer).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Server* server = fuzz_server();
    // Slot 0 has the map; slot 1 still waits for the cached-map answer.
    for (int slot = 0; slot < server_slots; slot++)
        server->clients[slot] = ServerClient{};
    server->clients[0].stage = ClientStage::ready;
    server->clients[1].stage = ClientStage::awaiting_cached;
    size_t pos = 0;
    while (size - pos >= 2) {
        int slot = data[pos] & 1;
        size_t length = data[pos + 1];
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        server_intake(server, slot, data + pos, length);
        pos += length;
    }
    return 0;
}
