// bench_common.h - what the benchmarks share: an 800 x 600 window with a GL context (on the
// DISPLAY, e.g. Xvfb), the view of the camera as the frame sets it, the generated map and its ground height.
#pragma once
#include <GLFW/glfw3.h>

#include <cstdlib>

#include "camera.h"
#include "gl.h"
#include "map.h"
#include "matrix.h"

// The benchmark's window, opened on first use with its context current and no swap
// interval; null when there is no display or no context.
inline GLFWwindow* bench_window(const char* title)
{
    static GLFWwindow* window = nullptr;
    if (window)
        return window;
    if (!getenv("DISPLAY") || !glfwInit())
        return nullptr;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window = glfwCreateWindow(800, 600, title, nullptr, nullptr);
    if (!window)
        return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    gl_helpers_init(reinterpret_cast<GlProcLookup>(glfwGetProcAddress));
    return window;
}

// Projection for an 800 x 600 view reaching 320 blocks, the view from the camera's position
// and angles, an identity model matrix, and the frustum planes of that view.
inline void bench_camera_view()
{
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70.0f, 800.0f / 600.0f, 0.1f, 320.0f);
    matrix_select(matrix_view);
    matrix_identity();
    Vec3 d = camera_direction();
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + d.x, camera_y + d.y, camera_z + d.z, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    camera_update_frustum();
}

// The highest solid cell of a column, 0 when there is none.
inline int bench_column_top(int x, int z)
{
    for (int y = map_size_y - 1; y >= 0; y--)
        if (map_cell_get(x, y, z) != -1)
            return y;
    return 0;
}

// The generated map of seed 1 in the map arrays, made on the first call.
inline void bench_generated_map()
{
    static bool generated = false;
    if (!generated) {
        map_init();
        map_generate(map_colors, 1);
        generated = true;
    }
}
