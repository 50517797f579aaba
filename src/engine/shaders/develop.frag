#version 450
// The develop shader: every pixel a user sees or exports passes through
// process_color. Stages run in linear light except the negative inversion, the
// colour mixer and the point curves, which work on sRGB-encoded values.
#extension GL_GOOGLE_include_directive : require
#include "params.glsl"

layout(set = 0, binding = 1) uniform texture2D source;
layout(set = 0, binding = 2) uniform sampler source_sampler;
layout(set = 0, binding = 3) uniform texture2D curve_lut;

// The stages this pipeline holds. All bits set (the default): every stage,
// each run only when its settings can change the image. Otherwise exactly the
// stages whose bits are set, with no test at all: a software rasteriser
// executes both sides of every branch, so a pipeline made for one photo's
// settings leaves the neutral stages out instead of branching around them.
const uint EVERY_STAGE = 0xFFFFFFFFu;
layout(constant_id = 0) const uint COMPILED_STAGES = EVERY_STAGE;
// 1: every target pixel shows exactly one source texel at its centre (an
// unrotated export tile), which is then read without filtering.
layout(constant_id = 1) const uint UNFILTERED = 0u;

layout(location = 0) in vec2 uv;
layout(location = 1) flat in vec4 gains;  // balance gains (xyz), exposure factor (w)
layout(location = 0) out vec4 out_color;

const vec3 LUMA = vec3(0.2126, 0.7152, 0.0722);
const float MID_GREY = 0.18;

vec3 srgb_to_linear(vec3 v) {
  vec3 low = v / 12.92;
  vec3 high = pow((max(v, vec3(0.04045)) + 0.055) / 1.055, vec3(2.4));
  return mix(high, low, lessThanEqual(v, vec3(0.04045)));
}

vec3 linear_to_srgb(vec3 v) {
  vec3 low = v * 12.92;
  vec3 high = 1.055 * pow(max(v, vec3(0.0031308)), vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(v, vec3(0.0031308)));
}

vec3 rgb_to_hsl(vec3 c) {
  float hi = max(c.r, max(c.g, c.b));
  float lo = min(c.r, min(c.g, c.b));
  float delta = hi - lo;
  float light = (hi + lo) * 0.5;
  if (delta < 0.000001) return vec3(0.0, 0.0, light);
  // Green is tested first, so a red-green tie takes the green formula.
  float hue = (c.g - c.b) / delta;
  if (hi == c.g) {
    hue = (c.b - c.r) / delta + 2.0;
  } else if (hi == c.b) {
    hue = (c.r - c.g) / delta + 4.0;
  }
  return vec3(fract(hue / 6.0 + 1.0), delta / max(1.0 - abs(2.0 * light - 1.0), 0.000001), light);
}

vec3 hsl_to_rgb(float h, float s, float l) {
  float c = (1.0 - abs(2.0 * l - 1.0)) * s;
  float k = fract(h) * 6.0;
  float x = c * (1.0 - abs(mod(k, 2.0) - 1.0));
  vec3 rgb;
  if (k >= 5.0) {
    rgb = vec3(c, 0.0, x);
  } else if (k >= 4.0) {
    rgb = vec3(x, 0.0, c);
  } else if (k >= 3.0) {
    rgb = vec3(0.0, x, c);
  } else if (k >= 2.0) {
    rgb = vec3(0.0, c, x);
  } else if (k >= 1.0) {
    rgb = vec3(x, c, 0.0);
  } else {
    rgb = vec3(c, x, 0.0);
  }
  return rgb + (l - c / 2.0);
}

// Band centres in turns: red, orange, yellow, green, aqua, blue, purple, magenta.
const float CENTRES[8] = float[](0.0, 1.0 / 12.0, 1.0 / 6.0, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75,
                                 5.0 / 6.0);

vec3 apply_mixer(vec3 rgb) {
  vec3 hsl = rgb_to_hsl(linear_to_srgb(clamp(rgb, 0.0, 1.0)));
  vec3 change = vec3(0.0);
  float total = 0.0;
  for (int i = 0; i < 8; ++i) {
    float centre = CENTRES[i];
    float distance = fract(hsl.x - centre + 1.5) - 0.5;
    float left_gap = max(fract(centre - CENTRES[(i + 7) % 8] + 1.0), 0.00001);
    float right_gap = max(fract(CENTRES[(i + 1) % 8] - centre + 1.0), 0.00001);
    float weight = distance >= 0.0 ? 1.0 - distance / right_gap : 1.0 + distance / left_gap;
    weight = max(weight, 0.0);
    change += weight * params.mixer[i].xyz;
    total += weight;
  }
  change = change * smoothstep(0.02, 0.15, hsl.y) / max(total, 0.00001);
  float h = fract(hsl.x + change.x + 1.0);
  float s = clamp(hsl.y * (1.0 + change.y), 0.0, 1.0);
  float l = clamp(hsl.z + change.z * 0.5, 0.0, 1.0);
  return srgb_to_linear(hsl_to_rgb(h, s, l));
}

