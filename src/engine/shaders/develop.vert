#version 450
// Two triangles covering the drawing rectangle; each corner carries the
// source coordinate of its point of the shown region.
#extension GL_GOOGLE_include_directive : require
#include "params.glsl"

layout(location = 0) out vec2 uv;
// The white balance and channel gains (xyz) and the exposure factor (w): the
// same for every pixel, so worked out once per vertex instead of per pixel.
layout(location = 1) flat out vec4 gains;

const vec2 CORNERS[6] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, 1.0),
                               vec2(1.0, 0.0), vec2(1.0, 1.0));

void main() {
  vec2 corner = CORNERS[gl_VertexIndex];
  vec2 p = params.rect.xy + corner * params.rect.zw;
  // Vulkan's clip space already has y downwards, like the viewport rectangle.
  gl_Position = vec4(2.0 * p.x - 1.0, 2.0 * p.y - 1.0, 0.0, 1.0);
  // A relative balance around the as-shot image, not a Kelvin model.
  gains = vec4(exp2(vec3(params.temperature * 0.5 + params.tint * 0.25 + params.channel_balance.x,
                         -params.tint * 0.5 + params.channel_balance.y,
                         -params.temperature * 0.5 + params.tint * 0.25 + params.channel_balance.z)),
               exp2(params.exposure));
  uv = params.uv_rect.xy + vec2(params.uv_linear.x * corner.x + params.uv_linear.y * corner.y,
                                params.uv_linear.z * corner.x + params.uv_linear.w * corner.y);
}
