/*
 * Checks how preset files are read, exported, collected from folders and imported in batches,
 * using real files in scratch folders and a set of XMP samples. Small builders make the JSON text,
 * and tables pair each input with the exact result or error message, so a reworded message breaks
 * a row here. Folder tests pass the paths found by the scan on to the batch import, which keeps
 * the good presets and lists the bad files. Limits are tried on both sides, at the last accepted
 * size and one past it. Pipes, devices and memory use are watched through Linux system calls.
 */
#include "presets/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "presets/xmp.h"
#include "tests/support/results.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

const fs::path SAMPLES = fs::path(QUORL_TESTDATA) / "xmp";

// Each sample must give exactly one preset. Only settings that differ from the defaults are
// written out, which keeps rows short and still catches a value that changes by mistake: it would
// show up as an extra difference.
TEST(PresetFiles, EverySampleXmpImports) {
  struct Sample {
    const char* file;
    const char* name;
    // Counts the settings the preset would apply, including those whose value equals the default.
    // That is how the lens correction sample can have 46 here and an empty list of differences.
    std::size_t included;
    std::string settings;            // differences from the defaults
    std::vector<std::string> notes;  // after the approximate-import note
  };
  // The numbers are compared as text, so results of float arithmetic such as -0.099999994 have to
  // match to the last digit; reordering a calculation in the importer may change them. The two
  // exifr rows take their name from the file's stem, while the others have a name that differs
  // from it, as "07 Fuji Velvia 50" for peva3_Fuji_Velvia_50.xmp.
  const Sample samples[] = {
      {"exifr_IMG_5910_sidecar.xmp",
       "exifr_IMG_5910_sidecar",
       43,
       "exposure=0.12 contrast=1.12 highlights=-0.83 shadows=0.64 whites=0.01 blacks=-0.099999994 "
       "tint=0.13333334 saturation=1.17 vibrance=0.19 mixer[0].saturation=0.24 "
       "mixer[1].saturation=0.27 mixer[2].saturation=0.27 mixer[3].saturation=-0.2",
       {"Not imported: AlreadyApplied, AutoLateralCA, AutoWhiteVersion, BlueHue, BlueSaturation, "
        "CameraProfile, Clarity2012, ColorNoiseReduction, ColorNoiseReductionDetail, "
        "ColorNoiseReductionSmoothness, CropAngle, CropBottom, CropConstrainToWarp, CropLeft, "
        "CropRight, CropTop, DefringeGreenAmount, DefringeGreenHueHi, DefringeGreenHueLo, "
        "DefringePurpleAmount, DefringePurpleHueHi, DefringePurpleHueLo, Dehaze, GrainAmount, "
        "GreenHue, GreenSaturation, HasCrop, LensManualDistortionAmount, LensProfileEnable, "
        "LensProfileSetup, LuminanceNoiseReductionContrast, LuminanceNoiseReductionDetail, "
        "LuminanceSmoothing, ParametricDarks, ParametricHighlightSplit, ParametricHighlights, "
        "ParametricLights, ParametricMidtoneSplit, ParametricShadowSplit, ParametricShadows, "
        "PerspectiveAspect, PerspectiveHorizontal, PerspectiveRotate, PerspectiveScale, "
        "PerspectiveUpright, PerspectiveVertical, PostCropVignetteAmount, RawFileName, RedHue, "
        "RedSaturation, ShadowTint, SharpenDetail, SharpenEdgeMasking, SharpenRadius, Sharpness, "
        "Temperature, ToneMapStrength, VignetteAmount, WhiteBalance"}},
      {"exifr_xmp4_sidecar.xmp",
       "exifr_xmp4_sidecar",
       44,
       "contrast=1.48 highlights=-0.71 blacks=0.17 saturation=0.81 vibrance=0.21 "
       "grading.wheels[0].hue=235.0 grading.wheels[0].saturation=0.22 grading.wheels[2].hue=66.0 "
       "grading.wheels[2].saturation=0.21 mixer[5].luminance=-0.27",
       {"Not imported: AlreadyApplied, AutoLateralCA, AutoWhiteVersion, BlueHue, BlueSaturation, "
        "CameraProfile, Clarity2012, ColorNoiseReduction, ColorNoiseReductionDetail, "
        "ColorNoiseReductionSmoothness, DefringeGreenAmount, DefringeGreenHueHi, "
        "DefringeGreenHueLo, DefringePurpleAmount, DefringePurpleHueHi, DefringePurpleHueLo, "
        "Dehaze, GrainAmount, GreenHue, GreenSaturation, HasCrop, LensManualDistortionAmount, "
        "LensProfileEnable, LensProfileSetup, LuminanceSmoothing, ParametricDarks, "
        "ParametricHighlightSplit, ParametricHighlights, ParametricLights, ParametricMidtoneSplit, "
        "ParametricShadowSplit, ParametricShadows, PerspectiveAspect, PerspectiveHorizontal, "
        "PerspectiveRotate, PerspectiveScale, PerspectiveUpright, PerspectiveVertical, "
        "PerspectiveX, PerspectiveY, PostCropVignetteAmount, PostCropVignetteFeather, "
        "PostCropVignetteHighlightContrast, PostCropVignetteMidpoint, PostCropVignetteRoundness, "
        "PostCropVignetteStyle, RedHue, RedSaturation, ShadowTint, SharpenDetail, "
        "SharpenEdgeMasking, SharpenRadius, Sharpness, ToneMapStrength, UprightCenterMode, "
        "UprightCenterNormX, UprightCenterNormY, UprightFocalLength35mm, UprightFocalMode, "
        "UprightFourSegmentsCount, UprightPreview, UprightTransformCount, UprightVersion, "
        "VignetteAmount, WhiteBalance"}},
      {"peva3_01_Cyanotype_Classic.xmp",
       "01 Cyanotype Classic",
       20,
       "black_and_white=true contrast=1.3 highlights=-0.25 shadows=0.14999999 whites=0.099999994 "
       "blacks=-0.19999999 grading.blending=0.7 grading.wheels[1].hue=218.0 "
       "grading.wheels[1].saturation=0.2 curves[0]=(0.0 0.078431375),(0.2509804 "
       "0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) curves[1]=(0.0 "
       "0.078431375),(0.2509804 0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 "
       "0.92156863) curves[2]=(0.0 0.078431375),(0.2509804 0.21568628),(0.5019608 "
       "0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) curves[3]=(0.0 0.078431375),(0.2509804 "
       "0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 0.92156863)",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, Dehaze, GrainAmount, GrainFrequency, GrainSize, "
        "Look, LuminanceSmoothing, RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_1980s_VHS_Synthwave.xmp",
       "1980s VHS Synthwave",
       45,
       "exposure=0.25 contrast=1.3199999 highlights=-0.9 shadows=0.5 whites=0.22 "
       "grading.balance=0.29999998 grading.blending=0.75 curves[0]=(0.0 0.078431375),(0.2509804 "
       "0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) curves[1]=(0.0 "
       "0.078431375),(0.2509804 0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 "
       "0.92156863) curves[2]=(0.0 0.078431375),(0.2509804 0.21568628),(0.5019608 "
       "0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) curves[3]=(0.0 0.078431375),(0.2509804 "
       "0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) "
       "mixer[0].hue=0.05 mixer[0].luminance=-0.08 mixer[0].saturation=0.2 mixer[1].hue=-0.025 "
       "mixer[1].luminance=-0.05 mixer[1].saturation=0.15 mixer[2].luminance=0.1 "
       "mixer[2].saturation=-0.1 mixer[3].hue=-0.1125 mixer[3].luminance=-0.15 "
       "mixer[3].saturation=-0.6 mixer[4].hue=0.0325 mixer[4].luminance=0.13 "
       "mixer[4].saturation=0.28 mixer[5].hue=-0.05 mixer[5].luminance=-0.15 "
       "mixer[5].saturation=0.1 mixer[6].hue=0.0575 mixer[6].luminance=-0.08 "
       "mixer[6].saturation=0.3 mixer[7].hue=0.025 mixer[7].luminance=0.1 mixer[7].saturation=0.33",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, Dehaze, GrainAmount, GrainRoughness, GrainSize, "
        "Look, LuminanceSmoothing, PostCropVignetteAmount, PostCropVignetteFeather, "
        "PostCropVignetteMidpoint, RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_Fuji_Velvia_50.xmp",
       "07 Fuji Velvia 50",
       41,
       "contrast=1.4 highlights=-0.65 shadows=-0.29999998 whites=0.14999999 blacks=-0.29999998 "
       "saturation=0.95 grading.balance=-0.049999997 grading.blending=0.75 curves[0]=(0.0 "
       "0.0),(0.16470589 0.10980392),(0.5019608 0.5019608),(0.8352941 0.9019608),(1.0 1.0) "
       "curves[1]=(0.0 0.0),(0.16470589 0.10980392),(0.5019608 0.5019608),(0.8352941 "
       "0.9019608),(1.0 1.0) curves[2]=(0.0 0.0),(0.16470589 0.10980392),(0.5019608 "
       "0.5019608),(0.8352941 0.9019608),(1.0 1.0) curves[3]=(0.0 0.0),(0.16470589 "
       "0.10980392),(0.5019608 0.5019608),(0.8352941 0.9019608),(1.0 1.0) mixer[0].hue=0.0375 "
       "mixer[0].saturation=0.225 mixer[1].hue=-0.025 mixer[1].luminance=0.075 "
       "mixer[1].saturation=0.2 mixer[2].hue=-0.04375 mixer[2].luminance=0.075 "
       "mixer[2].saturation=0.125 mixer[3].hue=0.05625 mixer[3].luminance=-0.15 "
       "mixer[3].saturation=0.35 mixer[4].hue=0.0375 mixer[4].luminance=-0.15 "
       "mixer[4].saturation=-0.15 mixer[5].hue=-0.01875 mixer[5].luminance=-0.225 "
       "mixer[5].saturation=0.26299998 mixer[6].hue=0.0375 mixer[6].saturation=0.15 "
       "mixer[7].hue=0.025 mixer[7].saturation=0.2",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, GrainAmount, GrainFrequency, GrainSize, Look, "
        "LuminanceSmoothing, RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_Ilford_HP5_Plus.xmp",
       "06 Ilford HP5 Plus",
       20,
       "black_and_white=true contrast=1.075 highlights=-0.23799999 shadows=0.16299999 "
       "whites=0.049999997 blacks=-0.113 grading.balance=-0.19999999",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, GrainAmount, GrainFrequency, GrainSize, "
        "GrayMixerAqua, GrayMixerBlue, GrayMixerGreen, GrayMixerMagenta, GrayMixerOrange, "
        "GrayMixerPurple, GrayMixerRed, GrayMixerYellow, Look, LuminanceSmoothing, "
        "RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_Kodachrome_64.xmp",
       "04 Kodachrome 64",
       31,
       "exposure=0.1 contrast=1.2 highlights=-0.138 shadows=0.225 whites=-0.099999994 blacks=-0.25 "
       "saturation=0.95 vibrance=-0.049999997 grading.blending=0.75 curves[0]=(0.0 "
       "0.0),(0.16470589 0.10980392),(0.5019608 0.5019608),(0.8352941 0.9019608),(1.0 1.0) "
       "curves[1]=(0.0 0.0),(0.16470589 0.10980392),(0.5019608 0.5019608),(0.8352941 "
       "0.9019608),(1.0 1.0) curves[2]=(0.0 0.0),(0.16470589 0.10980392),(0.5019608 "
       "0.5019608),(0.8352941 0.9019608),(1.0 1.0) curves[3]=(0.0 0.0),(0.16470589 "
       "0.10980392),(0.5019608 0.5019608),(0.8352941 0.9019608),(1.0 1.0) mixer[0].hue=0.025 "
       "mixer[0].luminance=-0.1 mixer[0].saturation=0.2 mixer[2].hue=-0.0125 mixer[3].hue=0.0375 "
       "mixer[4].saturation=0.15 mixer[5].hue=-0.025 mixer[5].luminance=-0.15 "
       "mixer[5].saturation=0.175",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, GrainAmount, GrainFrequency, GrainSize, Look, "
        "LuminanceSmoothing, RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_Kodak_Aerochrome.xmp",
       "Kodak Aerochrome",
       42,
       "contrast=1.18 highlights=-0.45 shadows=0.14999999 whites=0.099999994 saturation=1.08 "
       "vibrance=0.08 grading.balance=-0.099999994 grading.blending=0.75 curves[0]=(0.0 "
       "0.078431375),(0.2509804 0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 "
       "0.92156863) curves[1]=(0.0 0.078431375),(0.2509804 0.21568628),(0.5019608 "
       "0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) curves[2]=(0.0 0.078431375),(0.2509804 "
       "0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 0.92156863) curves[3]=(0.0 "
       "0.078431375),(0.2509804 0.21568628),(0.5019608 0.5019608),(0.7529412 0.76862746),(1.0 "
       "0.92156863) mixer[0].hue=0.125 mixer[0].luminance=0.15 mixer[0].saturation=0.3 "
       "mixer[1].hue=0.0625 mixer[1].saturation=0.15 mixer[2].hue=-0.225 mixer[2].luminance=-0.15 "
       "mixer[2].saturation=-0.45 mixer[3].hue=-0.25 mixer[3].luminance=-0.3 "
       "mixer[3].saturation=-0.6 mixer[4].hue=0.0375 mixer[4].saturation=0.3 mixer[5].hue=-0.1125 "
       "mixer[5].luminance=-0.3 mixer[5].saturation=0.45 mixer[6].hue=0.1125 "
       "mixer[6].saturation=0.3 mixer[7].hue=-0.025 mixer[7].saturation=0.2",
       {"Not imported: ColorGradeHighlightHue, ColorGradeHighlightSat, ColorGradeShadowHue, "
        "ColorGradeShadowSat, GrainAmount, GrainFrequency, GrainSize, Look, LuminanceSmoothing, "
        "RequiresRenditionBehavior, Sharpness, Treatment"}},
      {"peva3_Kodak_Gold_200.xmp",
       "03 Kodak Gold 200",
       40,
       "exposure=0.15 contrast=0.875 highlights=-0.5 shadows=0.275 whites=-0.19999999 "
       "blacks=0.19999999 grading.balance=-0.29999998 mixer[0].hue=0.01875 mixer[0].saturation=0.1 "
       "mixer[1].hue=-0.00625 mixer[1].luminance=0.15 mixer[1].saturation=0.15 "
       "mixer[2].hue=-0.03125 mixer[2].luminance=0.1 mixer[2].saturation=0.2 mixer[3].hue=0.05625 "
       "mixer[3].luminance=-0.075 mixer[3].saturation=-0.15 mixer[4].hue=-0.03125 "
       "mixer[4].saturation=-0.05 mixer[5].hue=-0.025 mixer[5].luminance=-0.1 "
       "mixer[5].saturation=-0.15 mixer[6].hue=-0.0375 mixer[6].saturation=-0.225 "
       "mixer[7].hue=-0.0375 mixer[7].saturation=-0.225",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, Dehaze, GrainAmount, GrainFrequency, GrainSize, "
        "Look, LuminanceSmoothing, RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_Kodak_Portra_400.xmp",
       "02 Kodak Portra 400",
       30,
       "exposure=0.5 contrast=0.925 highlights=-0.55 shadows=0.32 whites=-0.02 blacks=0.12 "
       "mixer[1].hue=-0.0075 mixer[1].luminance=0.15 mixer[1].saturation=-0.05 mixer[2].hue=-0.02 "
       "mixer[3].hue=0.0375 mixer[3].saturation=-0.225 mixer[4].saturation=-0.1 "
       "mixer[5].hue=-0.0125 mixer[5].luminance=-0.1 mixer[5].saturation=-0.15",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, Dehaze, GrainAmount, GrainFrequency, GrainSize, "
        "Look, LuminanceSmoothing, RequiresRenditionBehavior, Sharpness, Texture, Treatment"}},
      {"peva3_Lens_Correction_-_Enable.xmp",
       "Lens Correction - Enable",
       46,
       "",
       {"Not imported: AutoLateralCA, Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, ColorNoiseReduction, DefringeGreenAmount, "
        "DefringeGreenHueHi, DefringeGreenHueLo, DefringePurpleAmount, DefringePurpleHueHi, "
        "DefringePurpleHueLo, Dehaze, GrainAmount, GrainFrequency, GrainSize, LensProfileEnable, "
        "LensProfileSetup, Look, LuminanceSmoothing, PostCropVignetteAmount, "
        "PostCropVignetteFeather, PostCropVignetteMidpoint, PostCropVignetteRoundness, "
        "PostCropVignetteStyle, RequiresRenditionBehavior, Sharpness, SharpnessDetail, "
        "SharpnessEdgeMasking, SharpnessRadius, Texture, Treatment"}},
      {"peva3_Vignette_-_Strong.xmp",
       "Vignette - Strong",
       46,
       "",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, ColorNoiseReduction, Dehaze, GrainAmount, "
        "GrainFrequency, GrainSize, Look, LuminanceSmoothing, PostCropVignetteAmount, "
        "PostCropVignetteFeather, PostCropVignetteMidpoint, PostCropVignetteRoundness, "
        "PostCropVignetteStyle, RequiresRenditionBehavior, Sharpness, SharpnessDetail, "
        "SharpnessEdgeMasking, SharpnessRadius, Texture, Treatment"}},
      {"peva3_WB_Tungsten.xmp",
       "WB Tungsten",
       47,
       "",
       {"Not imported: Clarity2012, ColorGradeHighlightHue, ColorGradeHighlightSat, "
        "ColorGradeShadowHue, ColorGradeShadowSat, ColorNoiseReduction, Dehaze, GrainAmount, "
        "GrainFrequency, GrainSize, Look, LuminanceSmoothing, PostCropVignetteAmount, "
        "PostCropVignetteFeather, PostCropVignetteMidpoint, PostCropVignetteRoundness, "
        "PostCropVignetteStyle, RequiresRenditionBehavior, Sharpness, SharpnessDetail, "
        "SharpnessEdgeMasking, SharpnessRadius, Temperature, Texture, Treatment"}},
  };
  // Counting the .xmp files on disk ties the folder to the table: a sample added without a row
  // makes the two numbers differ. Each comparison yields a bool, which adds 0 or 1.
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(SAMPLES))
    seen += entry.path().extension() == ".xmp";
  EXPECT_EQ(seen, std::size(samples)) << "a sample without a row";
  for (const Sample& s : samples) {
    const Result<std::vector<Preset>> read = read_preset_file(SAMPLES / s.file);
    // Fatal, since the lines below take the first preset, which a failed read does not have.
    ASSERT_TRUE(read) << s.file << ": " << read.error();
    ASSERT_EQ(read->size(), 1u) << s.file;
    const Preset& preset = read->front();
    EXPECT_EQ(preset.name, s.name) << s.file;
    EXPECT_EQ(preset.included.size(), s.included) << s.file;
    EXPECT_EQ(test::differences(preset.settings), s.settings) << s.file;
    // Without this check an empty list would make begin() + 1 step past the end. The first note is
    // the approximate-import one and is left out of the comparison.
    ASSERT_FALSE(preset.notes.empty()) << s.file;
    EXPECT_EQ(std::vector<std::string>(preset.notes.begin() + 1, preset.notes.end()), s.notes)
        << s.file;
  }
}

