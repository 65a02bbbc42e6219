#include "server_map.h"

#include "log.h"

#include <cstdlib>

static size_t cell_index(int x, int y, int z)
{
    return size_t(x) + size_t(y) * server_map_x + size_t(z) * server_map_x * server_map_y;
}

bool server_map_inside(int x, int y, int z)
{
    return x >= 0 && x < server_map_x && y >= 0 && y < server_map_y && z >= 0 && z < server_map_z;
}

void server_map_init(ServerMap* map)
{
    map->cells.assign(size_t(server_map_x) * server_map_y * server_map_z, server_map_air);
}

uint32_t server_map_get(const ServerMap* map, int x, int y, int z)
{
    if (!server_map_inside(x, y, z))
        return server_map_air;
    return map->cells[cell_index(x, y, z)];
}

void server_map_set(ServerMap* map, int x, int y, int z, uint32_t color)
{
    if (server_map_inside(x, y, z))
        map->cells[cell_index(x, y, z)] = color;
}

int server_map_surface(const ServerMap* map, int x, int y)
{
    for (int z = 0; z < server_map_z; z++)
        if (server_map_get(map, x, y, z) != server_map_air)
            return z;
    return server_map_z - 1;
}

static uint32_t rgb(int r, int g, int b)
{
    auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

void server_map_generate(ServerMap* map)
{
    server_map_init(map);
    uint32_t seed = 12345;
    auto noise = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0x1F);
    };
    for (int y = 0; y < server_map_y; y++) {
        for (int x = 0; x < server_map_x; x++) {
            // Hills from a few integer waves; the team areas at both ends are raised plateaus.
            int hill = (abs((x % 96) - 48) + abs((y % 80) - 40)) / 12;
            int top = 44 - hill;
            if (x < 96 || x >= 416)
                top = 38;
            int n = noise();
            for (int z = top; z < server_map_z; z++) {
                uint32_t color;
                if (z >= 62)
                    color = rgb(30, 60, 140 + n);                 // the water layers
                else if (z == top)
                    color = rgb(60 + n, 130 + n + hill * 6, 40);  // grass
                else
                    color = rgb(110 + n, 80 + n / 2, 50);         // earth
                server_map_set(map, x, y, z, color);
            }
        }
    }
    // A wall across the middle with a gap, and a tower on each side of it.
    for (int y = 100; y < 412; y++) {
        if (y >= 236 && y < 276)
            continue;
        for (int z = 30; z < 40; z++)
            server_map_set(map, 256, y, z, rgb(150, 150, 160));
    }
    for (int side = 0; side < 2; side++) {
        int x0 = side ? 300 : 200;
        for (int x = x0; x < x0 + 6; x++)
            for (int y = 250; y < 256; y++)
                for (int z = 20; z < 40; z++)
                    server_map_set(map, x, y, z, side ? rgb(40, 160, 40) : rgb(40, 40, 200));
    }
}

bool server_map_decode(ServerMap* map, const uint8_t* data, size_t size)
{
    server_map_init(map);
    size_t pos = 0;
    for (int y = 0; y < server_map_y; y++) {
        for (int x = 0; x < server_map_x; x++) {
            for (int z = 0; z < server_map_z; z++)
                map->cells[cell_index(x, y, z)] = server_map_dirt;
            int depth = 0;
            while (true) {
                if (size - pos < 4) {
                    log_error("map: column %d,%d runs past the end of the data", x, y);
                    return false;
                }
                int n = data[pos], s = data[pos + 1], e = data[pos + 2];
                for (int z = depth; z < s && z < server_map_z; z++)
                    map->cells[cell_index(x, y, z)] = server_map_air;
                int top_count = e - s + 1 > 0 ? e - s + 1 : 0;
                size_t span_bytes = n ? size_t(n) * 4 : 4 + size_t(top_count) * 4;
                if (span_bytes < 4 + size_t(top_count) * 4 || size - pos < span_bytes) {
                    log_error("map: column %d,%d has a span past its data", x, y);
                    return false;
                }
                const uint8_t* color = data + pos + 4;
                for (int i = 0; i < top_count; i++, color += 4)
                    server_map_set(map, x, y, s + i, rgb(color[2], color[1], color[0]));
                if (n == 0) {
                    pos += span_bytes;
                    break;
                }
                if (size - pos - span_bytes < 4) {
                    log_error("map: column %d,%d ends without a last span", x, y);
                    return false;
                }
                int air_start = data[pos + span_bytes + 3];
                int bottom_count = n - 1 - top_count;
                for (int i = 0; i < bottom_count; i++, color += 4)
                    server_map_set(map, x, y, air_start - bottom_count + i, rgb(color[2], color[1], color[0]));
                depth = air_start;
                pos += span_bytes;
            }
        }
    }
    return true;
}

