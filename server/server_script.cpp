// server_script.cpp - script commands from a file followed as it grows, or standard input.
// Commands run in order, at most server_script_batch of them per service round, so that a long
// script never keeps the clients waiting.
#include "log.h"
#include "server_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Each script source is read in pieces of this size; a longer line is cut.
constexpr size_t script_line_max = 4096;

// Turns a target word into a slot number, -1 for "all", or -2 for anything else. Trailing
// characters and numbers outside the slot range are refused, so "3x" gives -2.
int parse_slot_target(const char* text)
{
    if (strcmp(text, "all") == 0)
        return -1;
    char* end;
    long value = strtol(text, &end, 10);
    if (*end || value < 0 || value >= server_slots)
        return -2;
    return int(value);
}

#ifdef _WIN32

// Windows has no reads that return at once when nothing is there: a file never makes a
// read wait, a pipe says how much it holds. A console would wait for a whole line and is
// not read. The number of bytes a read may ask for now, or -1 at the end of a pipe.
long readable_now(int fd, size_t limit)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return long(limit);
    case FILE_TYPE_PIPE: {
        // Peeking reports the waiting bytes without taking them. A broken pipe means the writer
        // has gone and is the end; other failures count as nothing there yet and are tried again
        // later.
        DWORD available = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? -1 : 0;
        return long(available < limit ? available : limit);
    }
    default: return 0;
    }
}

bool open_source(ScriptSource* source, const char* path)
{
    if (path) {
        source->fd = _open(path, _O_RDONLY | _O_BINARY);
        source->follow = true;
    } else {
        // The duplicate can be closed when the input ends without closing the process's own
        // standard input.
        source->fd = _dup(0);
        source->follow = false;
        if (source->fd >= 0 && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(source->fd))) == FILE_TYPE_CHAR)
            log_warn("script: standard input is a console, which is not read on Windows; use a pipe or --script");
    }
    return source->fd >= 0;
}

// Through the system's handle: the C runtime's read remembers an end of file it has met and
// would not see the lines added to the file after it.
int read_some(int fd, char* buffer, size_t size)
{
    long room = readable_now(fd, size);
    // The signs swap meaning here: readable_now uses -1 for the end and 0 for nothing yet, while
    // read_some's callers expect 0 for the end and -1 for nothing yet.
    if (room <= 0)
        return room < 0 ? 0 : -1; // 0: the end; -1: nothing yet
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), buffer, DWORD(room), &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return int(got);
}

void close_fd(int fd) { _close(fd); }

#else

bool open_source(ScriptSource* source, const char* path)
{
    if (path) {
        // Non-blocking mode matters when the path is a named pipe, where opening or reading could
        // otherwise stall the server until a writer appears.
        source->fd = open(path, O_RDONLY | O_NONBLOCK);
        source->follow = true;
    } else {
        // The non-blocking flag set below belongs to the open file, which the duplicate shares
        // with descriptor 0, so it applies to the process's standard input as well.
        source->fd = dup(0);
        source->follow = false;
        if (source->fd >= 0)
            fcntl(source->fd, F_SETFL, fcntl(source->fd, F_GETFL) | O_NONBLOCK);
    }
    return source->fd >= 0;
}

// Bytes read, 0 at the end, -1 when nothing is there yet.
int read_some(int fd, char* buffer, size_t size) { return int(read(fd, buffer, size)); }

void close_fd(int fd) { close(fd); }

#endif

// Moves every complete line read so far into the queue.
void read_source(Server* server, ScriptSource* source)
{
    if (source->fd < 0)
        return;
    char buffer[script_line_max];
    while (true) {
        int n = read_some(source->fd, buffer, sizeof buffer);
        // For a followed file 0 only means that no more has been written yet, so it stays open.
        // For standard input 0 is final: the descriptor is closed and set to -1, which makes later
        // calls return at once.
        if (n <= 0) {
            if (n == 0 && !source->follow) {
                close_fd(source->fd);
                source->fd = -1;
            }
            break;
        }
        source->pending.append(buffer, size_t(n));
    }
    // Splits off the complete lines and keeps the rest for the next call: "sleep 50\nch" queues
    // "sleep 50" and leaves "ch" pending.
    size_t start = 0, newline;
    while ((newline = source->pending.find('\n', start)) != std::string::npos) {
        std::string line = source->pending.substr(start, newline - start);
        // Scripts with Windows line ends would otherwise pass a carriage return on as part of the
        // last argument.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > script_line_max)
            line.resize(script_line_max);
        server->script_queue.push_back(std::move(line));
        start = newline + 1;
    }
    // The consumed lines are erased in one go after the loop, which keeps start valid while
    // searching and avoids shifting the buffer for each line.
    source->pending.erase(0, start);
    if (source->pending.size() > script_line_max)
        source->pending.clear();
}

