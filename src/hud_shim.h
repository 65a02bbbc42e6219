// hud_shim.h - stand-ins for the modules the screens call that the program does not have
// yet. Everything here lives in
// namespace hud_shim, so it can never collide with the real module once that lands; each
// section goes away when its module arrives and the screens include the real header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "box.h"
#include "network.h"
#include "network_packets.h"

// The 3D pass of the in-game screen needs the matrix stack and the voxel models.
#define HUD_HAVE_MODELS 1

namespace hud_shim {


} // namespace hud_shim
