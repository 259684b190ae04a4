#version 460
// One triangle over the whole viewport (view_fullscreen_ndc), for passes
// that draw every pixel, at depth 1: depth-tested against a cleared depth
// buffer it lands only where nothing was drawn. vUv is 0 at the top-left
// corner and 1 at the bottom-right.

#include "shaders/shared/view_shared.h"

layout(location = 0) out vec2 vUv;

void main() {
    vec2 ndc = view_fullscreen_ndc(uint(gl_VertexIndex));
    vUv = ndc * 0.5 + 0.5;
    gl_Position = vec4(ndc, 1.0, 1.0);
}
