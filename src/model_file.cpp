// The KV6 file: parsing, writing, the normal table and the GL-free half of baking.
#include "model.h"

#include "file.h"
#include "log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Converts between KV6 bytes, voxels and quads without touching GL. kv6_load checks a file's
// counts before it fills the voxels, and kv6_bake_arrays turns their visible faces into coloured
// quads that kv6_tint can recolour. kv6_encode goes the other way, from a grid to a file that
// kv6_load accepts, picking normals with kv6_normal_index. Both directions share this table: a
// voxel stores an index into it, so changing an entry changes the lighting of existing files. The
// file's z grows downward while the voxels' z grows upward, so each crossing flips it.
const float (&kv6_normal_table())[256][3]
{
    struct Table {
        float v[256][3];
        Table()
        {
            // The golden angle, about 2.4 radians: turning by it at each step spreads the points
            // evenly around the sphere.
            const double golden = M_PI * (3.0 - std::sqrt(5.0));
            for (int i = 0; i < 255; i++) {
                // Heights are the middles of 255 equal slices: i = 0 gives -0.99608, i = 127 gives
                // 0 and i = 254 gives 0.99608. They stay inside -1..1, so the square root below
                // has a positive argument.
                double z = (i + 0.5) * 2.0 / 255.0 - 1.0;
                double r = std::sqrt(1.0 - z * z);
                double angle = i * golden;
                double values[3] = {r * std::cos(angle), r * std::sin(angle), z};
                for (int k = 0; k < 3; k++)
                    v[i][k] = static_cast<float>(std::round(values[k] * 100000.0) / 100000.0);
            }
            // The last entry lies outside the spiral and points straight along +z, which is down
            // in the file's axes.
            v[255][0] = 0;
            v[255][1] = 0;
            v[255][2] = 1;
        }
    };
    static const Table table;
    return table.v;
}

// Clearing the pointer and count makes a second call harmless. Sizes, pivots and baked geometry
// stay as they are.
void kv6_free(kv6_model* model)
{
    free(model->voxels);
    model->voxels = nullptr;
    model->voxel_count = 0;
}

// Returns false so that a failed check can log, empty the model and leave kv6_load in one
// statement.
static bool kv6_refuse(kv6_model* model, const char* why)
{
    log_error("KV6 file refused: %s", why);
    kv6_free(model);
    model->size_x = model->size_y = model->size_z = 0;
    return false;
}

