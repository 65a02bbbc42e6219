// world_snapshot - draws a map file through the chunk system into a PNG: decode, mesh on
// the three workers, upload through gl_mesh (display lists or buffer objects), draw the
// visible chunks from one camera and read the pixels back. Also times frames.
//   world_snapshot --map FILE --out PNG [--buffers 0|1] [--greedy 0|1] [--size WxH]
//                  [--eye X,Y,Z] [--look X,Y,Z] [--distance N] [--pillar X,Z,RRGGBB]
//                  [--damage X,Y,Z,AMOUNT] [--fog RRGGBB] [--minimap PNG] [--frames N]
// --pillar puts a 3 x 3 column of that colour from the bottom up to y = 62 at X..X+2,
// Z..Z+2, with air above, so that its top face has a known colour. --damage draws the
// damage mark of that block; --fog draws with the horizon fog of that colour; --minimap
// writes the minimap texture that the hand-over filled, read back from GL.
#include "chunk.h"
#include "file.h"
#include "gl.h"
#include "log.h"
#include "map.h"
#include "matrix.h"

#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string map, out;
    bool buffers = true, greedy = false;
    int width = 256, height = 256, frames = 1;
    float eye[3] = {256, 100, 256}, look[3] = {256, 0, 256};
    float distance = 128;
    bool pillar = false;
    int damage[4] = {0, 0, 0, 0}; // x, y, z, amount; amount 0 draws no mark
    std::string minimap;          // where to write the minimap texture read back
    bool fog = false;
    unsigned fog_rgb = 0;
    GLuint fog_texture = 0;
    int pillar_x = 0, pillar_z = 0;
    int32_t pillar_color = 0;
};

bool parse_triple(const char* text, float* out)
{
    return sscanf(text, "%f,%f,%f", &out[0], &out[1], &out[2]) == 3;
}

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* key = argv[i];
        const char* value = argv[i + 1];
        if (!strcmp(key, "--map"))
            o->map = value;
        else if (!strcmp(key, "--out"))
            o->out = value;
        else if (!strcmp(key, "--buffers"))
            o->buffers = atoi(value) != 0;
        else if (!strcmp(key, "--greedy"))
            o->greedy = atoi(value) != 0;
        else if (!strcmp(key, "--frames"))
            o->frames = atoi(value) > 0 ? atoi(value) : 1;
        else if (!strcmp(key, "--distance"))
            o->distance = float(atof(value));
        else if (!strcmp(key, "--size")) {
            if (sscanf(value, "%dx%d", &o->width, &o->height) != 2 || o->width < 16 || o->height < 16 ||
                o->width > 4096 || o->height > 4096)
                return false;
        } else if (!strcmp(key, "--eye")) {
            if (!parse_triple(value, o->eye))
                return false;
        } else if (!strcmp(key, "--look")) {
            if (!parse_triple(value, o->look))
                return false;
        } else if (!strcmp(key, "--minimap")) {
            o->minimap = value;
        } else if (!strcmp(key, "--fog")) {
            if (sscanf(value, "%x", &o->fog_rgb) != 1)
                return false;
            o->fog = true;
        } else if (!strcmp(key, "--damage")) {
            if (sscanf(value, "%d,%d,%d,%d", &o->damage[0], &o->damage[1], &o->damage[2], &o->damage[3]) != 4)
                return false;
        } else if (!strcmp(key, "--pillar")) {
            unsigned color = 0;
            if (sscanf(value, "%d,%d,%x", &o->pillar_x, &o->pillar_z, &color) != 3)
                return false;
            o->pillar = true;
            // RRGGBB as written; cells hold red in the low byte.
            o->pillar_color = int32_t(((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16));
        } else
            return false;
    }
    return !o->map.empty() && (argc % 2) == 1;
}

bool workers_idle()
{
    bool idle = chunk_queue_count() == 0;
    for (ChunkJob& job : chunk_jobs) {
        std::lock_guard lock(job.lock);
        idle = idle && job.state == chunk_job_idle;
    }
    return idle;
}

