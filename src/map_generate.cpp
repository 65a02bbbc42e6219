// map_generate.cpp - the generated default world. Everything comes from a small local
// generator seeded by the caller, so a seed always gives the same map.
#include "map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Builds the whole block world in the caller's array from one seed. map_generate draws two noise
// fields and a building plan, turns the first field into a table of column heights, and levels the
// building plots in that table. It then fills the cells, digs tunnels, and adds buildings, a
// floating rock and finally trees. Tunnels, rock and trees read the height table to find the
// ground, so ground changes belong there before the cells are filled. The main random draws form
// one sequence: adding, dropping or reordering one changes everything drawn after it.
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
    // Both ends are included: range(9, 16) takes next() modulo 8 and gives 9..16. high must not be
    // below low, since a span of zero would divide by zero.
    int range(int low, int high) { return low + int(next() % uint32_t(high - low + 1)); }
    // Keeps 24 bits, which a float holds exactly, so the result can be 0 but never 1.
    float unit() { return float(next() >> 8) / float(1u << 24); }
};

// Packs to 0x00BBGGRR. The clamp lets callers add shading freely without one channel spilling into
// the next, and the top byte stays 0, so no colour can equal -1, the air value.
int32_t rgb(int r, int g, int b)
{
    return std::clamp(r, 0, 255) | std::clamp(g, 0, 255) << 8 | std::clamp(b, 0, 255) << 16;
}

// Value noise that repeats every 512 cells, so the world's edges meet.
struct Noise {
    static constexpr int octaves = 4;
    // Octave o uses only its first 4 << o rows and columns, but all 4 * 64 * 64 values are drawn,
    // and the draws that follow depend on that count.
    float lattice[octaves][64][64];
    explicit Noise(Rng& rng)
    {
        for (auto& octave : lattice)
            for (auto& row : octave)
                for (float& v : row)
                    v = rng.unit();
    }
    // Blends the four surrounding lattice values in each octave, with periods of 128, 64, 32 and
    // 16 cells, and divides by the total weight to stay within 0..1. Coordinates must not be
    // negative, as they become array indices.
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
            // The modulo joins the edges: in octave 0, x = 511 lies between lattice columns 3 and
            // 4, and 4 % 4 reads column 0 again.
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
    int32_t wall, roof;
};

// Walls and roofs of the buildings: plaster, brick, timber, slate blue, ochre.
constexpr int32_t wall_colors[] = {0xC8D8E0, 0x3C46A0, 0x3A6A8C, 0x9C8070, 0x3C9CC8};
constexpr int32_t roof_colors[] = {0x283C8C, 0x505050, 0x2C4A30, 0x403830, 0x30408C};

// make_plan gives each building its own quarter through i % 2 and i / 2. A fifth would get z = 512
// or more, outside the height table.
constexpr int building_count = 4;

struct Plan {
    Building buildings[building_count];
    int rock_x, rock_z, rock_y;
};

// Leaves floor and the rock position at zero; map_generate fills them in once the heights are
// known. The largest corner, 456, plus 16 cells of width and a margin of 2 stays below 512, so
// plots never need to wrap.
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
        // Three draws as ever (the rest of the plan follows from the same sequence): a wall
        // and roof colour from the tables, and a tint.
        const int kind = rng.range(120, 200), tint = rng.range(100, 180) - 140;
        rng.range(80, 160);
        const int32_t wall = wall_colors[(kind + i) % 5];
        b.wall = rgb((wall & 255) + tint / 4, (wall >> 8 & 255) + tint / 4, (wall >> 16 & 255) + tint / 4);
        b.roof = roof_colors[(kind / 5 + i) % 5];
    }
    return plan;
}

// Cells outside the map are dropped, not wrapped; the tunnels wrap x and z themselves before
// calling.
void set(int32_t* colors, int x, int y, int z, int32_t color)
{
    if (map_inside(x, y, z))
        colors[map_index(x, y, z)] = color;
}