// ---- Native files ------------------------------------------------------------------

std::string native_file(std::string_view presets, std::string_view extra = "") {
  // `extra` is placed between the version and the presets and has to bring its own trailing comma,
  // as in "comment":"hi",. Both arguments go in as they are, so a test can pass broken JSON.
  return std::string(R"({"format":"quorl-presets","version":1,)") + std::string(extra) +
         R"("presets":[)" + std::string(presets) + "]}";
}

// Wrapped by native_file this makes 127 characters: 49 before the preset, 76 for the preset and 2
// to close. Tests below that name a column depend on that length.
constexpr std::string_view WARM =
    R"({"name":"Warm","settings":{"exposure":0.5},"included":[{"kind":"exposure"}]})";

TEST(PresetFiles, NativeReaderOutcomes) {
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;  // "ok <name>:<exposure>:<included>:<notes>,..." or the error
  };
  // "ok B:2:1:0" means preset B with exposure 2, one included setting and no notes, so the later
  // of two equal keys won. Two documents fail at column 128, the first character after the 127 of
  // the first one. Unknown settings keys are reported in byte order, "aa" before "zz" although
  // "zz" stands first in the text. In the last row the second preset includes nothing and the
  // third has no name; the message is the second's, so presets are judged in file order.
  const Case cases[] = {
      {"one preset", native_file(WARM), "ok Warm:0.5:1:0"},
      {"settings without exposure take the default",
       native_file(R"({"name":"A","settings":{"tint":0.1},"included":[{"kind":"tint"}]})"),
       "ok A:0:1:0"},
      {"notes read",
       native_file(R"({"name":"A","settings":{},"included":[{"kind":"tint"}],"notes":["x","y"]})"),
       "ok A:0:1:2"},
      {"a repeated key keeps its last value",
       native_file(
           R"({"name":"A","name":"B","settings":{"exposure":1,"exposure":2},"included":[{"kind":"tint"}]})"),
       "ok B:2:1:0"},
      {"a repeated setting collapses",
       native_file(
           R"({"name":"A","settings":{},"included":[{"kind":"exposure"},{"kind":"exposure"}]})"),
       "ok A:0:1:0"},
      {"array forms",
       R"(["quorl-presets",1,[["A",{},[{"kind":"tint"}]],["B",{},[{"kind":"tint"}],["n"]]]])",
       "ok A:0:1:0,B:0:1:1"},
      {"white space around", "\n\t " + native_file(WARM) + " \r\n", "ok Warm:0.5:1:0"},
      {"empty text", "", "Invalid preset JSON: EOF while parsing a value at line 1 column 0"},
      {"white space only", "  \n ",
       "Invalid preset JSON: EOF while parsing a value at line 2 column 1"},
      {"two documents", native_file(WARM) + native_file(WARM),
       "Invalid preset JSON: trailing characters at line 1 column 128"},
      {"unknown settings key",
       native_file(R"({"name":"A","settings":{"Exposure":1},"included":[]})"),
       "Unsupported grading field: Exposure"},
      {"first unknown key in byte order",
       native_file(R"({"name":"A","settings":{"zz":1,"aa":2},"included":[]})"),
       "Unsupported grading field: aa"},
      {"key scan passes over odd shapes",
       native_file(R"(7,{"name":"A","settings":[false]},{"name":"B","settings":{"zz":1}})"),
       "Unsupported grading field: zz"},
      {"unknown key in a nested record",
       native_file(R"({"name":"A","settings":{"crop":{"z":1}},"included":[]})"),
       "Invalid preset settings: unknown field `z`, expected one of `angle`, `x`, `y`, `width`, "
       "`height`"},
      {"extra preset member",
       native_file(R"({"name":"A","settings":{},"included":[],"author":"me"})"),
       "Invalid preset settings: unknown field `author`, expected one of `name`, `settings`, "
       "`included`, `notes`"},
      {"extra top-level member", native_file(WARM, R"("comment":"hi",)"),
       "Invalid preset settings: unknown field `comment`, expected one of `format`, `version`, "
       "`presets`"},
      {"included missing", native_file(R"({"name":"A","settings":{}})"),
       "Invalid preset settings: missing field `included`"},
      {"presets missing", R"({"format":"quorl-presets","version":1})",
       "Invalid preset settings: missing field `presets`"},
      {"wrong value type", native_file(R"({"name":5,"settings":{},"included":[]})"),
       "Invalid preset settings: invalid type: integer `5`, expected a string"},
      {"short array", R"(["quorl-presets",1])",
       "Invalid preset settings: invalid length 2, expected struct PresetFile with 3 elements"},
      {"long preset array", native_file(R"(["A",{},[],[],1])"),
       "Invalid preset settings: invalid length 5, expected fewer elements in array"},
      {"version 2",
       R"({"format":"quorl-presets","version":2,"presets":[)" + std::string(WARM) + "]}",
       "Unsupported preset format/version; this build supports Quorl preset version 1"},
      {"format off by a letter",
       R"({"format":"quorl-preset","version":1,"presets":[)" + std::string(WARM) + "]}",
       "Unsupported preset format/version; this build supports Quorl preset version 1"},
      {"version negative", R"({"format":"quorl-presets","version":-1,"presets":[]})",
       "Invalid preset settings: invalid value: integer `-1`, expected u32"},
      {"no presets", native_file(""),
       "Preset files must contain 1\xE2\x80\x93"
       "1000 presets"},
      {"first invalid preset's message",
       native_file(R"({"name":"ok","settings":{},"included":[{"kind":"tint"}]},)"
                   R"({"name":"ok2","settings":{},"included":[]},)"
                   R"({"name":"","settings":{},"included":[{"kind":"tint"}]})"),
       PRESET_SETTINGS_ERROR},
  };
  for (const Case& c : cases) {
    // The text is parsed directly, with no file involved, so these rows say nothing about choosing
    // a format or opening a path.
    const Result<std::vector<Preset>> read = parse_preset_file_json(c.text);
    std::string outcome;
    if (read) {
      outcome = "ok ";
      for (std::size_t i = 0; i < read->size(); ++i) {
        const Preset& p = (*read)[i];
        std::ostringstream one;
        // The stream prints a float in its short form, which is why the table has 0 and 0.5 and
        // not 0.0.
        one << p.name << ":" << p.settings.exposure << ":" << p.included.size() << ":"
            << p.notes.size();
        outcome += (i ? "," : "") + one.str();
      }
    } else {
      outcome = read.error();
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

// Builds a native file of `count` small valid presets named P0, P1 and so on. A count of 0 gives
// an empty presets array.
std::string pack_of(std::size_t count) {
  std::string presets;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) presets += ',';
    presets +=
        R"({"name":"P)" + std::to_string(i) + R"(","settings":{},"included":[{"kind":"tint"}]})";
  }
  return native_file(presets);
}

