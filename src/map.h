// map.h - the block grid of 512 x 64 x 512 cells, its column locks, the overview image,
// VXL decoding and encoding, sunlight, digital lines, the damage marks, and the support
// search and fall of structures that lost their ground. The rules and the data are the game
// core's (map.cpp, map_vxl.cpp, map_generate.cpp, map_support.cpp, map_collapse.cpp); the
// client's side (map_draw.cpp) draws the marks and the falling groups, rebuilds the chunk
// meshes a changed cell shows in, and plays and shows what the core reports in map_effects.
//
// Threads: the main thread writes cells (map_cell_set, map_decode_vxl, a falling group
// leaving the map); the chunk workers read them. Every cell access outside a decode or a
// group's removal goes through the column's reader-writer lock: shared to read, exclusive
// to write; a decode and a group's removal hold the grid lock instead.
// Lock order: the overview mutex (chunk module), then map_grid_lock, then column locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "vec3.h"

inline constexpr int map_size_x = 512, map_size_y = 64, map_size_z = 512;
inline constexpr size_t map_cell_count = size_t(map_size_x) * map_size_y * map_size_z;
inline constexpr size_t map_column_count = size_t(map_size_x) * map_size_z;

// One word per cell at x + z*512 + y*512*512; -1 is air, anything else 0x00BBGGRR.
// Allocated by map_init with every byte 0xFF (all air).
extern int32_t* map_colors;
// One reader-writer lock per column, x + z*512: shared to read a cell, exclusive to write.
extern std::shared_mutex* map_locks;
// The whole grid: threads other than the main one (the chunk workers) hold it shared
// while they read cells, and a decode into map_colors holds it exclusively, so no reader
// ever sees a column half decoded (a falling group leaves the map under it the same way).
// Taken before any column lock.
extern std::shared_mutex map_grid_lock;
// 512 x 512 RGBA pixels at x + z*512: the colour of each column's highest solid cell.
// Starts opaque white; columns with x or z a multiple of 64 are never written (grid
// lines). Guarded by the chunk module's overview mutex.
extern uint8_t* map_overview;

// What the core reports (the client fills this as it starts; our server leaves it empty and
// nothing is reported). Every entry may be null. Main thread.
//   cell_changed: map_cell_set wrote the cell (the client queues the chunks that show it);
//   overview_clear: map_clear emptied the grid (the client whitens map_overview under the
//     chunk module's overview mutex);
//   sound: a falling group broke off (debris, at its centre) or bounced (at its pivot);
//   group_left_map: a falling group's blocks all left the grid, the group filled in (the
//     client queues the chunks that showed them and starts the group's mesh); when null,
//     each block is reported to cell_changed instead.
enum MapSound : uint8_t { map_sound_debris, map_sound_bounce };
struct CollapsingGroup;
struct MapEffects {
    void (*cell_changed)(int x, int y, int z);
    void (*overview_clear)();
    void (*sound)(MapSound sound, Vec3 at);
    void (*group_left_map)(CollapsingGroup& group);
};
extern MapEffects map_effects;

// Allocates map_colors, map_overview and map_locks once (later calls do nothing).
// Called by init on the main thread before any other map operation; an allocation
// failure is fatal (reported as init's for the arrays and chunk_init's for the locks).
void map_init();
// Every cell air and the overview white again (a map that must not stay in play): the grid
// under its exclusive lock, then the overview through map_effects.overview_clear.
// Main thread; nothing is queued.
void map_clear();

inline constexpr size_t map_index(int x, int y, int z)
{
    return size_t(x) + size_t(z) * map_size_x + size_t(y) * map_size_x * map_size_z;
}
inline constexpr bool map_inside(int x, int y, int z)
{
    return x >= 0 && x < map_size_x && y >= 0 && y < map_size_y && z >= 0 && z < map_size_z;
}

// Colour of a cell, or -1 for air and for any cell outside the map (no lock taken then).
int32_t map_cell_get(int x, int y, int z);
// Makes map_cell_get on the calling thread, and so the movement physics, the ray walk and the
// box test there, read grid (the map_colors layout) without locks instead of map_colors; null
// goes back to map_colors; returns the grid it replaces. For a thread that owns a grid of its
// own: our server runs the game's rules on its map this way while a client in the same
// process keeps map_colors.
const int32_t* map_read_grid(const int32_t* grid);
// Writes the cell (colour or -1 to clear) under the column's exclusive lock, then reports it
// to map_effects.cell_changed, which in the client queues the cell's chunk and every chunk
// whose mesh sees the cell across a chunk border or the map's wrapping edge. Cells outside
// the map are ignored. Main thread only.
void map_cell_set(int x, int y, int z, int32_t color);