// A joined slot from the text, or -1 with a log line.
int joined_slot(Server* server, const char* text, const char* usage)
{
    // "all" yields -1 and is refused here together with bad numbers. The sign is tested first, so
    // a negative value never indexes clients.
    int slot = parse_slot_target(text);
    if (slot < 0 || server->clients[slot].stage != ClientStage::joined) {
        log_error("script: usage: %s (a joined slot)", usage);
        return -1;
    }
    return slot;
}

} // namespace

// Only a script file that cannot be opened makes this fail; a failure to duplicate standard input
// is passed over. Both sources feed one queue, and the file is read first in each round.
bool server_script_open(Server* server)
{
    const ServerOptions& options = server->options;
    if (!options.script_path.empty() && !open_source(&server->script_sources[0], options.script_path.c_str())) {
        log_error("script: cannot open '%s': %s", options.script_path.c_str(), strerror(errno));
        return false;
    }
    if (options.script_stdin)
        open_source(&server->script_sources[1], nullptr);
    return true;
}

// Setting fd to -1 makes a second call harmless and lets read_source skip the source. Lines
// already queued stay in the queue.
void server_script_close(Server* server)
{
    for (ScriptSource& source : server->script_sources) {
        if (source.fd >= 0)
            close_fd(source.fd);
        source.fd = -1;
    }
}

// Called once per service round. It reads the sources even while a sleep or await holds the queue,
// then runs commands until the batch limit, an empty queue or a wait stops it.
void server_script_run(Server* server)
{
    for (ScriptSource& source : server->script_sources)
        read_source(server, &source);
    for (size_t ran = 0; ran < server_script_batch && !server->script_queue.empty(); ran++) {
        // Returning leaves the next command at the front of the queue. A value of 0 means that no
        // sleep is set.
        if (server->script_sleep_until && server_now(server) < server->script_sleep_until)
            return;
        server->script_sleep_until = 0;
        // This refers to the queue's own front element, so the line may be popped only after the
        // command has finished with it.
        const std::string& line = server->script_queue.front();
        char what[16];
        int count;
        // "await joined 2" stays at the front and is tested again each round until server_count
        // gives at least 2. A stage word other than joined or ready is taken as queued.
        if (sscanf(line.c_str(), " await %15s %d", what, &count) == 2) {
            ClientStage stage = strcmp(what, "joined") == 0 ? ClientStage::joined
                                : strcmp(what, "ready") == 0 ? ClientStage::ready
                                                             : ClientStage::queued;
            if (server_count(server, stage) < count)
                return;
        }
        // The result is not used: a command that fails has logged its error, and the script goes
        // on with the next line.
        server_script_command(server, line);
        server->script_queue.pop_front();
    }
}

