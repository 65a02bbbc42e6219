// server_admin.cpp - the configuration file, the map rotation, admin commands, bans and the
// status page of our server (server.h, its hosting part).
#include "server.h"

#include "file.h"
#include "log.h"
#include "server_internal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

namespace {

// A status request that reaches this many bytes without its closing blank line is dropped
// unanswered. The size is checked before a chunk of up to 1024 bytes is appended, so a buffer can
// end at 4095 + 1024 = 5119 bytes but no more.
constexpr size_t status_request_max = 4096;
constexpr uint32_t status_wait_ms = 2000;
// Further connections are not accepted until one of these is finished; they wait in the listening
// socket's queue.
constexpr size_t status_peers_max = 16;
constexpr int failed_logins_max = 3;
// After that many wrong passwords the address waits this long: a reconnect must not bring
// three more guesses.
constexpr int64_t failed_logins_ban_seconds = 600;
constexpr size_t config_size_max = 1 << 20;

// Strips blanks and line ends at both ends and keeps those inside. A string of blanks alone gives
// an empty one, and b is only used when a found a character, so both positions are valid there.
std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The whole text must be one decimal number within low..high: "12a" fails because strtol stops at
// the 'a'. On failure *out keeps its value, so an option keeps its default. The bounds must fit an
// int, as the result is narrowed to one.
bool parse_int(const std::string& text, long low, long high, int* out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this call's.
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it and leaves end at the terminator,
    // which looks like a complete number.
    if (text.empty() || *end || errno || v < low || v > high)
        return false;
    *out = int(v);
    return true;
}

// Compares a secret without an early exit, so that the time taken tells nothing of where a
// guess goes wrong.
bool same_secret(const std::string& a, const std::string& b)
{
    // The loop runs over the longer string and reads the shorter one as zeros past its end. The
    // lengths go into diff first, since a string that differs only by trailing zero bytes would
    // otherwise compare equal.
    size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned diff = a.size() != b.size();
    for (size_t i = 0; i < n; i++)
        diff |= unsigned(uint8_t(i < a.size() ? a[i] : 0) ^ uint8_t(i < b.size() ? b[i] : 0));
    return diff == 0;
}

std::string json_text(const std::string& s)
{
    std::string out = "\"";
    // The bytes must be unsigned here: where char is signed, a byte above 127 would be negative
    // and print as eight hex digits instead of four.
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 32 || ch >= 127) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

// The buffer starts as "?" so that a log line still has something to print when ENet cannot
// convert the address.
std::string host_text(uint32_t host)
{
    ENetAddress address{};
    address.host = host;
    char ip[64] = "?";
    enet_address_get_host_ip(&address, ip, sizeof ip);
    return ip;
}

// Takes a numeric address only. No name is looked up, so a typed command cannot hold up the tick
// on a name server, and *host is left alone on failure.
bool host_parse(const char* text, uint32_t* host)
{
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, text) != 0)
        return false;
    *host = address.host;
    return true;
}

// The name a map of the rotation is known by: its file name without folder and extension.
std::string map_name_of(const std::string& path)
{
    // Both kinds of slash end a folder. "maps/old.fort.vxl" gives "old.fort", since only the last
    // dot counts, and a name that begins with its only dot is kept whole.
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A whole regular file of at most max bytes; false when it cannot be read or is larger.
bool read_file(const std::string& path, size_t max, std::vector<uint8_t>* out)
{
    struct stat info;
    // The file type is checked before opening because opening a pipe may block, and a folder has
    // no bytes to read. The size limit is applied before any memory is taken for the content.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > max)
        return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->resize(size_t(info.st_size));
    size_t got = fread(out->data(), 1, out->size(), f);
    fclose(f);
    // A file that shrank between stat and fread leaves fewer bytes than were reserved; the rest
    // must not be passed on as zeros.
    out->resize(got);
    return true;
}

// A map file's bytes, or empty with a log line.
std::vector<uint8_t> read_map_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, server_map_file_max, &bytes) || bytes.empty()) {
        log_error("map: cannot read '%s' (or it is larger than %zu bytes)", path.c_str(), server_map_file_max);
        return {};
    }
    return bytes;
}

