#include "log.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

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

void log_write(int level, const char* file, int line, const char* format, ...)
{
    if (level < log_threshold)
        return;
    if (level < LOG_TRACE || level > LOG_FATAL)
        level = LOG_FATAL;
    const LevelStyle& style = level_styles[level];

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    std::lock_guard guard(log_mutex);
    if (!log_quiet) {
        char clock[16];
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
        bool colored = isatty(STDERR_FILENO);
        if (colored)
            fprintf(stderr, "\x1b[37m%s \x1b[0m%s%-6s\x1b[90m%s:%d: \x1b[0m", clock, style.color, style.name, file, line);
        else
            fprintf(stderr, "%s %-6s%s:%d: ", clock, style.name, file, line);
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
        fputc('\n', stderr);
    }
    if (log_file) {
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_file, "%s %-5s %s:%d: ", stamp, style.name, file, line);
        va_list args;
        va_start(args, format);
        vfprintf(log_file, format, args);
        va_end(args);
        fputc('\n', log_file);
    }
}

void check_allocation_at(const void* pointer, const char* function, int line)
{
    if (pointer)
        return;
    log_write(LOG_FATAL, __FILE__, __LINE__, "Critical error: memory allocation failed (%s:%d)", function, line);
    log_flush();
    exit(1);
}