// A small per-cell variation, -range..range, the same for a cell every time.
int grain(int x, int y, int z, int range)
{
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return int(h % uint32_t(2 * range + 1)) - range;
}

// The ground's colour at a column's top: sand by the water, rock on steep faces and
// heights, earth in patches, grass elsewhere (lighter up the hills); shade is the broad
// shading noise, the grain the cell's own.
int32_t ground_color(int h, int steepness, float earth, int shade, int g)
{
    // The order of the tests decides: a low column is sand even when steep, and rock wins over
    // earth.
    if (h <= 2)
        return rgb(205 + shade / 2 + g, 190 + shade / 2 + g, 135 + g);
    if (h >= 36 || steepness >= 2)
        return rgb(120 + shade + g, 118 + shade + g, 112 + shade + g);
    if (earth > 0.6f)
        return rgb(125 + shade + g, 92 + shade / 2 + g, 58 + g);
    return rgb(58 + shade / 2 + g, 128 + shade + h + g, 46 + g);
}

// Trees: a trunk and a round crown of leaves, on gentle grass away from the buildings and
// the floating rock. Drawn from their own generator, so the rest of the world keeps its
// sequence.
void plant_trees(int32_t* colors, const std::vector<std::array<int, map_size_x>>& heights, const Plan& plan,
                 uint32_t seed)
{
    // The constant differs from the one in map_generate, so the same seed gives the trees a
    // different sequence.
    Rng rng{0x7EE5ull * 0x100000001ull + seed};
    int planted = 0;
    for (int attempt = 0; attempt < 4000 && planted < 64; attempt++) {
        const int x = rng.range(8, 503), z = rng.range(8, 503);
        const int trunk = rng.range(4, 6), radius = rng.range(2, 3);
        const int h = heights[z][x];
        if (h < 4 || h > 30 || h + trunk + radius + 1 >= map_size_y)
            continue;
        bool flat = true;
        for (int dz = -radius; dz <= radius && flat; dz++)
            for (int dx = -radius; dx <= radius && flat; dx++)
                flat = std::abs(heights[z + dz][x + dx] - h) <= 1;
        // Buildings get a wider margin on their high z side, where the balcony reaches three cells
        // out.
        bool clear = std::abs(x - plan.rock_x) > 14 || std::abs(z - plan.rock_z) > 14;
        for (const Building& b : plan.buildings)
            if (x + radius + 2 >= b.x - 2 && x - radius - 2 < b.x + b.width + 2 && z + radius + 2 >= b.z - 2 &&
                z - radius - 2 < b.z + b.depth + 4)
                clear = false;
        if (!flat || !clear || colors[map_index(x, h, z)] == -1)
            continue;
        for (int y = h + 1; y <= h + trunk; y++)
            set(colors, x, y, z, rgb(92 + grain(x, y, z, 6), 64 + grain(x, y, z, 4), 40));
        const int cy = h + trunk;
        const int leaf = rng.range(0, 2);
        for (int dy = -radius; dy <= radius + 1; dy++)
            for (int dz = -radius; dz <= radius; dz++)
                for (int dx = -radius; dx <= radius; dx++) {
                    // Cuts the box to a ball around the trunk's top; the second test keeps leaves
                    // from replacing the trunk. With radius 2, squared distances up to 5 are kept.
                    if (dx * dx + dz * dz + dy * dy > radius * radius + 1 || (dx == 0 && dz == 0 && dy <= 0))
                        continue;
                    const int g = grain(x + dx, cy + dy, z + dz, 12);
                    set(colors, x + dx, cy + dy, z + dz, rgb(40 + 12 * leaf + g / 2, 104 + 14 * leaf + g, 34 + g / 2));
                }
        planted++;
    }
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
            // Noise of 0.40 or less gives height 0, which becomes water; 0.5 gives int(9.5) = 9,
            // and high peaks are cut at 48.
            heights[z][x] = std::clamp(int((n - 0.40f) * 95.0f), 0, 48);
        }
    // Buildings stand on levelled ground.
    for (Building& b : plan.buildings) {
        int sum = 0;
        for (int z = b.z; z < b.z + b.depth; z++)
            for (int x = b.x; x < b.x + b.width; x++)
                sum += heights[z][x];
        // The plot takes the average height of its footprint, but at least 2, so a building never
        // stands on water.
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
            // Tripling the coordinates gives finer features and still meets at the map's edges,
            // because the field repeats every 512 cells. The shade runs from -12 to 11.
            const int shade = int(detail.at(x * 3 % 512, z * 3 % 512) * 24.0f) - 12;
            if (h == 0) {
                colors[map_index(x, 0, z)] = rgb(40 + shade / 3, 90 + shade / 3, 170 + shade / 2);
                continue;
            }
            // Counts only drops to a lower neighbour, across the wrapping edge too. A column at 10
            // beside one at 7 has steepness 3; higher neighbours add nothing.
            int steepness = 0;
            for (auto [dx, dz] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                steepness = std::max(steepness, h - heights[(z + dz + map_size_z) % map_size_z][(x + dx + map_size_x) % map_size_x]);
            const float earth = detail.at((x * 5 + 211) % 512, (z * 5 + 97) % 512);
            // The same thresholds as in ground_color, so that rock tops lie on stone; change both
            // together.
            const bool rocky = h >= 36 || steepness >= 2;
            for (int y = 0; y <= h; y++) {
                const int g = grain(x, y, z, 5);
                int32_t c;
                // On ground that is not rocky, four cells of earth lie under the top: with h = 10,
                // heights 6..9 are earth and 0..5 stone.
                if (y == h)
                    c = ground_color(h, steepness, earth, shade, g);
                else if (rocky || y < h - 4)
                    c = rgb(112 + shade + g - (h - y), 108 + shade + g - (h - y), 102 + g - (h - y)); // stone
                else
                    c = rgb(118 + shade + g - y / 2, 84 + shade / 2 + g - y / 2, 52 + g); // earth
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
                        // Keeps the column's top three cells as a roof: with h = 20, digging stops
                        // at 17. The surface and the building floors therefore stay whole.
                        if (py < 1 || py >= heights[pz][px] - 2)
                            continue;
                        set(colors, px, py, pz, -1);
                    }
            angle += (rng.unit() - 0.5f) * 0.6f;
            x += std::cos(angle);
            z += std::sin(angle);
            y = std::clamp(y + (rng.unit() - 0.5f), 3.0f, 16.0f);
            // Adding 512 first brings a small negative position back in range, so -0.5 becomes
            // 511.5.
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
                    int32_t c = roof ? b.roof : b.wall;
                    // The door is two cells wide and three high in the low z wall; at width 10 it
                    // takes offsets 4 and 5.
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
        // The height table holds only ground, so buildings are tested separately; returning
        // map_size_y makes the search below reject the spot.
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
    // With ground at 20 the rock fills 30..32, leaving nine cells of air beneath. The cap of 58
    // keeps its three layers inside the map if all attempts fail and the last spot is used.
    plan.rock_y = std::min(highest_near(plan.rock_x, plan.rock_z) + 10, 58);
    for (int z = plan.rock_z - 2; z <= plan.rock_z + 2; z++)
        for (int x = plan.rock_x - 2; x <= plan.rock_x + 2; x++)
            for (int y = plan.rock_y; y < plan.rock_y + 3; y++) {
                const bool corner = std::abs(x - plan.rock_x) == 2 && std::abs(z - plan.rock_z) == 2;
                if (!corner)
                    set(colors, x, y, z, rgb(110, 105, 100 + (x + z) % 3 * 8));
            }

    // Runs last because it needs the levelled heights, the finished ground cells and the rock's
    // final position.
    plant_trees(colors, heights, plan, seed);
}