TEST(PresetFiles, PackSizeLimits) {
  EXPECT_EQ(quorl::test::value_of(parse_preset_file_json(pack_of(1000))).size(), 1000u);
  const Result<std::vector<Preset>> over = parse_preset_file_json(pack_of(1001));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "Preset files must contain 1\xE2\x80\x93"
            "1000 presets");
  // The text is nothing but spaces, which would otherwise end in an "EOF while parsing" error.
  // Getting the size message shows that the length is checked before any parsing.
  EXPECT_EQ(
      quorl::test::error_of(parse_preset_file_json(std::string(MAX_PRESET_FILE_BYTES + 1, ' '))),
      "Preset file exceeds 2 MiB");

  // One preset past the limit is read, a broken one there found before the
  // count; the others are not looked at.
  const std::string count =
      "Preset files must contain 1\xE2\x80\x93"
      "1000 presets";
  // Cuts the bare list of presets out of a pack so that something can be added to it. From the
  // first '[' on, three characters are dropped: the bracket itself and the closing "]}". Inside
  // the lambda `count` is its number; outside it is the error text.
  const auto presets_of = [](std::size_t count) {
    const std::string pack = pack_of(count);
    return pack.substr(pack.find('[') + 1, pack.size() - pack.find('[') - 3);
  };
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // Entry 1001 is still read, so a wrong type there is reported ahead of the count. After 1500
  // presets the stray 7 is far past that point and the count message wins. The last row has a
  // preset of the right shape but with an empty name: the values are judged only after the count,
  // so the count is what it reports.
  const Case cases[] = {
      {"a broken preset 1001st", native_file(presets_of(1000) + R"(,{"name":7})"),
       "Invalid preset settings: invalid type: integer `7`, expected a string"},
      {"a number 1001st", native_file(presets_of(1000) + ",7"),
       "Invalid preset settings: invalid type: integer `7`, expected struct Preset"},
      {"a number far past the limit", native_file(presets_of(1500) + ",7," + presets_of(10)),
       count},
      {"a broken preset before the limit",
       native_file(presets_of(999) + R"(,{"name":7},)" + presets_of(1)),
       "Invalid preset settings: invalid type: integer `7`, expected a string"},
      {"an invalid preset past the limit", native_file(presets_of(1000) + R"(,{"name":"",)" +
                                                       R"("settings":{},"included":[]})"),
       count},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorl::test::error_of(parse_preset_file_json(c.text)), c.error) << c.what;
  }
  // The pack is also one preset too long, so this fixes the order of the checks: an unsupported
  // version is reported before the number of presets. The 11 characters replaced are exactly
  // "version":1 with its quotes.
  std::string other_version = pack_of(1001);
  other_version.replace(other_version.find(R"("version":1)"), 11, R"("version":2)");
  EXPECT_EQ(quorl::test::error_of(parse_preset_file_json(other_version)),
            "Unsupported preset format/version; this build supports Quorl preset version 1");
}

