// windows_posix.h - the few POSIX calls the unit tests use to set up their fixtures (a
// fresh temporary folder, environment variables), for the Windows build of the tests,
// which includes it ahead of every test file (CMakeLists.txt).
#pragma once
#include <direct.h>
#include <io.h>

#include <cstdlib>
#include <cstring>
#include <random>

// Replaces the XXXXXX at the end of pattern with random letters and makes the folder.
inline char* mkdtemp(char* pattern)
{
    size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0)
        return nullptr;
    static std::mt19937 random{std::random_device{}()};
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = length - 6; i < length; i++)
            pattern[i] = letters[random() % (sizeof letters - 1)];
        if (_mkdir(pattern) == 0)
            return pattern;
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && getenv(name))
        return 0;
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
