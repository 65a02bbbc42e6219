// The game's models: loading at start-up, baking into GL geometry per team colouring,
// drawing, light from the map and the box test against a ray.
#include "model.h"

#include "file.h"
#include "log.h"
#include "map.h"
#include "matrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

// One shared instance per model, reached from outside by name and from this code through the table
// below, which keeps their addresses.
kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc, model_playerarms,
    model_playerleg, model_playerlegc, model_intel, model_cp, model_semi, model_smg, model_shotgun,
    model_spade, model_block, model_grenade, model_semitracer, model_smgtracer, model_shotguntracer,
    model_semicasing, model_smgcasing, model_shotguncasing;

// Asked again at each bake rather than once at start-up. While it is null, a bake uses a
// default-constructed kv6_team_colors.
kv6_team_colors (*kv6_team_colors_source)() = nullptr;

namespace {
struct ModelFile {
    kv6_model* model;
    const char* path;
    float scale;
    // Read only by kv6_rebuild_all, to choose what to discard. Baking ignores it: a model with
    // false here still gets three colourings unless it is recolorable.
    bool team_colored;
};
constexpr ModelFile model_files[] = {
    {&model_playerdead, "kv6/playerdead.kv6", 0.1f, true},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1f, true},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1f, true},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1f, true},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1f, true},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1f, true},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1f, true},
    {&model_intel, "kv6/intel.kv6", 0.2f, true},
    {&model_cp, "kv6/cp.kv6", 0.278f, true},
    {&model_semi, "kv6/semi.kv6", 0.05f, false},
    {&model_smg, "kv6/smg.kv6", 0.05f, false},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f, false},
    {&model_spade, "kv6/spade.kv6", 0.05f, false},
    {&model_block, "kv6/block.kv6", 0.05f, false},
    {&model_grenade, "kv6/grenade.kv6", 0.05f, false},
    {&model_semitracer, "kv6/semitracer.kv6", 0.05f, false},
    {&model_smgtracer, "kv6/smgtracer.kv6", 0.05f, false},
    {&model_shotguntracer, "kv6/shotguntracer.kv6", 0.05f, false},
    {&model_semicasing, "kv6/semicasing.kv6", 0.0125f, false},
    {&model_smgcasing, "kv6/smgcasing.kv6", 0.0125f, false},
    {&model_shotguncasing, "kv6/shotguncasing.kv6", 0.0125f, false},
};
// A model without a row would never be loaded or given its scale, so adding one means changing
// this count too.
static_assert(std::size(model_files) == 21, "every model of the game has a row");

// The team colours in force for the next bake.
kv6_team_colors current_team_colors()
{
    return kv6_team_colors_source ? kv6_team_colors_source() : kv6_team_colors{};
}
} // namespace

// A file that fails is logged and the loop goes on, so one bad model does not stop the rest. No
// geometry is built here; that waits for the first draw.
void kv6_init()
{
    for (const ModelFile& file : model_files) {
        kv6_model* model = file.model;
        model->baked = false;
        model->recolorable = false;
        model->scale = file.scale;
        size_t size = 0;
        uint8_t* data = file_load(file.path, &size);
        // The size test comes first so that memcmp never reads a missing or shorter buffer.
        if (size < 4 || memcmp(data, "Kvxl", 4) != 0)
            log_error("Could not load model %s: not a KV6 file; it is not drawn", file.path);
        else if (!kv6_load(model, data, size))
            log_error("Could not load model %s: the file is damaged; it is not drawn", file.path);
        // The file bytes go away here, so kv6_load must not leave the model pointing into them.
        free(data);
    }
    // Has to follow the loop, which clears the flag on every model.
    model_block.recolorable = true;
}

