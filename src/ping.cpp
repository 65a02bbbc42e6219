// ping.cpp - the "HELLO"/"HI" exchange on one shared UDP socket and its worker thread.
//
// The worker waits on the socket for at most worker_wait_ms between passes, so an answer
// wakes it at once and an idle wait costs no processor time; with nothing queued it sleeps
// on a condition variable until the next ping_start.
#include "ping.h"

#include <enet/enet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "log.h"

namespace {

// Seconds since the module first read the clock: small numbers keep the float times of the
// requests precise to well below a millisecond.
double steady_seconds()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

constexpr enet_uint32 worker_wait_ms = 10;
const char hello[] = "HELLO";

// The socket is made and closed by the main thread while the worker is stopped; both
// threads send on it, only the worker receives.
ENetSocket ping_socket = ENET_SOCKET_NULL;

std::mutex ping_lock; // guards everything below; taken after any lock of a caller
std::condition_variable ping_wake;
std::vector<ping_entry> requests;
std::vector<ping_done_callback> completions; // one per ping_start not yet answered
bool worker_running = false;
bool worker_quit = false;

// The worker, stopped and joined at the latest when the program's statics go (after the
// lock and the lists above, which it uses).
struct Worker {
    std::thread thread;
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(ping_lock);
            worker_quit = true;
        }
        ping_wake.notify_all();
        if (thread.joinable())
            thread.join();
    }
    ~Worker() { stop(); }
};
Worker worker;

struct Result {
    ping_entry entry;
    float seconds;
};

float ping_now() { return float(ping_clock()); }

void send_hello(const ping_entry& entry)
{
    ENetAddress address{entry.host, entry.port};
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(hello);
    buffer.dataLength = 5;
    enet_socket_send(ping_socket, &address, &buffer, 1);
}

// Looks up the host names queued since the last pass, outside the lock (a lookup may take
// a while), and sends their first "HELLO". Called with the lock held; returns with it held.
void resolve_names(std::unique_lock<std::mutex>& hold)
{
    std::vector<std::pair<void*, std::string>> names; // user data identifies the request
    std::vector<ping_entry*> pending;
    for (ping_entry& entry : requests)
        if (!entry.resolved)
            pending.push_back(&entry);
    if (pending.empty())
        return;
    std::vector<ping_entry> copies;
    for (ping_entry* entry : pending)
        copies.push_back(*entry);
    hold.unlock();
    std::vector<int> found(copies.size());
    for (size_t i = 0; i < copies.size(); i++) {
        ENetAddress address{};
        found[i] = enet_address_set_host(&address, copies[i].name) == 0;
        copies[i].host = address.host;
    }
    hold.lock();
    // The list may have changed meanwhile: match by name, port and user data.
    for (size_t i = 0; i < copies.size(); i++) {
        for (size_t k = 0; k < requests.size(); k++) {
            ping_entry& entry = requests[k];
            if (entry.resolved || entry.port != copies[i].port || entry.user_data != copies[i].user_data ||
                strcmp(entry.name, copies[i].name))
                continue;
            if (!found[i]) {
                log_warn("Ping: cannot resolve %s", entry.name);
                requests.erase(requests.begin() + long(k));
            } else {
                entry.host = copies[i].host;
                entry.resolved = true;
                entry.tries = 1;
                entry.time_sent = ping_now();
                send_hello(entry);
            }
            break;
        }
    }
}