bool kv6_load(kv6_model* model, const uint8_t* data, size_t size)
{
    kv6_free(model);
    if (size < kv6_header_size)
        return kv6_refuse(model, "shorter than its header");
    if (memcmp(data, "Kvxl", 4) != 0)
        return kv6_refuse(model, "no Kvxl signature");
    // Header layout: sides at bytes 4, 8 and 12, pivots at 16, 20 and 24, voxel count at 28.
    uint32_t sides[3] = {bytes_read_u32(data, 4), bytes_read_u32(data, 8), bytes_read_u32(data, 12)};
    for (uint32_t side : sides)
        if (side > kv6_max_side)
            return kv6_refuse(model, "a side is longer than 1024");
    uint64_t sx = sides[0], sy = sides[1], sz = sides[2];
    uint64_t count = bytes_read_u32(data, 28);
    // Every count is checked against the length in 64 bits, so no product can wrap.
    uint64_t voxels_end = kv6_header_size + count * kv6_voxel_size;
    // The 4-byte counts per x are stepped over, not read. With sides 2, 3, 4 and 5 voxels, the
    // voxels end at 72, the column counts start at 80 and end at 92.
    uint64_t columns_at = voxels_end + 4 * sx;
    uint64_t columns_end = columns_at + 2 * sx * sy;
    if (voxels_end > size || columns_end > size)
        return kv6_refuse(model, "counts larger than the file");
    // Summed in 64 bits: 1024 x 1024 columns of 65535 voxels would overflow 32.
    uint64_t listed = 0;
    for (uint64_t i = 0; i < sx * sy; i++)
        listed += bytes_read_u16(data, columns_at + 2 * i);
    // A smaller sum is accepted, and the voxel records past it are ignored.
    if (listed > count)
        return kv6_refuse(model, "column counts exceed the voxel count");

    model->size_x = static_cast<uint16_t>(sx);
    model->size_y = static_cast<uint16_t>(sy);
    model->size_z = static_cast<uint16_t>(sz);
    model->pivot_x = bytes_read_f32(data, 16);
    model->pivot_y = bytes_read_f32(data, 20);
    model->pivot_z = static_cast<float>(sz) - bytes_read_f32(data, 24);
    // A file without voxels is valid: the model keeps its sizes and draws nothing.
    if (listed == 0)
        return true;

    model->voxels = static_cast<kv6_voxel*>(malloc(listed * sizeof(kv6_voxel)));
    check_allocation(model->voxels);
    // A record holds no x or y. They follow from its place, so next must run on across columns,
    // with x as the outer loop and y as the inner.
    size_t next = 0;
    for (uint64_t x = 0; x < sx; x++) {
        for (uint64_t y = 0; y < sy; y++) {
            int in_column = bytes_read_u16(data, columns_at + 2 * (x * sy + y));
            for (int k = 0; k < in_column; k++, next++) {
                size_t at = kv6_header_size + next * kv6_voxel_size;
                uint32_t color = bytes_read_u32(data, at) & 0xFFFFFF;
                int z = bytes_read_u16(data, at + 4);
                kv6_voxel& v = model->voxels[next];
                v.x = static_cast<int16_t>(x);
                v.y = static_cast<int16_t>(y);
                // With a height of 10, file z 0 (the top) becomes 9 and file z 9 becomes 0.
                v.z = static_cast<int16_t>(static_cast<int>(sz) - z - 1);
                v.visfaces = bytes_read_u8(data, at + 6);
                v.color = color | static_cast<uint32_t>(bytes_read_u8(data, at + 7)) << 24;
            }
        }
    }
    model->voxel_count = static_cast<int>(listed);
    return true;
}

namespace {
struct FaceRule {
    uint8_t bit;
    // Brightness factor of the face's direction, baked into the vertex colours on top of GL's
    // lighting.
    float shade;
    // The four corners run counter-clockwise seen from outside the voxel; reordering them would
    // turn the face around.
    uint8_t corners[4]; // bit 0: x side, bit 1: height side, bit 2: y side (1 = far)
};
// Faces in the order they are emitted, each corner as (x, height, y) picks of 0 or 1.
constexpr FaceRule face_rules[6] = {
    {kv6_face_top, 1.0f, {0b010, 0b110, 0b111, 0b011}},
    {kv6_face_bottom, 0.6f, {0b000, 0b001, 0b101, 0b100}},
    {kv6_face_y_min, 0.95f, {0b000, 0b010, 0b011, 0b001}},
    {kv6_face_y_max, 0.9f, {0b100, 0b101, 0b111, 0b110}},
    {kv6_face_x_min, 0.85f, {0b000, 0b100, 0b110, 0b010}},
    {kv6_face_x_max, 0.8f, {0b001, 0b011, 0b111, 0b101}},
};
} // namespace

// Maps -1..1 to a signed byte, truncating: 0.5 gives 64 and -1 gives -128, while 1 would give 128
// and is clamped to 127.
static int8_t normal_byte(float component)
{
    int value = static_cast<int>(component * 128.0f);
    return static_cast<int8_t>(std::clamp(value, -128, 127));
}

