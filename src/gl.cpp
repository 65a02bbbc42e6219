// gl.cpp - display lists or buffer objects behind one geometry record; the horizon fog.
#ifdef _WIN32
#include <windows.h> // wglGetProcAddress
#endif

#include "gl.h"

#include "log.h"

#include <cstddef>
#include <cstdlib>

// Keeps quad geometry either in three buffer objects or in one compiled display list, a choice
// that initialisation makes once and that each mesh operation then reads from gl_use_buffers.
// Initialisation has to come before the first gl_mesh_create, because a mesh made in one mode
// holds no names for the other. A mesh is then filled by gl_mesh_update and drawn with the same
// type, which the record does not remember. The horizon fog is separate: a pair of calls that
// brackets the drawing it should tint and changes global texture state in between.
bool gl_use_buffers = false;
bool horizon_fog_on = false;

static bool gl_initialised = false;

// The platform's GL procedure lookup (WGL on Windows, GLX elsewhere), used when the caller
// gives none.
#ifdef _WIN32
static void (*platform_lookup(const char* name))()
{
    // WGL returns addresses only while a GL context is current, so the context has to exist before
    // initialisation.
    return reinterpret_cast<void (*)()>(wglGetProcAddress(name));
}
#else
extern "C" void (*glXGetProcAddressARB(const GLubyte* name))();
static void (*platform_lookup(const char* name))()
{
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}
#endif

// Buffer-object entry points, present only when gl_use_buffers.
using GenBuffers = void (*)(GLsizei, GLuint*);
using DeleteBuffers = void (*)(GLsizei, const GLuint*);
using BindBuffer = void (*)(GLenum, GLuint);
using BufferData = void (*)(GLenum, ptrdiff_t, const void*, GLenum);
static GenBuffers gen_buffers = nullptr;
static DeleteBuffers delete_buffers = nullptr;
static BindBuffer bind_buffer = nullptr;
static BufferData buffer_data = nullptr;

static constexpr GLenum array_buffer = 0x8892;  // GL_ARRAY_BUFFER
static constexpr GLenum dynamic_draw = 0x88E8;  // GL_DYNAMIC_DRAW

bool gl_version_uses_buffers(const char* version)
{
    // atoi stops at the first non-digit: "1.5" gives 1 and keeps display lists, "2.1" gives 2 and
    // selects buffers, and text without a leading number gives 0.
    return version && atoi(version) > 1;
}

bool gl_helpers_init_version(const char* version, GlProcLookup lookup)
{
    // Set before the version test, because display-list mode counts as initialised too.
    gl_initialised = true;
    gl_use_buffers = false;
    if (!gl_version_uses_buffers(version))
        return false;
    if (!lookup)
        lookup = platform_lookup;
    gen_buffers = reinterpret_cast<GenBuffers>(lookup("glGenBuffers"));
    delete_buffers = reinterpret_cast<DeleteBuffers>(lookup("glDeleteBuffers"));
    bind_buffer = reinterpret_cast<BindBuffer>(lookup("glBindBuffer"));
    buffer_data = reinterpret_cast<BufferData>(lookup("glBufferData"));
    // One missing entry point rules out buffers altogether, so the mesh functions can call the
    // four pointers without checking them.
    gl_use_buffers = gen_buffers && delete_buffers && bind_buffer && buffer_data;
    if (!gl_use_buffers)
        log_warn("The GL driver reports version %s but lacks buffer objects; using display lists", version);
    return gl_use_buffers;
}

bool gl_helpers_init(GlProcLookup lookup)
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // glGetString gives null when no context is current; "1.1" then leads to display lists.
    return gl_helpers_init_version(version ? version : "1.1", lookup);
}

bool gl_ready() { return gl_initialised; }

void gl_mesh_create(gl_mesh* mesh)
{
    if (!gl_initialised)
        return;
    if (gl_use_buffers)
        gen_buffers(3, mesh->buffers);
    else
        mesh->list = glGenLists(1);
}

void gl_mesh_destroy(gl_mesh* mesh)
{
    if (!gl_initialised)
        return;
    // The names stay in the record, so it needs gl_mesh_create again before another update or
    // draw.
    if (gl_use_buffers)
        delete_buffers(3, mesh->buffers);
    else
        glDeleteLists(mesh->list, 1);
}