TEST(PresetFiles, ReadingAFileChoosesTheFormat) {
  ScratchFolder folder;
  const std::string xmp = test::xmp_document(R"(crs:Vibrance="20")");
  // Padded with spaces to the limit: white space after a JSON document is allowed, so the file
  // stays valid at exactly 2 MiB, and one more space makes it too large.
  std::string exact = native_file(WARM);
  exact.resize(MAX_PRESET_FILE_BYTES, ' ');
  struct Case {
    const char* what;
    fs::path path;
    std::string outcome;  // "<count> <first name>" or the error
  };
  // The files are written while the table is being built. old.LRTEMPLATE does not exist, yet the
  // legacy message comes and not "No such file", so the extension is judged first and in either
  // case. A .json file whose text begins like XMP is read as XMP, but an .XMP file holding JSON is
  // not read as JSON. Only the last extension is dropped for a name: "My Look.v2.xmp" gives "My
  // Look.v2".
  const Case cases[] = {
      {"legacy template, never opened", folder.path() / "old.LRTEMPLATE",
       "Legacy .lrtemplate files are not supported; export/convert them to XMP in Lightroom "
       "first"},
      {"missing file", folder.path() / "none.json",
       "Cannot open preset: No such file or directory"},
      {"a folder named .xmp", folder.path() / "sub" / ".xmp",
       "Cannot open preset: not a regular file"},
      {"native", folder.write("warm.quorlpreset", native_file(WARM)), "1 Warm"},
      {"two byte-order marks",
       folder.write("bom.json", "\xEF\xBB\xBF\xEF\xBB\xBF" + native_file(WARM)), "1 Warm"},
      {"exactly 2 MiB", folder.write("exact.json", exact), "1 Warm"},
      {"2 MiB and a byte", folder.write("over.json", exact + " "), "Preset file exceeds 2 MiB"},
      {"not UTF-8", folder.write("latin.json", "{\"name\":\"caf\xE9\"}"),
       "Preset must be UTF-8 JSON or XMP"},
      {"json extension holding XMP", folder.write("look.json", " \n\t" + xmp), "1 look"},
      {"any Unicode white space before the XMP", folder.write("space.json", "\xE2\x80\x83" + xmp),
       "Invalid XMP: not well-formed (invalid token) at line 1 column 1"},
      {"XMP extension in capitals holding JSON", folder.write("look.XMP", native_file(WARM)),
       "Invalid XMP: not well-formed (invalid token) at line 1 column 1"},
      {"XMP named from the stem", folder.write("My Look.v2.xmp", xmp), "1 My Look.v2"},
      {"XMP with a byte-order mark", folder.write("bom.xmp", "\xEF\xBB\xBF" + xmp), "1 bom"},
      {"empty file", folder.write("empty.json", ""),
       "Invalid preset JSON: EOF while parsing a value at line 1 column 0"},
      {"truncated native file", folder.write("cut.json", native_file(WARM).substr(0, 40)),
       "Invalid preset JSON: EOF while parsing a string at line 1 column 40"},
  };
  // The table already holds this path; the folder only has to exist before the loop tries to read
  // it.
  fs::create_directories(folder.path() / "sub" / ".xmp");
  for (const Case& c : cases) {
    const Result<std::vector<Preset>> read = read_preset_file(c.path);
    // A successful read is followed by front(), so a reader that returned an empty list as a
    // success would break this line; files without presets are expected to come back as errors.
    const std::string outcome =
        read ? std::to_string(read->size()) + " " + read->front().name : read.error();
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

// Collects values that text easily loses: a negative zero, a subnormal, fractions with no exact
// binary form, and notes with quotes, backslashes and control characters. Used to show that
// writing and reading change nothing.
Preset tricky_preset(std::string name) {
  Preset p = new_preset(std::move(name), Adjustments{}, true);
  p.settings.exposure = -0.0f;
  p.settings.tint = std::bit_cast<float>(std::uint32_t{1});  // the smallest subnormal
  p.settings.contrast = 0.1f;
  // The largest float below 360: floats of this size lie about 0.00003 apart, so writing too few
  // digits would round it up to 360.
  p.settings.grading.wheels[2].hue = 359.99997f;
  p.settings.curves[1] = quorl::test::value_of(
      curve_from_points(std::vector<CurvePoint>{{0, 0.2f}, {1.0f / 3.0f, 0.7f}, {1, 1}}));
  p.settings.rotation = 3;
  p.settings.negative.enabled = true;
  p.notes = {"line\nbreak", "quote \" and \\ backslash", "\x01\x1F tab\t"};
  return p;
}

// Compares floats by their bit pattern, because == holds -0.0 and 0.0 to be equal and would hide a
// lost sign.
std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

TEST(PresetFiles, ExportReadsBackEqualAndWritesTheSameBytesAgain) {
  ScratchFolder folder;
  std::vector<Preset> presets = {tricky_preset("Night \u00E9t\u00E9"),
                                 new_preset("Plain", Adjustments{}, false)};
  const fs::path first = folder.path() / "pack.quorlpreset";
  ASSERT_TRUE(export_presets(first, presets));
  // The name with accented letters goes through the file as well, so this also covers text outside
  // ASCII.
  const Result<std::vector<Preset>> back = read_preset_file(first);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_TRUE(presets_equal((*back)[i], presets[i])) << i;
  }
  // These four fields are checked again bit by bit, so the result does not rest on how
  // presets_equal treats zeros or tiny values.
  const Adjustments& a = back->front().settings;
  EXPECT_EQ(bits(a.exposure), bits(-0.0f));
  EXPECT_EQ(bits(a.tint), 1u);
  EXPECT_EQ(bits(a.contrast), bits(0.1f));
  EXPECT_EQ(bits(a.curves[1].points[1].x), bits(1.0f / 3.0f));

  const fs::path second = folder.path() / "again.JSON";
  // Exports what was read, not the original presets. Equal bytes mean that a second round loses
  // nothing more, and that the text depends on neither the file's name nor its extension.
  ASSERT_TRUE(export_presets(second, *back));
  EXPECT_EQ(test::read_file(second), test::read_file(first));
}

TEST(PresetFiles, ExportLayout) {
  ScratchFolder folder;
  Preset p = new_preset("Warm", Adjustments{}, false);
  // One curve setting is enough to fix how a setting with a channel number is written, next to the
  // plain kinds seen elsewhere.
  p.included = {curve_setting(0)};
  const fs::path path = folder.path() / "grade.quorlpreset";
  ASSERT_TRUE(export_presets(path, {p}));
  const std::string text = test::read_file(path);
  // Pins the order of the members, the indentation by two spaces and the ".0" that whole floats
  // keep. Only the beginning is compared, so a new setting further down does not disturb this
  // check.
  EXPECT_TRUE(text.starts_with(
      "{\n  \"format\": \"quorl-presets\",\n  \"version\": 1,\n  \"presets\": [\n    {\n"
      "      \"name\": \"Warm\",\n      \"settings\": {\n        \"black_and_white\": false,\n"
      "        \"exposure\": 0.0,\n        \"contrast\": 1.0,\n"))
      << text.substr(0, 300);
  // Short arrays are also spread over lines, one number on each; find returns npos when the
  // expected piece is missing.
  EXPECT_NE(text.find("\n        \"channel_balance\": [\n          0.0,\n          0.0,\n"
                      "          0.0\n        ],\n"),
            std::string::npos);
  // A curve of two points: two two-number arrays, nothing for the empty slots.
  EXPECT_NE(text.find("\"curves\": [\n          [\n            [\n              0.0,\n"
                      "              0.0\n            ],\n            [\n              1.0,\n"
                      "              1.0\n            ]\n          ],\n"),
            std::string::npos);
  // An empty list of notes is still written, as [] on the same line, after the included settings.
  EXPECT_NE(text.find("      \"included\": [\n        {\n          \"kind\": \"curve\",\n"
                      "          \"channel\": 0\n        }\n      ],\n      \"notes\": []\n"
                      "    }\n  ]\n}"),
            std::string::npos);
  // The closing brace is the last character, so no line break follows it.
  EXPECT_TRUE(text.ends_with("}"));
}

TEST(PresetFiles, ExportRefusals) {
  ScratchFolder folder;
  const Preset valid = new_preset("Warm", Adjustments{}, false);
  // One note more than a preset may have; the export has to refuse it before anything is written.
  Preset invalid = valid;
  invalid.notes.assign(MAX_PRESET_NOTES + 1, "n");
  struct Case {
    const char* what;
    fs::path destination;
    std::vector<Preset> presets;
    std::string error;
  };
  // ".json" is refused because a name that only begins with a dot has no extension for
  // std::filesystem, and "look." has the extension "." alone. An invalid preset after a valid one
  // refuses the whole export. The missing folder is not created on the way.
  const Case cases[] = {
      {"text extension",
       folder.path() / "look.txt",
       {valid},
       "Use .quorlpreset or .json for lossless native presets"},
      {"a name that is only an extension",
       folder.path() / ".json",
       {valid},
       "Use .quorlpreset or .json for lossless native presets"},
      {"a name ending in a dot",
       folder.path() / "look.",
       {valid},
       "Use .quorlpreset or .json for lossless native presets"},
      {"nothing to export",
       folder.path() / "none.json",
       {},
       "Preset files must contain 1\xE2\x80\x93"
       "1000 presets"},
      {"an invalid preset", folder.path() / "bad.json", {valid, invalid}, PRESET_NOTES_ERROR},
      {"a folder that is not there",
       folder.path() / "missing" / "look.json",
       {valid},
       "Cannot create preset file: No such file or directory"},
  };
  for (const Case& c : cases) {
    const Result<void> result = export_presets(c.destination, c.presets);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // Checked once after all rows: none of the refusals may leave a destination, a partial file or a
  // temporary one behind.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Sorted because a directory is listed in no particular order, while the tests compare with a
// fixed list.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PresetFiles, ExportReplacesWholeOrNotAtAll) {
  ScratchFolder folder;
  const std::vector<Preset> one = {new_preset("Warm", Adjustments{}, false)};
  // The destination already exists with other content, so a success means that it was replaced and
  // not appended to.
  const fs::path path = folder.write("look.json", "old content");
  ASSERT_TRUE(export_presets(path, one));
  EXPECT_TRUE(parse_preset_file_json(test::read_file(path)));
  // look.json has to be the only entry, so whatever the export wrote on its way there is gone too.
  EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"look.json"});

  // A destination that cannot be replaced keeps what it holds, and no
  // temporary file stays behind.
  const fs::path blocked = folder.path() / "blocked.json";
  // A folder with something inside it takes the destination's name, and a file can't be renamed
  // over a folder. The export therefore gets as far as its last step and fails there.
  fs::create_directories(blocked / "inside");
  const Result<void> refused = export_presets(blocked, one);
  ASSERT_FALSE(refused);
  // Only the beginning is compared, because the rest of the message gives the system's reason.
  EXPECT_TRUE(refused.error().starts_with("Cannot finalize preset: ")) << refused.error();
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(entries(folder.path()), (std::vector<fs::path>{"blocked.json", "look.json"}));
}

