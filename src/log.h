// log.h - the one logging operation. Any thread may log; each line is atomic.
#pragma once
#include <cstdio>
#include <ctime>

// printf-style checks by the rules of the C library in use: MinGW's own C99 printf on
// Windows, where plain "printf" would mean the older Microsoft one.
#ifdef __MINGW_PRINTF_FORMAT
#define LOG_PRINTF_FORMAT(text, first) __attribute__((format(__MINGW_PRINTF_FORMAT, text, first)))
#else
#define LOG_PRINTF_FORMAT(text, first) __attribute__((format(printf, text, first)))
#endif

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

// Writes one line to standard error (coloured on a terminal) and, when a file is set, to
// the file, if the level is at or above the threshold. Not flushed per line.
void log_write(int level, const char* file, int line, const char* format, ...) LOG_PRINTF_FORMAT(4, 5);

// Set on the main thread before other threads start.
void log_set_threshold(int level);
void log_set_file(FILE* stream);
void log_set_quiet(int quiet);

// Flushes the file stream, if any (tests and shutdown read the file back).
void log_flush();

// The local calendar time of when, from any thread (the log's lines, its file name and the
// screenshots' names). False, with out zeroed, when the time cannot be converted.
bool log_local_time(time_t when, struct tm* out);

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