vec3 apply_grading(vec3 rgb) {
  float L = max(dot(rgb, LUMA), 0.0);
  float width = 0.08 + params.grade_controls.x * 0.28;
  float shift = params.grade_controls.y * 0.2;
  float shadow = 1.0 - smoothstep(0.25 - shift - width, 0.25 - shift + width, L);
  float highlight = smoothstep(0.65 - shift - width, 0.65 - shift + width, L);
  float midtone = max(1.0 - shadow - highlight, 0.0);
  vec4 combined = (params.grade_wheels[0] * shadow + params.grade_wheels[1] * midtone +
                   params.grade_wheels[2] * highlight) /
                      max(shadow + midtone + highlight, 0.00001) +
                  params.grade_wheels[3];
  return rgb * exp2(combined.xyz + combined.w);
}

float lookup_curve(float x, int channel) {
  vec2 at = vec2((clamp(x, 0.0, 1.0) * 255.0 + 0.5) / 256.0, 0.5);
  return textureLod(sampler2D(curve_lut, source_sampler), at, 0.0)[channel];
}

vec3 apply_curves(vec3 rgb) {
  vec3 e = linear_to_srgb(clamp(rgb, 0.0, 1.0));
  vec3 m = vec3(lookup_curve(e.r, 0), lookup_curve(e.g, 0), lookup_curve(e.b, 0));
  return srgb_to_linear(vec3(lookup_curve(m.r, 1), lookup_curve(m.g, 2), lookup_curve(m.b, 3)));
}

bool runs(uint stage, bool needed) {
  return COMPILED_STAGES == EVERY_STAGE ? needed : (COMPILED_STAGES & stage) != 0u;
}

bool flagged(uint flag) {
  return runs(flag, (params.processing_flags & flag) != 0u);
}

vec3 process_color(vec3 rgb) {
  if (flagged(FLAG_NEGATIVE)) {
    vec3 transmission = linear_to_srgb(clamp(rgb, 0.0, 1.0)) / params.negative_base.xyz;
    vec3 positive = clamp((1.0 - transmission - params.negative_tone.x) /
                              (params.negative_tone.y - params.negative_tone.x),
                          0.0, 1.0);
    rgb = srgb_to_linear(pow(positive, vec3(1.0 / params.negative_tone.z)));
  }
  if (runs(STAGE_GAINS, params.exposure != 0.0 || params.temperature != 0.0 || params.tint != 0.0 ||
                            params.channel_balance.xyz != vec3(0.0))) {
    rgb = rgb * gains.xyz * gains.w;
  }

  bool shadows_highlights =
      runs(STAGE_SHADOWS_HIGHLIGHTS, params.shadows != 0.0 || params.highlights != 0.0);
  bool whites = runs(STAGE_WHITES, params.whites != 0.0);
  bool blacks = runs(STAGE_BLACKS, params.blacks != 0.0);
  if (shadows_highlights || whites || blacks) {
    float luminance = max(dot(rgb, LUMA), 0.0);
    if (shadows_highlights) {
      float shadow_mask = 1.0 - smoothstep(0.02, 0.5, luminance);
      float highlight_mask = smoothstep(0.18, 1.0, luminance);
      rgb = rgb * exp2(1.5 * (params.shadows * shadow_mask + params.highlights * highlight_mask));
    }
    if (whites) rgb += params.whites * 0.25 * smoothstep(0.4, 1.0, luminance);
    if (blacks) rgb += params.blacks * 0.08 * (1.0 - smoothstep(0.0, 0.25, luminance));
  }
  if (runs(STAGE_CONTRAST, params.contrast != 1.0)) {
    rgb = (rgb - MID_GREY) * params.contrast + MID_GREY;
  }

  if (runs(STAGE_SATURATION, params.saturation != 1.0 || params.vibrance != 0.0)) {
    float gray = dot(rgb, LUMA);
    float hi = max(rgb.r, max(rgb.g, rgb.b));
    float lo = min(rgb.r, min(rgb.g, rgb.b));
    float chroma = clamp((hi - lo) / max(hi, 0.0001), 0.0, 1.0);
    float amount = max(params.saturation * (1.0 + params.vibrance * (1.0 - chroma)), 0.0);
    rgb = gray + (rgb - gray) * amount;
  }

  if (flagged(FLAG_MIXER)) rgb = apply_mixer(rgb);
  if (flagged(FLAG_GRADING)) rgb = apply_grading(rgb);
  if (flagged(FLAG_CURVES)) rgb = apply_curves(rgb);
  // Last of all, so that no colour stage can leave a cast on the three channels.
  if (flagged(FLAG_BLACK_AND_WHITE)) rgb = vec3(dot(clamp(rgb, 0.0, 1.0), LUMA));
  return clamp(rgb, 0.0, 1.0);
}

vec3 source_color() {
  if (UNFILTERED != 0u) {
    ivec2 size = textureSize(sampler2D(source, source_sampler), 0);
    ivec2 texel = clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
    return texelFetch(sampler2D(source, source_sampler), texel, 0).rgb;
  }
  return texture(sampler2D(source, source_sampler), uv).rgb;
}

void main() {
  vec3 rgb = process_color(source_color());
  out_color = vec4(params.target_is_srgb == 0u ? linear_to_srgb(rgb) : rgb, 1.0);
}
