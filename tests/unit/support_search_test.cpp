// The support search: hand-worked shapes, the ground rule at height 0, and a differential run
// against the plain transcription of the rules on many random structures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "map.h"
#include "support_search_literal.h"

namespace {

struct Cell {
    int x, y, z;
};

// The world's cells that a case set, cleared again before the next case.
struct Shapes {
    BitWorld world;
    std::vector<Cell> set_cells;
    void add(int x, int y, int z)
    {
        if (!map_inside(x, y, z) || world.get(x, y, z))
            return;
        world.set(x, y, z);
        set_cells.push_back({x, y, z});
    }
    void clear()
    {
        for (const Cell& c : set_cells)
            world.set(c.x, c.y, c.z, false);
        set_cells.clear();
    }
    bool search(int x, int y, int z, std::vector<SearchNode>& nodes) const
    {
        return map_support_search(x, y, z, BitWorld::query, &world, nodes);
    }
};

std::vector<Cell> cells_of(const std::vector<SearchNode>& nodes)
{
    std::vector<Cell> out;
    for (const SearchNode& n : nodes)
        out.push_back({n.x, n.y, n.z});
    return out;
}

bool same_cells(const std::vector<Cell>& a, const std::vector<Cell>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z)
            return false;
    return true;
}

} // namespace

TEST(SupportSearch, ListOrderOfAWorkedShape)
{
    // s at (10,5,10), A below it, B above it, C beside it at x+1, D below C. Worked through
    // the rules by hand: s lists A, B, C; A (directly below) is next and lists D; D is the
    // only one left at its height; with nothing lower or level the first higher node in list
    // order is B (before C); then C, which is lower than B; then nothing is left: floating.
    Shapes s;
    const Cell blocks[] = {{10, 5, 10}, {10, 4, 10}, {10, 6, 10}, {11, 5, 10}, {11, 4, 10}};
    for (const Cell& c : blocks)
        s.add(c.x, c.y, c.z);
    std::vector<SearchNode> nodes;
    ASSERT_TRUE(s.search(10, 5, 10, nodes));
    EXPECT_TRUE(same_cells(cells_of(nodes), {{10, 5, 10}, {10, 4, 10}, {10, 6, 10}, {11, 5, 10}, {11, 4, 10}}));
    for (const SearchNode& n : nodes)
        EXPECT_EQ(n.visited, 1);
}

TEST(SupportSearch, GroundAndEdges)
{
    const struct {
        const char* what;
        std::vector<Cell> blocks;
        Cell start;
        bool floating;
        size_t count; // blocks of the floating structure
    } cases[] = {
        {"a block resting on a block at height 1", {{5, 2, 5}, {5, 1, 5}}, {5, 2, 5}, false, 0},
        {"a tower standing at height 2 on a block at height 1",
         {{5, 1, 5}, {5, 2, 5}, {5, 3, 5}, {5, 4, 5}, {5, 5, 5}}, {5, 5, 5}, false, 0},
        {"a block at height 2 alone floats", {{5, 2, 5}}, {5, 2, 5}, true, 1},
        {"a block at height 1 over air floats too", {{5, 1, 5}}, {5, 1, 5}, true, 1},
        {"a block on the map's last column gets no support from the first",
         {{511, 5, 7}, {0, 5, 7}, {0, 4, 7}, {0, 3, 7}, {0, 2, 7}, {0, 1, 7}}, {511, 5, 7}, true, 1},
        {"the same along z", {{9, 5, 0}, {9, 5, 511}, {9, 4, 511}, {9, 3, 511}, {9, 2, 511}, {9, 1, 511}},
         {9, 5, 0}, true, 1},
        {"a block in the top layer", {{5, 63, 5}, {6, 63, 5}, {6, 62, 5}}, {5, 63, 5}, true, 3},
        {"a bridge on one remaining pillar",
         {{20, 6, 20}, {21, 6, 20}, {22, 6, 20}, {23, 6, 20}, {23, 5, 20}, {23, 4, 20}, {23, 3, 20}, {23, 2, 20},
          {23, 1, 20}, {21, 7, 20}},
         {20, 6, 20}, false, 0},
        {"a bridge on no pillar falls with what stands on it",
         {{20, 6, 20}, {21, 6, 20}, {22, 6, 20}, {23, 6, 20}, {21, 7, 20}}, {20, 6, 20}, true, 5},
    };
    Shapes s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.clear();
        for (const Cell& b : c.blocks)
            s.add(b.x, b.y, b.z);
        std::vector<SearchNode> nodes;
        bool floating = s.search(c.start.x, c.start.y, c.start.z, nodes);
        EXPECT_EQ(floating, c.floating);
        if (c.floating) {
            EXPECT_EQ(nodes.size(), c.count);
        }
    }
}

