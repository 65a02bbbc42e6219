// The box test of a model against a ray, for shots at body parts.
#include "model.h"

#include "matrix.h"

#include <algorithm>

// Carries the eight scaled corners of the model's box through the current matrix with
// matrix_vector, then tests the ray against the axis-aligned box around them, which for a rotated
// model can be larger than the model.
bool kv6_intersect(const kv6_model* model, const Ray& ray)
{
    Box box = {{0, 0, 0}, {0, 0, 0}};
    for (int corner = 0; corner < 8; corner++) {
        float v[4] = {
            ((corner & 1 ? model->size_x : 0) - model->pivot_x) * model->scale,
            ((corner & 2 ? model->size_z : 0) - model->pivot_z) * model->scale,
            ((corner & 4 ? model->size_y : 0) - model->pivot_y) * model->scale,
            1.0f,
        };
        matrix_vector(v);
        // The first corner seeds both bounds; starting from zero would stretch the box to the
        // origin.
        if (corner == 0) {
            box.min = box.max = {v[0], v[1], v[2]};
            continue;
        }
        box.min = {std::min(box.min.x, v[0]), std::min(box.min.y, v[1]), std::min(box.min.z, v[2])};
        box.max = {std::max(box.max.x, v[0]), std::max(box.max.y, v[1]), std::max(box.max.z, v[2])};
    }
    return box_ray_hit(box, ray);
}
