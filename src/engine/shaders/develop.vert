#version 450
// Two triangles covering the drawing rectangle; each corner carries the
// source coordinate of its point of the shown region.
#extension GL_GOOGLE_include_directive : require
#include "params.glsl"

layout(location = 0) out vec2 uv;

const vec2 CORNERS[6] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, 1.0),
                               vec2(1.0, 0.0), vec2(1.0, 1.0));

void main() {
  vec2 corner = CORNERS[gl_VertexIndex];
  vec2 p = params.rect.xy + corner * params.rect.zw;
  // Vulkan's clip space already has y downwards, like the viewport rectangle.
  gl_Position = vec4(2.0 * p.x - 1.0, 2.0 * p.y - 1.0, 0.0, 1.0);
  uv = params.uv_rect.xy + vec2(params.uv_linear.x * corner.x + params.uv_linear.y * corner.y,
                                params.uv_linear.z * corner.x + params.uv_linear.w * corner.y);
}
