// log.h - the one logging operation. Any thread may log; each line is atomic.
#pragma once
#include <cstdio>

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

// Writes one line to standard error (coloured on a terminal) and, when a file is set, to
// the file, if the level is at or above the threshold. Not flushed per line.
void log_write(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Set on the main thread before other threads start.
void log_set_threshold(int level);
void log_set_file(FILE* stream);
void log_set_quiet(int quiet);

// Flushes the file stream, if any (tests and shutdown read the file back).
void log_flush();

#define log_trace(...) log_write(LOG_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_write(LOG_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define log_info(...) log_write(LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_write(LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define log_error(...) log_write(LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_write(LOG_FATAL, __FILE__, __LINE__, __VA_ARGS__)

// The rule after every allocation: a null result logs
// "Critical error: memory allocation failed (<function>:<line>)" at FATAL and exits 1.
void check_allocation_at(const void* pointer, const char* function, int line);
#define check_allocation(pointer) check_allocation_at((pointer), __func__, __LINE__)
