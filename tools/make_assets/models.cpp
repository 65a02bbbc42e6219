// The game's 21 voxel models, sculpted in code. Axes: x towards the model's left, y
// forward, h up. Pivots decide where the drawing code's anchor falls on each model:
// body parts hang from the anchor, held tools sit with their grip at the hand, objects on
// the ground stand on it.
#include "assets.h"

#include <cmath>

namespace {
// Colours, 0xRRGGBB. Dark colours stay above 0 in some channel: 0 is the team colour.
constexpr int32_t skin = 0xE2B08C, skin_shade = 0xC8926E, lips = 0xA8685A, eye = 0x1E2430;
constexpr int32_t strap = 0x34302A, belt = 0x5C3C20, buckle = 0xD0A848, webbing = 0x6E6A46;
constexpr int32_t pouch = 0x7A7650, boot = 0x3C2C1E, sole = 0x201A14, knee = 0x4A4A44;
constexpr int32_t steel = 0x3C3E44, steel_light = 0x60646C, steel_dark = 0x26282C;
constexpr int32_t wood = 0x8E5A2E, wood_dark = 0x6A4222, brass = 0xD4AA4A, brass_dark = 0x9C7A30;
constexpr int32_t olive = 0x4E5C2C, olive_dark = 0x3A4620, stone = 0x8A8A86, stone_dark = 0x6A6A66;
constexpr int32_t hull_red = 0xB02A22, grey_block = 0x6E6E6E, grey_edge = 0x626262;
constexpr int32_t team = team_color;

void build_head(Voxels& v)
{
    voxels_init(v, 6, 6, 7);
    voxels_pivot(v, 3, 3, 0);
    voxels_box(v, 0, 0, 0, 5, 4, 4, skin);       // face and skull
    voxels_box(v, 2, 5, 2, 3, 5, 2, skin_shade); // nose
    voxels_set(v, 1, 4, 3, eye);
    voxels_set(v, 4, 4, 3, eye);
    voxels_box(v, 2, 4, 1, 3, 4, 1, lips);
    voxels_box(v, 0, 0, 0, 5, 0, 3, skin_shade); // back of the neck in shadow
    // Helmet in the team's colour with a brim over the eyes and a rounded crown.
    voxels_box(v, 0, 0, 4, 5, 5, 5, team);
    voxels_box(v, 1, 1, 6, 4, 4, 6, team);
    voxels_box(v, 0, 1, 1, 0, 1, 3, strap);
    voxels_box(v, 5, 1, 1, 5, 1, 3, strap);
    voxels_grain(v, 4, 11);
}

// Shirt in the team's colour, belt, webbing and two pouches.
void torso_details(Voxels& v, int front_of_row[], int back_of_row[])
{
    for (int h = 0; h < v.grid.size_z; h++) {
        if (h == 1) {
            voxels_paint_box(v, 0, back_of_row[h], h, 7, front_of_row[h], h, belt);
            voxels_box(v, 3, front_of_row[h], h, 4, front_of_row[h], h, buckle);
        }
        if (h >= 2) {
            // Shoulder straps over front and back.
            for (int x : {2, 5}) {
                voxels_set(v, x, front_of_row[h], h, webbing);
                voxels_set(v, x, back_of_row[h], h, webbing);
            }
        }
        if (h >= 3 && h <= 4) {
            voxels_box(v, 0, front_of_row[h], h, 1, front_of_row[h], h, pouch);
            voxels_box(v, 6, front_of_row[h], h, 7, front_of_row[h], h, pouch);
        }
    }
    int top = v.grid.size_z - 1;
    voxels_box(v, 3, back_of_row[top] + 1, top, 4, front_of_row[top] - 1, top, skin); // neck
}

void build_torso(Voxels& v)
{
    voxels_init(v, 8, 4, 9);
    voxels_pivot(v, 4, 2, 9);
    voxels_box(v, 0, 0, 0, 7, 3, 8, team);
    int front[9], back[9];
    for (int h = 0; h < 9; h++) {
        front[h] = 3;
        back[h] = 0;
    }
    torso_details(v, front, back);
    voxels_grain(v, 5, 21);
}

void build_torso_crouched(Voxels& v)
{
    // Leaning forward: the shoulders (top rows) are six cells ahead of the hips.
    voxels_init(v, 8, 10, 8);
    voxels_pivot(v, 4, 8, 8);
    int front[8], back[8];
    for (int h = 0; h < 8; h++) {
        back[h] = static_cast<int>(std::lround(h * 6.0 / 7.0));
        front[h] = back[h] + 3;
        voxels_box(v, 0, back[h], h, 7, front[h], h, team);
    }
    torso_details(v, front, back);
    voxels_grain(v, 5, 22);
}

void build_leg(Voxels& v)
{
    voxels_init(v, 3, 4, 12);
    voxels_pivot(v, 1.5f, 2, 12);
    voxels_box(v, 0, 0, 8, 2, 3, 11, team); // thigh
    voxels_box(v, 0, 0, 3, 2, 2, 7, team);  // shin
    voxels_box(v, 0, 3, 5, 2, 3, 6, knee);  // knee pad
    voxels_box(v, 0, 0, 0, 2, 3, 2, boot);
    voxels_box(v, 0, 0, 0, 2, 3, 0, sole);
    voxels_box(v, 0, 0, 3, 2, 0, 3, boot); // boot collar at the back
    voxels_grain(v, 4, 31);
}

void build_leg_crouched(Voxels& v)
{
    // Knee forward: the thigh runs ahead from the hip, the shin drops to the boot.
    voxels_init(v, 3, 7, 7);
    voxels_pivot(v, 1.5f, 1.5f, 7);
    voxels_box(v, 0, 0, 4, 2, 6, 6, team); // thigh
    voxels_box(v, 0, 4, 2, 2, 6, 3, team); // shin
    voxels_box(v, 0, 6, 4, 2, 6, 5, knee);
    voxels_box(v, 0, 3, 0, 2, 6, 1, boot);
    voxels_box(v, 0, 3, 0, 2, 6, 0, sole);
    voxels_grain(v, 4, 32);
}

void build_arms(Voxels& v)
{
    // Right arm (low x) straight to the grip, left arm across to the fore-end.
    voxels_init(v, 8, 12, 3);
    voxels_pivot(v, 4, 0, 1.5f);
    voxels_box(v, 0, 0, 0, 1, 6, 1, team);
    voxels_box(v, 0, 7, 0, 1, 8, 1, skin);
    voxels_box(v, 0, 9, 0, 1, 10, 2, skin_shade); // hand around the grip
    const float from[3] = {6.5f, 0.0f, 1.0f}, to[3] = {1.5f, 11.0f, 1.0f};
    for (int i = 0; i <= 24; i++) {
        float t = i / 24.0f;
        float x = from[0] + (to[0] - from[0]) * t, y = from[1] + (to[1] - from[1]) * t;
        int32_t color = t < 0.55f ? team : t < 0.85f ? skin : skin_shade;
        voxels_box(v, static_cast<int>(x), static_cast<int>(y), 0, static_cast<int>(x + 1),
                   static_cast<int>(y), 1, color);
    }
    voxels_grain(v, 4, 41);
}

void build_corpse(Voxels& v)
{
    // Lying on its back, boots at y = 0, helmet at the far end; the face looks up.
    voxels_init(v, 10, 27, 6);
    voxels_pivot(v, 5, 13.5f, 5);
    voxels_box(v, 2, 3, 0, 4, 11, 3, team); // legs
    voxels_box(v, 5, 3, 0, 7, 11, 3, team);
    voxels_box(v, 2, 0, 0, 4, 2, 3, boot);
    voxels_box(v, 5, 0, 0, 7, 2, 3, boot);
    voxels_box(v, 2, 0, 4, 4, 1, 5, boot); // toes up
    voxels_box(v, 5, 0, 4, 7, 1, 5, boot);
    voxels_box(v, 1, 12, 0, 8, 20, 3, team); // torso
    voxels_box(v, 1, 13, 3, 8, 13, 3, belt);
    voxels_box(v, 4, 13, 3, 5, 13, 3, buckle);
    voxels_box(v, 3, 14, 3, 3, 20, 3, webbing);
    voxels_box(v, 6, 14, 3, 6, 20, 3, webbing);
    voxels_box(v, 0, 12, 0, 0, 19, 1, team); // arms at the sides
    voxels_box(v, 9, 12, 0, 9, 19, 1, team);
    voxels_box(v, 0, 10, 0, 0, 11, 1, skin);
    voxels_box(v, 9, 10, 0, 9, 11, 1, skin);
    voxels_box(v, 2, 21, 0, 7, 25, 4, skin); // head
    voxels_box(v, 2, 21, 5, 7, 25, 5, skin_shade);
    voxels_set(v, 3, 23, 5, eye);
    voxels_set(v, 6, 23, 5, eye);
    voxels_box(v, 2, 25, 0, 7, 26, 5, team); // helmet
    voxels_grain(v, 4, 51);
}

void build_intel(Voxels& v)
{
    // A briefcase of secret papers in the owning team's colour.
    voxels_init(v, 6, 3, 5);
    voxels_pivot(v, 3, 1.5f, 0);
    voxels_box(v, 0, 0, 0, 5, 2, 3, team);
    for (int x : {0, 5})
        for (int y : {0, 2})
            voxels_box(v, x, y, 0, x, y, 3, steel_light); // corner trims
    voxels_set(v, 1, 2, 3, brass);
    voxels_set(v, 4, 2, 3, brass);
    voxels_box(v, 1, 1, 4, 4, 1, 4, strap); // handle
    voxels_grain(v, 4, 61);
}

void build_marker(Voxels& v)
{
    // A stone pad ringed in the owner's colour and a pole with the owner's flag.
    voxels_init(v, 6, 6, 9);
    voxels_pivot(v, 3, 3, 0);
    voxels_box(v, 0, 0, 0, 5, 5, 0, stone);
    voxels_box(v, 0, 0, 1, 5, 5, 1, team);
    voxels_box(v, 1, 1, 1, 4, 4, 1, stone_dark);
    voxels_box(v, 1, 1, 2, 1, 1, 8, steel_light); // pole
    voxels_box(v, 2, 1, 5, 5, 1, 8, team);        // flag
    voxels_set(v, 5, 1, 5, empty_cell);           // a swallow-tail notch
    voxels_grain(v, 6, 71);
}

void build_rifle(Voxels& v)
{
    voxels_init(v, 3, 26, 8);
    voxels_pivot(v, 1.5f, 12, 5.5f);
    for (int y = 0; y <= 6; y++) // stock, rising towards the grip
        voxels_box(v, 0, y, 1 + y / 3, 2, y, 5, wood);
    voxels_box(v, 0, 0, 1, 2, 0, 5, wood_dark); // butt plate
    voxels_box(v, 0, 7, 3, 2, 13, 6, steel);    // receiver
    voxels_box(v, 2, 7, 5, 2, 8, 5, steel_dark); // ejection port on the right
    voxels_box(v, 1, 8, 1, 1, 9, 2, wood_dark);  // grip
    voxels_set(v, 1, 10, 2, steel_dark);         // trigger
    voxels_box(v, 1, 11, 0, 1, 12, 2, steel_dark); // magazine
    voxels_box(v, 0, 14, 3, 2, 20, 4, wood);     // hand guard
    voxels_box(v, 1, 14, 5, 1, 25, 5, steel_light); // barrel
    voxels_set(v, 1, 25, 5, steel_dark);
    voxels_box(v, 1, 9, 7, 1, 12, 7, steel_dark); // scope
    voxels_set(v, 1, 24, 6, steel_dark);          // front sight
    voxels_grain(v, 6, 81);
}

void build_smg(Voxels& v)
{
    voxels_init(v, 3, 18, 8);
    voxels_pivot(v, 1.5f, 9, 5.5f);
    voxels_box(v, 1, 0, 2, 1, 0, 5, steel_dark); // folding stock: butt and two rails
    voxels_box(v, 1, 1, 5, 1, 4, 5, steel_dark);
    voxels_box(v, 1, 1, 2, 1, 3, 2, steel_dark);
    voxels_box(v, 0, 5, 3, 2, 12, 6, steel);     // receiver
    voxels_box(v, 2, 6, 5, 2, 7, 5, steel_dark);  // ejection port
    voxels_box(v, 1, 6, 0, 1, 7, 2, wood_dark);   // grip
    voxels_set(v, 1, 8, 2, steel_dark);
    voxels_box(v, 1, 10, 0, 1, 11, 2, steel_dark); // magazine
    voxels_box(v, 0, 13, 4, 2, 15, 6, steel_light); // barrel shroud with holes
    voxels_set(v, 0, 14, 5, steel_dark);
    voxels_set(v, 2, 14, 5, steel_dark);
    voxels_box(v, 1, 16, 5, 1, 17, 5, steel_dark); // muzzle
    voxels_set(v, 1, 6, 7, steel_dark);           // sights
    voxels_set(v, 1, 12, 7, steel_dark);
    voxels_grain(v, 5, 91);
}

void build_shotgun(Voxels& v)
{
    voxels_init(v, 3, 26, 7);
    voxels_pivot(v, 1.5f, 11, 4.5f);
    for (int y = 0; y <= 7; y++)
        voxels_box(v, 0, y, 1 + y / 3, 2, y, 4, wood_dark);
    voxels_box(v, 0, 0, 1, 2, 0, 4, steel_dark);
    voxels_box(v, 0, 8, 2, 2, 12, 5, steel);
    voxels_box(v, 2, 9, 4, 2, 10, 4, steel_dark); // ejection port
    voxels_box(v, 1, 8, 0, 1, 9, 1, wood_dark);   // grip
    voxels_set(v, 1, 10, 1, steel_dark);
    voxels_box(v, 1, 13, 4, 1, 25, 5, steel_light); // barrel
    voxels_box(v, 1, 13, 3, 1, 22, 3, steel);       // tube magazine
    voxels_box(v, 0, 15, 2, 2, 20, 3, wood);        // pump
    voxels_set(v, 1, 24, 6, brass);                 // bead sight
    voxels_set(v, 1, 25, 4, steel_dark);
    voxels_grain(v, 6, 101);
}

void build_spade(Voxels& v)
{
    // A straight shaft with a T grip; the broad dished blade rises a little towards its
    // tip so that its face shows to the holder, who sees it from behind and above.
    voxels_init(v, 9, 25, 7);
    voxels_pivot(v, 4.5f, 6, 2.5f);
    voxels_box(v, 2, 0, 2, 6, 0, 2, wood_dark); // T grip
    voxels_box(v, 4, 1, 2, 4, 14, 2, wood);     // shaft
    voxels_box(v, 3, 14, 2, 5, 15, 3, steel);   // socket
    int previous = 2;
    for (int y = 16; y <= 24; y++) {
        int h = 2 + static_cast<int>(std::lround((y - 16) * 3.0 / 8.0));
        int x0 = y >= 24 ? 2 : y >= 23 ? 1 : 0, x1 = 8 - x0;
        for (int k = previous; k <= h; k++) // no gaps where the slope steps up
            voxels_box(v, x0, y, k, x1, y, k, steel_light);
        if (x0 == 0) { // raised sides of the dish
            voxels_set(v, 0, y, h + 1, steel);
            voxels_set(v, 8, y, h + 1, steel);
        }
        previous = h;
    }
    voxels_grain(v, 6, 111);
}

void build_block(Voxels& v)
{
    // Grey near 110 so that the tint reproduces the player's colour; darker edges.
    voxels_init(v, 8, 8, 8);
    voxels_box(v, 0, 0, 0, 7, 7, 7, grey_block);
    for (int a = 0; a < 8; a++)
        for (int b : {0, 7})
            for (int c : {0, 7}) {
                voxels_set(v, a, b, c, grey_edge);
                voxels_set(v, b, a, c, grey_edge);
                voxels_set(v, b, c, a, grey_edge);
            }
    voxels_grain(v, 3, 121);
}

void build_grenade(Voxels& v)
{
    voxels_init(v, 6, 6, 9);
    voxels_pivot(v, 3, 3, 4.5f);
    voxels_ellipsoid(v, 3, 3, 3.5f, 3.1f, 3.1f, 3.6f, olive);
    for (int h : {2, 5}) // grooves of the body
        voxels_paint_box(v, 0, 0, h, 5, 5, h, olive_dark);
    voxels_box(v, 2, 2, 7, 3, 3, 7, steel);       // fuse
    voxels_box(v, 2, 4, 3, 3, 5, 8, steel_light); // lever down the side
    voxels_box(v, 4, 2, 8, 5, 2, 8, brass);       // pin ring
    voxels_grain(v, 5, 131);
}

void build_tracer(Voxels& v, int length)
{
    voxels_init(v, 2, length, 2);
    for (int y = 0; y < length; y++) {
        float t = static_cast<float>(y) / (length - 1);
        int32_t color = t < 0.35f ? 0xFF8A2A : t < 0.75f ? 0xFFD04A : 0xFFFAC8;
        voxels_box(v, 0, y, 0, 1, y, 1, color);
    }
}
void build_semitracer(Voxels& v) { build_tracer(v, 20); }
void build_smgtracer(Voxels& v) { build_tracer(v, 14); }
void build_shotguntracer(Voxels& v) { build_tracer(v, 8); }

void build_casing(Voxels& v, int width, int length, int32_t body, int head_length)
{
    voxels_init(v, width, length, width);
    float r = width * 0.5f;
    voxels_cylinder_y(v, r, r, r, 0, length - 1, body);
    voxels_cylinder_y(v, r, r, r, 0, head_length - 1, brass);
    voxels_cylinder_y(v, r, r, r, 0, 0, brass_dark); // rim
    voxels_cylinder_y(v, r, r, r - 1, length - 1, length - 1, brass_dark); // open mouth
    voxels_grain(v, 4, 141);
}
void build_semicasing(Voxels& v) { build_casing(v, 4, 12, brass, 1); }
void build_smgcasing(Voxels& v) { build_casing(v, 4, 8, brass, 1); }
void build_shotguncasing(Voxels& v) { build_casing(v, 6, 14, hull_red, 3); }
} // namespace

