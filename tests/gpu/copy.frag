#version 450
// Writes texel (x, y) of the source times a uniform scale: one texel per pixel.
layout(set = 0, binding = 0) uniform Scale { vec4 scale; };
layout(set = 0, binding = 1) uniform texture2D source;
layout(set = 0, binding = 2) uniform sampler source_sampler;
layout(location = 0) out vec4 color;
void main() {
  vec2 size = vec2(textureSize(sampler2D(source, source_sampler), 0));
  color = texture(sampler2D(source, source_sampler), gl_FragCoord.xy / size) * scale;
}
