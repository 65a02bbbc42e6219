// make_assets <run folder>: writes every model, picture, sound and font the client loads
// from "kv6/", "png/", "png/ui/", "wav/" and "fonts/" of the run folder.
#include "assets.h"
#include "file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <sys/stat.h>

// Creates the output folders, then runs four generators on threads of their own and folds their
// results into the exit code: 0 for success, 1 for a failure, 2 for wrong usage. asset_write
// stores one finished byte buffer under the run folder for the generators that call it. A file
// that fails is reported on stderr and returned as false, so the remaining files are still
// attempted.
bool asset_write(const std::string& run, const char* relative, const void* data, size_t size)
{
    std::string path = run + "/" + relative;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "make_assets: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = fwrite(data, 1, size, f) == size;
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here even after
    // fwrite succeeded.
    ok &= fclose(f) == 0;
    if (!ok)
        fprintf(stderr, "make_assets: short write to %s\n", path.c_str());
    return ok;
}

namespace {
// The two faces come from the DejaVu fonts of the fonts-dejavu-core package.
struct FontCopy {
    // An absolute system path, while "to" is relative to the run folder.
    const char* from;
    const char* to;
};
constexpr FontCopy font_copies[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts/Fixedsys.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts/Terminal.ttf"},
};

bool make_folder(const std::string& path)
{
    if (file_make_folder(path.c_str()))
        return true;
    fprintf(stderr, "make_assets: cannot create %s: %s\n", path.c_str(), strerror(errno));
    return false;
}
} // namespace

bool make_fonts(const std::string& run)
{
    bool ok = true;
    for (const FontCopy& copy : font_copies) {
        FILE* in = fopen(copy.from, "rb");
        if (!in) {
            fprintf(stderr, "make_assets: missing %s (install fonts-dejavu-core)\n", copy.from);
            ok = false;
            // The other font is still copied; ok already records the failure.
            continue;
        }
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        fclose(in);
        ok &= asset_write(run, copy.to, bytes.data(), bytes.size());
    }
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_assets <run folder>\n");
        return 2;
    }
    std::string run = argv[1];
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    // mkdir creates one level at a time, so "/png" has to come before "/png/ui".
    for (const char* folder : {"", "/kv6", "/png", "/png/ui", "/wav", "/fonts"})
        ok &= make_folder(run + folder);
    if (!ok)
        return 1;
    // The four parts write disjoint files and share nothing, so they run side by side.
    bool (*const parts[])(const std::string&) = {make_images, make_sounds, make_models, make_fonts};
    // Each thread writes only its own element, so no lock is needed; the array is read after the
    // joins.
    bool results[std::size(parts)] = {};
    std::vector<std::thread> workers;
    // i is captured by value because the loop changes it while threads start; the rest is captured
    // by reference and outlives the joins.
    for (size_t i = 0; i < std::size(parts); i++)
        workers.emplace_back([&, i] { results[i] = parts[i](run); });
    for (std::thread& worker : workers)
        worker.join();
    for (bool result : results)
        ok &= result;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        fprintf(stderr, "make_assets: some assets could not be written\n");
        return 1;
    }
    printf("make_assets: wrote the assets into %s in %lld ms\n", run.c_str(), static_cast<long long>(ms));
    return 0;
}