// The radial fog gradient: the fog colour with alpha rising from 0 at the centre to 255
// at 256 texels, as the texture module makes it.
GLuint make_fog_texture(unsigned rgb)
{
    std::vector<unsigned char> pixels(512 * 512 * 4);
    for (int r = 0; r < 512; r++)
        for (int c = 0; c < 512; c++) {
            unsigned char* p = &pixels[(size_t(r) * 512 + c) * 4];
            const double d = std::sqrt(double((r - 256) * (r - 256) + (c - 256) * (c - 256)));
            p[0] = (rgb >> 16) & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = rgb & 0xFF;
            p[3] = (unsigned char)std::min(255, int(d * 0.99609375));
        }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

void draw(const Options& o)
{
    glViewport(0, 0, o.width, o.height);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70.0f, float(o.width) / float(o.height), 0.1f, 1024.0f);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    const bool down = o.eye[0] == o.look[0] && o.eye[2] == o.look[2];
    matrix_look_at(o.eye[0], o.eye[1], o.eye[2], o.look[0], o.look[1], o.look[2], 0, down ? 0 : 1, down ? -1 : 0);
    matrix_select(matrix_model);
    matrix_identity();
    if (o.fog) {
        matrix_upload();
        horizon_fog_enable(o.fog_texture, o.eye[0], o.eye[2], o.distance);
    }
    chunk_draw_visible(o.eye[0], o.eye[2], o.distance, nullptr);
    if (o.fog)
        horizon_fog_disable();
    if (o.damage[3] > 0) {
        matrix_upload();
        map_damage_draw(1.0f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: world_snapshot --map FILE [--out PNG] [--buffers 0|1] [--greedy 0|1] [--size WxH]\n"
                        "       [--eye X,Y,Z] [--look X,Y,Z] [--distance N] [--pillar X,Z,RRGGBB] [--frames N]\n");
        return 2;
    }
    log_set_threshold(LOG_INFO);
    if (!file_exists(o.map.c_str())) {
        log_error("No map file %s", o.map.c_str());
        return 1;
    }
    if (!glfwInit()) {
        log_error("GLFW could not start");
        return 1;
    }
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(o.width, o.height, "world_snapshot", nullptr, nullptr);
    if (!window) {
        log_error("No window with a GL context");
        return 1;
    }
    glfwMakeContextCurrent(window);
    gl_helpers_init_version(o.buffers ? "2.0" : "1.1", reinterpret_cast<GlProcLookup>(glfwGetProcAddress));
    log_info("GL %s, geometry in %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
             gl_use_buffers ? "buffer objects" : "display lists");

    map_init();
    size_t size = 0;
    uint8_t* data = file_load(o.map.c_str(), &size);
    const bool decoded = map_decode_vxl(data, size);
    free(data);
    if (!decoded)
        log_warn("The map was damaged; drawing what decoded");
    if (o.pillar)
        for (int x = o.pillar_x; x < o.pillar_x + 3; x++)
            for (int z = o.pillar_z; z < o.pillar_z + 3; z++)
                for (int y = 0; y < map_size_y; y++)
                    map_cell_set(x, y, z, y < map_size_y - 1 ? o.pillar_color : -1);

    if (o.damage[3] > 0)
        map_damage_add(o.damage[0], o.damage[1], o.damage[2], o.damage[3], 1.0f);
    // A white minimap texture that the hand-over fills tile by tile.
    GLuint minimap = 0;
    glGenTextures(1, &minimap);
    glBindTexture(GL_TEXTURE_2D, minimap);
    std::vector<unsigned char> white(512 * 512 * 4, 0xFF);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    chunk_init();
    chunk_queue_all();
    const auto mesh_start = std::chrono::steady_clock::now();
    while (!workers_idle()) {
        chunk_hand_over(o.eye[0], o.eye[2], o.greedy, minimap);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double mesh_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mesh_start).count();

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glShadeModel(GL_FLAT);

    if (!o.minimap.empty()) {
        std::vector<unsigned char> texels(512 * 512 * 4);
        glBindTexture(GL_TEXTURE_2D, minimap);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (lodepng::encode(o.minimap, texels, 512, 512)) {
            log_error("Could not write %s", o.minimap.c_str());
            return 1;
        }
    }
    if (o.fog)
        o.fog_texture = make_fog_texture(o.fog_rgb);

    static int positions[2048 * 2];
    const int count = chunk_visible_positions(o.eye[0], o.eye[2], o.distance, nullptr, positions);
    long quads = 0;
    for (int i = 0; i < count; i++) {
        const int cx = (positions[i * 2] + chunk_row) % chunk_row, cz = (positions[i * 2 + 1] + chunk_row) % chunk_row;
        quads += chunk_table[cz * chunk_row + cx].mesh.size / 4;
    }

    // The first frame is the snapshot; the others are timed.
    draw(o);
    glFinish();
    if (!o.out.empty()) {
        std::vector<unsigned char> pixels(size_t(o.width) * o.height * 4), image(pixels.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, o.width, o.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const size_t row = size_t(o.width) * 4;
        for (int y = 0; y < o.height; y++)
            memcpy(&image[size_t(y) * row], &pixels[size_t(o.height - 1 - y) * row], row);
        if (lodepng::encode(o.out, image, unsigned(o.width), unsigned(o.height))) {
            log_error("Could not write %s", o.out.c_str());
            return 1;
        }
    }
    glfwSwapInterval(0);
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < o.frames; f++) {
        draw(o);
        glfwSwapBuffers(window);
    }
    glFinish();
    const double frame_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / o.frames;
    printf("world_snapshot: %s, %s meshing, %d chunk positions, %ld quads drawn, %.2f ms a frame, meshing %.0f ms\n",
           gl_use_buffers ? "buffers" : "lists", o.greedy ? "greedy" : "naive", count, quads, frame_ms, mesh_ms);
    fflush(stdout);
    glfwTerminate();
    return 0;
}
