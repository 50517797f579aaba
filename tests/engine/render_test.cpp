// The develop shader drawn for real and compared with a scalar evaluation of
// the develop formulas written here, independently of the shader and of
// build_params: every stage, both source kinds, both target kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "base/half.h"
#include "engine/engine.h"
#include "engine_fixture.h"

namespace quorl {
namespace {

struct Rgb {
  float r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) {
  return {a.r + b.r, a.g + b.g, a.b + b.b};
}
Rgb operator-(Rgb a, Rgb b) {
  return {a.r - b.r, a.g - b.g, a.b - b.b};
}
Rgb operator*(Rgb a, Rgb b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b};
}
Rgb operator*(Rgb a, float s) {
  return {a.r * s, a.g * s, a.b * s};
}
Rgb operator+(Rgb a, float s) {
  return {a.r + s, a.g + s, a.b + s};
}
// Applies f to each channel on its own; the transfer functions and per-channel formulas below go
// through it.
Rgb each(Rgb a, const std::function<float(float)>& f) {
  return {f(a.r), f(a.g), f(a.b)};
}
// Rec. 709 weights for linear light. They sum to 1, so a grey keeps its value, which the
// saturation and black-and-white stages depend on.
float luma(Rgb c) {
  return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}
Rgb clamp01(Rgb c) {
  return each(c, [](float v) { return clamp01(v); });
}
// The sRGB transfer curve. The straight segment also takes negative input, so pow is not given a
// negative base.
float encode(float v) {
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}
float decode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
// The cubic smoothstep: 0 up to e0, 1 from e1 on and 0.5 halfway between. The edges must differ,
// since their distance is the divisor.
float smooth(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
// Takes the fractional part by floor, so negative values wrap upwards too: -0.25 becomes 0.75.
float wrap(float v) {
  return v - std::floor(v);
}

// Hue circle as the six-sector RGB ramp, written as distances to the
// primaries' positions.
Rgb hue_colour(float turns) {
  // For 30 degrees, turns is 1/12 and h is 0.5: red is clamp(2.5 - 1) = 1, green 2 - 1.5 = 0.5 and
  // blue clamp(2 - 3.5) = 0.
  const float h = wrap(turns) * 6;
  return {clamp01(std::fabs(h - 3) - 1), clamp01(2 - std::fabs(h - 2)),
          clamp01(2 - std::fabs(h - 4))};
}

struct Hsl {
  float h, s, l;
};
// Takes channels already clamped to 0..1 and returns the hue in turns, not degrees.
Hsl to_hsl(Rgb c) {
  const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  const float d = hi - lo, l = (hi + lo) / 2;
  // A grey has no hue and would divide by zero below, so it gets hue 0 and saturation 0.
  if (d < 1e-6f) return {0, 0, l};
  float h;
  // When two channels tie for the highest, either branch gives the same hue: yellow is (0 - 1) / 1
  // + 2 = 1 through green and (1 - 0) / 1 = 1 through red, both a sixth of a turn.
  if (hi == c.g)
    h = (c.b - c.r) / d + 2;
  else if (hi == c.b)
    h = (c.r - c.g) / d + 4;
  else
    h = (c.g - c.b) / d;
  return {wrap(h / 6 + 1), d / std::max(1 - std::fabs(2 * l - 1), 1e-6f), l};
}
// The ramp spans 0 to 1, so scaling it by the chroma c and adding l - c / 2 puts the middle of the
// highest and lowest channel at l. This inverts to_hsl.
Rgb from_hsl(Hsl x) {
  const float c = (1 - std::fabs(2 * x.l - 1)) * x.s;
  const Rgb ramp = hue_colour(x.h);
  return ramp * c + (x.l - c / 2);
}

// The weight is a tent that peaks at the band's centre and reaches zero at the two neighbouring
// centres. As the centres are unevenly spaced, each side has its own slope. A hue of 0.05 lies
// between red at 0 and orange at 1/12: red gets 1 - 0.05 * 12 = 0.4 and orange 0.6, so the weights
// add up to 1.
float mixer_weight(float h, int band) {
  static const float centres[8] = {0, 1 / 12.f, 1 / 6.f, 1 / 3.f, 0.5f, 2 / 3.f, 0.75f, 5 / 6.f};
  const float c = centres[band];
  // The signed distance round the circle, from -0.5 up to 0.5, so that a hue of 0.95 counts as
  // 0.05 before red and not 0.95 after it.
  const float d = wrap(h - c + 1.5f) - 0.5f;
  const float left = wrap(c - centres[(band + 7) % 8] + 1);
  const float right = wrap(centres[(band + 1) % 8] - c + 1);
  return std::max(0.0f, d >= 0 ? 1 - d / right : 1 + d / left);
}

// Reads the table as 256 entries of four little-endian half floats, channel 0 being the master
// curve and 1 to 3 red, green and blue, and interpolates linearly between entries. For x = 0.5, t
// is 127.5 and the result is the mean of entries 127 and 128.
float curve_at(const CurveLut& lut, float x, int channel) {
  const float t = clamp01(x) * 255;
  // Capped at 254 so that entry i + 1 exists; at x = 1 the fraction becomes 1 and yields the last
  // entry, 255.
  const int i = std::min(254, static_cast<int>(t));
  auto entry = [&](int k) {
    const std::size_t at = (std::size_t(k) * 4 + channel) * 2;
    return half_to_float(static_cast<std::uint16_t>(lut[at] | lut[at + 1] << 8));
  };
  return entry(i) + (entry(i + 1) - entry(i)) * (t - i);
}

// The reference for one pixel: linear source colour in, clamped linear colour out. The stages must
// run in the shader's order, since each works on the result of the one before and several clamp.
// The table must be built from the same curves as those in a.
Rgb develop(Rgb c, const Adjustments& a, const CurveLut& lut) {
  // The negative is inverted on encoded values: dividing by the film base makes clear film 1,
  // which then becomes black. A zero film base or gamma, or equal black and white points, would
  // divide by zero.
  if (a.negative.enabled) {
    const auto& n = a.negative;
    const Rgb t =
        each(clamp01(c), encode) * Rgb{1 / n.film_base[0], 1 / n.film_base[1], 1 / n.film_base[2]};
    const Rgb pos =
        each(t, [&](float v) { return clamp01((1 - v - n.black) / (n.white - n.black)); });
    c = each(pos, [&](float v) { return decode(std::pow(v, 1 / n.gamma)); });
  }
  // The gains are in stops. A temperature of 0.7 with a tint of -0.4 gives red 2^0.25, green 2^0.2
  // and blue 2^-0.45, roughly 1.19, 1.15 and 0.73.
  const Rgb gains{std::exp2(a.temperature / 2 + a.tint / 4 + a.channel_balance[0]),
                  std::exp2(-a.tint / 2 + a.channel_balance[1]),
                  std::exp2(-a.temperature / 2 + a.tint / 4 + a.channel_balance[2])};
  c = c * gains * std::exp2(a.exposure);
  // This luma is taken once, after exposure, and steers all four tone sliders below; recomputing
  // it between them would change the result. The floor at zero matters for the half-float source,
  // which holds negative colours.
  const float y = std::max(0.0f, luma(c));
  // Shadows and highlights multiply by up to 1.5 stops at full weight: at luma 0.02 or less,
  // shadows of 0.7 give 2^1.05, about 2.07. Whites and blacks add an offset instead, so they can
  // also move a pure black: blacks of -0.5 shift it by -0.04.
  c = c * std::exp2(1.5f * (a.shadows * (1 - smooth(0.02f, 0.5f, y)) +
                            a.highlights * smooth(0.18f, 1, y)));
  c = c + a.whites * 0.25f * smooth(0.4f, 1, y);
  c = c + a.blacks * 0.08f * (1 - smooth(0, 0.25f, y));
  c = (c + -0.18f) * a.contrast + 0.18f;
  {
    const float grey = luma(c);
    const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    // The floor on the divisor covers black and colours whose highest channel is negative.
    const float chroma = clamp01((hi - lo) / std::max(hi, 0.0001f));
    // Vibrance works more strongly the less colourful the pixel is. With saturation 1.5 and
    // vibrance 0.6 a near-grey gets 1.5 * 1.6 = 2.4, a fully saturated colour only 1.5. The floor
    // at zero keeps the colours from flipping to their opposites.
    const float amount = std::max(0.0f, a.saturation * (1 + a.vibrance * (1 - chroma)));
    c = (c - Rgb{grey, grey, grey}) * amount + grey;
  }
  bool mixer = false;
  for (const MixerBand& band : a.mixer)
    mixer |= band.hue != 0 || band.saturation != 0 || band.luminance != 0;
  // A neutral mixer has to be skipped, not merely run with zeros: the stage clamps to 0..1 and
  // would cut off values above one that later stages still use.
  if (mixer) {
    Hsl x = to_hsl(each(clamp01(c), encode));
    float dh = 0, ds = 0, dl = 0, total = 0;
    for (int i = 0; i < 8; ++i) {
      const float w = mixer_weight(x.h, i);
      dh += w * a.mixer[i].hue;
      ds += w * a.mixer[i].saturation;
      dl += w * a.mixer[i].luminance;
      total += w;
    }
    // Below a saturation of 0.02 the hue is mostly noise, so the mixer has no effect there and
    // reaches full strength at 0.15.
    const float fade = smooth(0.02f, 0.15f, x.s) / std::max(total, 1e-5f);
    // Hue shifts add in turns, saturation scales and lightness adds at half strength. Under a full
    // weight the table's {0.05, -0.4, 0.3} turns the hue by 18 degrees, multiplies the saturation
    // by 0.6 and raises the lightness by 0.15.
    x = {wrap(x.h + dh * fade + 1), clamp01(x.s * (1 + ds * fade)),
         clamp01(x.l + dl * fade * 0.5f)};
    c = each(from_hsl(x), decode);
  }
  bool grading = false;
  for (const Wheel& w : a.grading.wheels) grading |= w.saturation != 0 || w.luminance != 0;
  if (grading) {
    // Measured afresh, because the stages since the first luma have changed the colour.
    const float y2 = std::max(0.0f, luma(c));
    // At the defaults the width is 0.08 + 0.5 * 0.28 = 0.22 and the shift 0, so the shadows fade
    // out between 0.03 and 0.47 and the highlights come in between 0.43 and 0.87. A positive
    // balance moves both ranges down, giving the highlights more of the picture.
    const float width = 0.08f + a.grading.blending * 0.28f, shift = a.grading.balance * 0.2f;
    const float ws = 1 - smooth(0.25f - shift - width, 0.25f - shift + width, y2);
    const float wh = smooth(0.65f - shift - width, 0.65f - shift + width, y2);
    const float wm = std::max(0.0f, 1 - ws - wh);
    const float weights[3] = {ws, wm, wh};
    const float sum = std::max(ws + wm + wh, 1e-5f);
    Rgb offset{};
    float lum = 0;
    for (int z = 0; z < 4; ++z) {
      const Wheel& w = a.grading.wheels[z];
      const Rgb hue = hue_colour(w.hue / 360);
      // Subtracting the luma of the hue leaves a tint whose own weighted sum is zero, so it moves
      // colour rather than brightness in the exponent.
      const Rgb tint = (hue - Rgb{1, 1, 1} * luma(hue)) * (0.8f * w.saturation);
      // The first three wheels share the pixel by tone; the fourth, global one applies everywhere
      // in full.
      const float k = z < 3 ? weights[z] / sum : 1.0f;
      offset = offset + tint * k;
      lum += w.luminance * k;
    }
    // The sum is an exponent in stops for each channel, so grading scales the colour and leaves
    // black black.
    c = c * each(offset + lum, [](float v) { return std::exp2(v); });
  }
  bool curves = false;
  for (const Curve& curve : a.curves)
    for (std::uint32_t i = 0; i < curve.count; ++i)
      curves |= std::fabs(curve.points[i].x - curve.points[i].y) >= 1e-6f;
  // As with the mixer, curves lying on the diagonal must be skipped, since this stage clamps its
  // input.
  if (curves) {
    const Rgb e = each(clamp01(c), encode);
    // The master curve runs first on all three channels, and the channel curves then read its
    // output, not the original value.
    const Rgb m{curve_at(lut, e.r, 0), curve_at(lut, e.g, 0), curve_at(lut, e.b, 0)};
    c = each(Rgb{curve_at(lut, m.r, 1), curve_at(lut, m.g, 2), curve_at(lut, m.b, 3)}, decode);
  }
  if (a.black_and_white) {
    // Runs last, so tints and channel curves still influence how bright the grey is but leave no
    // colour behind.
    const float grey = luma(clamp01(c));
    c = {grey, grey, grey};
  }
  return clamp01(c);
}

// ---- Sources ------------------------------------------------------------------------

constexpr std::uint32_t SRC_W = 16, SRC_H = 8;

// Greys, primaries, skin-like, pastel, dark and saturated colours, then a
// deterministic spread of the rest of the cube.
std::vector<Rgb> source_colours(bool hdr) {
  // These 16 colours fill the first row of the source; the generated ones fill the other seven.
  std::vector<Rgb> colours = {{0, 0, 0},
                              {1, 1, 1},
                              {0.18f, 0.18f, 0.18f},
                              {0.5f, 0.5f, 0.5f},
                              {1, 0, 0},
                              {0, 1, 0},
                              {0, 0, 1},
                              {1, 1, 0},
                              {0, 1, 1},
                              {1, 0, 1},
                              {0.8f, 0.5f, 0.35f},
                              {0.6f, 0.7f, 0.9f},
                              {0.02f, 0.03f, 0.01f},
                              {0.9f, 0.1f, 0.3f},
                              {0.25f, 0.6f, 0.2f},
                              {0.95f, 0.9f, 0.85f}};
  // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same colours on every run, so
  // a failing pixel can be reproduced.
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // Keeps the top 24 bits, which a float holds exactly, so the result lies from 0 up to but not
    // including 1.
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  while (colours.size() < SRC_W * SRC_H) {
    // The half-float source runs from -0.1 to just under 1.6, to exercise values outside the range
    // of the target.
    if (hdr)
      colours.push_back({next() * 1.7f - 0.1f, next() * 1.7f - 0.1f, next() * 1.7f - 0.1f});
    else
      colours.push_back({next(), next(), next()});
  }
  return colours;
}

struct Source {
  PreviewImage preview;
  std::vector<Rgb> linear;  // what the sampler hands the shader, per texel
};

// For the half-float source this fills both the image and its linear values. For the 8-bit source
// linear stays empty, and the caller must fill it from sampled_linear before comparing.
Source make_source(bool hdr) {
  Source s;
  const auto colours = source_colours(hdr);
  std::vector<std::uint8_t> bytes;
  for (const Rgb& c : colours) {
    if (hdr) {
      for (float v : {c.r, c.g, c.b, 1.0f}) {
        const std::uint16_t h = float_to_half(v);
        bytes.push_back(static_cast<std::uint8_t>(h & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(h >> 8));
      }
      // Sent through half precision so that the reference starts from the value actually stored,
      // rounding included.
      s.linear.push_back(each(c, [](float v) { return half_to_float(float_to_half(v)); }));
    } else {
      for (float v : {c.r, c.g, c.b})
        bytes.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
      bytes.push_back(255);
    }
  }
  s.preview = test::make_preview(hdr ? "source.dng" : "source.jpg", SRC_W, SRC_H, hdr, bytes);
  return s;
}

// The linear values the sampler decodes from an 8-bit sRGB source. Its
// decoding is exact only to a fraction of an 8-bit step, which contrast and
// saturation would magnify in the darks; so the reference starts from what the
// sampler delivers, read through the neutral develop into a half-float target.
std::vector<Rgb> sampled_linear(const std::shared_ptr<gpu::Device>& device,
                                const PreviewImage& preview) {
  auto engine = create_engine(device, VK_FORMAT_R16G16B16A16_SFLOAT, test::engine_options(false));
  EXPECT_TRUE(engine) << engine.error();
  auto pool = gpu::create_command_pool(device);
  EXPECT_TRUE(pool) << pool.error();
  auto target = gpu::create_offscreen_target(device, SRC_W, SRC_H, gpu::TextureFormat::Rgba16Float);
  EXPECT_TRUE(target) << target.error();
  // The caller finds no samples and fails on their count.
  if (!engine || !pool || !target) return {};
  test::upload_and_activate(*engine, *pool, preview);
  const Adjustments neutral;
  // The last argument of build_params declares an sRGB target although this one is half float. The
  // shader then leaves its output linear, which is what the reference needs.
  const auto halves = test::run_drawn_frame(*engine, *pool, *target,
                                            build_params({0, 0, 1, 1}, {0, 0, 1, 1}, neutral, true),
                                            neutral.curves);
  std::vector<Rgb> out;
  // Each pixel is eight bytes, four half floats; the alpha is skipped.
  for (std::size_t i = 0; i + 8 <= halves.size(); i += 8) {
    auto at = [&](std::size_t k) {
      return half_to_float(
          static_cast<std::uint16_t>(halves[i + 2 * k] | halves[i + 2 * k + 1] << 8));
    };
    out.push_back({at(0), at(1), at(2)});
  }
  return out;
}

// ---- The table --------------------------------------------------------------------

struct Case {
  std::string name;
  // Applied to fresh Adjustments for every source and target, so a case sets only what it changes.
  std::function<void(Adjustments&)> edit;
  // Beyond the half step of rounding, in steps of the 8-bit target.
  float tolerance = 0.5f;
  // The region as x, y, width and height within the turned frame, not within the source.
  Rect shown = {0, 0, 1, 1};
};

// A failed fit is recorded as a test failure and an untouched curve returned, so building the
// table can go on.
Curve curve_of(std::initializer_list<CurvePoint> points) {
  auto c = curve_from_points(std::vector<CurvePoint>(points));
  EXPECT_TRUE(c) << c.error();
  return c ? *c : Curve{};
}

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"identity", [](Adjustments&) {}},
      {"exposure_up", [](Adjustments& a) { a.exposure = 1.0f; }},
      {"exposure_down", [](Adjustments& a) { a.exposure = -1.5f; }},
      {"contrast_up", [](Adjustments& a) { a.contrast = 1.6f; }},
      {"contrast_down", [](Adjustments& a) { a.contrast = 0.5f; }},
      {"highlights", [](Adjustments& a) { a.highlights = -0.8f; }},
      {"shadows", [](Adjustments& a) { a.shadows = 0.7f; }},
      {"whites", [](Adjustments& a) { a.whites = 0.6f; }},
      {"blacks", [](Adjustments& a) { a.blacks = -0.5f; }},
      {"white_balance",
       [](Adjustments& a) {
         a.temperature = 0.7f;
         a.tint = -0.4f;
       }},
      {"channel_gains",
       [](Adjustments& a) {
         a.channel_balance = {0.3f, -0.2f, 0.5f};
       }},
      {"saturation_vibrance",
       [](Adjustments& a) {
         a.saturation = 1.5f;
         a.vibrance = 0.6f;
       }},
      {"desaturate", [](Adjustments& a) { a.saturation = 0.0f; }},
      {"curves_master",
       [](Adjustments& a) {
         a.curves[0] = curve_of({{0, 0}, {0.25f, 0.15f}, {0.75f, 0.85f}, {1, 1}});
       }},
      {"curves_rgb",
       [](Adjustments& a) {
         a.curves[1] = curve_of({{0, 0.1f}, {0.5f, 0.6f}, {1, 1}});
         a.curves[2] = curve_of({{0, 0}, {0.4f, 0.3f}, {1, 0.9f}});
         a.curves[3] = curve_of({{0, 0}, {1, 0.7f}});
       }},
      {"negative",
       [](Adjustments& a) {
         a.negative.enabled = true;
         a.negative.film_base = {0.9f, 0.7f, 0.5f};
         a.negative.black = 0.05f;
         a.negative.white = 0.95f;
         a.negative.gamma = 1.2f;
       }},
      {"black_and_white_after_tints",
       [](Adjustments& a) {
         a.black_and_white = true;
         a.grading.wheels[WHEEL_GLOBAL] = {30.0f, 0.6f, 0.0f};
         a.curves[1] = curve_of({{0, 0}, {0.5f, 0.7f}, {1, 1}});
       }},
      {"quarter_turn", [](Adjustments& a) { a.rotation = 1; }},
      {"half_turn", [](Adjustments& a) { a.rotation = 2; }},
      {"three_quarter_turn_cropped",
       [](Adjustments& a) { a.rotation = 3; },
       0.5f,
       {0.25f, 0.125f, 0.5f, 0.75f}},
      {"crop", [](Adjustments&) {}, 0.5f, {0.25f, 0.25f, 0.5f, 0.5f}},
  };
  const char* zones[] = {"shadows", "midtones", "highlights", "global"};
  for (int z = 0; z < 4; ++z) {
    // The index is captured by value, because the function runs long after the loop has ended.
    // Over the four wheels the hue goes 200, 240, 280, 320 and the luminance 0.3, 0.1, -0.1, -0.3,
    // covering both signs.
    all.push_back({std::string("wheel_") + zones[z], [z](Adjustments& a) {
                     a.grading.wheels[z] = {200.0f + 40.0f * z, 0.7f, 0.3f - 0.2f * z};
                   }});
  }
  all.push_back({"wheels_blending_balance", [](Adjustments& a) {
                   a.grading.wheels[WHEEL_SHADOWS] = {220.0f, 0.5f, 0.0f};
                   a.grading.wheels[WHEEL_HIGHLIGHTS] = {40.0f, 0.5f, 0.0f};
                   a.grading.blending = 0.1f;
                   a.grading.balance = 0.6f;
                 }});
  const char* bands[] = {"red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta"};
  for (int b = 0; b < 8; ++b) {
    all.push_back({std::string("mixer_") + bands[b], [b](Adjustments& a) {
                     a.mixer[b] = {0.05f, -0.4f, 0.3f};
                   }});
  }
  return all;
}

