// Small map fixtures for the movement, ray and camera tests: cells set through the map's own
// operations and cleared again when the fixture ends, so tests do not see each other's blocks.
#pragma once
#include <cstdint>
#include <vector>

#include "map.h"

struct MapCells {
    std::vector<int> cells;  // x, y, z triples that were set

    MapCells() { map_init(); }

    void set(int x, int y, int z, int32_t color = 0x336699)
    {
        map_cell_set(x, y, z, color);
        cells.insert(cells.end(), {x, y, z});
    }
    // Solid cells over x0 <= x < x1, z0 <= z < z1 at height y.
    void layer(int y, int x0, int x1, int z0, int z1, int32_t color = 0x336699)
    {
        for (int x = x0; x < x1; x++)
            for (int z = z0; z < z1; z++)
                set(x, y, z, color);
    }
    void clear()
    {
        for (size_t i = 0; i < cells.size(); i += 3)
            map_cell_set(cells[i], cells[i + 1], cells[i + 2], -1);
        cells.clear();
    }
    ~MapCells() { clear(); }
};
