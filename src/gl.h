// gl.h - the geometry record shared by chunk meshes, debris and models, stored in buffer
// objects (GL 2.0 and later) or display lists (older drivers), and the horizon fog.
// Main thread only: every operation here calls GL.
#pragma once
#include <GL/gl.h>

// Vertex layouts, both drawn as quads:
//  type 0: 3 x int16 position, 3 x uint8 colour (RGB), optional 3 x int8 normal (world)
//  type 1: 3 x float position, 4 x uint8 colour (RGBA), optional 3 x int8 normal (models)
struct gl_mesh {
    GLuint list = 0;
    GLuint buffers[3] = {0, 0, 0}; // positions, colours, normals
    int size = 0;                  // vertices, 4 per quad
    bool has_normal = false;
};

extern bool gl_use_buffers;
extern bool horizon_fog_on;

// A GL procedure lookup of the window layer (e.g. glfwGetProcAddress).
using GlProcLookup = void (*(*)(const char* name))();

// True when a GL version string's leading number is above 1 (buffer objects).
bool gl_version_uses_buffers(const char* version);
// Reads GL_VERSION from the current context and chooses display lists or buffers; for
// buffers it fetches the four entry points through lookup, or the platform's (GLX) when
// lookup is null (display lists when one is missing). Returns whether buffers are used.
bool gl_helpers_init(GlProcLookup lookup);
// The same with a given version string (tests that want one mode on any driver).
bool gl_helpers_init_version(const char* version, GlProcLookup lookup);
// Whether gl_helpers_init ran: before it, the mesh operations below do nothing, so the
// chunk system can run without a GL context (unit tests).
bool gl_ready();

void gl_mesh_create(gl_mesh* mesh);
void gl_mesh_destroy(gl_mesh* mesh);
// Replaces the content: `count` vertices of the type; normals may be null.
void gl_mesh_update(gl_mesh* mesh, int count, int type, const void* colors, const void* positions,
                    const void* normals);
void gl_mesh_draw(const gl_mesh* mesh, int type);

// Projects the radial fog texture onto world x and z around the camera, in decal mode.
// Call with the world view in the GL modelview.
void horizon_fog_enable(GLuint fog_texture, float camera_x, float camera_z, float render_distance);
void horizon_fog_disable();