const ModelFile model_files[21] = {
    {"kv6/playerdead.kv6", build_corpse},
    {"kv6/playerhead.kv6", build_head},
    {"kv6/playertorso.kv6", build_torso},
    {"kv6/playertorsoc.kv6", build_torso_crouched},
    {"kv6/playerarms.kv6", build_arms},
    {"kv6/playerleg.kv6", build_leg},
    {"kv6/playerlegc.kv6", build_leg_crouched},
    {"kv6/intel.kv6", build_intel},
    {"kv6/cp.kv6", build_marker},
    {"kv6/semi.kv6", build_rifle},
    {"kv6/smg.kv6", build_smg},
    {"kv6/shotgun.kv6", build_shotgun},
    {"kv6/spade.kv6", build_spade},
    {"kv6/block.kv6", build_block},
    {"kv6/grenade.kv6", build_grenade},
    {"kv6/semitracer.kv6", build_semitracer},
    {"kv6/smgtracer.kv6", build_smgtracer},
    {"kv6/shotguntracer.kv6", build_shotguntracer},
    {"kv6/semicasing.kv6", build_semicasing},
    {"kv6/smgcasing.kv6", build_smgcasing},
    {"kv6/shotguncasing.kv6", build_shotguncasing},
};

bool make_models(const std::string& run)
{
    bool ok = true;
    for (const ModelFile& file : model_files) {
        Voxels v;
        file.build(v);
        std::vector<uint8_t> bytes = voxels_encode(v);
        ok &= asset_write(run, file.path, bytes.data(), bytes.size());
    }
    return ok;
}
