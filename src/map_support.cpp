// The support search: does a structure still reach the ground? A pure function over a
// solid-cell query, shared by the client's map and the server's own map.
//
// The search keeps the classic list of nodes in insertion order and its downward-first
// choice of the next node, but finds list membership through a hash of the listed cells and
// the next node through per-height queues of unvisited nodes, so a search over n blocks
// costs about n steps instead of n squared.
#include "map.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int heights = map_size_y;

uint32_t cell_key(int x, int y, int z) { return uint32_t(map_index(x, y, z)); }

// Open addressing from a cell key to its node's list index. A slot belongs to the current
// search only when its stamp matches, so starting a search clears nothing.
struct CellIndex {
    struct Slot {
        uint32_t key;
        uint32_t stamp;
        int32_t node;
    };
    std::vector<Slot> slots;
    uint32_t stamp = 0;
    size_t used = 0;

    void start()
    {
        if (slots.empty())
            slots.resize(4096);
        used = 0;
        if (++stamp == 0) { // wrapped: old stamps could match again
            for (Slot& s : slots)
                s.stamp = 0;
            stamp = 1;
        }
    }
    size_t slot_of(uint32_t key) const
    {
        size_t mask = slots.size() - 1;
        size_t i = (key * 2654435761u) & mask;
        while (slots[i].stamp == stamp && slots[i].key != key)
            i = (i + 1) & mask;
        return i;
    }
    // The node of a listed cell, or -1.
    int32_t find(uint32_t key) const
    {
        const Slot& s = slots[slot_of(key)];
        return s.stamp == stamp ? s.node : -1;
    }
    void insert(uint32_t key, int32_t node, const std::vector<SearchNode>& nodes)
    {
        if ((used + 1) * 2 > slots.size())
            grow(nodes);
        slots[slot_of(key)] = {key, stamp, node};
        used++;
    }
    // Doubles the table and lists every node again (they are all the current search's).
    void grow(const std::vector<SearchNode>& nodes)
    {
        slots.assign(slots.size() * 2, Slot{0, 0, 0});
        stamp = 1;
        for (size_t n = 0; n < nodes.size(); n++) {
            const SearchNode& s = nodes[n];
            uint32_t key = cell_key(s.x, s.y, s.z);
            slots[slot_of(key)] = {key, stamp, int32_t(n)};
        }
    }
};

// Unvisited nodes of each height in list order. A node taken out of turn (the one directly
// below) stays in its queue, visited, and is skipped when it reaches the front. A bit per
// height tells which queues may still hold unvisited nodes.
struct HeightQueues {
    std::vector<int32_t> queue[heights];
    size_t front[heights];
    uint64_t pending = 0;

    void start()
    {
        for (int h = 0; h < heights; h++) {
            queue[h].clear();
            front[h] = 0;
        }
        pending = 0;
    }
    void push(int h, int32_t node)
    {
        queue[h].push_back(node);
        pending |= uint64_t(1) << h;
    }
    // The first unvisited node at height h, or -1.
    int32_t first(int h, const std::vector<SearchNode>& nodes)
    {
        if (!(pending >> h & 1))
            return -1;
        std::vector<int32_t>& q = queue[h];
        size_t& f = front[h];
        while (f < q.size() && nodes[size_t(q[f])].visited)
            f++;
        if (f < q.size())
            return q[f];
        pending &= ~(uint64_t(1) << h);
        return -1;
    }
    // The first unvisited node in list order over heights [low, high).
    int32_t first_between(int low, int high, const std::vector<SearchNode>& nodes)
    {
        if (low >= heights)
            return -1;
        int32_t best = -1;
        if (low >= high)
            return best;
        uint64_t range = (high >= heights ? ~uint64_t(0) : (uint64_t(1) << high) - 1) & (~uint64_t(0) << low);
        for (uint64_t bits = pending & range; bits; bits &= bits - 1) {
            int32_t n = first(__builtin_ctzll(bits), nodes);
            if (n >= 0 && (best < 0 || n < best))
                best = n;
        }
        return best;
    }
};

struct Scratch {
    CellIndex index;
    HeightQueues queues;
};

} // namespace

bool map_support_search(int x, int y, int z, MapSolidQuery solid, const void* context,
                        std::vector<SearchNode>& nodes)
{
    nodes.clear();
    nodes.push_back({x, y, z, 1});
    // The bottom layer is the ground itself: searching from it would walk the whole floor.
    if (y <= 0)
        return false;

    thread_local Scratch scratch;
    CellIndex& index = scratch.index;
    HeightQueues& queues = scratch.queues;
    index.start();
    queues.start();
    index.insert(cell_key(x, y, z), 0, nodes);

    static const int step[6][3] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    int32_t current = 0;
    for (;;) {
        const SearchNode c = nodes[size_t(current)];
        int32_t below = -1;
        for (int k = 0; k < 6; k++) {
            int nx = c.x + step[k][0], ny = c.y + step[k][1], nz = c.z + step[k][2];
            if (!map_inside(nx, ny, nz) || !solid(context, nx, ny, nz))
                continue;
            uint32_t key = cell_key(nx, ny, nz);
            int32_t listed = index.find(key);
            if (listed >= 0) {
                if (k == 0)
                    below = listed;
                continue;
            }
            if (k == 0 && c.y <= 2)
                return false; // resting on the ground
            int32_t n = int32_t(nodes.size());
            nodes.push_back({nx, ny, nz, 0});
            index.insert(key, n, nodes);
            queues.push(ny, n);
            if (k == 0)
                below = n;
        }

        int32_t next;
        if (below >= 0 && !nodes[size_t(below)].visited)
            next = below;
        else if ((next = queues.first_between(0, c.y, nodes)) < 0
                 && (next = queues.first(c.y, nodes)) < 0)
            next = queues.first_between(c.y + 1, heights, nodes);
        if (next < 0)
            return true; // nothing left to expand: floating
        nodes[size_t(next)].visited = 1;
        current = next;
    }
}

int map_floating_search(int x, int y, int z, MapSolidQuery solid, const void* solid_context,
                        MapFloatingHandler on_floating, void* handler_context)
{
    static const int around[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
    thread_local std::vector<SearchNode> nodes;
    int found = 0;
    for (const auto& d : around) {
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (!map_inside(nx, ny, nz) || !solid(solid_context, nx, ny, nz))
            continue;
        if (map_support_search(nx, ny, nz, solid, solid_context, nodes)) {
            found++;
            on_floating(handler_context, nodes);
        }
    }
    return found;
}
