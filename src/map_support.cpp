// The support search: does a structure still reach the ground? A pure function over a
// solid-cell query, shared by the client's map and the server's own map.
//
// The search keeps the classic list of nodes in insertion order and its downward-first
// choice of the next node, but finds list membership through two bits a cell (listed,
// visited) over the whole grid and the next node through per-height queues of unvisited
// nodes, so a search over n blocks costs about n steps instead of n squared. The bits of a
// search's nodes are cleared again as it ends, so the next one starts from a clean grid.
#include "map.h"

#include "log.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int heights = map_size_y;

enum : unsigned { cell_listed = 1, cell_visited = 2 };

// Two bits per cell at map_index: bit 2i says the cell is listed, bit 2i + 1 that its node
// has been visited. 4 MiB per searching thread, allocated zeroed on its first search (the
// system maps the pages a search touches as it goes).
struct CellBits {
    uint64_t* words = nullptr;

    CellBits() = default;
    CellBits(const CellBits&) = delete;
    CellBits& operator=(const CellBits&) = delete;
    ~CellBits() { free(words); }
    void start()
    {
        if (!words) {
            words = static_cast<uint64_t*>(calloc(map_cell_count / 32, sizeof(uint64_t)));
            check_allocation_at(words, "map_update_physics_sub", __LINE__);
        }
    }
    static size_t word(size_t cell) { return cell >> 5; }
    static unsigned shift(size_t cell) { return unsigned(cell & 31) * 2; }
    unsigned get(size_t cell) const { return unsigned(words[word(cell)] >> shift(cell)) & 3; }
    void list(size_t cell) { words[word(cell)] |= uint64_t(cell_listed) << shift(cell); }
    void visit(size_t cell) { words[word(cell)] |= uint64_t(cell_visited) << shift(cell); }
    bool visited(const SearchNode& n) const { return get(map_index(n.x, n.y, n.z)) & cell_visited; }
    // Copies the visited bits into the nodes and clears the bits of every node.
    void finish(std::vector<SearchNode>& nodes)
    {
        for (SearchNode& n : nodes) {
            size_t cell = map_index(n.x, n.y, n.z);
            n.visited = uint8_t((get(cell) & cell_visited) != 0);
            words[word(cell)] &= ~(uint64_t(3) << shift(cell));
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
    int32_t first(int h, const std::vector<SearchNode>& nodes, const CellBits& bits)
    {
        if (!(pending >> h & 1))
            return -1;
        std::vector<int32_t>& q = queue[h];
        size_t& f = front[h];
        while (f < q.size() && bits.visited(nodes[size_t(q[f])]))
            f++;
        if (f < q.size())
            return q[f];
        pending &= ~(uint64_t(1) << h);
        return -1;
    }
    // The first unvisited node in list order over heights [low, high).
    int32_t first_between(int low, int high, const std::vector<SearchNode>& nodes, const CellBits& bits)
    {
        if (low >= heights)
            return -1;
        int32_t best = -1;
        if (low >= high)
            return best;
        uint64_t range = (high >= heights ? ~uint64_t(0) : (uint64_t(1) << high) - 1) & (~uint64_t(0) << low);
        for (uint64_t left = pending & range; left; left &= left - 1) {
            int32_t n = first(__builtin_ctzll(left), nodes, bits);
            if (n >= 0 && (best < 0 || n < best))
                best = n;
        }
        return best;
    }
};

struct Scratch {
    CellBits bits;
    HeightQueues queues;
};

// The client's map read straight from the grid (map_solid), inlined into the search.
struct GridSolid {
    bool operator()(int x, int y, int z) const { return map_colors[map_index(x, y, z)] != -1; }
};
// Any other map, through its query.
struct QuerySolid {
    MapSolidQuery solid;
    const void* context;
    bool operator()(int x, int y, int z) const { return solid(context, x, y, z); }
};

template <typename Solid>
bool search(Solid solid, std::vector<SearchNode>& nodes)
{
    thread_local Scratch scratch;
    CellBits& bits = scratch.bits;
    HeightQueues& queues = scratch.queues;
    bits.start();
    queues.start();
    SearchNode c = nodes[0];
    bits.list(map_index(c.x, c.y, c.z));
    bits.visit(map_index(c.x, c.y, c.z));

    static const int step[6][3] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    for (;;) {
        for (int k = 0; k < 6; k++) {
            int nx = c.x + step[k][0], ny = c.y + step[k][1], nz = c.z + step[k][2];
            if (!map_inside(nx, ny, nz))
                continue;
            size_t cell = map_index(nx, ny, nz);
            // Only solid cells are ever listed, so a listed one needs no query.
            if (bits.get(cell) & cell_listed)
                continue;
            if (!solid(nx, ny, nz))
                continue;
            if (k == 0 && c.y <= 2) {
                bits.finish(nodes);
                return false; // resting on the ground
            }
            int32_t n = int32_t(nodes.size());
            nodes.push_back({nx, ny, nz, 0});
            bits.list(cell);
            queues.push(ny, n);
        }

        // The node directly below, listed and not yet visited, is taken at once.
        if (c.y > 0) {
            size_t below = map_index(c.x, c.y - 1, c.z);
            if ((bits.get(below) & (cell_listed | cell_visited)) == cell_listed) {
                bits.visit(below);
                c.y--;
                continue;
            }
        }
        int32_t next;
        if ((next = queues.first_between(0, c.y, nodes, bits)) < 0 && (next = queues.first(c.y, nodes, bits)) < 0)
            next = queues.first_between(c.y + 1, heights, nodes, bits);
        if (next < 0) {
            bits.finish(nodes);
            return true; // nothing left to expand: floating
        }
        c = nodes[size_t(next)];
        bits.visit(map_index(c.x, c.y, c.z));
    }
}

} // namespace

bool map_support_search(int x, int y, int z, MapSolidQuery solid, const void* context,
                        std::vector<SearchNode>& nodes)
{
    nodes.clear();
    nodes.push_back({x, y, z, 1});
    // The bottom layer is the ground itself: searching from it would walk the whole floor.
    if (y <= 0)
        return false;
    if (solid == map_solid)
        return search(GridSolid{}, nodes);
    return search(QuerySolid{solid, context}, nodes);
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
