// ping.cpp - the "HELLO"/"HI" exchange on one shared UDP socket, its worker thread and the
// thread that looks host names up.
//
// The worker waits on the socket for at most worker_wait_ms between passes, so an answer
// wakes it at once and an idle wait costs no processor time; with nothing queued it sleeps
// on a condition variable until the next ping_start. Datagrams go out at ping_rate_per_second
// at most, and requests to one address share its datagrams (a list that names one server
// many times pings it once). Host names are looked up on a thread of their own, one after
// the other, so that names that take long to fail hold up no numeric address.
#include "ping.h"

#include <enet/enet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <unordered_map>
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
std::condition_variable resolver_wake;
float send_allowance = ping_rate_burst; // datagrams that may go out now
float allowance_time = -1;              // ping_now() when the allowance was last topped up
std::vector<ping_entry> requests;
std::vector<ping_done_callback> completions; // one per ping_start not yet answered
bool worker_running = false;
bool worker_quit = false;

// The worker and the resolver, stopped and joined at the latest when the program's statics
// go (after the lock and the lists above, which they use).
struct Worker {
    std::thread thread, resolver;
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(ping_lock);
            worker_quit = true;
        }
        ping_wake.notify_all();
        resolver_wake.notify_all();
        if (thread.joinable())
            thread.join();
        if (resolver.joinable())
            resolver.join();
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

// Requests share datagrams with those to the same address of the same refresh (the requests
// queued before one ping_start).
uint32_t refresh_number = 0;
uint64_t address_of(uint32_t host, uint16_t port) { return uint64_t(host) << 16 | port; }
uint64_t address_key(const ping_entry& e) { return address_of(e.host, e.port) | uint64_t(e.refresh & 0xFFFF) << 48; }

// Whether a datagram may go out now; takes it from the allowance when it may.
bool may_send(float now)
{
    if (allowance_time < 0 || now < allowance_time)
        allowance_time = now;
    send_allowance += (now - allowance_time) * ping_rate_per_second;
    allowance_time = now;
    if (send_allowance > ping_rate_burst)
        send_allowance = ping_rate_burst;
    if (send_allowance < 0.999f) // a clock read as float loses a little of each step
        return false;
    send_allowance -= 1;
    return true;
}

// The resolver: looks up one queued host name at a time, outside the lock (a lookup may
// take seconds), and hands the address to the worker.
void resolver_main()
{
    std::unique_lock<std::mutex> hold(ping_lock);
    while (!worker_quit) {
        ping_entry* next = nullptr;
        for (ping_entry& entry : requests)
            if (!entry.resolved && !entry.resolving) {
                next = &entry;
                break;
            }
        if (!next) {
            resolver_wake.wait(hold);
            continue;
        }
        next->resolving = true;
        ping_entry copy = *next;
        hold.unlock();
        uint32_t host = 0;
        bool found = ping_lookup(copy.name, &host);
        hold.lock();
        // The list may have changed meanwhile: match by name, port and user data.
        for (size_t k = 0; k < requests.size(); k++) {
            ping_entry& entry = requests[k];
            if (!entry.resolving || entry.port != copy.port || entry.user_data != copy.user_data ||
                strcmp(entry.name, copy.name))
                continue;
            if (!found) {
                log_warn("Ping: cannot resolve %s", entry.name);
                requests.erase(requests.begin() + long(k));
            } else {
                entry.host = host;
                entry.resolved = true;
                entry.resolving = false;
                entry.tries = 0; // the worker sends it
            }
            break;
        }
        ping_wake.notify_all();
    }
}

