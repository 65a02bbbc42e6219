// model.h - KV6 voxel models: the players' body parts, the held tools, the intel, the
// territory marker, tracers and casings. Loaded once at start-up, turned into lit quads on
// first draw (one set per team colouring) and drawn under the current matrices.
// Main thread only, except kv6_load, kv6_encode and kv6_bake_arrays, which touch no GL or
// module state and may run anywhere (tools, tests, fuzzing).
#pragma once
#include "box.h"
#include "gl.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Bounds on what a file may announce. A side longer than this, or a voxel count that the
// file's own length cannot hold, refuses the file.
inline constexpr uint32_t kv6_max_side = 1024;
inline constexpr size_t kv6_header_size = 32;
inline constexpr size_t kv6_voxel_size = 8;

// Visible-face bits of a voxel.
inline constexpr uint8_t kv6_face_x_min = 0x01, kv6_face_x_max = 0x02, kv6_face_y_min = 0x04,
                         kv6_face_y_max = 0x08, kv6_face_top = 0x10, kv6_face_bottom = 0x20;

// Colourings of a model's geometry.
inline constexpr int kv6_team_first = 0, kv6_team_second = 1, kv6_team_neutral = 2;

struct kv6_voxel {
    int16_t x, y;
    int16_t z;        // height above the model's bottom: size_z - file z - 1
    uint8_t visfaces; // kv6_face_* bits
    uint32_t color;   // low 24 bits: file colour (blue lowest, red third); top byte: normal index
};

struct kv6_model {
    uint16_t size_x = 0, size_y = 0, size_z = 0;
    float pivot_x = 0, pivot_y = 0;
    float pivot_z = 0; // measured from the bottom: size_z - file pivot z
    bool baked = false;
    bool recolorable = false;
    gl_mesh geometry[3] = {}; // 0 first team, 1 second team, 2 neutral
    kv6_voxel* voxels = nullptr;
    int voxel_count = 0;
    float scale = 1.0f;
    // Kept only by a recolorable model: 3 floats, 4 + 4 colour bytes (tinted, untinted) and
    // 3 normal bytes per vertex.
    float* vertices = nullptr;
    uint8_t* colors = nullptr;
    int8_t* normals = nullptr;
    int vertex_count = 0;
    float red = 1, green = 1, blue = 1; // tint of a recolorable model, 0..1
};

// The 256 unit normals a file's normal index selects, in the file's axes (x, y, z down),
// rounded to five decimals. Built on first use; safe from any thread.
const float (&kv6_normal_table())[256][3];

// The 21 models of the game.
extern kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc,
    model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp, model_semi,
    model_smg, model_shotgun, model_spade, model_block, model_grenade, model_semitracer,
    model_smgtracer, model_shotguntracer, model_semicasing, model_smgcasing, model_shotguncasing;

// Loads the 21 models from "kv6/". A missing file is fatal (the file loader ends the
// program); a file without the "Kvxl" signature or one that kv6_load refuses leaves an
// empty model that draws nothing.
void kv6_init();

// Parses a whole KV6 file into the model's sizes, pivots and voxels, replacing any voxels
// it had. Never reads past data + size. A file whose counts do not fit in its length, whose
// column counts disagree with its voxel count, or whose sides exceed kv6_max_side is
// refused: one ERROR line naming why, the model left empty, result false.
bool kv6_load(kv6_model* model, const uint8_t* data, size_t size);

// Releases the model's voxels (tests and the fuzz target; the game keeps them for the run).
void kv6_free(kv6_model* model);

// Colours of the two teams' black voxels, each component 0..255. Baking in kv6_render
// takes them from kv6_team_colors_source at that moment.
struct kv6_team_colors {
    uint8_t first[3];
    uint8_t second[3];
};
// The team colours in force: the network module installs the game state's teams
// (gamestate) as the client starts; unset, both teams' colours are black.
extern kv6_team_colors (*kv6_team_colors_source)();

// The quads of one colouring, 4 vertices per visible face: 3 floats, 4 colour bytes and 3
// normal bytes per vertex. Pure: the GL-free half of baking.
struct kv6_arrays {
    std::vector<float> vertices;
    std::vector<uint8_t> colors;
    std::vector<int8_t> normals;
};
void kv6_bake_arrays(const kv6_model* model, int colouring, const kv6_team_colors& teams,
                     kv6_arrays* out);

// Writes the tinted colours of a recolorable model from its untinted copy:
// min(255, tint * 2.3068051 * untinted), truncated. count vertices of 4 bytes each.
void kv6_tint(const uint8_t* untinted, uint8_t* tinted, int count, float red, float green,
              float blue);

// The colouring a team number selects: its value as an unsigned byte modulo 3 (so the
// spectator team 255 draws like team 0).
int kv6_colouring(uint8_t team);

// Draws the model with the current matrices (matrix_upload done by the caller), baking it
// first when needed. team as an unsigned byte modulo 3 selects the colouring (255 gives 0).
void kv6_render(kv6_model* model, uint8_t team);

// Un-bakes the nine team-coloured models so that new team colours apply at the next draw.
void kv6_rebuild_all();

// Light 0 ambient and diffuse (v, v, v, 1): v = 0.5 when any coordinate is negative, else
// half of the map's sunlight factor at that block.
void kv6_light_from_map(int x, int y, int z);

// Whether the ray (origin, direction) meets the model's box carried through the current
// model matrix.
bool kv6_intersect(const kv6_model* model, const Ray& ray);

// --- Writing (tools and tests) ---

// A model as our generators build it: cells indexed x + y * size_x + h * size_x * size_y,
// h the height above the bottom; -1 is empty, any other value a file colour 0x00RRGGBB
// (0 is a team voxel). The pivot's z is measured from the bottom like kv6_model's.
struct kv6_grid {
    int size_x = 0, size_y = 0, size_z = 0;
    float pivot_x = 0, pivot_y = 0, pivot_z = 0;
    std::vector<int32_t> cells;
};

// Index of the table normal nearest to a direction given in the file's axes.
int kv6_normal_index(float x, float y, float z);

// Encodes the grid as a KV6 file: only voxels with an open face are stored, each with its
// visible-face bits and the normal index of its surface, estimated from the empty cells
// around it.
std::vector<uint8_t> kv6_encode(const kv6_grid& grid);
