// server_map.h - the server's own copy of the map, in the wire frame: x and y horizontal
// (0..511), z down (0 the top layer, 63 the bottom). It reads and writes the VXL column format
// and applies block edits. One thread (the server's) owns a map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network_packets.h"

inline constexpr int server_map_x = 512, server_map_y = 512, server_map_z = 64;
inline constexpr uint32_t server_map_air = 0xFFFFFFFFu;
// Colour of solid cells the file gives no colour for (hidden under the surface).
inline constexpr uint32_t server_map_dirt = 0x00674028u;
// A valid map file is far smaller; larger input is refused before it is read.
inline constexpr size_t server_map_file_max = 16u << 20;

struct ServerMap {
    std::vector<uint32_t> cells; // x + y*512 + z*512*512; colour 0x00RRGGBB or server_map_air
};

void server_map_init(ServerMap* map);
// server_map_air outside the map.
uint32_t server_map_get(const ServerMap* map, int x, int y, int z);
// Cells outside the map are ignored.
void server_map_set(ServerMap* map, int x, int y, int z, uint32_t color);
bool server_map_inside(int x, int y, int z);
// Depth of the highest solid cell of a column (63 when the column is all air).
int server_map_surface(const ServerMap* map, int x, int y);

// A terrain of low hills with two raised team areas and a few walls, coloured so that it does
// not compress to nothing (a real map's download takes several chunks).
void server_map_generate(ServerMap* map);

// Decodes a VXL file. False, with a log line, when a column runs past the data or the data
// holds fewer than 512 x 512 columns; the map is then left partly written.
bool server_map_decode(ServerMap* map, const uint8_t* data, size_t size);
// Writes the map as VXL: each column's air gaps and the colours of every solid cell that has
// air beside, above or below it; hidden cells are left to the reader's underground colours.
// The bottom layer is written solid whatever it holds.
void server_map_encode(const ServerMap* map, std::vector<uint8_t>* out);

// The cells of a digital line from start to end (wire coordinates), at most 64, the start
// first; stops at the last cell inside the map.
int server_map_line(Vec3i start, Vec3i end, Vec3i* out, int capacity);

// Block actions as the clients apply them: 0 build (colour), 1 destroy one (never the bottom
// layer), 2 destroy it and the cells above and below, 3 a 3x3x3 cube; actions 2 and 3 never
// clear the two bottom layers. False for an unknown action or a block outside the map.
bool server_map_block_action(ServerMap* map, uint8_t action, Vec3i block, uint32_t color);
