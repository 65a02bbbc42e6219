// log_capture.h - the log lines written while a LogCapture lives, for tests that expect
// a line. The console stays quiet meanwhile.
#pragma once
#include "log.h"

#include <cstdio>
#include <string>

struct LogCapture {
    FILE* file = tmpfile();
    LogCapture()
    {
        log_set_file(file);
        log_set_quiet(1);
    }
    ~LogCapture()
    {
        log_set_file(nullptr);
        log_set_quiet(0);
        fclose(file);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text()
    {
        log_flush();
        std::string out;
        rewind(file);
        char buffer[512];
        while (fgets(buffer, sizeof buffer, file))
            out += buffer;
        return out;
    }
};
