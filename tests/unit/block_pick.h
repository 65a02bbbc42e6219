// block_pick.h - BlockPick compared and printed as one value, so a ray walk test checks the
// found cell and the cell before it in one expectation and a failure shows all six numbers.
#pragma once
#include "box.h"

#include <ostream>

inline bool operator==(const BlockPick& a, const BlockPick& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.prev_x == b.prev_x && a.prev_y == b.prev_y &&
           a.prev_z == b.prev_z;
}

inline std::ostream& operator<<(std::ostream& out, const BlockPick& p)
{
    return out << "cell " << p.x << "," << p.y << "," << p.z << " from " << p.prev_x << "," << p.prev_y << ","
               << p.prev_z;
}
