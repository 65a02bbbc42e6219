// vec3.h - the one three-float vector, shared by game modules and the wire records. It holds
// no state and includes nothing, so any header and any thread may use it. A default Vec3 is
// the zero vector.
#pragma once

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