// Rewrites the whole list each time it is called. Without a configured file it does nothing, and
// the bans live in memory only.
void bans_write(Server* server)
{
    const std::string& path = server->options.ban_file;
    if (path.empty())
        return;
    // The list goes to a second file that replaces the real one only after it was closed, so a
    // failure on the way leaves the previous ban file in place.
    std::string temporary = path + ".new";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) {
        log_error("bans: cannot write '%s'", temporary.c_str());
        return;
    }
    fprintf(f, "# address, until (seconds since 1970, 0 for ever), reason\n");
    for (const Server::Ban& b : server->bans)
        fprintf(f, "%s %" PRId64 " %s\n", host_text(b.host).c_str(), b.until, b.reason.c_str());
    bool ok = fclose(f) == 0;
    if (!ok || !file_replace(temporary.c_str(), path.c_str()))
        log_error("bans: cannot write '%s'", path.c_str());
}

// Fills the list from lines of address, end time and reason, as bans_write prints them. A file
// that does not exist yet is no error, but one that exists and cannot be opened stops the server
// from opening. A line that does not parse is skipped with a warning, and the others still count.
bool bans_read(Server* server)
{
    const std::string& path = server->options.ban_file;
    if (path.empty() || !file_exists(path.c_str()))
        return true;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        log_error("bans: cannot read '%s'", path.c_str());
        return false;
    }
    char line[512];
    int number = 0;
    while (fgets(line, sizeof line, f)) {
        number++;
        std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        char address[64] = {};
        long long until = 0;
        int used = 0;
        Server::Ban ban;
        // %n does not count towards sscanf's result, so 2 means that the address and the time were
        // both read. used is then the offset of the reason, which is the rest of the line with its
        // spaces.
        if (sscanf(text.c_str(), "%63s %lld %n", address, &until, &used) < 2 || until < 0 ||
            !host_parse(address, &ban.host)) {
            log_warn("bans: %s:%d: not a ban, skipped", path.c_str(), number);
            continue;
        }
        ban.until = until;
        ban.reason = text.substr(size_t(used) <= text.size() ? size_t(used) : text.size());
        server->bans.push_back(ban);
    }
    fclose(f);
    log_info("bans: %zu read from '%s'", server->bans.size(), path.c_str());
    return true;
}

// Any request that starts with "GET " gets the status, whatever path it names; anything else gets
// a 405. The caller destroys the socket afterwards, which is why the reply announces that the
// connection closes.
void status_answer(Server* server, Server::StatusPeer& peer)
{
    bool get = peer.request.compare(0, 4, "GET ") == 0;
    std::string body = get ? server_status_json(server) + "\n" : std::string("{\"error\": \"GET only\"}\n");
    std::string reply = std::string(get ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 405 Method Not Allowed\r\n") +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    // The reply is small: one send normally takes it whole; what does not fit is not waited for.
    ENetBuffer buffer;
    buffer.data = reply.data();
    buffer.dataLength = reply.size();
    enet_socket_send(peer.socket, nullptr, &buffer, 1);
}

// Answers: the slot an admin command names, or -1 with the answer already given.
int named_slot(Server* server, int slot, const char* text)
{
    int target = -1;
    // The range check has to come first: target is an index into clients only once parse_int has
    // accepted it.
    if (!parse_int(text, 0, server_slots - 1, &target) || server->clients[target].stage == ClientStage::free) {
        server_system_chat(server, slot, "No player in slot %s", text);
        return -1;
    }
    return target;
}

} // namespace