// Builds either one GL mesh per colouring, or, for a recolorable model, a single set of
// client-side arrays that kv6_render tints.
static void kv6_bake(kv6_model* model)
{
    if (!model->recolorable)
        for (gl_mesh& mesh : model->geometry)
            gl_mesh_create(&mesh);
    kv6_arrays arrays;
    const kv6_team_colors teams = current_team_colors();
    for (int colouring = 0; colouring < 3; colouring++) {
        // The arrays outlive the loop: the recolorable branch below uses what the last pass,
        // colouring 2, left in them.
        kv6_bake_arrays(model, colouring, teams, &arrays);
        int count = static_cast<int>(arrays.vertices.size() / 3);
        if (!model->recolorable)
            gl_mesh_update(&model->geometry[colouring], count, 1, arrays.colors.data(), arrays.vertices.data(),
                           arrays.normals.data());
    }
    if (model->recolorable) {
        // The untinted colours live in the second half; each draw tints them into the first.
        int count = static_cast<int>(arrays.vertices.size() / 3);
        model->vertex_count = count;
        // At least one element is requested because malloc(0) may return null, which would look
        // like a failed allocation.
        model->vertices = static_cast<float*>(malloc(sizeof(float) * 3 * std::max(count, 1)));
        // Eight bytes per vertex hold two RGBA sets. With 24 vertices that is 192 bytes, and the
        // untinted set starts at byte 96.
        model->colors = static_cast<uint8_t*>(malloc(8 * static_cast<size_t>(std::max(count, 1))));
        model->normals = static_cast<int8_t*>(malloc(3 * static_cast<size_t>(std::max(count, 1))));
        // The fatal message names this function, the one that allocates (baking runs inside
        // kv6_render's first draw of the model), as every allocation check names its own.
        check_allocation(model->vertices);
        check_allocation(model->colors);
        check_allocation(model->normals);
        memcpy(model->vertices, arrays.vertices.data(), sizeof(float) * 3 * count);
        memcpy(model->colors + 4 * count, arrays.colors.data(), 4 * static_cast<size_t>(count));
        memcpy(model->colors, arrays.colors.data(), 4 * static_cast<size_t>(count));
        memcpy(model->normals, arrays.normals.data(), 3 * static_cast<size_t>(count));
    }
    model->baked = true;
}

// Keeps the mesh index within the three baked colourings: 0, 1 and 2 stay as they are, 3 gives 0
// and 255 gives 0.
int kv6_colouring(uint8_t team) { return team % 3; }

// Baking happens here on demand, so a GL context must be current, and the first draw after loading
// or after kv6_rebuild_all costs more.
void kv6_render(kv6_model* model, uint8_t team)
{
    if (!model->baked)
        kv6_bake(model);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Chosen before GL_COLOR_MATERIAL is enabled, since enabling it at once applies the current
    // colour to whichever material properties are selected. Vertex colours then scale the light
    // set by kv6_light_from_map.
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    // Normals are signed bytes and the modelview matrix may scale them; without renormalising,
    // brightness would change with their length.
    glEnable(GL_NORMALIZE);
    if (model->recolorable) {
        if (model->vertex_count > 0) {
            // Reads the untinted second half and writes the first, so tints do not build up from
            // draw to draw.
            kv6_tint(model->colors + 4 * model->vertex_count, model->colors, model->vertex_count, model->red,
                     model->green, model->blue);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_COLOR_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glVertexPointer(3, GL_FLOAT, 0, model->vertices);
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, model->colors);
            glNormalPointer(GL_BYTE, 0, model->normals);
            glDrawArrays(GL_QUADS, 0, model->vertex_count);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glDisableClientState(GL_VERTEX_ARRAY);
        }
    } else {
        gl_mesh_draw(&model->geometry[kv6_colouring(team)], 1);
    }
    // These states are switched off, not restored: a caller that had lighting on must enable it
    // again.
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// Call after the team colours change. It only discards geometry; the next kv6_render of each model
// bakes it with the new colours. Models not yet baked are skipped, as they hold nothing to release
// and will read the current colours anyway.
void kv6_rebuild_all()
{
    for (const ModelFile& file : model_files) {
        kv6_model* model = file.model;
        if (!file.team_colored || !model->baked)
            continue;
        if (model->recolorable) {
            free(model->vertices);
            free(model->colors);
            free(model->normals);
            model->vertices = nullptr;
            model->colors = nullptr;
            model->normals = nullptr;
            model->vertex_count = 0;
        } else {
            for (gl_mesh& mesh : model->geometry)
                gl_mesh_destroy(&mesh);
        }
        model->baked = false;
    }
}

// Sets light 0 for the draws that follow, until the next call. A negative coordinate skips the map
// lookup and keeps 0.5, the same as a sun factor of 1; a factor of 0.6 gives 0.3.
void kv6_light_from_map(int x, int y, int z)
{
    float v = 0.5f;
    if (x >= 0 && y >= 0 && z >= 0)
        v = static_cast<float>(map_sun_factor(x, y, z) * 0.5);
    const float color[4] = {v, v, v, 1.0f};
    // Ambient and diffuse get the same value, so a face turned from the light still receives v and
    // one facing it up to 2v, which is 1.0 at v = 0.5.
    glLightfv(GL_LIGHT0, GL_AMBIENT, color);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, color);
}