// Runs a single line and returns false when it is malformed or refused. Blank lines and lines
// starting with # count as success and are not logged.
bool server_script_command(Server* server, const std::string& line)
{
    ServerMapUse use(&server->map);
    const char* text = line.c_str();
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text || *text == '#')
        return true;
    char verb[16] = {}, target_text[16] = {};
    int offset = 0;
    // %n stores how many characters were consumed and is not counted in sscanf's result, hence the
    // comparison with 1. It gives the place where the arguments start.
    if (sscanf(text, "%15s%n", verb, &offset) != 1)
        return false;
    const char* rest = text + offset;
    log_info("script: %s", text);
    // Reads the target word and moves after to the text behind it. Without a word it returns -2,
    // the same as for a bad target, and after stays at rest.
    auto target_of = [&](const char** after) {
        int n = 0;
        if (sscanf(rest, " %15s%n", target_text, &n) != 1)
            return -2;
        *after = rest + n;
        return parse_slot_target(target_text);
    };
    const char* after = rest;
    if (strcmp(verb, "send") == 0) {
        int target = target_of(&after);
        std::vector<uint8_t> bytes;
        int nibbles = 0, value = 0;
        // Two hex digits make a byte, and spaces, tabs and colons are skipped wherever they stand:
        // "0f:a0" gives 15 and 160. Any other character sets target to -2, so the whole command is
        // refused below.
        for (const char* p = after; *p; p++) {
            int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                  : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
            if (v < 0) {
                if (*p != ' ' && *p != '\t' && *p != ':')
                    target = -2;
                continue;
            }
            value = value * 16 + v;
            if (++nibbles == 2) {
                bytes.push_back(uint8_t(value));
                nibbles = value = 0;
            }
        }
        // A leftover nibble means an odd number of digits; nothing is sent unless every byte is
        // complete.
        if (target == -2 || bytes.empty() || nibbles) {
            log_error("script: usage: send <slot|all> <hex bytes>");
            return false;
        }
        if (target >= 0)
            server_send(server, target, bytes.data(), bytes.size());
        else
            server_broadcast(server, bytes.data(), bytes.size(), ClientStage::ready, -1);
        return true;
    }
    if (strcmp(verb, "chat") == 0) {
        int target = target_of(&after);
        if (target == -2) {
            log_error("script: usage: chat <slot|all> <text>");
            return false;
        }
        while (*after == ' ')
            after++;
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        server_system_chat(server, target, "%s", after);
        return true;
    }
    if (strcmp(verb, "disconnect") == 0) {
        int target = target_of(&after);
        unsigned reason = 0;
        if (target == -2 || sscanf(after, "%u", &reason) != 1) {
            log_error("script: usage: disconnect <slot|all> <reason>");
            return false;
        }
        // One loop serves both forms: with "all" the target is -1 and no slot is filtered out.
        // Free slots are skipped, so naming one does nothing and still succeeds.
        for (int slot = 0; slot < server_slots; slot++) {
            ServerClient& c = server->clients[slot];
            if (c.stage == ClientStage::free || (target >= 0 && slot != target))
                continue;
            // A slot without a peer has no connection to end but is detached all the same.
            if (c.peer)
                enet_peer_disconnect(c.peer, reason);
            server_detach(server, slot);
        }
        return true;
    }
    if (strcmp(verb, "block") == 0) {
        unsigned action;
        Vec3i b;
        // The map is edited inside this condition, and only after all four numbers were read.
        // Clients are told below only once the edit was accepted.
        if (sscanf(rest, "%u %d %d %d", &action, &b.x, &b.y, &b.z) != 4 ||
            !server_map_block_action(&server->map, uint8_t(action), b, 0x808080)) {
            log_error("script: usage: block <action 0..3> <x> <y> <z> inside the map");
            return false;
        }
        server_map_changed(server);
        server_broadcast_record(server, PACKET_BLOCK_ACTION, PacketBlockAction{255, uint8_t(action), b});
        return true;
    }
    if (strcmp(verb, "place") == 0 || strcmp(verb, "grenade") == 0) {
        bool grenade = verb[0] == 'g';
        // Stays 0 for "place", so the range check shared by both verbs passes.
        float fuse = 0;
        Vec3 at;
        int n = grenade ? sscanf(rest, "%15s %f %f %f %f", target_text, &fuse, &at.x, &at.y, &at.z)
                        : sscanf(rest, "%15s %f %f %f", target_text, &at.x, &at.y, &at.z);
        const char* usage = grenade ? "grenade <slot> <fuse s> <x> <y> <z>" : "place <slot> <x> <y> <z>";
        int slot = n == (grenade ? 5 : 4) ? joined_slot(server, target_text, usage) : -1;
        // One test covers all the numbers: a NaN or infinity in any of them makes the sum
        // non-finite, and opposite infinities add up to NaN. The fuse may be 0 to 60 seconds
        // inclusive.
        if (slot < 0 || !std::isfinite(at.x + at.y + at.z + fuse) || fuse < 0 || fuse > 60) {
            log_error("script: usage: %s", usage);
            return false;
        }
        if (grenade)
            match_grenade_add(server, slot, fuse, at, Vec3{});
        else
            match_place(server, slot, at);
        return true;
    }
    if (strcmp(verb, "health") == 0) {
        int value = 0;
        int slot = sscanf(rest, "%15s %d", target_text, &value) == 2
                 ? joined_slot(server, target_text, "health <slot> <1..100>") : -1;
        // The range is checked on the int, before the value is narrowed to uint8_t below. As 0 is
        // refused, this command cannot set a player's health to zero.
        if (slot < 0 || value < 1 || value > 100) {
            log_error("script: usage: health <slot> <1..100>");
            return false;
        }
        ServerClient& c = server->clients[slot];
        c.health = uint8_t(value);
        server_send_record(server, slot, PACKET_SET_HP, PacketSetHP{c.health, 0, c.pos});
        return true;
    }
    if (strcmp(verb, "sleep") == 0) {
        unsigned ms;
        if (sscanf(rest, "%u", &ms) != 1) {
            log_error("script: usage: sleep <ms>");
            return false;
        }
        // Returns at once; server_script_run does the waiting before the next command. At time
        // 12000, "sleep 500" holds the queue until 12500.
        server->script_sleep_until = server_now(server) + ms;
        return true;
    }
    if (strcmp(verb, "await") == 0)
        return true; // the queue runner holds later commands back
    // The log_info near the top has already written the whole line, so nothing is left to do.
    if (strcmp(verb, "log") == 0)
        return true;
    log_error("script: unknown command '%s'", verb);
    return false;
}
