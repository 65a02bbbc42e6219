// A second transcription of the support search, written straight from its rules with the
// list scanned from the start for every membership test and for every choice of the next
// node: slow (about n squared steps) but plainly the rules. The differential test and the
// benchmark run the map module's search beside it.
#pragma once
#include <vector>

#include "map.h"

inline bool literal_support_search(int sx, int sy, int sz, MapSolidQuery solid, const void* context,
                                   std::vector<SearchNode>& list)
{
    list.clear();
    list.push_back({sx, sy, sz, 1});
    size_t c = 0;
    auto listed = [&](int x, int y, int z) {
        for (const SearchNode& n : list)
            if (n.x == x && n.y == y && n.z == z)
                return true;
        return false;
    };
    for (;;) {
        const SearchNode cur = list[c];
        // Below, above, x + 1, x - 1, z + 1, z - 1.
        const int around[6][3] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int k = 0; k < 6; k++) {
            int x = cur.x + around[k][0], y = cur.y + around[k][1], z = cur.z + around[k][2];
            bool counts = x >= 0 && x < 512 && y >= 0 && y < 64 && z >= 0 && z < 512 && solid(context, x, y, z);
            if (!counts || listed(x, y, z))
                continue;
            if (k == 0 && cur.y <= 2)
                return false;
            list.push_back({x, y, z, 0});
        }
        long next = -1;
        for (size_t i = 0; i < list.size() && next < 0; i++)
            if (!list[i].visited && list[i].x == cur.x && list[i].y == cur.y - 1 && list[i].z == cur.z)
                next = long(i);
        for (size_t i = 0; i < list.size() && next < 0; i++)
            if (!list[i].visited && list[i].y < cur.y)
                next = long(i);
        for (size_t i = 0; i < list.size() && next < 0; i++)
            if (!list[i].visited && list[i].y == cur.y)
                next = long(i);
        for (size_t i = 0; i < list.size() && next < 0; i++)
            if (!list[i].visited && list[i].y > cur.y)
                next = long(i);
        if (next < 0)
            return true;
        list[size_t(next)].visited = 1;
        c = size_t(next);
    }
}

// A world of bits for the searches: 512 x 64 x 512 cells, all air at first.
struct BitWorld {
    std::vector<uint8_t> cells = std::vector<uint8_t>(map_cell_count, 0);
    void set(int x, int y, int z, bool solid = true)
    {
        if (map_inside(x, y, z))
            cells[map_index(x, y, z)] = solid;
    }
    bool get(int x, int y, int z) const { return map_inside(x, y, z) && cells[map_index(x, y, z)]; }
    static bool query(const void* world, int x, int y, int z)
    {
        return static_cast<const BitWorld*>(world)->get(x, y, z);
    }
};