struct Layout {
    GLint position_size;
    GLenum position_type;
    int position_bytes;
    GLint color_size;
    int color_bytes;
};
static Layout layout_of(int type)
{
    // A quad takes 24 position and 12 colour bytes in type 0, 48 and 16 in any other type.
    return type == 0 ? Layout{3, GL_SHORT, 6, 3, 3} : Layout{3, GL_FLOAT, 12, 4, 4};
}

void gl_mesh_update(gl_mesh* mesh, int count, int type, const void* colors, const void* positions,
                    const void* normals)
{
    mesh->size = count;
    mesh->has_normal = normals != nullptr;
    if (!gl_initialised)
        return;
    const Layout l = layout_of(type);
    if (gl_use_buffers) {
        bind_buffer(array_buffer, mesh->buffers[0]);
        buffer_data(array_buffer, ptrdiff_t(count) * l.position_bytes, positions, dynamic_draw);
        bind_buffer(array_buffer, mesh->buffers[1]);
        buffer_data(array_buffer, ptrdiff_t(count) * l.color_bytes, colors, dynamic_draw);
        // Without normals the third buffer keeps its old content; has_normal stops the draw from
        // reading it.
        if (normals) {
            bind_buffer(array_buffer, mesh->buffers[2]);
            buffer_data(array_buffer, ptrdiff_t(count) * 3, normals, dynamic_draw);
        }
        // While a buffer stays bound, GL reads array pointers as offsets into it, which would
        // break drawing from client memory elsewhere.
        bind_buffer(array_buffer, 0);
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Compiling glDrawArrays copies the vertices into the list, so the caller's arrays are no
    // longer needed afterwards. An empty mesh still compiles a list, which replaces the old
    // content.
    glNewList(mesh->list, GL_COMPILE);
    if (count > 0) {
        glVertexPointer(l.position_size, l.position_type, 0, positions);
        glColorPointer(l.color_size, GL_UNSIGNED_BYTE, 0, colors);
        if (normals)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(GL_QUADS, 0, count);
    }
    glEndList();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    if (normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void gl_mesh_draw(const gl_mesh* mesh, int type)
{
    if (!gl_initialised)
        return;
    if (!gl_use_buffers) {
        glCallList(mesh->list);
        return;
    }
    if (mesh->size <= 0)
        return;
    const Layout l = layout_of(type);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (mesh->has_normal)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Each gl*Pointer call captures the buffer bound at that moment, with null as offset 0;
    // unbinding before glDrawArrays therefore does no harm.
    bind_buffer(array_buffer, mesh->buffers[0]);
    glVertexPointer(l.position_size, l.position_type, 0, nullptr);
    bind_buffer(array_buffer, mesh->buffers[1]);
    glColorPointer(l.color_size, GL_UNSIGNED_BYTE, 0, nullptr);
    if (mesh->has_normal) {
        bind_buffer(array_buffer, mesh->buffers[2]);
        glNormalPointer(GL_BYTE, 0, nullptr);
    }
    bind_buffer(array_buffer, 0);
    glDrawArrays(GL_QUADS, 0, mesh->size);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    if (mesh->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void horizon_fog_enable(GLuint fog_texture, float camera_x, float camera_z, float render_distance)
{
    // Scales the render distance to half the texture: at 128, k is 0.00390625, so the camera lands
    // on 0.5 and points 128 away on 0 or 1. A distance of zero or less counts as 1 to avoid
    // dividing by it.
    const float k = 0.5f / (render_distance > 0.0f ? render_distance : 1.0f);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBindTexture(GL_TEXTURE_2D, fog_texture);
    // Beyond the render distance the coordinates leave 0..1, and clamping repeats the edge texel
    // instead of starting the texture again.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F); // GL_CLAMP_TO_EDGE
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
    const float s_plane[4] = {0.0f, 0.0f, k, 0.5f - camera_z * k};
    const float t_plane[4] = {k, 0.0f, 0.0f, 0.5f - camera_x * k};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    // GL transforms an eye plane by the inverse of the current modelview as it is set, which is
    // why the world view must be loaded here. S then follows world z and T world x.
    glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
    glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    horizon_fog_on = true;
}

void horizon_fog_disable()
{
    // Later textured drawing supplies its own coordinates and would be wrong with generation or
    // decal mode left on.
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    horizon_fog_on = false;
}