static bool solid(const ServerMap* map, int x, int y, int z)
{
    if (z >= server_map_z - 1)
        return true; // the bottom layer is always written solid
    if (x < 0 || x >= server_map_x || y < 0 || y >= server_map_y)
        return true;
    if (z < 0)
        return false;
    return map->cells[cell_index(x, y, z)] != server_map_air;
}

static bool visible(const ServerMap* map, int x, int y, int z)
{
    return !solid(map, x, y, z - 1) || !solid(map, x, y, z + 1) || !solid(map, x - 1, y, z) ||
           !solid(map, x + 1, y, z) || !solid(map, x, y - 1, z) || !solid(map, x, y + 1, z);
}

static void push_color(std::vector<uint8_t>* out, uint32_t color)
{
    if (color == server_map_air)
        color = server_map_dirt;
    out->push_back(uint8_t(color));       // blue
    out->push_back(uint8_t(color >> 8));  // green
    out->push_back(uint8_t(color >> 16)); // red
    out->push_back(0x7F);
}

void server_map_encode(const ServerMap* map, std::vector<uint8_t>* out)
{
    out->clear();
    for (int y = 0; y < server_map_y; y++) {
        for (int x = 0; x < server_map_x; x++) {
            int z = 0, air_start = 0;
            while (true) {
                int top = z;
                while (!solid(map, x, y, top))
                    top++;
                int bottom = top;
                while (bottom + 1 < server_map_z && solid(map, x, y, bottom + 1))
                    bottom++;
                int last_visible = top;
                for (int k = top; k <= bottom; k++)
                    if (visible(map, x, y, k))
                        last_visible = k;
                bool last_span = bottom == server_map_z - 1;
                int colors = last_visible - top + 1;
                out->push_back(uint8_t(last_span ? 0 : 1 + colors));
                out->push_back(uint8_t(top));
                out->push_back(uint8_t(last_visible));
                out->push_back(uint8_t(air_start));
                for (int k = top; k <= last_visible; k++)
                    push_color(out, server_map_get(map, x, y, k));
                if (last_span)
                    break;
                air_start = bottom + 1;
                z = bottom + 1;
            }
        }
    }
}

int server_map_line(Vec3i start, Vec3i end, Vec3i* out, int capacity)
{
    int c[3] = {start.x, start.y, start.z};
    const int e[3] = {end.x, end.y, end.z};
    const int limit[3] = {server_map_x, server_map_y, server_map_z};
    int d[3], step[3], inc[3], acc[3];
    for (int i = 0; i < 3; i++) {
        d[i] = e[i] - c[i];
        step[i] = d[i] >= 0 ? 1 : -1;
    }
    int ax = abs(d[0]), ay = abs(d[1]), az = abs(d[2]);
    int dominant = ax >= ay && ax >= az ? 0 : ay < az ? 2 : 1;
    for (int i = 0; i < 3; i++) {
        if (i == dominant) {
            inc[i] = 1024;
            acc[i] = 512;
        } else {
            inc[i] = d[i] == 0 ? 0x1FFFFF : abs(d[dominant] * 1024 / d[i]);
            acc[i] = inc[i] / 2;
        }
        if (step[i] > 0)
            acc[i] = inc[i] - acc[i];
    }
    int count = 0;
    while (true) {
        if (count < capacity)
            out[count] = {c[0], c[1], c[2]};
        count++;
        if (count >= 64 || count >= capacity)
            return count;
        if (c[0] == e[0] && c[1] == e[1] && c[2] == e[2])
            return count;
        int axis = acc[2] <= acc[0] && acc[2] <= acc[1] ? 2 : acc[0] < acc[1] ? 0 : 1;
        c[axis] += step[axis];
        acc[axis] += inc[axis];
        if (c[axis] < 0 || c[axis] >= limit[axis])
            return count;
    }
}

bool server_map_block_action(ServerMap* map, uint8_t action, Vec3i b, uint32_t color)
{
    if (!server_map_inside(b.x, b.y, b.z))
        return false;
    switch (action) {
    case 0:
        server_map_set(map, b.x, b.y, b.z, color);
        return true;
    case 1:
        if (b.z < server_map_z - 1)
            server_map_set(map, b.x, b.y, b.z, server_map_air);
        return true;
    case 2:
        for (int z = b.z - 1; z <= b.z + 1; z++)
            if (z < server_map_z - 2)
                server_map_set(map, b.x, b.y, z, server_map_air);
        return true;
    case 3:
        for (int z = b.z - 1; z <= b.z + 1; z++)
            for (int y = b.y - 1; y <= b.y + 1; y++)
                for (int x = b.x - 1; x <= b.x + 1; x++)
                    if (z < server_map_z - 2)
                        server_map_set(map, x, y, z, server_map_air);
        return true;
    default:
        return false;
    }
}