TEST(PresetFiles, ExportSizeLimitIsOnTheEncodedText) {
  ScratchFolder folder;
  // Five presets of 128 notes each, filled until the text is 2 MiB and a byte.
  std::vector<Preset> presets;
  for (int i = 0; i < 5; ++i) {
    Preset p = new_preset("P" + std::to_string(i), Adjustments{}, false);
    // The notes exist, still empty, before the size is measured, so their quotes, commas and
    // indentation are already counted. From then on each added 'n' lengthens the text by exactly
    // one byte.
    p.notes.assign(MAX_PRESET_NOTES, "");
    presets.push_back(p);
  }
  PresetFile file;
  file.presets = presets;
  // The number of bytes needed to get from the text as it stands to one byte over the limit.
  std::size_t missing =
      MAX_PRESET_FILE_BYTES + 1 - quorl::test::value_of(encode_preset_file(file)).size();
  std::string* last_filled = nullptr;
  for (Preset& p : presets) {
    for (std::string& note : p.notes) {
      // This leaves only the inner loop. The outer one goes on, but each remaining preset stops at
      // its first note.
      if (missing == 0) break;
      const std::size_t add = std::min(missing, MAX_PRESET_NOTE_BYTES);
      note.assign(add, 'n');
      missing -= add;
      // Points into `presets`, so that vector must not be resized or reassigned until the pop_back
      // below has used the pointer.
      last_filled = &note;
    }
  }
  // Guards the setup: if the notes of five presets could not take up all the missing bytes, the
  // export below would be within the limit and prove nothing.
  ASSERT_EQ(missing, 0u);
  const fs::path path = folder.path() / "big.json";
  const Result<void> refused = export_presets(path, presets);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Preset bundle exceeds 2 MiB; export fewer presets at once");
  EXPECT_TRUE(fs::is_empty(folder.path()));

  last_filled->pop_back();  // exactly 2 MiB
  ASSERT_TRUE(export_presets(path, presets));
  // The size on disk equals the limit exactly, so the limit itself is allowed, and the file can be
  // read back because the reader has the same limit.
  EXPECT_EQ(fs::file_size(path), MAX_PRESET_FILE_BYTES);
  EXPECT_EQ(quorl::test::value_of(read_preset_file(path)).size(), 5u);
}

