#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

struct LevelStyle {
    const char* name;
    const char* color; // ANSI colour of the level name
};

// Same order as LogLevel. Colours: bright green, bright cyan, bright green, dark yellow,
// bright red, bright red.
constexpr LevelStyle level_styles[] = {
    {"TRACE", "\x1b[92m"}, {"DEBUG", "\x1b[96m"}, {"INFO", "\x1b[92m"},
    {"WARN", "\x1b[33m"},  {"ERROR", "\x1b[91m"}, {"FATAL", "\x1b[91m"},
};

// Written on the main thread before other threads start; read by every log_write.
int log_threshold = 0;
FILE* log_file = nullptr;
int log_quiet = 0;
// Makes each line atomic across threads, on the console and in the file.
std::mutex log_mutex;

// True when the stream goes to a console or terminal that shows colour codes.
#ifdef _WIN32
bool shows_colors(FILE* file)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    // Consoles of Windows 10 and later show the codes once asked to.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#else
bool shows_colors(FILE* file) { return isatty(fileno(file)); }
#endif

} // namespace

void log_set_threshold(int level) { log_threshold = level; }
void log_set_file(FILE* stream) { log_file = stream; }
void log_set_quiet(int quiet) { log_quiet = quiet ? 1 : 0; }

void log_flush()
{
    std::lock_guard guard(log_mutex);
    if (log_file)
        fflush(log_file);
}

// The message with every control byte (below 0x20, and 0x7F) written as \xNN, so text
// from a server (names, chat, reasons) can neither end the line and forge another one nor
// start a terminal escape sequence.
static void append_escaped(std::string* out, const char* text)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        if (*c < 0x20 || *c == 0x7F) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", *c);
            out->append(code);
        } else {
            out->push_back(char(*c));
        }
    }
}

void log_write(int level, const char* file, int line, const char* format, ...)
{
    if (level < log_threshold)
        return;
    if (level < LOG_TRACE || level > LOG_FATAL)
        level = LOG_FATAL;
    const LevelStyle& style = level_styles[level];

    char small[1024];
    char* message = small;
    va_list args;
    va_start(args, format);
    int length = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        small[0] = 0;
    } else if (size_t(length) >= sizeof small) {
        message = static_cast<char*>(malloc(size_t(length) + 1));
        if (message) {
            va_start(args, format);
            vsnprintf(message, size_t(length) + 1, format, args);
            va_end(args);
        } else {
            message = small; // the line, cut to the buffer
        }
    }

    time_t now = time(nullptr);
    struct tm local;
    log_local_time(now, &local);

    // The line is put together first and written with one call: standard error has no
    // buffer, and a write per character made a burst of lines cost a system call per byte.
    std::string body;
    body.reserve(strlen(message) + 2);
    append_escaped(&body, message);
    body.push_back('\n');

    std::lock_guard guard(log_mutex);
    if (!log_quiet) {
        bool colored = shows_colors(stderr);
        char clock[16];
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
        char prefix[256];
        if (colored)
            snprintf(prefix, sizeof prefix, "\x1b[37m%s \x1b[0m%s%-6s\x1b[90m%s:%d: \x1b[0m", clock, style.color,
                     style.name, file, line);
        else
            snprintf(prefix, sizeof prefix, "%s %-6s%s:%d: ", clock, style.name, file, line);
        std::string text = prefix + body;
        fwrite(text.data(), 1, text.size(), stderr);
        // Windows' C library buffers standard error when it goes to a file or a pipe.
        fflush(stderr);
    }
    if (log_file) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_file, "%s %-5s %s:%d: ", stamp, style.name, file, line);
        fwrite(body.data(), 1, body.size(), log_file);
    }
    if (message != small)
        free(message);
}

bool log_local_time(time_t when, struct tm* out)
{
#ifdef _WIN32
    bool ok = localtime_s(out, &when) == 0;
#else
    bool ok = localtime_r(&when, out) != nullptr;
#endif
    if (!ok)
        memset(out, 0, sizeof *out);
    return ok;
}

void check_allocation_at(const void* pointer, const char* function, int line)
{
    if (pointer)
        return;
    log_write(LOG_FATAL, __FILE__, __LINE__, "Critical error: memory allocation failed (%s:%d)", function, line);
    log_flush();
    exit(1);
}
