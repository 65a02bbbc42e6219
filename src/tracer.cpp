// The tracer pool: starting, flight with its block test, and drawing.
#include "tracer.h"

Tracer tracer_pool[tracer_pool_size];

void tracer_init() {}
void tracer_add(uint8_t, float, float, float, float, float, float) {}
void tracer_update(float) {}
void tracer_render() {}
