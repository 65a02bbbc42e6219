// camera.h - the one camera: its position and angles, the four controllers that place it,
// the field of view, the view-frustum planes with their point and box tests, and the
// nearest-first order of chunk columns. Main thread only. The state and the view direction
// are the game core's (camera.cpp), the rest the client's (camera_control.cpp).
#pragma once
#include <cstdint>
#include "box.h"

enum CameraMode : uint8_t {
    camera_mode_overview = 0,
    camera_mode_first_person = 1,
    camera_mode_free = 2,
    camera_mode_follow = 3,
};

// World frame (y up). Yaw 0 looks along +z, yaw pi/2 along +x; pitch is the angle from
// straight up, 1.5707 horizontal.
extern float camera_x, camera_y, camera_z;
extern float camera_yaw;            // kept in [0, 6.283)
extern float camera_pitch;          // kept in [0.005, 3.14]
extern float camera_fov;            // vertical, degrees
extern float camera_speed;          // free flight, blocks per second
extern float camera_box_width, camera_box_height;
extern uint8_t camera_mode;         // CameraMode
extern int32_t camera_follow_id;
extern Vec3 spectator_motion;       // free-flight displacement of the last frame
extern Vec3 camera_velocity;        // handed to the sound listener
extern float camera_frustum[6][4];  // planes (a, b, c, d), normalised; all 0 until computed

// The view direction (sin yaw sin pitch, cos pitch, cos yaw sin pitch).
Vec3 camera_direction();
// Pitch into [0.005, 3.14]; yaw past 6.283 or below 0 wrapped once.
void camera_clamp_angles();
// The field of view of this frame's projection: zoomed while the local player aims the gun
// in first person without sprinting.
float camera_fov_current();
// Runs the controller of camera_mode with the view matrix current and set to identity;
// any other mode value does nothing.
void camera_apply(float dt);
// Planes from projection x view x model as they are now.
void camera_update_frustum();
// Strictly in front of all six planes.
bool camera_point_visible(float x, float y, float z);
// A box centred horizontally on (x, z) with half-size s from y - s to y + h:
// 0 outside, 1 partly inside, 2 entirely inside.
int camera_box_visible(float x, float y, float z, float s, float h);
// Chunk columns are two int32 (x, z) in blocks. Negative when a is nearer the camera than b
// (squared distance to the column centre, the difference truncated to an integer): a
// qsort comparison.
int camera_chunk_order(const void* a, const void* b);