// ---- Batches and folders -------------------------------------------------------------

std::vector<std::string> names_of(const std::vector<Preset>& presets) {
  // Keeps the order of the import, so a comparison checks both which presets came through and in
  // what order.
  std::vector<std::string> names;
  for (const Preset& p : presets) names.push_back(p.name);
  return names;
}

TEST(PresetImport, KeepsGoingPastBadFilesAndLimitsTheBatch) {
  ScratchFolder folder;
  const fs::path a = folder.write("a.json", native_file(WARM));
  const fs::path b = folder.path() / "b.json";
  const fs::path c = folder.write("c.xmp", test::xmp_document(R"(crs:Vibrance="20")"));
  const fs::path pack1000 = folder.write("p1000.json", pack_of(1000));
  const fs::path pack999 = folder.write("p999.json", pack_of(999));
  const fs::path pack2 = folder.write("p2.json", pack_of(2));
  const fs::path pack1 = folder.write("p1.json", pack_of(1));

  // The bad file stands between two good ones, which shows that the import goes on after it. The
  // XMP text has no name of its own, so its preset is called "c" after the file.
  const Result<PresetImport> mixed = import_preset_files({a, b, c});
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(names_of(mixed->presets), (std::vector<std::string>{"Warm", "c"}));
  EXPECT_EQ(mixed->skipped,
            std::vector<std::string>{"b.json: Cannot open preset: No such file or directory"});

  // Even when no file can be used the call succeeds, with no presets and a reason for each file.
  // The caller has to look at `skipped` to notice.
  const Result<PresetImport> all_bad = import_preset_files({b, folder.path() / "old.lrtemplate"});
  ASSERT_TRUE(all_bad);
  EXPECT_TRUE(all_bad->presets.empty());
  EXPECT_EQ(all_bad->skipped.size(), 2u);

  // The limit counts presets over the whole batch: 1000 + 1 and 999 + 2 are refused outright, with
  // no partial result, while 999 + 1 is exactly 1000 and passes. A missing file adds nothing to
  // the count, so next to a full pack it is only skipped.
  EXPECT_EQ(quorl::test::error_of(import_preset_files({pack1000, c})),
            "Import exceeds 1000 presets");
  EXPECT_EQ(quorl::test::error_of(import_preset_files({pack999, pack2})),
            "Import exceeds 1000 presets");
  EXPECT_EQ(quorl::test::value_of(import_preset_files({pack999, pack1})).presets.size(), 1000u);
  EXPECT_EQ(quorl::test::value_of(import_preset_files({pack1000, b})).skipped.size(), 1u);

  // None of these paths exists, so reading them would give 1001 skipped files. The single error
  // shows that the number of paths is checked first.
  const std::vector<fs::path> many(1001, folder.path() / "never-opened.json");
  EXPECT_EQ(quorl::test::error_of(import_preset_files(many)), "Choose at most 1000 preset files");
  EXPECT_TRUE(quorl::test::value_of(import_preset_files({})).presets.empty());
}

// The names of the files in `folder` that were opened since `watch`, an
// inotify descriptor watching it for IN_OPEN, was made.
std::vector<std::string> opened_in(int watch) {
  // The descriptor must be non-blocking: the loop ends when read finds no more events and returns
  // -1, where a blocking one would wait for the next event for ever.
  std::vector<std::string> names;
  // One read can return several events, each followed by a name of varying length. The alignment
  // lets the start of the buffer be read as an inotify_event.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An event about the watched folder itself has no name and a length of 0; only the files in
      // it are wanted.
      if (event->len > 0) names.emplace_back(event->name);
      // len covers the name together with its padding, so adding it to the size of the header
      // leads exactly to the next event.
      at += sizeof(inotify_event) + event->len;
    }
  }
  return names;
}

