// map_generate.cpp - the generated default world. Everything comes from a small local
// generator seeded by the caller, so a seed always gives the same map.
#include "map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Rng {
    uint64_t state;
    uint32_t next()
    {
        // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    int range(int low, int high) { return low + int(next() % uint32_t(high - low + 1)); }
    float unit() { return float(next() >> 8) / float(1u << 24); }
};

int32_t rgb(int r, int g, int b)
{
    return std::clamp(r, 0, 255) | std::clamp(g, 0, 255) << 8 | std::clamp(b, 0, 255) << 16;
}

// Value noise that repeats every 512 cells, so the world's edges meet.
struct Noise {
    static constexpr int octaves = 4;
    float lattice[octaves][64][64];
    explicit Noise(Rng& rng)
    {
        for (auto& octave : lattice)
            for (auto& row : octave)
                for (float& v : row)
                    v = rng.unit();
    }
    float at(int x, int z) const
    {
        float sum = 0, weight = 0, amplitude = 1;
        for (int o = 0; o < octaves; o++) {
            const int period = 128 >> o, cells = map_size_x / period;
            const float fx = float(x) / float(period), fz = float(z) / float(period);
            const int ix = int(fx), iz = int(fz);
            float tx = fx - float(ix), tz = fz - float(iz);
            tx = tx * tx * (3 - 2 * tx);
            tz = tz * tz * (3 - 2 * tz);
            auto v = [&](int a, int b) { return lattice[o][a % cells][b % cells]; };
            const float top = v(ix, iz) + (v(ix + 1, iz) - v(ix, iz)) * tx;
            const float bottom = v(ix, iz + 1) + (v(ix + 1, iz + 1) - v(ix, iz + 1)) * tx;
            sum += amplitude * (top + (bottom - top) * tz);
            weight += amplitude;
            amplitude *= 0.5f;
        }
        return sum / weight;
    }
};

struct Building {
    int x, z, width, depth, height, floor;
    int32_t wall;
};

constexpr int building_count = 4;

struct Plan {
    Building buildings[building_count];
    int rock_x, rock_z, rock_y;
};

Plan make_plan(Rng& rng)
{
    Plan plan{};
    for (int i = 0; i < building_count; i++) {
        Building& b = plan.buildings[i];
        b.width = rng.range(9, 16);
        b.depth = rng.range(9, 16);
        b.height = rng.range(6, 12);
        // Spread over the four quarters of the map.
        b.x = (i % 2) * 256 + rng.range(40, 200);
        b.z = (i / 2) * 256 + rng.range(40, 200);
        b.wall = rgb(rng.range(120, 200), rng.range(100, 180), rng.range(80, 160));
    }
    return plan;
}

void set(int32_t* colors, int x, int y, int z, int32_t color)
{
    if (map_inside(x, y, z))
        colors[map_index(x, y, z)] = color;
}

} // namespace