// One pass over the requests: time-outs and resends, then every datagram waiting.
void visit(std::vector<Result>& results)
{
    float now = ping_now();
    for (size_t i = requests.size(); i-- > 0;) {
        ping_entry& entry = requests[i];
        if (!entry.resolved || !(now - entry.time_sent > ping_timeout_seconds))
            continue;
        if (entry.tries >= ping_max_tries) {
            requests.erase(requests.begin() + long(i));
            continue;
        }
        log_warn("Ping timeout, retrying (%i)", int(entry.tries));
        send_hello(entry);
        entry.time_sent = now;
        entry.tries++;
    }
    for (;;) {
        char data[ping_reply_size + 1] = {};
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = ping_reply_size;
        ENetAddress sender{};
        int received = enet_socket_receive(ping_socket, &sender, &buffer, 1);
        if (received == 0)
            return;
        if (received < 0) {
            // A failed receive on an unconnected socket says nothing about one request; the
            // requests go on and time out if their servers stay silent.
            log_warn("Ping: receive failed");
            return;
        }
        float arrived = ping_now();
        for (size_t i = 0; i < requests.size(); i++) {
            ping_entry& entry = requests[i];
            if (!entry.resolved || entry.host != sender.host || entry.port != sender.port)
                continue;
            if (data[0] == 'H' && data[1] == 'I' && data[2] == 0 && entry.callback)
                results.push_back({entry, arrived - entry.time_sent});
            requests.erase(requests.begin() + long(i));
            break;
        }
    }
}

void worker_main()
{
    std::unique_lock<std::mutex> hold(ping_lock);
    while (!worker_quit) {
        if (requests.empty()) {
            if (!completions.empty()) {
                std::vector<ping_done_callback> done;
                done.swap(completions);
                hold.unlock();
                for (ping_done_callback callback : done)
                    if (callback)
                        callback();
                hold.lock();
                continue;
            }
            ping_wake.wait(hold, [] { return worker_quit || !requests.empty() || !completions.empty(); });
            continue;
        }
        resolve_names(hold);
        if (worker_quit)
            break;
        hold.unlock();
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(ping_socket, &condition, worker_wait_ms);
        hold.lock();
        std::vector<Result> results;
        visit(results);
        if (results.empty())
            continue;
        hold.unlock();
        for (const Result& result : results)
            result.entry.callback(&result.entry, result.seconds, result.entry.user_data);
        hold.lock();
    }
}

} // namespace

double (*ping_clock)() = steady_seconds;

bool ping_init()
{
    if (ping_socket != ENET_SOCKET_NULL)
        return true;
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (socket == ENET_SOCKET_NULL) {
        log_error("Ping: cannot create a socket");
        return false;
    }
    if (enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1) != 0) {
        log_error("Ping: cannot make the socket non-blocking");
        enet_socket_destroy(socket);
        return false;
    }
    ping_socket = socket;
    return true;
}

void ping_deinit()
{
    worker.stop();
    std::lock_guard<std::mutex> hold(ping_lock);
    worker_quit = false;
    worker_running = false;
    requests.clear();
    completions.clear();
    if (ping_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(ping_socket);
    ping_socket = ENET_SOCKET_NULL;
}

bool ping_check(const char* host, int port, void* user_data, ping_result_callback callback)
{
    if (!host || !host[0] || port <= 0 || port > 65535)
        return false;
    std::lock_guard<std::mutex> hold(ping_lock);
    if (ping_socket == ENET_SOCKET_NULL)
        return false;
    ping_entry entry;
    snprintf(entry.name, sizeof entry.name, "%s", host);
    entry.port = uint16_t(port);
    entry.callback = callback;
    entry.user_data = user_data;
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, entry.name) == 0) {
        entry.host = address.host;
        entry.resolved = true;
        entry.tries = 1;
        entry.time_sent = ping_now();
        send_hello(entry);
    }
    requests.push_back(entry);
    return true;
}

void ping_start(ping_done_callback done)
{
    std::lock_guard<std::mutex> hold(ping_lock);
    // Without a socket nothing was queued and nothing will answer. The caller may hold the
    // lock its callback takes, so done is not called from here.
    if (ping_socket == ENET_SOCKET_NULL)
        return;
    completions.push_back(done);
    if (!worker_running) {
        worker_running = true;
        worker.thread = std::thread(worker_main);
    }
    ping_wake.notify_all();
}

int ping_pending()
{
    std::lock_guard<std::mutex> hold(ping_lock);
    return int(requests.size());
}