// A pipe or a device named like a preset is never read, nor even opened: a
// device may give bytes without end or act on being opened, a pipe waits on
// its writer. Each is refused as what it is, chosen as a file or found in a
// scanned folder, and the rest imports.
TEST(PresetImport, PipesAndDevicesNamedLikePresetsAreRefusedUnread) {
  ScratchFolder folder;
  const fs::path warm = folder.write("warm.json", native_file(WARM));
  const fs::path idle_pipe = folder.path() / "idle.json";  // no writer at all
  const fs::path held_pipe = folder.path() / "held.json";  // a writer that waits
  const fs::path full_pipe = folder.path() / "full.json";  // a whole preset waiting in it
  for (const fs::path& pipe : {idle_pipe, held_pipe, full_pipe}) {
    // A pipe is made as an entry in the folder like any other, so only its file type sets it apart
    // from a preset.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe << ": " << std::strerror(errno);
  }
  // Opened without waiting: a reader opens it first, then the writers.
  struct Fd {
    // Closes its descriptor at the end of the test, also when an ASSERT leaves early; a failed
    // open leaves -1, which is not closed. A copy would close the same descriptor twice, so these
    // are kept as constants and not passed on.
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  // Opening a pipe for writing without waiting fails with ENXIO while nobody has it open for
  // reading, so each reader has to come before its writer.
  const Fd held_reader{::open(held_pipe.c_str(), O_RDONLY | O_NONBLOCK)};
  const Fd held_writer{::open(held_pipe.c_str(), O_WRONLY | O_NONBLOCK)};
  const Fd full_reader{::open(full_pipe.c_str(), O_RDONLY | O_NONBLOCK)};
  const Fd full_writer{::open(full_pipe.c_str(), O_WRONLY | O_NONBLOCK)};
  // Checking the writers covers the readers too, since a writer could not have been opened without
  // one.
  ASSERT_GE(held_writer.fd, 0) << std::strerror(errno);
  ASSERT_GE(full_writer.fd, 0) << std::strerror(errno);
  const std::string waiting = native_file(WARM);
  // The text is far smaller than a pipe's buffer, so the whole of it goes in with one write,
  // although nobody is reading.
  ASSERT_EQ(::write(full_writer.fd, waiting.data(), waiting.size()),
            static_cast<ssize_t>(waiting.size()));
  // The zero device under a preset's name: as a node of its own where this
  // system lets us make one, else through a link, which a chosen file may be.
  const fs::path zero = folder.path() / "zero.json";
  // Making a device node needs a privilege that ordinary users lack, so a failure here is expected
  // and only selects the link. `node` is kept because the scan at the end treats the two
  // differently.
  const bool node = ::mknod(zero.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
  if (!node) fs::create_symlink("/dev/zero", zero);

  // Each open of a file in the folder is told, the reader's among them.
  struct Watch {
    // Made after the pipes were opened and filled, so that the test's own opens are not among the
    // events. Non-blocking, as opened_in needs it.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ~Watch() {
      if (fd >= 0) ::close(fd);
    }
  } watch;
  ASSERT_GE(watch.fd, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch.fd, folder.path().c_str(), IN_OPEN), 0)
      << std::strerror(errno);

  const std::string refused = ": Cannot open preset: not a regular file";
  // The good preset is placed among the refused files, so it is imported only if the pipe before
  // it neither blocks nor ends the batch.
  const Result<PresetImport> chosen =
      import_preset_files({idle_pipe, warm, held_pipe, zero, full_pipe});
  ASSERT_TRUE(chosen) << chosen.error();
  // Only the preset was opened: the pipes and the node were looked at
  // (a link is followed to /dev, out of the folder's sight).
  EXPECT_EQ(opened_in(watch.fd), std::vector<std::string>{"warm.json"});
  EXPECT_EQ(names_of(chosen->presets), std::vector<std::string>{"Warm"});
  // Skipped files are listed in the order in which they were chosen, not sorted.
  EXPECT_EQ(chosen->skipped,
            (std::vector<std::string>{"idle.json" + refused, "held.json" + refused,
                                      "zero.json" + refused, "full.json" + refused}));
  // What waits in the pipe is still all there: nothing was taken from it.
  std::string left(waiting.size() + 1, '\0');
  // The buffer is one byte longer than the text, so a read of exactly its size means that nothing
  // was taken from the pipe and nothing added.
  EXPECT_EQ(::read(full_reader.fd, left.data(), left.size()), static_cast<ssize_t>(waiting.size()));

  const Result<std::vector<fs::path>> scanned = scan_preset_folder(folder.path());
  ASSERT_TRUE(scanned) << scanned.error();
  // The same files again, this time as the scan found them. The expected list is now sorted by
  // name, since that is the scan's order.
  const Result<PresetImport> batch = import_preset_files(*scanned);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(names_of(batch->presets), std::vector<std::string>{"Warm"});
  std::vector<std::string> expected{"full.json" + refused, "held.json" + refused,
                                    "idle.json" + refused};
  // A link is never followed by the scan; a node of its own is collected.
  if (node) expected.push_back("zero.json" + refused);
  EXPECT_EQ(batch->skipped, expected);
}

// Removes the scratch folder from the front of each path, so the expected lists can be plain text.
// The paths are only compared as text; the disk is not consulted.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.lexically_relative(base).string());
  return out;
}

TEST(PresetFolder, CollectsPresetFilesSortedByComponent) {
  ScratchFolder folder;
  // The content is a single "x", which is no preset at all: the scan goes by the name and does not
  // look inside. Of these names "d.lrtemplate", "e.txt" and ".json" must be left out, the last
  // because it has no extension.
  for (const char* name : {"A.JSON", "b.Xmp", "c.QuorlPreset", "d.lrtemplate", "e.txt", ".json",
                           "a/b.json", "a.json", "a/deeper/z.xmp"}) {
    folder.write(name, "x");
  }
  fs::create_directories(folder.path() / "folder.json");  // a folder is not collected
  fs::create_symlink(folder.path() / "a.json", folder.path() / "link.json");
  // A link back to the top folder: a scan that followed it would find the same files again and
  // again under a/loop.
  fs::create_directory_symlink(folder.path(), folder.path() / "a" / "loop");
  fs::create_symlink(folder.path() / "nowhere", folder.path() / "dangling.xmp");
  const Result<std::vector<fs::path>> found = scan_preset_folder(folder.path());
  ASSERT_TRUE(found) << found.error();
  // Paths are compared part by part, so the folder "a" comes before "a.json" and its content is
  // listed first. Compared as plain strings "a.json" would lead, because '.' sorts before '/'.
  // Capitals sort before small letters, which puts "A.JSON" at the top.
  EXPECT_EQ(relative(*found, folder.path()),
            (std::vector<std::string>{"A.JSON", "a/b.json", "a/deeper/z.xmp", "a.json", "b.Xmp",
                                      "c.QuorlPreset"}));
}

// The walk itself is bounded: a tree of many folders with few presets is
// refused once it has looked through its bound of entries, matching or not,
// and a set cancel flag ends a scan or an import at its next step.
TEST(PresetFolder, TheWalkIsBoundedAndCancellable) {
  ScratchFolder folder;
  for (int i = 0; i < 12; ++i) {
    // Twelve folders with one folder inside each make 24 entries, and the preset written next is
    // the 25th. That gives the two bounds in the table.
    fs::create_directories(folder.path() / ("f" + std::to_string(i)) / "inner");
  }
  const fs::path preset = folder.write("f3/inner/look.json", native_file(WARM));
  struct Case {
    const char* what;
    std::size_t bound;
    std::string error;  // empty: finds the one preset
  };
  // At 25 the whole tree is looked through and the preset is found; at 24 the scan is refused
  // although only one file matches.
  const Case cases[] = {
      {"within the bound", 25, ""},
      {"one entry too many", 24,
       "Folder contains more than 24 files and folders; choose a smaller one"},
  };
  for (const Case& c : cases) {
    const Result<std::vector<fs::path>> found = scan_preset_folder(folder.path(), nullptr, c.bound);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.what << ": " << found.error();
      EXPECT_EQ(*found, std::vector<fs::path>{preset}) << c.what;
    } else {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error(), c.error) << c.what;
    }
  }
  // Another bound gives another number in the message, so the text is made from the argument and
  // not fixed.
  EXPECT_EQ(quorl::test::error_of(scan_preset_folder(folder.path(), nullptr, 12)),
            "Folder contains more than 12 files and folders; choose a smaller one");

  // Set before the calls begin, so each one has to notice it by itself. It can be const because
  // the functions only look at it.
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(quorl::test::error_of(scan_preset_folder(folder.path(), &cancel)),
            PRESET_IMPORT_CANCELLED);
  EXPECT_EQ(quorl::test::error_of(import_preset_files({preset}, &cancel)), PRESET_IMPORT_CANCELLED);
  // Within one long file too.
  std::string zeros = "0";
  // Gives an array of 12,289 zeros in a member that presets do not have. If the flag were looked
  // at only between files, the answer would be a complaint about the content; being told of the
  // cancel shows that the parser checks it while it reads.
  for (int i = 0; i < 3 * 4096; ++i) zeros += ",0";
  EXPECT_EQ(quorl::test::error_of(
                parse_preset_file_json(native_file(R"({"name":"z","settings":{},"included":[)"
                                                   R"({"kind":"tint","junk":[)" +
                                                   zeros + "]}]}"),
                                       &cancel)),
            PRESET_IMPORT_CANCELLED);
  // A flag that is given but not set must change nothing, and the import has to succeed as it does
  // without one.
  const std::atomic<bool> go_on{false};
  EXPECT_EQ(quorl::test::value_of(import_preset_files({preset}, &go_on)).presets.size(), 1u);
}