// One pass over the requests: first sends, time-outs and resends within the rate, then every
// datagram waiting. The first request to an address (its leader) sends; the others follow
// its tries and times and get the same answer.
void visit(std::vector<Result>& results)
{
    float now = ping_now();
    std::unordered_map<uint64_t, size_t> leaders;
    std::unordered_map<uint64_t, std::vector<size_t>> by_address; // leaders, oldest first
    std::vector<bool> given_up(requests.size());
    for (size_t i = 0; i < requests.size(); i++) {
        ping_entry& entry = requests[i];
        if (!entry.resolved || !leaders.emplace(address_key(entry), i).second)
            continue;
        by_address[address_of(entry.host, entry.port)].push_back(i);
        bool due = entry.tries == 0 || now - entry.time_sent > ping_timeout_seconds;
        if (!due)
            continue;
        if (entry.tries >= ping_max_tries) {
            given_up[i] = true;
            continue;
        }
        if (!may_send(now))
            continue;
        if (entry.tries)
            log_warn("Ping timeout, retrying (%i)", int(entry.tries));
        send_hello(entry);
        entry.time_sent = now;
        entry.tries++;
    }
    std::unordered_map<uint64_t, float> answered; // address -> seconds
    for (;;) {
        char data[ping_reply_size + 1] = {};
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = ping_reply_size;
        ENetAddress sender{};
        int received = enet_socket_receive(ping_socket, &sender, &buffer, 1);
        if (received == 0)
            break;
        if (received < 0) {
            // A failed receive on an unconnected socket says nothing about one request; the
            // requests go on and time out if their servers stay silent.
            log_warn("Ping: receive failed");
            break;
        }
        float arrived = ping_now();
        // The answer is the oldest request's to that address that has sent and has none yet.
        auto group = by_address.find(address_of(sender.host, sender.port));
        if (group == by_address.end())
            continue;
        for (size_t leader : group->second) {
            const ping_entry& l = requests[leader];
            if (l.tries == 0 || answered.count(address_key(l)))
                continue;
            bool hi = data[0] == 'H' && data[1] == 'I' && data[2] == 0;
            answered.emplace(address_key(l), hi ? arrived - l.time_sent : -1.0f);
            break;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < requests.size(); i++) {
        ping_entry& entry = requests[i];
        if (entry.resolved) {
            const ping_entry& leader = requests[leaders[address_key(entry)]];
            auto answer = answered.find(address_key(entry));
            if (answer != answered.end()) {
                if (answer->second >= 0 && entry.callback)
                    results.push_back({entry, answer->second});
                continue;
            }
            if (given_up[leaders[address_key(entry)]])
                continue;
            entry.tries = leader.tries;
            entry.time_sent = leader.time_sent;
        }
        if (kept != i)
            requests[kept] = entry;
        kept++;
    }
    requests.resize(kept);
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

bool system_lookup(const char* name, uint32_t* host)
{
    ENetAddress address{};
    if (enet_address_set_host(&address, name) != 0)
        return false;
    *host = address.host;
    return true;
}

} // namespace

double (*ping_clock)() = steady_seconds;
bool (*ping_lookup)(const char* name, uint32_t* host) = system_lookup;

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
    send_allowance = ping_rate_burst;
    allowance_time = -1;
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
    entry.refresh = refresh_number;
    snprintf(entry.name, sizeof entry.name, "%s", host);
    entry.port = uint16_t(port);
    entry.callback = callback;
    entry.user_data = user_data;
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, entry.name) == 0) {
        entry.host = address.host;
        entry.resolved = true;
        // An address already asked for shares that request's datagrams; a new one gets its
        // first "HELLO" at once when the rate allows, or from the worker.
        const ping_entry* leader = nullptr;
        for (const ping_entry& other : requests)
            if (other.resolved && other.host == entry.host && other.port == entry.port &&
                other.refresh == entry.refresh) {
                leader = &other;
                break;
            }
        if (leader) {
            entry.tries = leader->tries;
            entry.time_sent = leader->time_sent;
        } else if (may_send(ping_now())) {
            entry.tries = 1;
            entry.time_sent = ping_now();
            send_hello(entry);
        }
    }
    requests.push_back(entry);
    if (!entry.resolved)
        resolver_wake.notify_all();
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
    refresh_number++;
    if (!worker_running) {
        worker_running = true;
        worker.thread = std::thread(worker_main);
        worker.resolver = std::thread(resolver_main);
    }
    ping_wake.notify_all();
}

int ping_pending()
{
    std::lock_guard<std::mutex> hold(ping_lock);
    return int(requests.size());
}