// Sunlight of a cell in (0, 1]: 127 minus the solid cells on the slant (x, y+k, z-k),
// k = 1..9, weighted 20 - 2k, times the single-precision 1/127, in double precision.
// Takes shared column locks one at a time. Any thread.
double map_sun_factor(int x, int y, int z);

// Points of the digital line from (x1, y1, z1) to (x2, y2, z2) in map-format axes
// (X, Y 0..511, Z 0..63 down). Stores up to 64 points into points when given (room for
// 64) and returns their number. The first point is the start, inside the map or not; the
// line ends at the first step that leaves the map, so a line to an end outside stops at the
// map's edge. Any 32-bit ends. No locks.
int map_voxel_line(int x1, int y1, int z1, int x2, int y2, int z2, int32_t (*points)[3]);

// Damage marks: 8 slots, live for 10 seconds after their last hit. `now` is the window
// timer in seconds. Main thread only.
struct MapDamage {
    int32_t x, y, z;
    uint8_t damage; // 0..100
    float time;
};
inline constexpr int map_damage_slots = 8;
extern MapDamage map_damage[map_damage_slots];
// Adds damage to the block's live mark, or starts a mark in the first dead slot (slot 0
// when all are live). Returns the block's new damage, at most 100.
int map_damage_add(int x, int y, int z, int amount, float now);
// A mark lives until 10 seconds after its last hit.
bool map_damage_live(const MapDamage& mark, float now);
// Draws the live marks as darkened cubes over their blocks (GL, main thread; client). A mark
// whose block is gone or out of range dies.
void map_damage_draw(float now);

// Decodes a whole VXL map of `size` bytes into dest (map_colors or a caller's array of
// map_cell_count words). Every column first takes 64 underground colours from
// random_next, then its spans. Holds map_grid_lock exclusively when dest is map_colors.
// Never reads past data + size and never writes outside dest: a column whose spans run
// past the end of the data ends the decode with one log line, leaving the remaining columns
// underground. Any other column decodes by the format's rules, spans that overlap or run
// past depth 63 included (what falls outside the column is not written).
// Returns true when every column decoded cleanly. Main thread (uses random_next).
// The most threads a decode uses (the fuzz target decodes on one).
extern int map_decode_threads;
// Whether the decode uses AVX2 (set at start-up where the processor has it): its tables of
// draws eight at a time and 32-byte stores to the grid. Off, it draws one by one and stores
// 16 bytes at a time; the grid and the generator come out the same either way.
extern bool map_decode_avx2;
bool map_decode_vxl(const uint8_t* data, size_t size, int32_t* dest = map_colors);
// The decoder's walk over one column's spans from *pos, the part of the decode that reads the
// data: stores the cells the spans define into column[0..63] (depth order; other depths keep
// what is there) when column is not null. Null with *pos past the column, or what is wrong
// with the data (nothing at or after the fault written). No state, no locks.
const char* map_vxl_column(const uint8_t* data, size_t size, size_t* pos, int32_t* column);

// Encodes the cells into VXL: the inverse of the decoder for every column's solidity and
// for the colour of every solid cell that has an air neighbour (wrapping sideways, and
// above the top layer); cells hidden inside the ground come back as underground colours.
// `colors` uses the map_colors layout. Takes no locks: the caller owns the array.
std::vector<uint8_t> map_encode_vxl(const int32_t* colors);

// Fills colors (the map_colors layout, map_cell_count words, the caller's array) with a
// generated world: hills over a water layer at y = 0, tunnels that leave overhangs, a few
// hollow buildings and at least one floating rock. The same seed gives the same world.
// Takes no locks and does not touch random_next.
void map_generate(int32_t* colors, uint32_t seed);
// The seed of the world make_map writes and our server serves without a map file.
inline constexpr uint32_t map_default_seed = 1;

// ---- Floating blocks and their collapse ----------------------------------------------

// One block visited by a support search, world frame (y up, 0 the bottom).
struct SearchNode {
    int32_t x, y, z;
    uint8_t visited; // 1 once the search has expanded from it
};

