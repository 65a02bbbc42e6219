// hud_shim.cpp - the stand-ins declared in hud_shim.h.
#include "hud_shim.h"

namespace hud_shim {


} // namespace hud_shim
