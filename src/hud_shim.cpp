// hud_shim.cpp - the stand-ins declared in hud_shim.h: the sounds are dropped.
#include "hud_shim.h"

namespace hud_shim {

void sound_play(const char*) {}
void sound_volume(float) {}

} // namespace hud_shim