// Builds a table that pairs each key with a setter, then goes through the text line by line and
// calls the setter of the key found. The first bad line ends the parse, and what earlier lines set
// stays set, so after false the options may be partly changed. A key given twice takes its last
// value.
bool server_config_parse(const std::string& text, const char* name, ServerOptions* o, std::string* log_file)
{
    using Setter = std::function<bool(const std::string&)>;
    // The setters capture the pointers by value and write through them, so o and log_file must
    // stay valid while the table is in use, which is until this function returns.
    auto number = [](int* field, long low, long high) {
        return Setter([=](const std::string& v) { return parse_int(v, low, high, field); });
    };
    auto word = [](std::string* field) {
        // The comma expression assigns and then yields true: a text key accepts any value, an
        // empty one included.
        return Setter([=](const std::string& v) { return *field = v, true; });
    };
    const struct { const char* key; Setter set; } keys[] = {
        {"address", word(&o->address)},
        {"port", Setter([=](const std::string& v) {
             int port = 0;
             // The number goes into an int first and is narrowed only after the range check, so a
             // port of 70000 is refused instead of wrapping.
             return parse_int(v, 0, 65535, &port) && (o->port = uint16_t(port), true);
         })},
        {"name", word(&o->server_name)},
        {"maps", Setter([=](const std::string& v) {
             // A second maps line replaces the first instead of adding to it. Blanks separate the
             // paths, so a path cannot contain one.
             o->maps.clear();
             size_t at = 0;
             while ((at = v.find_first_not_of(" \t", at)) != std::string::npos) {
                 size_t end = v.find_first_of(" \t", at);
                 o->maps.push_back(v.substr(at, end == std::string::npos ? std::string::npos : end - at));
                 // After the last path end is npos, and a search that starts at npos finds
                 // nothing, which ends the loop. For "a.vxl b.vxl" at goes 0, 5, 6, npos.
                 at = end;
             }
             if (o->maps.empty())
                 return false;
             // The first map of the rotation is also the one the server starts on.
             o->map_path = o->maps[0];
             o->map_name = map_name_of(o->maps[0]);
             return true;
         })},
        {"mode", Setter([=](const std::string& v) {
             if (v != "ctf" && v != "tc")
                 return false;
             o->mode = v == "tc";
             return true;
         })},
        {"capture_limit", number(&o->capture_limit, 1, 255)},
        {"respawn", number(&o->respawn_seconds, 0, 255)},
        {"max_players", number(&o->max_players, 1, server_slots)},
        {"join_timeout", number(&o->join_timeout_seconds, 1, 3600)},
        {"pending_per_address", number(&o->pending_per_address, 1, server_slots)},
        {"map_transfers", number(&o->map_transfers, 1, server_slots)},
        {"invalid_per_second", number(&o->invalid_per_second, 1, 1000000)},
        {"chat_burst", number(&o->chat_burst, 1, 1000)},
        {"chat_seconds", number(&o->chat_seconds, 1, 3600)},
        {"corrections_to_kick", number(&o->corrections_to_kick, 1, 100000)},
        {"corrections_seconds", number(&o->corrections_seconds, 1, 3600)},
        {"log_file", word(log_file)},
        {"admin_password", word(&o->admin_password)},
        {"ban_file", word(&o->ban_file)},
        {"status_address", word(&o->status_address)},
        {"status_port", Setter([=](const std::string& v) {
             // -1 stands for "any" because 0 already means no status page; server_admin_open turns
             // it into port 0 for the bind.
             if (v == "any")
                 return o->status_port = -1, true;
             return parse_int(v, 0, 65535, &o->status_port);
         })},
    };
    int line_number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // The last line may lack its newline; at then moves to the end of the text and the loop
        // stops.
        at = end == std::string::npos ? text.size() : end + 1;
        line_number++;
        // Only the first character makes a comment, so a '#' later in a line belongs to the value,
        // as in a password.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        // The line is split at its first '=', so a value may contain more of them.
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            log_error("config %s:%d: not a 'key = value' line", name, line_number);
            return false;
        }
        std::string key = trim(line.substr(0, equals)), value = trim(line.substr(equals + 1));
        bool known = false;
        for (const auto& k : keys) {
            if (key != k.key)
                continue;
            known = true;
            if (!k.set(value)) {
                // The password's value is never written out.
                log_error("config %s:%d: bad value for %s%s%s%s", name, line_number, k.key,
                          key == "admin_password" ? "" : " '", key == "admin_password" ? "" : value.c_str(),
                          key == "admin_password" ? "" : "'");
                return false;
            }
        }
        if (!known) {
            log_error("config %s:%d: unknown key '%s'", name, line_number, key.c_str());
            return false;
        }
    }
    return true;
}

bool server_config_read(const char* path, ServerOptions* options, std::string* log_file)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, config_size_max, &bytes)) {
        log_error("config: cannot read '%s' (or it is larger than %zu bytes)", path, config_size_max);
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    // Values are later used as C strings, for paths and log lines, and a zero byte would silently
    // cut them short.
    if (text.find('\0') != std::string::npos) {
        log_error("config: '%s' is not a text file", path);
        return false;
    }
    return server_config_parse(text, path, options, log_file);
}