TEST(SupportSearch, SearchFromTheBottomLayerIsSupportedAtOnce)
{
    // A floor at height 0 with a pillar on it. The rules taken literally walk the whole floor
    // first from a start at height 0; every later node's cell below is then listed, the
    // support rule never fires, and the floor with everything on it is called floating.
    Shapes s;
    for (int x = 100; x < 130; x++)
        for (int z = 100; z < 130; z++)
            s.add(x, 0, z);
    for (int y = 1; y < 6; y++)
        s.add(110, y, 110);
    std::vector<SearchNode> literal;
    ASSERT_TRUE(literal_support_search(105, 0, 105, BitWorld::query, &s.world, literal));
    EXPECT_EQ(literal.size(), 30u * 30u + 5u);

    std::vector<SearchNode> nodes;
    EXPECT_FALSE(s.search(105, 0, 105, nodes));
    EXPECT_EQ(nodes.size(), 1u);

    // From anywhere higher the verdict is the literal one: the pillar reaches the ground.
    EXPECT_FALSE(s.search(110, 5, 110, nodes));
    EXPECT_FALSE(literal_support_search(110, 5, 110, BitWorld::query, &s.world, literal));
}

TEST(SupportSearch, SameNodesAsTheRulesOnRandomStructures)
{
    std::mt19937 rng(20261220);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const int around[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

    Shapes s;
    int floating = 0, supported = 0, at_sides = 0, low = 0;
    std::vector<SearchNode> ours, literal;
    for (int shape = 0; shape < 600; shape++) {
        s.clear();
        // Where: against a side of the map, in a corner, low down or anywhere.
        int kind = shape % 4;
        int x = kind == 0 ? pick(0, 2) : kind == 1 ? pick(509, 511) : pick(3, 508);
        int z = kind == 2 ? (shape % 8 < 4 ? 0 : 511) : pick(0, 511);
        int y = shape % 3 == 0 ? pick(0, 2) : shape % 3 == 1 ? pick(58, 63) : pick(3, 57);
        int size = shape % 10 == 0 ? pick(400, 900) : pick(1, 250);
        s.add(x, y, z);
        // A branching random walk: each block grows from a block already placed.
        while (int(s.set_cells.size()) < size) {
            Cell from = s.set_cells[size_t(pick(0, int(s.set_cells.size()) - 1))];
            const int* d = around[pick(0, 5)];
            int before = int(s.set_cells.size());
            s.add(from.x + d[0], from.y + d[1], from.z + d[2]);
            if (int(s.set_cells.size()) == before && pick(0, 50) == 0)
                break; // boxed in
        }
        // Some structures get a pillar down to the ground, some a patch of floor.
        if (shape % 5 == 1) {
            Cell top = s.set_cells[size_t(pick(0, int(s.set_cells.size()) - 1))];
            for (int h = top.y - 1; h >= pick(0, 2); h--)
                s.add(top.x, h, top.z);
        } else if (shape % 5 == 2) {
            for (int fx = x - 4; fx <= x + 4; fx++)
                for (int fz = z - 4; fz <= z + 4; fz++)
                    s.add(fx, 0, fz);
        }
        for (const Cell& c : s.set_cells) {
            at_sides += c.x == 0 || c.x == 511 || c.z == 0 || c.z == 511;
            low += c.y <= 2;
        }

        for (int start = 0; start < 3; start++) {
            Cell c = s.set_cells[size_t(pick(0, int(s.set_cells.size()) - 1))];
            if (c.y == 0)
                continue; // the bottom layer is ground by its own rule
            SCOPED_TRACE(testing::Message() << "shape " << shape << " from " << c.x << "," << c.y << "," << c.z);
            bool a = s.search(c.x, c.y, c.z, ours);
            bool b = literal_support_search(c.x, c.y, c.z, BitWorld::query, &s.world, literal);
            ASSERT_EQ(a, b);
            ASSERT_EQ(ours.size(), literal.size());
            for (size_t i = 0; i < ours.size(); i++) {
                ASSERT_EQ(ours[i].x, literal[i].x) << i;
                ASSERT_EQ(ours[i].y, literal[i].y) << i;
                ASSERT_EQ(ours[i].z, literal[i].z) << i;
                ASSERT_EQ(ours[i].visited, literal[i].visited) << i;
            }
            (a ? floating : supported)++;
        }
    }
    // The run covered both verdicts, the map's sides and the bottom rows.
    EXPECT_GT(floating, 200);
    EXPECT_GT(supported, 200);
    EXPECT_GT(at_sides, 100);
    EXPECT_GT(low, 100);
}