void kv6_bake_arrays(const kv6_model* model, int colouring, const kv6_team_colors& teams,
                     kv6_arrays* out)
{
    out->vertices.clear();
    out->colors.clear();
    out->normals.clear();
    const auto& normals = kv6_normal_table();
    const float s = model->scale;
    for (int i = 0; i < model->voxel_count; i++) {
        const kv6_voxel& v = model->voxels[i];
        int rgb[3];
        // Colour 0 marks a team voxel. It takes three quarters of the team's colour, so 200
        // becomes 150, or stays black in the neutral colouring.
        if ((v.color & 0xFFFFFF) == 0) {
            const uint8_t* team = colouring == kv6_team_first    ? teams.first
                                  : colouring == kv6_team_second ? teams.second
                                                                 : nullptr;
            for (int k = 0; k < 3; k++)
                rgb[k] = team ? static_cast<int>(team[k] * 0.75f) : 0;
        } else {
            rgb[0] = (v.color >> 16) & 0xFF;
            rgb[1] = (v.color >> 8) & 0xFF;
            rgb[2] = v.color & 0xFF;
        }
        // Corner 0 and corner 1 on each axis: x, height, y of the model become X, Y, Z.
        float lo[3] = {s * (v.x - model->pivot_x), s * (v.z - model->pivot_z), s * (v.y - model->pivot_y)};
        // At scale 0.1 with the pivot at 5, a voxel at x = 3 spans -0.2 to -0.1.
        float hi[3] = {lo[0] + s, lo[1] + s, lo[2] + s};
        const float* n = normals[v.color >> 24];
        // Follows the same axis change as the corners, with the sign of the file's z turned
        // because Y points up. The faces of a voxel share this one normal.
        int8_t normal[3] = {normal_byte(n[0]), normal_byte(-n[2]), normal_byte(n[1])};
        for (const FaceRule& face : face_rules) {
            if (!(v.visfaces & face.bit))
                continue;
            uint8_t color[4] = {static_cast<uint8_t>(rgb[0] * face.shade),
                                static_cast<uint8_t>(rgb[1] * face.shade),
                                static_cast<uint8_t>(rgb[2] * face.shade), 255};
            for (uint8_t corner : face.corners) {
                out->vertices.push_back(corner & 1 ? hi[0] : lo[0]);
                out->vertices.push_back(corner & 2 ? hi[1] : lo[1]);
                out->vertices.push_back(corner & 4 ? hi[2] : lo[2]);
                out->colors.insert(out->colors.end(), color, color + 4);
                out->normals.insert(out->normals.end(), normal, normal + 3);
            }
        }
    }
}

// The two buffers must be different memory: tinting in place would apply the tint again on each
// draw.
void kv6_tint(const uint8_t* untinted, uint8_t* tinted, int count, float red, float green,
              float blue)
{
    const float tint[3] = {red, green, blue};
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < 3; k++) {
            float value = tint[k] * 2.3068051f * untinted[4 * i + k];
            // Clamped before the cast because converting a float above 255 to a byte is undefined.
            // Tint 0.5 on 100 gives 115.34, stored as 115; tint 1 on 111 gives about 256 and is
            // cut to 255.
            tinted[4 * i + k] = static_cast<uint8_t>(std::min(255.0f, value));
        }
        tinted[4 * i + 3] = untinted[4 * i + 3];
    }
}

// The table's entries have about unit length, so the largest dot product marks the smallest angle,
// and the input need not be normalised. Ties keep the lower index; a zero vector therefore yields
// 0.
int kv6_normal_index(float x, float y, float z)
{
    const auto& normals = kv6_normal_table();
    int best = 255;
    float best_dot = -2.0f;
    for (int i = 0; i < 256; i++) {
        float dot = normals[i][0] * x + normals[i][1] * y + normals[i][2] * z;
        if (dot > best_dot) {
            best_dot = dot;
            best = i;
        }
    }
    return best;
}

// Lowest byte first, whatever the machine's own order.
static void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int k = 0; k < 4; k++)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

static void put_f32(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits);
}

