// make_map - writes the generated world as a VXL file.
//   make_map <run folder>             writes <run folder>/maps/default.vxl unless it exists
//   make_map --out FILE [--seed N]    writes the map of seed N (default 1) to FILE
#include "file.h"
#include "map.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

// Shared by the folder form and by --out without --seed, so both write the same world.
static constexpr uint32_t default_seed = map_default_seed;

static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Binary mode matters: on Windows, text mode would expand every 0x0A byte of the map into two.
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "make_map: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may only fail to reach the disk at that point.
    return fclose(f) == 0 && ok;
}

static bool make(const std::string& path, uint32_t seed)
{
    std::vector<int32_t> colors(map_cell_count);
    map_generate(colors.data(), seed);
    const std::vector<uint8_t> vxl = map_encode_vxl(colors.data());
    if (!write_file(path, vxl))
        return false;
    printf("make_map: wrote %s (seed %u, %zu bytes)\n", path.c_str(), seed, vxl.size());
    return true;
}

int main(int argc, char** argv)
{
    // A lone argument with a leading dash goes to the option loop instead, so "--out" by itself
    // prints the usage.
    if (argc == 2 && argv[1][0] != '-') {
        const std::string folder = std::string(argv[1]) + "/maps";
        // The parent must exist before maps can be made inside it.
        file_make_folder(argv[1]);
        file_make_folder(folder.c_str());
        const std::string path = folder + "/default.vxl";
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            printf("make_map: %s exists, kept\n", path.c_str());
            return 0;
        }
        return make(path, default_seed) ? 0 : 1;
    }
    std::string out;
    uint32_t seed = default_seed;
    for (int i = 1; i < argc; i++) {
        // An option in last place has no value and falls through to the usage; a repeated option
        // keeps its last value.
        if (!strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = uint32_t(strtoul(argv[++i], nullptr, 10));
        else
            return fprintf(stderr, "usage: make_map <run folder>\n       make_map --out FILE [--seed N]\n"), 2;
    }
    // Reached with no arguments, or with a seed alone, as in "--seed 7".
    if (out.empty()) {
        fprintf(stderr, "usage: make_map <run folder>\n       make_map --out FILE [--seed N]\n");
        return 2;
    }
    return make(out, seed) ? 0 : 1;
}
