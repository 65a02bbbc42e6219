// file.h - whole-file loading, existence tests, little-endian byte readers and the
// program's one pseudo-random generator. No locking: each caller uses them from one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The whole file followed by one 0 byte, in a buffer the caller frees with free().
// A file that cannot be opened or read is fatal: "ERROR: failed to open '%s', exiting",
// exit status 1. When size is given it receives the file's length (without the 0 byte).
uint8_t* file_load(const char* path, size_t* size = nullptr);

// True when the path exists, whatever its permissions.
bool file_exists(const char* path);

// The few file-system calls whose form differs between Linux and Windows. Paths are UTF-8
// on both; errno tells why a call failed.
// Makes a folder (not its parents); true when it exists afterwards, made now or before.
bool file_make_folder(const char* path);
// Opens path for writing as a new empty file, with the permissions of the file like when
// that exists (a file that replaces it keeps who may read it); null when it cannot.
FILE* file_create(const char* path, const char* like);
// Moves from over to in one step, replacing a file that is there: at any moment to is the
// old or the new file.
bool file_replace(const char* from, const char* to);
// Writes what the stream holds down to the disk.
bool file_sync(FILE* file);

// Unsigned little-endian values assembled byte by byte: independent of the machine's byte
// order and of alignment. The caller guarantees offset + width bytes are readable.
uint32_t bytes_read_u32(const uint8_t* buffer, size_t offset);
uint16_t bytes_read_u16(const uint8_t* buffer, size_t offset);
uint8_t bytes_read_u8(const uint8_t* buffer, size_t offset);
// Four bytes as an IEEE single in the machine's byte order (little-endian on our targets).
float bytes_read_f32(const uint8_t* buffer, size_t offset);

// 0..32767 from a linear congruential generator seeded with 1 and never reseeded:
// seed = seed * 214013 + 2531011; result = (seed >> 16) & 0x7FFF. Every thread has its own
// generator (the game draws on the main thread); these functions act on the caller's.
int random_next();
// Restarts the sequence at seed 1 (tests, and tools that must repeat a decode).
void random_reset();
// The generator's state, for code that must know it in advance (a parallel map decode).
uint32_t random_state();
void random_set_state(uint32_t seed);