std::vector<uint8_t> kv6_encode(const kv6_grid& grid)
{
    const int sx = grid.size_x, sy = grid.size_y, sz = grid.size_z;
    // Cells outside the grid count as empty, so voxels on the border have open faces.
    auto cell = [&](int x, int y, int h) -> int32_t {
        if (x < 0 || y < 0 || h < 0 || x >= sx || y >= sy || h >= sz)
            return -1;
        return grid.cells[static_cast<size_t>(x) + static_cast<size_t>(y) * sx +
                          static_cast<size_t>(h) * sx * sy];
    };
    struct Entry {
        uint32_t color;
        uint16_t z;
        uint8_t faces, normal;
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> per_x(sx, 0);
    std::vector<uint16_t> per_column(static_cast<size_t>(sx) * sy, 0);
    for (int x = 0; x < sx; x++) {
        for (int y = 0; y < sy; y++) {
            // From the top down, so file z rises within each column; the x, y order matches the
            // way kv6_load assigns columns.
            for (int h = sz - 1; h >= 0; h--) {
                int32_t color = cell(x, y, h);
                if (color < 0)
                    continue;
                uint8_t faces = 0;
                if (cell(x - 1, y, h) < 0)
                    faces |= kv6_face_x_min;
                if (cell(x + 1, y, h) < 0)
                    faces |= kv6_face_x_max;
                if (cell(x, y - 1, h) < 0)
                    faces |= kv6_face_y_min;
                if (cell(x, y + 1, h) < 0)
                    faces |= kv6_face_y_max;
                if (cell(x, y, h + 1) < 0)
                    faces |= kv6_face_top;
                if (cell(x, y, h - 1) < 0)
                    faces |= kv6_face_bottom;
                // A fully enclosed voxel can't be seen and is left out of the file and of both
                // counts.
                if (!faces)
                    continue;
                // The surface faces the empty cells around it; weight near ones most.
                float n[3] = {0, 0, 0};
                for (int dx = -2; dx <= 2; dx++)
                    for (int dy = -2; dy <= 2; dy++)
                        for (int dh = -2; dh <= 2; dh++) {
                            if (cell(x + dx, y + dy, h + dh) >= 0)
                                continue;
                            // A direct neighbour weighs 1/2, the farthest corner of the 5 x 5 x 5
                            // block 1/13.
                            float w = 1.0f / (dx * dx + dy * dy + dh * dh + 1);
                            n[0] += dx * w;
                            n[1] += dy * w;
                            n[2] -= dh * w; // the file's z grows downward
                        }
                // Empty cells on opposite sides cancel out; the open faces then decide.
                if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
                    n[0] = ((faces & kv6_face_x_max) ? 1.0f : 0.0f) - ((faces & kv6_face_x_min) ? 1.0f : 0.0f);
                    n[1] = ((faces & kv6_face_y_max) ? 1.0f : 0.0f) - ((faces & kv6_face_y_min) ? 1.0f : 0.0f);
                    n[2] = ((faces & kv6_face_bottom) ? 1.0f : 0.0f) - ((faces & kv6_face_top) ? 1.0f : 0.0f);
                }
                // A lone voxel is open on all six sides, so the faces cancel too. It gets -z,
                // which is up.
                if (n[0] == 0 && n[1] == 0 && n[2] == 0)
                    n[2] = -1;
                entries.push_back({static_cast<uint32_t>(color) & 0xFFFFFF,
                                   static_cast<uint16_t>(sz - 1 - h), faces,
                                   static_cast<uint8_t>(kv6_normal_index(n[0], n[1], n[2]))});
                per_x[x]++;
                per_column[static_cast<size_t>(x) * sy + y]++;
            }
        }
    }
    std::vector<uint8_t> out;
    out.reserve(kv6_header_size + entries.size() * kv6_voxel_size + 4 * sx + 2 * per_column.size());
    for (char c : {'K', 'v', 'x', 'l'})
        out.push_back(static_cast<uint8_t>(c));
    put_u32(out, sx);
    put_u32(out, sy);
    put_u32(out, sz);
    put_f32(out, grid.pivot_x);
    put_f32(out, grid.pivot_y);
    // The inverse of the flip in kv6_load, so a pivot survives writing and reading.
    put_f32(out, static_cast<float>(sz) - grid.pivot_z);
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put_u32(out, e.color);
        out.push_back(static_cast<uint8_t>(e.z));
        out.push_back(static_cast<uint8_t>(e.z >> 8));
        out.push_back(e.faces);
        out.push_back(e.normal);
    }
    for (uint32_t count : per_x)
        put_u32(out, count);
    for (uint16_t count : per_column) {
        out.push_back(static_cast<uint8_t>(count));
        out.push_back(static_cast<uint8_t>(count >> 8));
    }
    return out;
}
