// chunk_fixture.h - the map and chunk-queue state the map, chunk and effect tests start
// from, the chunks a test's cell writes queued, and a mesh job's quads read back as corners
// and one colour.
#pragma once
#include "chunk.h"
#include "map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace chunk_fixture {

// Every cell of the grid air (map_init keeps a grid that exists).
inline void map_all_air() { memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t)); }

// An all-air map and an empty chunk queue when the test starts, and again when it ends, so
// no test sees the cells or queued chunks of another.
class EmptyMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        map_init();
        map_all_air();
        chunk_queue_clear();
    }
    void TearDown() override
    {
        map_all_air();
        chunk_queue_clear();
    }
};

// The chunks now queued as (chunk x, chunk z), each once.
inline std::set<std::pair<int, int>> queued_chunks()
{
    std::set<std::pair<int, int>> out;
    for (int i = 0; i < chunk_queue_count(); i++)
        out.insert({chunk_queue_entry(i) % chunk_row, chunk_queue_entry(i) / chunk_row});
    return out;
}

using Corners = std::array<std::array<int, 3>, 4>;
using Rgb = std::array<int, 3>;

// One quad of a mesh: its four corners in the mesh's order and the colour all four carry.
struct Quad {
    Corners corners;
    Rgb color;
    bool operator==(const Quad&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Quad& q)
{
    for (const auto& corner : q.corners)
        out << corner[0] << "," << corner[1] << "," << corner[2] << "  ";
    return out << "colour " << q.color[0] << "," << q.color[1] << "," << q.color[2];
}

// The job's mesh as quads; a quad whose corners differ in colour is a failure.
inline std::vector<Quad> quads_of(const ChunkJob& job)
{
    std::vector<Quad> out;
    for (int q = 0; q < job.vertex_count / 4; q++) {
        Quad quad{};
        for (int i = 0; i < 4; i++)
            for (int a = 0; a < 3; a++)
                quad.corners[i][a] = job.vertices[(q * 4 + i) * 3 + a];
        for (int a = 0; a < 3; a++)
            quad.color[a] = job.colors[q * 12 + a];
        for (int i = 1; i < 4; i++)
            for (int a = 0; a < 3; a++)
                EXPECT_EQ(job.colors[q * 12 + i * 3 + a], quad.color[a]) << "one colour per quad";
        out.push_back(quad);
    }
    return out;
}

// EmptyMap with a mesh job of the test's own, meshed on the calling thread; its arrays are
// freed when the test ends.
class MeshJob : public EmptyMap {
protected:
    ChunkJob job;
    void TearDown() override
    {
        EmptyMap::TearDown();
        free(job.vertices);
        free(job.colors);
    }
    // The chunk whose corner is (x0, z0), meshed by either mesher.
    std::vector<Quad> mesh(int x0, int z0, bool greedy)
    {
        job.x0 = x0;
        job.z0 = z0;
        if (greedy)
            chunk_generate_greedy(&job);
        else
            chunk_generate_naive(&job);
        return quads_of(job);
    }
};

} // namespace chunk_fixture

using namespace chunk_fixture;
