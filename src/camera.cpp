// camera.cpp - the camera state and its view direction. The four controllers, the field of
// view, the frustum and the chunk order are the client's (camera_control.cpp).
#include "camera.h"

#include <cmath>

// Turns the view angles, together with the local player's record, the flight keys or a followed
// player, into a camera position and a view matrix. camera_apply runs the one controller that
// camera_mode selects; three of them take their direction from camera_direction, while the
// overhead view ignores the angles. Each leaves its position and velocity in the shared camera
// variables. camera_update_frustum reads the matrices as they stand, so it belongs after the
// controller and the projection. The point and box tests then depend on its planes, and
// camera_chunk_order on the position alone.
float camera_x = 256.0f, camera_y = 60.0f, camera_z = 256.0f;
float camera_yaw = 2.04f;
float camera_pitch = 1.79f;
float camera_fov = 70.0f;
float camera_speed = 32.0f;
float camera_box_width = 0.8f, camera_box_height = 0.8f;
uint8_t camera_mode = camera_mode_free;
int32_t camera_follow_id = 0;
Vec3 spectator_motion = {0.0f, 0.0f, 0.0f};
Vec3 camera_velocity = {0.0f, 0.0f, 0.0f};
float camera_frustum[6][4];

// The result has unit length without normalising, so callers can multiply it by a distance in
// blocks. Yaw 0 with a horizontal pitch gives about (0, 0, 1).
Vec3 camera_direction()
{
    return {sinf(camera_yaw) * sinf(camera_pitch), cosf(camera_pitch),
            cosf(camera_yaw) * sinf(camera_pitch)};
}

void camera_clamp_angles()
{
    // Both limits stop just short of vertical. Straight up or down would be parallel to the up
    // vector (0, 1, 0) given to matrix_look_at, leaving no sideways axis to build the view from.
    if (camera_pitch < 0.005f)
        camera_pitch = 0.005f;
    else if (camera_pitch > 3.14f)
        camera_pitch = 3.14f;
    // One turn is added or taken away per call, so -0.1 becomes 6.183, but a yaw several turns out
    // needs several calls.
    if (camera_yaw > 6.283f)
        camera_yaw -= 6.283f;
    if (camera_yaw < 0.0f)
        camera_yaw += 6.283f;
}
