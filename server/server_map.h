// server_map.h - the server's own copy of the map. It is a grid in the client library's layout
// (map.h: x + z*512 + y*512*512, y up, colours 0x00BBGGRR, -1 air), so that the library's VXL
// codec, its line routine and the game rules that read cells (movement, ray walk, box test)
// serve it as they serve the client; these functions take wire coordinates: x and y horizontal
// (0..511), z down (0 the top layer, 63 the bottom). One thread (the server's) owns a map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network_packets.h"

inline constexpr int server_map_x = 512, server_map_y = 512, server_map_z = 64;
inline constexpr uint32_t server_map_air = 0xFFFFFFFFu;
// No valid map file is larger (the format's own bound, the one clients accept); larger
// input is refused before it is read.
inline constexpr size_t server_map_file_max = network_map_decompressed_max;

struct ServerMap {
    std::vector<int32_t> cells; // the map_colors layout; colour 0x00BBGGRR or -1 for air
    // The columns server_map_set wrote since the map encoder last took them (x + y*512 in
    // wire terms, each listed once), and a flag per column saying it is listed.
    std::vector<uint32_t> changed_columns;
    std::vector<uint8_t> column_changed;
};

void server_map_init(ServerMap* map);
// The cell's colour (0x00BBGGRR), or server_map_air for air and outside the map.
uint32_t server_map_get(const ServerMap* map, int x, int y, int z);
// Cells outside the map are ignored. The cell's column is listed as changed.
void server_map_set(ServerMap* map, int x, int y, int z, uint32_t color);
bool server_map_inside(int x, int y, int z);
// Depth of the highest solid cell of a column (63 when the column is all air).
int server_map_surface(const ServerMap* map, int x, int y);
// While one lives, the cell queries of the calling thread (movement, ray walk, box test) read
// this map; the thread's earlier grid comes back when it ends.
struct ServerMapUse {
    explicit ServerMapUse(const ServerMap* map);
    ~ServerMapUse();
    ServerMapUse(const ServerMapUse&) = delete;
    ServerMapUse& operator=(const ServerMapUse&) = delete;
    const int32_t* previous;
};

// A terrain of low hills with two raised team areas and a few walls, coloured so that it does
// not compress to nothing (a real map's download takes several chunks).
void server_map_generate(ServerMap* map);

// The map of a server without a map file: the generated world of world_seed, or, when it is
// negative, the plain terrain of server_map_generate.
void server_map_generate_start(ServerMap* map, int64_t world_seed);
// A whole map file into *out; false, with a log line, when it cannot be read, is empty, is no
// regular file or is larger than server_map_file_max. Any thread.
bool server_map_read_file(const std::string& path, std::vector<uint8_t>* out);

// Decodes a VXL file with the client library's decoder. False, with a log line, when a column
// runs past the data or is malformed; the map is then left partly written.
bool server_map_decode(ServerMap* map, const uint8_t* data, size_t size);
// Writes the map as VXL with the client library's encoder.
void server_map_encode(const ServerMap* map, std::vector<uint8_t>* out);

// The cells of a digital line from start to end (wire coordinates), at most min(64, capacity),
// the start first; stops at the last cell inside the map.
int server_map_line(Vec3i start, Vec3i end, Vec3i* out, int capacity);

// The map as the shared support search asks it: is the cell at (x, y, z) in the client's
// frame (y up: wire (x, z, 63 - y)) solid? context is the ServerMap.
bool server_map_solid(const void* map, int x, int y, int z);
// After the cell at wire (x, y, z) was cleared: every structure around it that no longer
// reaches the ground is taken out of the map, as every client's map drops it. Returns the
// blocks removed.
int server_map_collapse(ServerMap* map, int x, int y, int z);

// Block actions as the clients apply them: 0 build (colour), 1 destroy one (never the bottom
// layer), 2 destroy it and the cells above and below, 3 a 3x3x3 cube; actions 2 and 3 never
// clear the two bottom layers. Each cleared cell is followed by the collapse. Only cells
// inside the map change: a column or cube centred one cell outside (a grenade above the top
// layer) clears what it reaches inside. False for an unknown action, a build or single dig
// outside the map, and a column or cube centred further out.
bool server_map_block_action(ServerMap* map, uint8_t action, Vec3i block, uint32_t color);
