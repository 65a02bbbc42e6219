/*
 * Loads whole files into zero-terminated heap buffers, picks fixed-width numbers out of byte
 * buffers and steps a pseudo-random sequence. Loading either yields a buffer or ends the process,
 * so callers need no error path, while the byte readers check no bounds. The generator's seed is
 * the only state kept between calls.
 */
#include "file.h"

#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

uint8_t* file_load(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    // Stays -1 when opening or seeking fails, the value ftell also reports on error, so one test
    // below covers them all.
    long length = -1;
    if (f && fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    if (!f || length < 0 || fseek(f, 0, SEEK_SET) != 0) {
        if (f)
            fclose(f);
        log_fatal("ERROR: failed to open '%s', exiting", path);
        log_flush();
        exit(1);
    }
    // The extra byte holds the terminator and keeps the request above zero for an empty file.
    uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
    check_allocation(data);
    size_t got = fread(data, 1, static_cast<size_t>(length), f);
    fclose(f);
    // A file that shrank while being read keeps what arrived; the length says how much.
    data[got] = 0;
    if (size)
        *size = got;
    return data;
}

bool file_exists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

uint32_t bytes_read_u32(const uint8_t* buffer, size_t offset)
{
    return static_cast<uint32_t>(buffer[offset]) | static_cast<uint32_t>(buffer[offset + 1]) << 8 |
           static_cast<uint32_t>(buffer[offset + 2]) << 16 | static_cast<uint32_t>(buffer[offset + 3]) << 24;
}

uint16_t bytes_read_u16(const uint8_t* buffer, size_t offset)
{
    return static_cast<uint16_t>(buffer[offset] | buffer[offset + 1] << 8);
}

uint8_t bytes_read_u8(const uint8_t* buffer, size_t offset) { return buffer[offset]; }

float bytes_read_f32(const uint8_t* buffer, size_t offset)
{
    float value;
    memcpy(&value, buffer + offset, sizeof value);
    return value;
}

namespace {
uint32_t random_seed = 1; // main thread only
}

int random_next()
{
    // Unsigned arithmetic wraps modulo 2^32. From seed 1 the state becomes 2745024, and the first
    // result is 41.
    random_seed = random_seed * 214013u + 2531011u;
    return static_cast<int>((random_seed >> 16) & 0x7FFF);
}

void random_reset() { random_seed = 1; }
uint32_t random_state() { return random_seed; }
void random_set_state(uint32_t seed) { random_seed = seed; }