TEST(PresetFolder, DepthAndCountLimits) {
  ScratchFolder folder;
  fs::path eight = folder.path();
  // Builds d1/d2/.../d8 below the scratch folder. A file in the eighth folder is still found; the
  // one in d9 below it is left out without an error.
  for (int i = 1; i <= 8; ++i) eight /= "d" + std::to_string(i);
  // The helper takes a path relative to its folder, so the leading part is taken off again.
  folder.write((eight / "eight.json").lexically_relative(folder.path()), "x");
  folder.write((eight / "d9" / "nine.json").lexically_relative(folder.path()), "x");
  const Result<std::vector<fs::path>> deep = scan_preset_folder(folder.path());
  ASSERT_TRUE(deep) << deep.error();
  ASSERT_EQ(deep->size(), 1u);
  EXPECT_EQ(deep->front().filename(), "eight.json");

  ScratchFolder many;
  // Spread over seven subfolders, with numbers that do not repeat: the limit has to count the
  // files of the whole tree, not those of one folder. The empty files are enough, as a scan does
  // not read them.
  for (int i = 0; i < 1000; ++i)
    many.write("sub" + std::to_string(i % 7) + "/" + std::to_string(i) + ".xmp", "");
  EXPECT_EQ(quorl::test::value_of(scan_preset_folder(many.path())).size(), 1000u);
  // Placed in the top folder and with another extension, it still counts as number 1001 and turns
  // the result into an error.
  many.write("one-more.json", "");
  EXPECT_EQ(quorl::test::error_of(scan_preset_folder(many.path())),
            "Folder contains more than 1000 preset files");

  ScratchFolder empty;
  // A folder without presets is a success with an empty list; only a folder that can't be opened
  // is an error.
  EXPECT_TRUE(quorl::test::value_of(scan_preset_folder(empty.path())).empty());
  EXPECT_EQ(quorl::test::error_of(scan_preset_folder(empty.path() / "gone")),
            "No such file or directory");
}

TEST(PresetFolder, OneBadFileIsNamedAndTheRestImport) {
  ScratchFolder folder;
  folder.write("1.json", native_file(WARM));
  // Valid JSON of the wrong shape, placed in a subfolder so that it comes between the two good
  // files in the scan's order.
  folder.write("2/bad.json", R"({"not":"a preset"})");
  folder.write("3.xmp", test::xmp_document(R"(crs:Vibrance="20")"));
  const Result<std::vector<fs::path>> paths = scan_preset_folder(folder.path());
  ASSERT_TRUE(paths);
  const Result<PresetImport> batch = import_preset_files(*paths);
  ASSERT_TRUE(batch);
  EXPECT_EQ(names_of(batch->presets), (std::vector<std::string>{"Warm", "3"}));
  // The message names the file without its folder, "bad.json" and not "2/bad.json".
  EXPECT_EQ(batch->skipped,
            std::vector<std::string>{
                "bad.json: Invalid preset settings: unknown field `not`, expected one of `format`, "
                "`version`, `presets`"});
}

// ---- Hostile files ---------------------------------------------------------------------

TEST(PresetFiles, HostileFilesFailClearlyWithoutLargeAllocations) {
  ScratchFolder folder;
  // Each entity repeats the one before it ten times, so l8 would unfold to a hundred million
  // copies of the first. The expected error names the DTD itself, which means the file is refused
  // for declaring entities and not after unfolding them.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lolololololololololololololol\">"
      "<!ENTITY l1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
      "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
      "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
      "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
      "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
      "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
      "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">]>" +
      test::xmp_document(R"(crs:Vibrance="20")", "<crs:Name>&l8;</crs:Name>");
  // Here the entity refers to a file on the system. The same DTD error is expected, so the
  // reference is not followed.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY ext SYSTEM \"/etc/passwd\">]>" +
      test::xmp_document(R"(crs:Vibrance="20")", "<crs:Name>&ext;</crs:Name>");
  std::string nested;
  // Each element costs seven bytes with its closing tag, 700,000 in all. That is well below 2 MiB,
  // so the size check lets it through and the limit on nodes has to stop it.
  for (int i = 0; i < 100'000; ++i) nested += "<a>";
  for (int i = 0; i < 100'000; ++i) nested += "</a>";
  const std::string valid = test::xmp_document(R"(crs:Vibrance="20")");

  // 200 MB that begins like a preset: sparse, so it costs no disk.
  const fs::path huge = folder.write("huge.xmp", valid);
  // truncate lengthens the file with zeros, so its start is still a good preset and only its
  // length can refuse it.
  ASSERT_EQ(::truncate(huge.c_str(), 200'000'000), 0) << std::strerror(errno);
  // A native file whose one array holds a million junk elements.
  std::string junk = R"({"format":"quorl-presets","version":1,"presets":[0)";
  while (junk.size() < MAX_PRESET_FILE_BYTES - 4) junk += ",0";
  // The loop stops 4 bytes or fewer short of the limit and each step adds 2, so with these two the
  // text stays below 2 MiB. The file must be refused for its content, not its size.
  junk += "]}";
  // As many tiny presets as 2 MiB holds, each of which reads.
  std::string tiny = R"({"format":"quorl-presets","version":1,"presets":[["a",{},[]])";
  while (tiny.size() < MAX_PRESET_FILE_BYTES - 14) tiny += R"(,["a",{},[]])";
  // Each preset in array form takes 12 bytes with its comma, which gives about 174,000 of them.
  // Stopping 14 bytes before the limit leaves room for one last preset and the closing brackets.
  tiny += "]}";
  fs::create_directories(folder.path() / ".xmp");

  struct Case {
    const char* what;
    fs::path path;
    std::string error;
  };
  // The byte pair C0 AF can't occur in valid UTF-8, so that row fails before any XML is read. The
  // junk array is refused at its first element, the 0, and the tiny presets by their number.
  const Case cases[] = {
      {"entity expansion", folder.write("laughs.xmp", laughs),
       "Invalid XMP: XML with DTD detected"},
      {"external entity", folder.write("external.xmp", external),
       "Invalid XMP: XML with DTD detected"},
      {"200 MB", huge, "Preset file exceeds 2 MiB"},
      {"100,000 nested elements", folder.write("nested.xmp", nested),
       "Invalid XMP: nodes limit reached"},
      {"invalid UTF-8",
       folder.write("bytes.xmp", valid.substr(0, 40) + "\xC0\xAF" + valid.substr(40)),
       "Preset must be UTF-8 JSON or XMP"},
      {"truncated", folder.write("cut.xmp", valid.substr(0, valid.size() - 30)),
       "Invalid XMP: unclosed token at line 3 column 108"},
      {"a directory named .xmp", folder.path() / ".xmp", "Cannot open preset: not a regular file"},
      {"a million junk presets", folder.write("junk.json", junk),
       "Invalid preset settings: invalid type: integer `0`, expected struct Preset"},
      {"174,000 tiny presets", folder.write("tiny.json", tiny),
       "Preset files must contain 1\xE2\x80\x93"
       "1000 presets"},
  };
  for (const Case& c : cases) {
    // The peak is a high-water mark of the whole process, so it is reset before each row;
    // otherwise one large row would hide the next. Where it can't be reset, only the error text is
    // checked.
    const bool measured = test::reset_peak_resident_bytes();
    const std::size_t before = test::peak_resident_bytes();
    const Result<std::vector<Preset>> read = read_preset_file(c.path);
    const std::size_t peak = test::peak_resident_bytes();
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
    if (measured) {
      // 64 shifted by 20 bits is 64 MiB. Reading the 200 MB file whole would go well past that,
      // while an ordinary file of up to 2 MiB and its parsed form have ample room.
      EXPECT_LT(peak - before, std::size_t{64} << 20)
          << c.what << ": peak grew by " << (peak - before);
    }
  }
}

}  // namespace
}  // namespace quorl
