// The frame: what one pass of the frame loop draws.
#include <GL/gl.h>

#include "main.h"

void frame_draw(float)
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}