// Whether the cell at (x, y, z), world frame, is solid; false outside the map. Both the
// client's map (map_colors) and the server's own map answer it, so both sides run the one
// search below.
using MapSolidQuery = bool (*)(const void* context, int x, int y, int z);

// The support search from the solid block (x, y, z): true when the structure it belongs to
// reaches no ground, with its blocks in nodes in the search's list order (its first node
// the start); false when it is supported (nodes then holds what was visited). Blocks at
// heights 0 and 1 are the ground, and a search starting at height 0 is supported at once.
// Pure: reads cells through solid only. Any thread, with its own nodes.
bool map_support_search(int x, int y, int z, MapSolidQuery solid, const void* context,
                        std::vector<SearchNode>& nodes);

// After the cell (x, y, z) was cleared: runs the support search on each solid neighbour in
// the order x+1, x-1, z+1, z-1, y-1, y+1, and hands each floating structure to on_floating,
// which must take it out of the map before the next neighbour is looked at (a neighbour it
// removed is then air and skipped). Returns the number of floating structures found.
using MapFloatingHandler = void (*)(void* context, std::vector<SearchNode>& nodes);
int map_floating_search(int x, int y, int z, MapSolidQuery solid, const void* solid_context,
                        MapFloatingHandler on_floating, void* handler_context);

// The client's map as a MapSolidQuery (context unused).
bool map_solid(const void* context, int x, int y, int z);

// One falling structure.
inline constexpr int map_group_count = 32;
struct CollapsingGroup {
    SearchNode* nodes;   // the blocks (owned)
    int32_t* colors;     // their colours in node order (owned)
    int32_t count;
    Vec3 velocity;       // blocks per tick
    Vec3 position;       // the pivot now
    Vec3 pivot;          // mean of the block centres when it broke off
    float angle_x, angle_y; // degrees
    uint8_t active;
    uint8_t spin;        // bit 0: sign of the x rotation, bit 1: of the y rotation
    uint8_t mesh_built;  // the client has the group's mesh (type 1 quads), which it keeps
                         // beside the group's slot: built on the first drawn frame, or for a
                         // large group on a chunk worker, the group drawn once it is uploaded
};
extern CollapsingGroup collapsing_groups[map_group_count];

// After the block at (x, y, z) was cleared: every structure around it that no longer
// reaches the ground leaves the map and falls as a group (while one of the 32 is free).
void map_update_physics(int x, int y, int z);
// The search from one solid block; a floating structure becomes a group.
void map_update_physics_sub(int x, int y, int z);
// One frame of a falling group's motion: gravity, then the move, or a bounce off the solid
// cell it would enter (the velocity damped, the fall reversed, the next spin, the bounce
// sound), then the tumble of both angles.
enum MapGroupStep : uint8_t { map_group_falling, map_group_resting, map_group_lost };
// map_group_resting: it bounced with less than 0.1 blocks per tick of vertical speed left;
// map_group_lost: its pivot fell far below the map, or below it beside the map, where
// nothing will ever stop it. The caller frees a group that rests or is lost.
MapGroupStep map_group_step(CollapsingGroup& group, float dt);
// Frees the group's blocks and its slot (the client frees its mesh first).
void map_group_free(CollapsingGroup& group);
// Moves and draws every falling group; one at rest bursts into two pieces of debris per
// block (while the particle pool has room) and is retired, as is one lost (GL; the world
// pass; client). A group of more than 16,384 blocks gets its mesh from a chunk worker,
// started as it breaks off: it moves from its first frame but is drawn from the frame whose
// chunk hand-over collects the mesh, and until then the chunks that showed its blocks keep
// their meshes (chunk_hold), so the blocks never vanish in between.
void map_collapsing_render(float dt);
// Frees every group and its mesh (tests; client).
void map_collapse_reset();
// The group's faces relative to its pivot (a face only where the neighbour across it is not
// one of the group's blocks): 4 vertices of 3 floats and 4 colour bytes each, room for six
// faces per block. Returns the faces written. Client.
int map_group_mesh_arrays(const CollapsingGroup& group, float* positions, uint8_t* colors);
// Called on the main thread with each group mesh the client uploads (tests watch meshes
// without a GL context): the group's slot, its faces and their arrays. Null by default.
using MapGroupMeshObserver = void (*)(int slot, int faces, const float* positions, const uint8_t* colors);
void map_set_group_mesh_observer(MapGroupMeshObserver observer);