// Source point of target pixel centre (u, v) for the region and turns, in
// texel indices; the table keeps every case on texel centres.
std::pair<int, int> source_texel(float u, float v, const Rect& shown, unsigned q) {
  // In the crop case the target is 8 by 4 pixels; for the first, u is 0.5 / 8 = 0.0625, so a is
  // 0.25 + 0.5 * 0.0625 = 0.28125, which is 4.5 of 16 texels: the centre of texel 4. On centres
  // bilinear and unfiltered reads agree, so a new case must keep this property.
  const float a = shown[0] + shown[2] * u, b = shown[1] + shown[3] * v;
  float x = a, y = b;
  if (q == 1) x = b, y = 1 - a;
  if (q == 2) x = 1 - a, y = 1 - b;
  if (q == 3) x = 1 - b, y = a;
  return {static_cast<int>(std::floor(x * SRC_W)), static_cast<int>(std::floor(y * SRC_H))};
}

// The two fields must agree: srgb tells build_params that the format itself encodes on writing, so
// that encoding happens exactly once.
struct Target {
  gpu::TextureFormat format;
  bool srgb;
};

TEST(DevelopShader, MatchesScalarEvaluationOfEveryStage) {
  auto device = test::engine_device();
  ASSERT_TRUE(device);
  const Target targets[] = {{gpu::TextureFormat::Rgba8Unorm, false},
                            {gpu::TextureFormat::Rgba8Srgb, true}};
  for (bool hdr : {false, true}) {
    Source source = make_source(hdr);
    if (!hdr) source.linear = sampled_linear(device, source.preview);
    // The pixel loop indexes this vector without further checks, so a failed sampled_linear has to
    // stop the test here.
    ASSERT_EQ(source.linear.size(), std::size_t{SRC_W} * SRC_H);
    for (const Target& target : targets) {
      auto engine =
          create_engine(device, gpu::vk_format(target.format), test::engine_options(false));
      ASSERT_TRUE(engine) << engine.error();
      auto pool = gpu::create_command_pool(device);
      ASSERT_TRUE(pool);
      test::upload_and_activate(*engine, *pool, source.preview);
      ASSERT_TRUE(engine->current);
      for (const Case& c : cases()) {
        SCOPED_TRACE(c.name + (hdr ? " hdr" : " 8-bit") +
                     (target.srgb ? " srgb target" : " unorm target"));
        Adjustments a;
        c.edit(a);
        const unsigned q = a.rotation % 4;
        // An odd number of quarter turns swaps the frame's sides: 16 by 8 becomes 8 by 16, and the
        // cropped three-quarter turn is drawn at 4 by 12.
        const bool swap = q % 2 == 1;
        // Region size in turned-frame pixels: the target shows it one to one.
        const float frame_w = swap ? SRC_H : SRC_W, frame_h = swap ? SRC_W : SRC_H;
        const auto out_w = static_cast<std::uint32_t>(std::lround(c.shown[2] * frame_w));
        const auto out_h = static_cast<std::uint32_t>(std::lround(c.shown[3] * frame_h));
        auto offscreen = gpu::create_offscreen_target(device, out_w, out_h, target.format);
        ASSERT_TRUE(offscreen) << offscreen.error();
        const Params params = build_params({0, 0, 1, 1}, c.shown, a, target.srgb);
        // The view's draw (a pipeline of the case's stages, bilinear), then
        // an engine compiled for them that reads the source unfiltered, as
        // export tiles do.
        std::vector<std::uint8_t> pixels =
            test::run_drawn_frame(*engine, *pool, *offscreen, params, a.curves);
        EngineOptions options = test::engine_options(false);
        // Taken from the packed parameters of this case, so the second engine contains just the
        // stages the case uses. It is a separate engine and needs its own upload before drawing.
        options.stages = needed_stages(params);
        options.unfiltered = true;
        auto specialized = create_engine(device, gpu::vk_format(target.format), options);
        ASSERT_TRUE(specialized) << specialized.error();
        test::upload_and_activate(*specialized, *pool, source.preview, params, a.curves);
        const auto own = test::run_drawn_frame(*specialized, *pool, *offscreen, params, a.curves);
        // Both draws go into one buffer, hence eight bytes per pixel in the check below, and one
        // loop compares them.
        pixels.insert(pixels.end(), own.begin(), own.end());
        ASSERT_EQ(pixels.size(), std::size_t{out_w} * out_h * 8);
        const CurveLut lut = build_curve_lut(a.curves);
        float worst = 0;
        for (std::uint32_t at = 0; at < 2 * out_w * out_h; ++at) {
          // The modulo folds the second image onto the first. With a 16 by 8 target, index 130
          // gives x = 2 and 130 / 16 % 8 = 0, the third pixel of the second draw.
          const std::uint32_t x = at % out_w, y = at / out_w % out_h;
          SCOPED_TRACE(at < out_w * out_h ? "the view's draw" : "the case's stages, unfiltered");
          const auto [sx, sy] = source_texel((x + 0.5f) / out_w, (y + 0.5f) / out_h, c.shown, q);
          ASSERT_TRUE(sx >= 0 && sx < int(SRC_W) && sy >= 0 && sy < int(SRC_H));
          const std::size_t texel = std::size_t(sy) * SRC_W + sx;
          const Rgb want = develop(source.linear[texel], a, lut);
          const std::uint8_t* got = &pixels[std::size_t{at} * 4];
          const float exact[3] = {want.r, want.g, want.b};
          for (int k = 0; k < 3; ++k) {
            // Rounding to the target's bytes adds half a step to the tolerance.
            const float want_byte = encode(exact[k]) * 255;
            const float miss = std::fabs(got[k] - want_byte);
            worst = std::max(worst, miss);
            ASSERT_LE(miss, c.tolerance + 0.5f)
                << "pixel " << x << "," << y << " channel " << k << " from texel " << sx << ","
                << sy << ": got " << int(got[k]) << ", want " << want_byte;
          }
          ASSERT_EQ(got[3], 255);
          // The channels must match exactly here, not just within the tolerance, or a grey picture
          // would show a tint.
          if (a.black_and_white) {
            ASSERT_EQ(got[0], got[1]);
            ASSERT_EQ(got[1], got[2]);
          }
        }
        // Keeps the largest miss in the test report, which shows how close a passing case comes to
        // its limit.
        RecordProperty(c.name, std::to_string(worst));
      }
    }
  }
}

