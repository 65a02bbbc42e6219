/*
 * Loads whole files, wraps the file-system calls that differ between Windows and POSIX, decodes
 * little-endian bytes and runs a small random generator. The wrappers exist twice, and the build
 * picks one set; both report failure by return value with the cause in errno, whereas file_load
 * ends the program. A caller replacing a file can chain file_create, file_sync and file_replace,
 * closing the stream before the last. The only state kept between calls is the generator's seed,
 * one per thread.
 */
#include "file.h"

#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

uint8_t* file_load(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    // Stays -1 unless open, seek and ftell all succeed, so one test below catches each failure.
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
    // The extra byte holds the final 0, and means an empty file still gets a real one-byte buffer.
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
    // Folders count too, since nothing looks at the file type.
    struct stat info;
    return stat(path, &info) == 0;
}

#ifdef _WIN32

namespace {

// UTF-8 to the UTF-16 of Windows' wide calls; an empty text for invalid UTF-8.
std::wstring wide_text(const char* text)
{
    // With -1 as the input length the count includes the terminator: "ab" gives 3, and the resize
    // below cuts it to 2. An empty text also ends up empty, so callers refuse it with EINVAL as
    // they do invalid UTF-8.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
    wide.resize(size_t(length) - 1);
    return wide;
}

// Call it straight after the failing call, before another Windows call can overwrite the last
// error.
void set_errno_from_windows()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    default: errno = EIO; break;
    }
}

} // namespace

bool file_make_folder(const char* path)
{
    std::wstring wide = wide_text(path);
    if (wide.empty()) {
        errno = EINVAL;
        return false;
    }
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return true;
    // The name may belong to a plain file, which still counts as failure.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    set_errno_from_windows();
    return false;
}

FILE* file_create(const char* path, const char* like)
{
    (void)like; // a new file takes the folder's access rules
    std::wstring wide = wide_text(path);
    if (wide.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(wide.c_str(), L"wb");
}

bool file_replace(const char* from, const char* to)
{
    std::wstring wide_from = wide_text(from), wide_to = wide_text(to);
    if (wide_from.empty() || wide_to.empty()) {
        errno = EINVAL;
        return false;
    }
    // rename() of the C runtime refuses an existing target.
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_errno_from_windows();
    return false;
}

// The C library's buffer must reach the system first, as _commit only covers what the system
// already holds.
bool file_sync(FILE* file) { return fflush(file) == 0 && _commit(_fileno(file)) == 0; }

#else

bool file_make_folder(const char* path)
{
    if (mkdir(path, 0755) == 0)
        return true;
    struct stat info;
    // errno is tested before stat can change it.
    return errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

FILE* file_create(const char* path, const char* like)
{
    struct stat old_file;
    // The mode matters only when open creates the file; 0666 under a umask of 022 becomes 0644.
    mode_t mode = stat(like, &old_file) == 0 ? (old_file.st_mode & 07777) : 0666;
    int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    FILE* file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (!file && descriptor >= 0) {
        // close may set errno itself, which would hide why fdopen failed.
        int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

bool file_replace(const char* from, const char* to) { return rename(from, to) == 0; }

bool file_sync(FILE* file) { return fflush(file) == 0 && fsync(fileno(file)) == 0; }

#endif

uint32_t bytes_read_u32(const uint8_t* buffer, size_t offset)
{
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 would overflow a
    // signed int. Bytes 78 56 34 12 give 0x12345678.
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
    // Copying avoids an unaligned or wrongly typed read through a cast pointer.
    memcpy(&value, buffer + offset, sizeof value);
    return value;
}

namespace {
// Each thread draws from a sequence of its own: the game's is the main thread's, and a worker
// that decodes maps (our server's) leaves it alone.
thread_local uint32_t random_seed = 1;
}

int random_next()
{
    // Unsigned arithmetic wraps modulo 2^32 by definition. From seed 1 the state becomes 2745024,
    // and the first result is 41.
    random_seed = random_seed * 214013u + 2531011u;
    return static_cast<int>((random_seed >> 16) & 0x7FFF);
}

void random_reset() { random_seed = 1; }
uint32_t random_state() { return random_seed; }
void random_set_state(uint32_t seed) { random_seed = seed; }
