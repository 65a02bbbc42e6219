// ping.h - the latency of game servers, measured outside the game connection: "HELLO" in
// one UDP datagram to a server's game port, timed until its "HI" comes back.
//
// The main thread queues requests (ping_check) and starts the worker (ping_start); one
// worker thread sends (at ping_rate_per_second at most, each address once however many
// requests name it), resends after time-outs, receives the answers and reports each result
// through the request's callback, and calls the completion callback once no request is
// left; a second thread looks host names up, one at a time. Callbacks run on the worker thread with the ping lock released,
// so a callback may take a lock of its own that its caller holds around ping_check (that
// lock comes first, the ping lock second, never the other way round).
#pragma once
#include <cstdint>

struct ping_entry;
// seconds: from the latest "HELLO" to the request's server until its "HI".
using ping_result_callback = void (*)(const ping_entry* entry, float seconds, void* user_data);
using ping_done_callback = void (*)();

struct ping_entry {
    uint32_t host = 0;   // IPv4 address as the socket layer stores it
    uint16_t port = 0;
    bool resolved = false; // a host name waits for the resolver to look it up
    bool resolving = false; // the resolver is looking it up
    uint32_t refresh = 0;  // the ping_start it came before
    char name[64] = {};  // the host as given
    float time_sent = 0; // ping_clock time of the latest "HELLO"
    int32_t tries = 0;   // "HELLO" messages sent so far
    ping_result_callback callback = nullptr;
    void* user_data = nullptr;
};

// Each server gets at most ping_max_tries "HELLO" messages, ping_timeout_seconds apart, and
// is given up ping_timeout_seconds after the last.
inline constexpr float ping_timeout_seconds = 3.0f;
inline constexpr int ping_max_tries = 3;
// Datagrams longer than this are cut; the answer is "HI", optionally followed by a 0 byte.
inline constexpr int ping_reply_size = 32;
// "HELLO" datagrams go out at this rate at most, after a first burst.
inline constexpr float ping_rate_per_second = 100, ping_rate_burst = 20;

// The clock of every ping time (seconds, monotonic). Tests set their own.
extern double (*ping_clock)();
// Looks a host name up for the resolver thread: true with its IPv4 address (as the socket
// layer stores it). The system's resolver by default; tests set their own.
extern bool (*ping_lookup)(const char* name, uint32_t* host);

// Creates the socket (UDP, non-blocking, any local port) and the request list. Once at
// start-up; false with a log line when the socket cannot be made (pings then do nothing).
bool ping_init();
// Stops the worker, drops every request and closes the socket. At exit (and in tests).
void ping_deinit();
// Queues a request and sends its first "HELLO" at once (a dotted address not already asked
// for, while the rate allows), or leaves a host name for the resolver to look up first. False when there is no socket or the host is empty.
bool ping_check(const char* host, int port, void* user_data, ping_result_callback callback);
// Makes the worker visit the queued requests; done is called exactly once, when no request
// is left. Starts the worker thread the first time.
void ping_start(ping_done_callback done);
// Requests still waiting for an answer (tests and benchmarks).
int ping_pending();