// The fixed points of the transfer and tone stages, read back as 8-bit values.
TEST(DevelopShader, KnownValuesOfTheToneStages) {
  auto device = test::engine_device();
  ASSERT_TRUE(device);
  // Both grey values are linear; the expected output is encoded only at the comparison.
  struct Known {
    const char* name;
    float input;  // linear grey
    std::function<void(Adjustments&)> edit;
    bool srgb_target;
    float output;  // linear grey
  };
  // The contrast row follows (0.28 - 0.18) * 2 + 0.18 = 0.38. For the negative, 0.5 encodes to
  // 0.7354, inverts to 0.2646 and decodes to 0.0569. The last two rows start outside 0..1, which
  // works because the source stores half floats.
  const Known known[] = {
      {"mid grey, unorm target", 0.18f, [](Adjustments&) {}, false, 0.18f},
      {"mid grey, sRGB target", 0.18f, [](Adjustments&) {}, true, 0.18f},
      {"exposure doubles", 0.18f, [](Adjustments& a) { a.exposure = 1; }, false, 0.36f},
      {"contrast pivots on mid grey", 0.18f, [](Adjustments& a) { a.contrast = 2; }, false, 0.18f},
      {"contrast stretches", 0.28f, [](Adjustments& a) { a.contrast = 2; }, false, 0.38f},
      {"negative of 0.5", 0.5f, [](Adjustments& a) { a.negative.enabled = true; }, false, 0.0569f},
      {"above one clamps", 1.6f, [](Adjustments&) {}, false, 1.0f},
      {"below zero clamps", -0.2f, [](Adjustments&) {}, false, 0.0f},
  };
  auto pool = gpu::create_command_pool(device);
  ASSERT_TRUE(pool) << pool.error();
  for (const Known& k : known) {
    SCOPED_TRACE(k.name);
    const auto format =
        k.srgb_target ? gpu::TextureFormat::Rgba8Srgb : gpu::TextureFormat::Rgba8Unorm;
    auto engine = create_engine(device, gpu::vk_format(format), test::engine_options(false));
    ASSERT_TRUE(engine);
    std::vector<std::uint8_t> bytes;
    for (float v : {k.input, k.input, k.input, 1.0f}) {
      const std::uint16_t h = float_to_half(v);
      bytes.push_back(h & 0xFF);
      bytes.push_back(h >> 8);
    }
    // A single texel makes the sampling position irrelevant, so these cases test only the tone
    // arithmetic.
    test::upload_and_activate(*engine, *pool, test::make_preview("grey.dng", 1, 1, true, bytes));
    auto target = gpu::create_offscreen_target(device, 2, 2, format);
    ASSERT_TRUE(target) << target.error();
    Adjustments a;
    k.edit(a);
    const auto pixels =
        test::run_drawn_frame(*engine, *pool, *target,
                              build_params({0, 0, 1, 1}, {0, 0, 1, 1}, a, k.srgb_target), a.curves);
    // Four pixels of four bytes. Only the first byte is compared below.
    ASSERT_EQ(pixels.size(), 16u);
    // sRGB 0.4614 for 0.18 is byte 117.7.
    EXPECT_NEAR(pixels[0], encode(k.output) * 255, 1.0f);
  }
}

}  // namespace
}  // namespace quorl