void map_generate(int32_t* colors, uint32_t seed)
{
    Rng rng{0x5EEDull * 0x100000001ull + seed};
    const Noise hills(rng);
    const Noise detail(rng);
    Plan plan = make_plan(rng);

    std::vector<std::array<int, map_size_x>> heights(map_size_z);
    for (int z = 0; z < map_size_z; z++)
        for (int x = 0; x < map_size_x; x++) {
            const float n = hills.at(x, z);
            heights[z][x] = std::clamp(int((n - 0.40f) * 95.0f), 0, 48);
        }
    // Buildings stand on levelled ground.
    for (Building& b : plan.buildings) {
        int sum = 0;
        for (int z = b.z; z < b.z + b.depth; z++)
            for (int x = b.x; x < b.x + b.width; x++)
                sum += heights[z][x];
        b.floor = std::max(2, sum / (b.width * b.depth));
        for (int z = b.z - 2; z < b.z + b.depth + 2; z++)
            for (int x = b.x - 2; x < b.x + b.width + 2; x++)
                heights[z][x] = b.floor;
    }

    for (size_t i = 0; i < map_cell_count; i++)
        colors[i] = -1;
    for (int z = 0; z < map_size_z; z++)
        for (int x = 0; x < map_size_x; x++) {
            const int h = heights[z][x];
            const int shade = int(detail.at(x * 3 % 512, z * 3 % 512) * 24.0f);
            if (h == 0) {
                colors[map_index(x, 0, z)] = rgb(40 + shade / 3, 90 + shade / 3, 170 + shade / 2);
                continue;
            }
            for (int y = 0; y <= h; y++) {
                int32_t c;
                if (y == h) {
                    if (h <= 2)
                        c = rgb(200 + shade, 190 + shade, 130); // sand by the water
                    else if (h >= 36)
                        c = rgb(130 + shade, 130 + shade, 125 + shade); // rock on the tops
                    else
                        c = rgb(60 + shade, 140 + shade + h, 50);
                } else {
                    c = rgb(120 + shade - y, 85 + shade / 2 - y / 2, 50);
                }
                colors[map_index(x, y, z)] = c;
            }
        }

    // Tunnels through the hills: wandering tubes that leave roofs over air.
    for (int t = 0; t < 6; t++) {
        float x = float(rng.range(0, 511)), z = float(rng.range(0, 511));
        float y = float(rng.range(5, 14));
        float angle = rng.unit() * 6.2831853f;
        for (int step = 0; step < 160; step++) {
            const int cx = int(x), cy = int(y), cz = int(z);
            for (int dz = -2; dz <= 2; dz++)
                for (int dy = -1; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++) {
                        const int px = (cx + dx + map_size_x) % map_size_x, pz = (cz + dz + map_size_z) % map_size_z;
                        const int py = cy + dy;
                        if (py < 1 || py >= heights[pz][px] - 2)
                            continue;
                        set(colors, px, py, pz, -1);
                    }
            angle += (rng.unit() - 0.5f) * 0.6f;
            x += std::cos(angle);
            z += std::sin(angle);
            y = std::clamp(y + (rng.unit() - 0.5f), 3.0f, 16.0f);
            x = std::fmod(x + 512.0f, 512.0f);
            z = std::fmod(z + 512.0f, 512.0f);
        }
    }

    // Buildings: hollow boxes with a door, windows and a flat roof.
    for (const Building& b : plan.buildings) {
        const int top = b.floor + b.height;
        for (int y = b.floor + 1; y <= top; y++)
            for (int z = b.z; z < b.z + b.depth; z++)
                for (int x = b.x; x < b.x + b.width; x++) {
                    const bool wall = x == b.x || x == b.x + b.width - 1 || z == b.z || z == b.z + b.depth - 1;
                    const bool roof = y == top;
                    if (!wall && !roof)
                        continue;
                    int32_t c = roof ? rgb(90, 60, 50) : b.wall;
                    const bool door = z == b.z && x >= b.x + b.width / 2 - 1 && x <= b.x + b.width / 2 &&
                                      y <= b.floor + 3;
                    const bool window = !roof && (y - b.floor) % 4 == 2 && ((x - b.x) % 3 == 1 || (z - b.z) % 3 == 1) &&
                                        x != b.x + b.width / 2;
                    if (door || (window && y < top - 1))
                        c = -1;
                    set(colors, x, y, z, c);
                }
        // A balcony sticking out over the ground: an overhang.
        for (int x = b.x + 2; x < b.x + b.width - 2; x++)
            for (int z = b.z + b.depth; z < b.z + b.depth + 3; z++)
                set(colors, x, b.floor + 4, z, rgb(100, 100, 110));
    }

    // The floating rock: over low ground away from the buildings, touching nothing.
    auto highest_near = [&](int rx, int rz) {
        int highest = 0;
        for (int z = rz - 4; z <= rz + 4; z++)
            for (int x = rx - 4; x <= rx + 4; x++)
                highest = std::max(highest, heights[z][x]);
        for (const Building& b : plan.buildings)
            if (rx + 4 >= b.x - 2 && rx - 4 < b.x + b.width + 2 && rz + 4 >= b.z - 2 && rz - 4 < b.z + b.depth + 4)
                highest = map_size_y;
        return highest;
    };
    for (int attempt = 0; attempt < 1000; attempt++) {
        plan.rock_x = rng.range(100, 400);
        plan.rock_z = rng.range(100, 400);
        if (highest_near(plan.rock_x, plan.rock_z) <= 36)
            break;
    }
    plan.rock_y = std::min(highest_near(plan.rock_x, plan.rock_z) + 10, 58);
    for (int z = plan.rock_z - 2; z <= plan.rock_z + 2; z++)
        for (int x = plan.rock_x - 2; x <= plan.rock_x + 2; x++)
            for (int y = plan.rock_y; y < plan.rock_y + 3; y++) {
                const bool corner = std::abs(x - plan.rock_x) == 2 && std::abs(z - plan.rock_z) == 2;
                if (!corner)
                    set(colors, x, y, z, rgb(110, 105, 100 + (x + z) % 3 * 8));
            }
}