// Goes through the rotation, the ban file and the status socket in that order and stops at the
// first failure. The bans are read even when no status page is wanted.
bool server_admin_open(Server* server)
{
    const ServerOptions& o = server->options;
    // Every map of the rotation must be playable before the first round starts.
    for (size_t i = 1; i < o.maps.size(); i++) {
        std::vector<uint8_t> bytes = read_map_file(o.maps[i]);
        if (bytes.empty() || !server_map_decode(&server->map, bytes.data(), bytes.size())) {
            log_error("map: '%s' of the rotation is not a valid map", o.maps[i].c_str());
            return false;
        }
    }
    // The checks above decoded each map into server->map, which now holds the last of them, so the
    // starting map has to be put back. With one map the loop did not run and nothing was
    // overwritten.
    if (o.maps.size() > 1)
        server_map_reload(server);
    if (o.admin_password.empty())
        log_info("admin: no password in the configuration; admin commands are off");
    if (!bans_read(server))
        return false;
    if (o.status_port == 0 || !o.open_socket)
        return true;
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, o.status_address.c_str()) != 0) {
        log_error("status: bad address '%s'", o.status_address.c_str());
        return false;
    }
    // Port 0 lets the system pick a free one; server_status_port asks the socket which it was.
    address.port = uint16_t(o.status_port < 0 ? 0 : o.status_port);
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    // The order matters: address reuse has to be set before the bind to have an effect, and
    // listening needs a bound socket. Non-blocking mode keeps the accept in server_admin_service
    // from stopping the tick when nobody is connecting.
    if (s == ENET_SOCKET_NULL || enet_socket_set_option(s, ENET_SOCKOPT_REUSEADDR, 1) < 0 ||
        enet_socket_bind(s, &address) < 0 || enet_socket_listen(s, 16) < 0 ||
        enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1) < 0) {
        log_error("status: cannot listen on %s:%u", o.status_address.c_str(), unsigned(address.port));
        if (s != ENET_SOCKET_NULL)
            enet_socket_destroy(s);
        return false;
    }
    // Stored only once every step has succeeded, so a failed open leaves no half-made socket here,
    // and before the log line, because server_status_port reads it.
    server->status_socket = s;
    log_info("status: JSON over HTTP on %s:%u", o.status_address.c_str(), unsigned(server_status_port(server)));
    return true;
}

