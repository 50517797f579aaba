// The develop parameter block, 352 bytes in std140 layout; the C++ side
// (engine/engine.h, struct Params) checks every offset against this one.
layout(set = 0, binding = 0, std140) uniform ParamsBlock {
  vec4 rect;       // drawing rectangle in the viewport, 0..1, y downwards: origin, extent
  vec4 uv_rect;    // xy: source coordinate of the shown region's top-left corner
  vec4 uv_linear;  // linear part of the region-to-source map
  float exposure;
  float contrast;
  float highlights;
  float shadows;
  float whites;
  float blacks;
  float temperature;
  float tint;
  float saturation;
  float vibrance;
  uint target_is_srgb;
  uint processing_flags;
  vec4 grade_wheels[4];  // shadows, midtones, highlights, global: offset in stops, luminance
  vec4 grade_controls;   // blending, balance
  vec4 mixer[8];         // hue (turns), saturation, luminance per band
  vec4 negative_base;    // film base colour
  vec4 negative_tone;    // black, white, gamma
  vec4 channel_balance;  // stops per channel
}
params;

const uint FLAG_CURVES = 1u;
const uint FLAG_MIXER = 2u;
const uint FLAG_GRADING = 4u;
const uint FLAG_NEGATIVE = 8u;
const uint FLAG_BLACK_AND_WHITE = 16u;

// Stages beyond the flagged ones, for pipelines compiled for one photo's
// settings (engine/engine.h, STAGE_*).
const uint STAGE_GAINS = 32u;
const uint STAGE_SHADOWS_HIGHLIGHTS = 64u;
const uint STAGE_WHITES = 128u;
const uint STAGE_BLACKS = 256u;
const uint STAGE_CONTRAST = 512u;
const uint STAGE_SATURATION = 1024u;