// The list is emptied and the socket set to null, so a second call finds nothing left to close.
void server_admin_close(Server* server)
{
    for (Server::StatusPeer& p : server->status_peers)
        enet_socket_destroy(p.socket);
    server->status_peers.clear();
    if (server->status_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(server->status_socket);
    server->status_socket = ENET_SOCKET_NULL;
}

uint16_t server_status_port(const Server* server)
{
    ENetAddress address{};
    if (server->status_socket == ENET_SOCKET_NULL || enet_socket_get_address(server->status_socket, &address) < 0)
        return 0;
    return address.port;
}

// One pass of the status page: accepts new connections, reads what has arrived on each and answers
// those whose request is complete. No step waits, and a slow client is simply looked at again on
// the next round.
void server_admin_service(Server* server)
{
    if (server->status_socket == ENET_SOCKET_NULL)
        return;
    // ENet's clock rather than server_now: the deadlines are about real connections and must run
    // on when the match uses a manual clock.
    uint32_t now = enet_time_get();
    while (server->status_peers.size() < status_peers_max) {
        ENetAddress from{};
        ENetSocket s = enet_socket_accept(server->status_socket, &from);
        if (s == ENET_SOCKET_NULL)
            break;
        enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
        server->status_peers.push_back({s, now + status_wait_ms, {}});
    }
    for (size_t i = 0; i < server->status_peers.size();) {
        Server::StatusPeer& p = server->status_peers[i];
        char data[1024];
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = sizeof data;
        int n;
        // The receive gives 0 both when nothing is waiting and when the other side has closed, so
        // a client that leaves early is removed by its deadline. A negative result is an error and
        // ends the connection below.
        while ((n = enet_socket_receive(p.socket, nullptr, &buffer, 1)) > 0 && p.request.size() < status_request_max)
            p.request.append(data, size_t(n));
        // A blank line ends the request's headers; bare newlines are accepted as well as CR LF.
        // The two halves of the mark may arrive in different rounds, since the search covers all
        // that was collected.
        bool complete = p.request.find("\r\n\r\n") != std::string::npos || p.request.find("\n\n") != std::string::npos;
        // The signed difference stays right when the 32-bit clock wraps: with now 5 and a deadline
        // of 4294967280 it is 21, which counts as past.
        bool over = n < 0 || p.request.size() >= status_request_max || int32_t(now - p.deadline) >= 0;
        if (complete)
            status_answer(server, p);
        if (complete || over) {
            enet_socket_destroy(p.socket);
            // The next peer moves into position i, so i is not advanced. p must not be used after
            // the erase.
            server->status_peers.erase(server->status_peers.begin() + long(i));
            continue;
        }
        i++;
    }
}

// Lists joined players only, bots included. The score comes from the kills field, which also holds
// the points for captures.
std::string server_status_json(const Server* server)
{
    const ServerOptions& o = server->options;
    std::string players;
    int count = 0;
    for (const ServerClient& c : server->clients) {
        if (c.stage != ClientStage::joined)
            continue;
        // The count doubles as the separator test: it is 0 before the first player, who gets no
        // comma in front.
        if (count++)
            players += ", ";
        players += "{\"name\": " + json_text(c.name) + ", \"team\": " + std::to_string(int(c.team)) +
                   ", \"score\": " + std::to_string(c.kills) + ", \"deaths\": " + std::to_string(c.deaths) + "}";
    }
    return "{\"name\": " + json_text(o.server_name) + ", \"map\": " + json_text(o.map_name) + ", \"mode\": \"" +
           (o.mode == 0 ? "ctf" : "tc") + "\", \"players_current\": " + std::to_string(count) +
           ", \"players_max\": " + std::to_string(o.max_players) + ", \"teams\": [" + json_text(o.team_names[0]) +
           ", " + json_text(o.team_names[1]) + "], \"scores\": [" + std::to_string(server->match.scores[0]) + ", " +
           std::to_string(server->match.scores[1]) + "], \"players\": [" + players + "]}";
}

// Removes the bans that have run out while it searches, so a ban needs no timer of its own. It
// returns at the first match, before the file is rewritten; expired entries then stay in the file
// until a later write, and run out again if they are read back.
bool server_banned(Server* server, uint32_t host, int64_t now_unix)
{
    bool expired = false;
    for (size_t i = 0; i < server->bans.size();) {
        const Server::Ban& b = server->bans[i];
        // An end time of 0 is a ban for ever and must not be compared with the clock, since it
        // would look long past.
        if (b.until && b.until <= now_unix) {
            log_info("bans: the ban of %s has run out", host_text(b.host).c_str());
            server->bans.erase(server->bans.begin() + long(i));
            expired = true;
            continue;
        }
        if (b.host == host) {
            if (server_log_allowed(server, -1, "banned address", 5))
                log_info("bans: %s is banned (%s)", host_text(host).c_str(), b.reason.c_str());
            return true;
        }
        i++;
    }
    if (expired)
        bans_write(server);
    return false;
}

void server_ban(Server* server, uint32_t host, int64_t seconds, int64_t now_unix, const std::string& reason)
{
    // The old ban of the address goes first, so a new one replaces it, whether longer or shorter,
    // instead of standing beside it.
    server_unban(server, host);
    Server::Ban ban;
    ban.host = host;
    ban.until = seconds ? now_unix + seconds : 0;
    ban.reason = reason;
    // The ban file holds one ban a line, so a line break in the reason would split the entry;
    // every control character becomes a space.
    for (char& ch : ban.reason)
        if (uint8_t(ch) < 32)
            ch = ' ';
    server->bans.push_back(ban);
    log_warn("bans: %s banned %s: %s", host_text(host).c_str(),
             seconds ? ("for " + std::to_string(seconds) + " s").c_str() : "for ever", ban.reason.c_str());
    bans_write(server);
}

bool server_unban(Server* server, uint32_t host)
{
    for (size_t i = 0; i < server->bans.size(); i++)
        if (server->bans[i].host == host) {
            server->bans.erase(server->bans.begin() + long(i));
            bans_write(server);
            return true;
        }
    return false;
}

// "90" is 90 minutes, 5400 seconds; "2h" is 7200. A plain 0 is refused because 0 as a result means
// for ever, which has to be asked for as "perm".
int64_t server_duration_parse(const char* text)
{
    if (strcmp(text, "perm") == 0)
        return 0;
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(text, &end, 10);
    // With the upper bound, the largest result is 100000000 * 86400 = 8640000000000, far within 64
    // bits.
    if (end == text || errno || n <= 0 || n > 100000000)
        return -1;
    int64_t unit = 60;
    // The test for a remaining character is needed before strchr, which also finds the terminating
    // zero of units and would give an index past the end of seconds.
    if (*end) {
        const char* units = "smhd";
        const int64_t seconds[] = {1, 60, 3600, 86400};
        const char* u = strchr(units, *end);
        if (!u || end[1])
            return -1;
        unit = seconds[u - units];
    }
    return n * unit;
}

// True means the text was one of these commands, also when it was refused or failed; false leaves
// it to the caller. The checks run in a fixed order: known command, password configured, login,
// then the admin flag that all the others need.
bool server_admin_command(Server* server, int slot, const char* text, int64_t now_unix)
{
    ServerClient& c = server->clients[slot];
    char command[16] = {};
    int used = 0;
    // used becomes the offset of the first character after the command and its blanks, so rest
    // keeps the remaining text with its inner spaces.
    if (sscanf(text, "/%15s %n", command, &used) < 1)
        return false;
    const char* rest = text + used;
    const ServerOptions& o = server->options;
    bool admin_command = !strcmp(command, "kick") || !strcmp(command, "ban") || !strcmp(command, "unban") ||
                         !strcmp(command, "map") || !strcmp(command, "say");
    if (strcmp(command, "login") && !admin_command)
        return false;
    // This has to come before the login: a bare /login would compare equal to an empty password.
    if (o.admin_password.empty()) {
        server_system_chat(server, slot, "Admin commands are off on this server");
        return true;
    }
    if (!strcmp(command, "login")) {
        // The whole rest of the line is compared, so a password may contain spaces.
        if (same_secret(rest, o.admin_password)) {
            c.admin = true;
            c.failed_logins = 0;
            log_warn("admin: slot %d (%s) logged in", slot, c.name);
            server_system_chat(server, slot, "Logged in as admin");
        } else {
            log_warn("admin: slot %d (%s): wrong password", slot, c.name);
            server_system_chat(server, slot, "Wrong password");
            if (++c.failed_logins >= failed_logins_max) {
                // Only marks the client; it is disconnected at the next service round, so the slot
                // is still valid when this function returns. The pointer is kept, which is why it
                // has to be text that outlives the call, such as this literal.
                c.kick_why = "wrong admin password three times";
                // A slot without a socket has no address to ban.
                if (c.peer)
                    server_ban(server, c.peer->address.host, failed_logins_ban_seconds, now_unix, c.kick_why);
            }
        }
        return true;
    }
    if (!c.admin) {
        server_system_chat(server, slot, "Log in first: /login PASSWORD");
        return true;
    }
    char first[64] = {}, second[32] = {};
    int after_first = 0, after_second = 0;
    // For "2 10m spam" first is "2", after_first 2, second "10m" and after_second 6, where the
    // reason of a ban begins. The reason of a kick begins at after_first, as it has no duration.
    // An offset stays 0 when the scan did not get that far.
    sscanf(rest, "%63s %n%31s %n", first, &after_first, second, &after_second);
    if (!strcmp(command, "say")) {
        if (*rest) {
            log_info("admin: slot %d (%s) says: %s", slot, c.name, rest);
            // The admin's text is passed as an argument and not as the format, so a percent sign
            // in it is printed as it is.
            server_system_chat(server, -1, "%s", rest);
        }
    } else if (!strcmp(command, "kick")) {
        int target = named_slot(server, slot, first);
        if (target < 0)
            return true;
        std::string why = std::string("kicked by ") + c.name + ": " + (after_first ? rest + after_first : "no reason given");
        // The announcement comes first because server_kick frees the slot, and the name with it.
        // why is already a string of its own, so an admin can even name their own slot.
        server_system_chat(server, -1, "%s was kicked", server->clients[target].name);
        server_kick(server, target, disconnect_reason_kicked, why.c_str());
    } else if (!strcmp(command, "ban")) {
        // A missing duration counts as malformed: a ban for ever needs the word "perm".
        int64_t seconds = second[0] ? server_duration_parse(second) : -1;
        uint32_t host = 0;
        int target = -1;
        // Digits alone mean a slot; an address contains dots and goes to host_parse.
        bool is_slot = first[0] && strspn(first, "0123456789") == strlen(first);
        if (is_slot) {
            target = named_slot(server, slot, first);
            if (target < 0)
                return true;
            // Bots and other players without a socket have no address that a ban could hold; /kick
            // works on them.
            if (!server->clients[target].peer) {
                server_system_chat(server, slot, "Slot %d has no address", target);
                return true;
            }
            host = server->clients[target].peer->address.host;
        } else if (!host_parse(first, &host)) {
            server_system_chat(server, slot, "Usage: /ban SLOT|ADDRESS DURATION [REASON]");
            return true;
        }
        if (seconds < 0) {
            server_system_chat(server, slot, "Durations: N minutes, Ns, Nm, Nh, Nd or perm");
            return true;
        }
        std::string reason = std::string("by ") + c.name + ": " + (after_second ? rest + after_second : "no reason given");
        server_ban(server, host, seconds, now_unix, reason);
        // The ban is for the address, so every connection from it is dropped and not just the slot
        // named. The admin's own may be among them, which is why reason was built before the loop.
        for (int s = 0; s < server_slots; s++) {
            const ServerClient& other = server->clients[s];
            if (other.stage != ClientStage::free && other.peer && other.peer->address.host == host) {
                server_system_chat(server, -1, "%s was banned", other.name);
                server_kick(server, s, disconnect_reason_banned, ("banned " + reason).c_str());
            }
        }
        server_system_chat(server, slot, "Banned %s", host_text(host).c_str());
    } else if (!strcmp(command, "unban")) {
        uint32_t host = 0;
        // Text that is no address gets the same answer as an address without a ban.
        bool done = host_parse(first, &host) && server_unban(server, host);
        if (done)
            log_warn("bans: %s unbanned by slot %d (%s)", first, slot, c.name);
        server_system_chat(server, slot, done ? "Unbanned %s" : "%s is not banned", first);
    } else if (!strcmp(command, "map")) {
        // The size of the rotation serves as "not found", since no map has that index.
        size_t index = o.maps.size();
        int number = 0;
        for (size_t i = 0; i < o.maps.size(); i++)
            if (map_name_of(o.maps[i]) == first)
                index = i;
        // A name wins over a number, so a map called "2" is found by its name. Otherwise the
        // numbers start at 1: /map 2 gives index 1. With an empty rotation the range is 1 to 0 and
        // refuses every number.
        if (index == o.maps.size() && parse_int(first, 1, long(o.maps.size()), &number))
            index = size_t(number - 1);
        if (index == o.maps.size()) {
            std::string names;
            for (const std::string& m : o.maps)
                names += " " + map_name_of(m);
            server_system_chat(server, slot, "Maps:%s", names.empty() ? " none but the built-in one" : names.c_str());
            return true;
        }
        log_warn("admin: slot %d (%s) changes the map to '%s'", slot, c.name, o.maps[index].c_str());
        // The change may finish on a later service round; the slot is passed on so that a failure
        // can be reported to this admin.
        server_round_change(server, index, slot);
    }
    return true;
}

bool server_map_load_rotation(Server* server, size_t index)
{
    ServerOptions& o = server->options;
    if (index >= o.maps.size())
        return false;
    // Checked on a map of its own: the round's map, which the players hold, stays as it is
    // when the file fails; the new round decodes the file's bytes again.
    std::vector<uint8_t> bytes = read_map_file(o.maps[index]);
    auto check = std::make_unique<ServerMap>();
    if (bytes.empty() || !server_map_decode(check.get(), bytes.data(), bytes.size())) {
        log_error("map: '%s' is not a valid map; the map stays", o.maps[index].c_str());
        return false;
    }
    // The bytes are moved into a shared, constant buffer, so a worker still reading the previous
    // map keeps that one alive and never sees it change.
    server_map_rotation_set(server, index, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
    return true;
}

// Sets what the next reload starts from and leaves the map being played alone. index must be a
// valid place in options.maps, as it is not checked here. Path, name, index and bytes change
// together, so that the status page and the rotation agree with the map to come.
void server_map_rotation_set(Server* server, size_t index, std::shared_ptr<const std::vector<uint8_t>> bytes)
{
    ServerOptions& o = server->options;
    server->map_original = std::move(bytes);
    server->map_index = index;
    o.map_path = o.maps[index];
    o.map_name = map_name_of(o.map_path);
    server->map_round_start = nullptr; // another starting map: encoded again at the reload
    log_info("map: '%s' is next", o.map_path.c_str());
}
