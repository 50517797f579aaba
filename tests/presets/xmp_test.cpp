/*
 * Checks import_xmp_preset by feeding it small XMP documents and comparing what comes back as
 * text. Settings are compared as the list of differences from the defaults, so a field changed by
 * mistake fails a case just as a missing one does. Notes are compared whole and in order, after
 * the approximate-import note has been split off. The mapping tests vary single keys inside the
 * helper document, while the import tests write their own RDF to vary descriptions, namespaces,
 * names and sizes. Each case is independent, so rows can be added or moved freely.
 */
#include "presets/xmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

namespace quorl {
namespace {

using test::differences;
using test::included_words;
using test::xmp_document;

// Compared in full by later_notes, so a change to the importer's wording has to be made here too,
// or the cases that look at notes fail together.
constexpr std::string_view APPROXIMATE =
    "XMP import is approximate: Quorl uses its own rendering, camera development and curve "
    "interpolation. Profiles, masks, sharpening, grain, lens corrections and absolute Kelvin "
    "white balance are not reproduced.";

// The notes after the approximate-import note, which every import starts with.
std::vector<std::string> later_notes(const Preset& preset) {
  // EXPECT only records the failure and carries on, and the next lines would call front() on an
  // empty vector. The early return keeps an import without notes an ordinary test failure instead
  // of undefined behaviour.
  EXPECT_FALSE(preset.notes.empty());
  if (preset.notes.empty()) return {};
  EXPECT_EQ(preset.notes.front(), APPROXIMATE);
  // The braces hold two iterators, which cannot become strings, so the vector's range constructor
  // is chosen and copies the notes from the second one on. With only the approximate note present
  // the range is empty, which matches the empty braces in the tables.
  return {preset.notes.begin() + 1, preset.notes.end()};
}

// Wraps each item in an rdf:li, in the given order. The text goes in unescaped, so an item
// containing a less-than sign or an ampersand would change the XML itself rather than the curve.
std::string curve_items(std::initializer_list<std::string_view> items) {
  std::string seq = "<rdf:Seq>";
  for (std::string_view item : items) seq += "<rdf:li>" + std::string(item) + "</rdf:li>";
  return seq + "</rdf:Seq>";
}

// Each row imports one small document and states both the resulting settings and the notes. A
// clamped value is still imported, at the limit, and earns a note; a value exactly on the limit
// earns none, as contrast -100 shows by giving 0.0 quietly.
TEST(XmpMapping, ScalesClampsAndNotesEachKey) {
  struct Case {
    const char* what;
    std::string attributes;
    std::string children;
    std::string settings;  // differences from the defaults
    // Leaves out the approximate-import note, which later_notes has already checked and removed.
    // An empty list therefore claims that nothing else was reported.
    std::vector<std::string> notes;
  };
  // The last digits of the expected numbers matter. In single precision 20 times 0.01 rounds to
  // 0.19999999, and 40 times 0.01 to 0.39999998, while -40 divided by 100 prints as -0.4, the form
  // expected of the mixer. Curve points are divided by 255, so 128, 140 becomes 0.5019608
  // 0.54901963. A curve that starts at x=32 with y=20 gets an added point at x=0 with the same y,
  // 0.078431375. The curve error text is split before its final 1 because a hex escape would
  // otherwise swallow that digit.
  const Case cases[] = {
      {"exposure with a plus sign", R"(crs:Exposure2012="+1.5")", "", "exposure=1.5", {}},
      {"exposure clamped",
       R"(crs:Exposure2012="7")",
       "",
       "exposure=5.0",
       {"Exposure2012 was clamped to Quorl's supported range"}},
      {"fallback key read when the main key is absent",
       R"(crs:Exposure="-2")",
       "",
       "exposure=-2.0",
       {}},
      {"main key wins; a broken fallback goes unread",
       R"(crs:Exposure2012="1" crs:Exposure="bright")",
       "",
       "exposure=1.0",
       {}},
      {"contrast at its floor, no note", R"(crs:Contrast2012="-100")", "", "contrast=0.0", {}},
      {"contrast clamped",
       R"(crs:Contrast2012="250")",
       "",
       "contrast=3.0",
       {"Contrast2012 was clamped to Quorl's supported range"}},
      {"saturation 100 is exactly 2", R"(crs:Saturation="100")", "", "saturation=2.0", {}},
      {"incremental tint 100 is exactly 1", R"(crs:IncrementalTint="100")", "", "tint=1.0", {}},
      {"tint 150 is exactly 1", R"(crs:Tint="150")", "", "tint=1.0", {}},
      {"tint 100 divided by 150", R"(crs:Tint="100")", "", "tint=0.6666667", {}},
      {"incremental temperature",
       R"(crs:IncrementalTemperature="20")",
       "",
       "temperature=0.19999999",
       {}},
      {"balance from split toning",
       R"(crs:SplitToningBalance="-40")",
       "",
       "grading.balance=-0.39999998",
       {}},
      {"blending", R"(crs:ColorGradeBlending="100")", "", "grading.blending=1.0", {}},
      {"shadow hue clamped",
       R"(crs:SplitToningShadowHue="400")",
       "",
       "grading.wheels[0].hue=360.0",
       {"SplitToningShadowHue was clamped"}},
      {"midtone saturation",
       R"(crs:ColorGradeMidtoneSat="50")",
       "",
       "grading.wheels[1].saturation=0.5",
       {}},
      {"global luminance clamped",
       R"(crs:ColorGradeGlobalLum="-150")",
       "",
       "grading.wheels[3].luminance=-1.0",
       {"ColorGradeGlobalLum was clamped"}},
      {"red hue shift is a quarter turn at most",
       R"(crs:HueAdjustmentRed="-100")",
       "",
       "mixer[0].hue=-0.25",
       {}},
      {"red hue clamped",
       R"(crs:HueAdjustmentRed="150")",
       "",
       "mixer[0].hue=0.25",
       {"HueAdjustmentRed was clamped"}},
      {"aqua saturation",
       R"(crs:SaturationAdjustmentAqua="-40")",
       "",
       "mixer[4].saturation=-0.4",
       {}},
      {"magenta luminance",
       R"(crs:LuminanceAdjustmentMagenta="25")",
       "",
       "mixer[7].luminance=0.25",
       {}},
      {"grayscale true in any case",
       R"(crs:ConvertToGrayscale="TrUe")",
       "",
       "black_and_white=true",
       {}},
      {"grayscale 1", R"(crs:ConvertToGrayscale=" 1 ")", "", "black_and_white=true", {}},
      {"grayscale false still included",
       R"(crs:ConvertToGrayscale="FALSE" crs:Vibrance="10")",
       "",
       "vibrance=0.099999994",
       {}},
      {"grayscale unreadable",
       R"(crs:ConvertToGrayscale="yes" crs:Vibrance="10")",
       "",
       "vibrance=0.099999994",
       {"Invalid ConvertToGrayscale value; treatment was not imported"}},
      {"master curve",
       "",
       "<crs:ToneCurvePV2012>" + curve_items({"0, 0", "128, 140", "255, 255"}) +
           "</crs:ToneCurvePV2012>",
       "curves[0]=(0.0 0.0),(0.5019608 0.54901963),(1.0 1.0)",
       {}},
      {"curve ends put in",
       "",
       "<crs:ToneCurveBlue>" + curve_items({"32, 20", "200, 230"}) + "</crs:ToneCurveBlue>",
       "curves[3]=(0.0 0.078431375),(0.1254902 0.078431375),(0.78431374 0.9019608),(1.0 "
       "0.9019608)",
       {}},
      {"single curve item",
       R"(crs:Vibrance="10")",
       "<crs:ToneCurveRed>" + curve_items({"0, 0"}) + "</crs:ToneCurveRed>",
       "vibrance=0.099999994",
       {"ToneCurveRed was not imported: Curves require at least two points"}},
      {"curve item with a semicolon",
       R"(crs:Vibrance="10")",
       "<crs:ToneCurve>" + curve_items({"0; 0", "255, 255"}) + "</crs:ToneCurve>",
       "vibrance=0.099999994",
       {"ToneCurve was not imported: Expected x,y pairs"}},
      {"curve item not a number",
       R"(crs:Vibrance="10")",
       "<crs:ToneCurve>" + curve_items({"0, 0", "x, 255"}) + "</crs:ToneCurve>",
       "vibrance=0.099999994",
       {"ToneCurve was not imported: Invalid curve input"}},
      {"curve out of order",
       R"(crs:Vibrance="10")",
       "<crs:ToneCurve>" + curve_items({"0, 0", "200, 100", "100, 255", "255, 255"}) +
           "</crs:ToneCurve>",
       "vibrance=0.099999994",
       {"ToneCurve was not imported: Curve points must be finite, ordered, within 0\xE2\x80\x93"
        "1, and anchored at x=0 and x=1"}},
      {"preferred curve key wins, both handled",
       "",
       "<crs:ToneCurvePV2012>" + curve_items({"0, 10", "255, 255"}) +
           "</crs:ToneCurvePV2012><crs:ToneCurve>" + curve_items({"0, 0"}) + "</crs:ToneCurve>",
       "curves[0]=(0.0 0.039215688),(1.0 1.0)",
       {}},
      {"inverted conversion curves",
       "",
       "<crs:ToneCurveRed>" + curve_items({"0, 255", "255, 0"}) +
           "</crs:ToneCurveRed><crs:ToneCurveGreen>" + curve_items({"0, 255", "255, 0"}) +
           "</crs:ToneCurveGreen><crs:ToneCurveBlue>" + curve_items({"0, 255", "255, 0"}) +
           "</crs:ToneCurveBlue>",
       "curves[1]=(0.0 1.0),(1.0 0.0) curves[2]=(0.0 1.0),(1.0 0.0) curves[3]=(0.0 1.0),(1.0 0.0)",
       {"This preset contains inverted RGB conversion curves. Turn off Quorl's built-in negative "
        "inversion when evaluating it to avoid double inversion."}},
      {"two inverted curves are not enough",
       "",
       "<crs:ToneCurveRed>" + curve_items({"0, 255", "255, 0"}) +
           "</crs:ToneCurveRed><crs:ToneCurveGreen>" + curve_items({"0, 255", "255, 0"}) +
           "</crs:ToneCurveGreen>",
       "curves[1]=(0.0 1.0),(1.0 0.0) curves[2]=(0.0 1.0),(1.0 0.0)",
       {}},
      {"metadata silent, others listed in byte order",
       R"(crs:Exposure2012="1" crs:HasSettings="True" crs:Temperature="5000" crs:dehaze="1" crs:Clarity2012="5")",
       "",
       "exposure=1.0",
       {"Not imported: Clarity2012, Temperature, dehaze"}},
      {"notes keep their order",
       R"(crs:ConvertToGrayscale="maybe" crs:Exposure2012="9" crs:SplitToningShadowHue="-1" crs:HueAdjustmentRed="101" crs:Sharpness="3")",
       "<crs:ToneCurve>" + curve_items({"1"}) + "</crs:ToneCurve>",
       "exposure=5.0 mixer[0].hue=0.25",
       {"Invalid ConvertToGrayscale value; treatment was not imported",
        "Exposure2012 was clamped to Quorl's supported range", "SplitToningShadowHue was clamped",
        "HueAdjustmentRed was clamped", "ToneCurve was not imported: Expected x,y pairs",
        "Not imported: Sharpness"}},
  };
  // Unsupported keys are expected in byte order, which puts capitals first: Temperature comes
  // before dehaze. In the last row SplitToningShadowHue="-1" is clamped and noted but absent from
  // the settings, since the clamped hue equals the default.
  for (const Case& c : cases) {
    const Result<Preset> preset = import_xmp_preset(xmp_document(c.attributes, c.children), "Look");
    // Dereferencing a result that holds an error is not allowed, so this must stop the test before
    // the comparisons below. The text after the stream operator is evaluated only on failure,
    // which is when error() has something to return.
    ASSERT_TRUE(preset) << c.what << ": " << preset.error();
    EXPECT_EQ(differences(preset->settings), c.settings) << c.what;
    EXPECT_EQ(later_notes(*preset), c.notes) << c.what;
  }
}

// A key counts as included because it is present, not because its value differs from the default.
// Exposure 0, a straight 0-to-255 green curve and grayscale "false" change little or nothing, yet
// each has its word in the list. Judging inclusion by comparing settings with the defaults would
// lose them.
TEST(XmpMapping, IncludesWhatTheKeysSupply) {
  const Result<Preset> preset = import_xmp_preset(
      xmp_document(
          R"(crs:ConvertToGrayscale="false" crs:Exposure="0" crs:Tint="0" )"
          R"(crs:ColorGradeMidtoneSat="0" crs:SaturationAdjustmentBlue="0")",
          "<crs:ToneCurveGreen>" + curve_items({"0, 0", "255, 255"}) + "</crs:ToneCurveGreen>"),
      "Look");
  ASSERT_TRUE(preset) << preset.error();
  // The numbers are positions: midtones are wheel 1, green is curve 2 after master and red, and
  // blue is mixer band 5. The words come in a fixed sequence that is not the sequence of the
  // attributes, since treatment is last although its key is written first.
  EXPECT_EQ(included_words(preset->included),
            "exposure tint wheel/1/saturation curve/2 mixer/5/saturation treatment");
}

// One unreadable number refuses the whole preset, whereas an unreadable grayscale value or curve
// only adds a note and lets the rest through. The message names the key that was read.
TEST(XmpMapping, UnreadableNumbersFailTheImport) {
  struct Case {
    std::string attributes;
    std::string children;
    std::string error;
  };
  // 1e39 is well-formed but beyond the single-precision maximum of about 3.4e38, so it is refused
  // as not finite rather than clamped to 5.0 as a 7 would be. A decimal comma, hex digits, a
  // doubled sign and an empty value are not numbers at all. A list of three items fails earlier,
  // because a single value is required.
  const Case cases[] = {
      {R"(crs:Exposure2012="1e39")", "", "XMP Exposure2012 must be finite"},
      {R"(crs:Contrast2012="-inf")", "", "XMP Contrast2012 must be finite"},
      {R"(crs:Vibrance="NaN")", "", "XMP Vibrance must be finite"},
      {R"(crs:Saturation="")", "", "XMP Saturation is not a number"},
      {R"(crs:Saturation="1,5")", "", "XMP Saturation is not a number"},
      {R"(crs:Saturation="0x10")", "", "XMP Saturation is not a number"},
      {R"(crs:Saturation="++1")", "", "XMP Saturation is not a number"},
      {R"(crs:HueAdjustmentRed="ten")", "", "XMP HueAdjustmentRed is not a number"},
      {"", "<crs:Exposure2012>" + curve_items({"1", "2", "3"}) + "</crs:Exposure2012>",
       "XMP Exposure2012 must be a scalar number"},
  };
  for (const Case& c : cases) {
    const Result<Preset> preset = import_xmp_preset(xmp_document(c.attributes, c.children), "L");
    ASSERT_FALSE(preset) << c.attributes;
    EXPECT_EQ(preset.error(), c.error) << c.attributes;
  }
}

TEST(XmpMapping, NumberForms) {
  struct Case {
    const char* text;
    const char* exposure;
  };
  // The empty results stand for an exposure of zero, which is the default and so shows no
  // difference. 1E-50 belongs with them: it is too small for single precision and becomes 0. At
  // the other end 4.9999999999 rounds to exactly 5.0, because neighbouring floats there lie about
  // 0.0000005 apart.
  const Case cases[] = {
      {" 1.25 ", "exposure=1.25"},
      {".5", "exposure=0.5"},
      {"2.", "exposure=2.0"},
      {"-1e0", "exposure=-1.0"},
      {"1E-50", ""},
      {"+0", ""},
      {"-0", ""},
      {"4.9999999999", "exposure=5.0"},
  };
  for (const Case& c : cases) {
    const std::string attribute = std::string("crs:Exposure2012=\"") + c.text + "\"";
    const Result<Preset> preset = import_xmp_preset(xmp_document(attribute), "L");
    ASSERT_TRUE(preset) << c.text << ": " << preset.error();
    EXPECT_EQ(differences(preset->settings), c.exposure) << c.text;
  }
}

// Builds one bare description so that a test can place several in a document, or none. Attributes
// and children are inserted as they stand, which lets a case write character references such as
// &#x85; for the parser to decode.
std::string description(std::string_view attributes, std::string_view children = "") {
  return "<rdf:Description " + std::string(attributes) + ">" + std::string(children) +
         "</rdf:Description>";
}

// A document with the given RDF content and the namespaces under prefixes of
// the test's choosing.
std::string rdf_document(std::string_view content) {
  // Declares the usual x, rdf and crs prefixes on the root, so content can use them without
  // declaring them again. Cases about other prefixes or default namespaces spell out their whole
  // document instead.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"><rdf:RDF>" +
         std::string(content) + "</rdf:RDF></x:xmpmeta>";
}

// Success and failure share one text column, so a case that fails unexpectedly shows its error in
// the comparison. Only EXPECT is used in the loop, and one bad case does not hide the ones after
// it.
TEST(XmpImport, ChoosesTheDescriptionAndBuildsTheKeyMap) {
  struct Case {
    const char* what;
    std::string document;
    std::string outcome;  // "name | settings | notes after the first", or the error
  };
  // Placed after the description that ought to be chosen. If descriptions were merged, or the last
  // one won, exposure=3.0 would turn up in the outcome.
  const std::string later_exposure = description(R"(crs:Exposure2012="3" crs:Grain="1")");
  // Elements and attributes are matched by namespace address, compared exactly: one missing slash
  // at the end is enough to make it foreign. An attribute without a prefix has no namespace even
  // under a default one, while a child element does take the default. Repeated keys are compared
  // as text, so "+1.0" and "1" conflict although the numbers agree. A name of spaces falls back to
  // the given name, but a name of two control characters does not, and ends in the name error.
  const Case cases[] = {
      {"first description without Camera Raw content is passed over",
       rdf_document(description(R"(rdf:about="")") + description(R"(crs:Vibrance="20")") +
                    later_exposure),
       "Look | vibrance=0.19999999 |"},
      {"a child element is Camera Raw content",
       rdf_document(description("", "<crs:Vibrance> 30 </crs:Vibrance>")),
       "Look | vibrance=0.29999998 |"},
      {"prefixes play no part",
       "<m xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
       "xmlns:c=\"http://ns.adobe.com/camera-raw-settings/1.0/\"><r:Description "
       "c:Vibrance=\"40\" /></m>",
       "Look | vibrance=0.39999998 |"},
      {"a lookalike namespace is not Camera Raw",
       "<m xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
       "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0\"><r:Description "
       "crs:Vibrance=\"40\" /></m>",
       "No Camera Raw development settings found in XMP"},
      {"an attribute without prefix has no namespace",
       "<m xmlns=\"http://ns.adobe.com/camera-raw-settings/1.0/\" "
       "xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><r:Description Vibrance=\"40\" "
       "/></m>",
       "No Camera Raw development settings found in XMP"},
      {"a default-namespace child element is Camera Raw",
       "<m xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><r:Description><Vibrance "
       "xmlns=\"http://ns.adobe.com/camera-raw-settings/1.0/\">40</Vibrance></r:Description></m>",
       "Look | vibrance=0.39999998 |"},
      {"same key as attribute and element with the same text",
       rdf_document(description(R"(crs:Vibrance="20")", "<crs:Vibrance>20</crs:Vibrance>")),
       "Look | vibrance=0.19999999 |"},
      {"same number written differently conflicts",
       rdf_document(
           description(R"(crs:Exposure2012="+1.0")", "<crs:Exposure2012>1</crs:Exposure2012>")),
       "XMP contains conflicting Exposure2012 settings"},
      {"attribute values are not trimmed but numbers are",
       rdf_document(description(R"(crs:Vibrance=" 20 ")")), "Look | vibrance=0.19999999 |"},
      {"name from a language alternative",
       rdf_document(description(R"(crs:Vibrance="20")",
                                "<crs:Name><rdf:Alt><rdf:li xml:lang=\"x-default\">  Warm  "
                                "</rdf:li><rdf:li xml:lang=\"de\">Warm DE</rdf:li></rdf:Alt>"
                                "</crs:Name>")),
       "Warm | vibrance=0.19999999 |"},
      {"blank name falls back", rdf_document(description(R"(crs:Name="   " crs:Vibrance="20")")),
       "Look | vibrance=0.19999999 |"},
      {"control characters are dropped from the name",
       rdf_document(description(R"(crs:Name="Wa&#x85;rm&#x7F;" crs:Vibrance="20")")),
       "Warm | vibrance=0.19999999 |"},
      {"a name of control characters only fails validation",
       rdf_document(description(R"(crs:Name="&#x85;&#x9F;" crs:Vibrance="20")")),
       PRESET_NAME_ERROR},
      {"an li without text yields nothing, the element's own text stands",
       rdf_document(description("", "<crs:Vibrance>50<rdf:Seq><rdf:li/></rdf:Seq></crs:Vibrance>")),
       "Look | vibrance=0.5 |"},
      {"a comment first leaves no own text",
       rdf_document(description("", "<crs:Vibrance><!-- c -->50</crs:Vibrance>")),
       "XMP Vibrance is not a number"},
      {"li items at any depth",
       rdf_document(
           description("",
                       "<crs:ToneCurve><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:Bag><rdf:li>255, "
                       "200</rdf:li></rdf:Bag></rdf:Seq></crs:ToneCurve>")),
       "Look | curves[0]=(0.0 0.0),(1.0 0.78431374) |"},
      {"only an absolute temperature",
       rdf_document(description(R"(crs:Temperature="5500" crs:Name="T")")),
       "XMP contains no supported grading settings; profiles-only and local-mask presets are not "
       "supported"},
      {"no description at all", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>",
       "No Camera Raw development settings found in XMP"},
      {"two mask groups with three corrections in all",
       rdf_document(description(
           R"(crs:Exposure2012="1")",
           "<crs:MaskGroupBasedCorrections><rdf:Seq><rdf:li><rdf:Description "
           "crs:CorrectionName=\"A\"/></rdf:li><rdf:li><rdf:Description crs:CorrectionName=\"B\">"
           "<crs:X><rdf:Description crs:CorrectionName=\"inner\"/></crs:X></rdf:Description>"
           "</rdf:li></rdf:Seq></crs:MaskGroupBasedCorrections><crs:MaskGroupBasedCorrections>"
           "<rdf:Seq><rdf:li><rdf:Description crs:What=\"x\"/></rdf:li></rdf:Seq>"
           "</crs:MaskGroupBasedCorrections>")),
       "Look | exposure=1.0 | 3 masked correction layers were omitted. Their local curves and "
       "adjustments are not reproduced. / Not imported: MaskGroupBasedCorrections"},
      {"one correction, and the same wording",
       rdf_document(description(
           R"(crs:Exposure2012="1")",
           "<crs:MaskGroupBasedCorrections><rdf:Seq><rdf:li>text</rdf:li><rdf:li><rdf:Description "
           "crs:CorrectionName=\"A\"/></rdf:li></rdf:Seq></crs:MaskGroupBasedCorrections>")),
       "Look | exposure=1.0 | 1 masked correction layers were omitted. Their local curves and "
       "adjustments are not reproduced. / Not imported: MaskGroupBasedCorrections"},
      {"keys of later descriptions appear nowhere",
       rdf_document(description(R"(crs:Vibrance="20")") + later_exposure),
       "Look | vibrance=0.19999999 |"},
  };
  for (const Case& c : cases) {
    const Result<Preset> preset = import_xmp_preset(c.document, "Look");
    std::string outcome;
    if (!preset) {
      outcome = preset.error();
    } else {
      // The closing bar is written even when there are no notes, which is why the expected texts
      // for quiet imports end in a space and a bar.
      outcome = preset->name + " | " + differences(preset->settings) + " |";
      const std::vector<std::string> notes = later_notes(*preset);
      // The first note follows the bar after one space and later ones are joined with a slash, so
      // a missing, extra or reordered note changes the text.
      for (std::size_t i = 0; i < notes.size(); ++i) outcome += (i ? " / " : " ") + notes[i];
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

// The document carries no name, so the caller's text is used: 300 characters come back as the
// first 120 instead of being refused. An empty fallback leaves no name at all, and that import
// fails.
TEST(XmpImport, FallbackNameIsCutToTheNameLimit) {
  const std::string stem(300, 's');
  const Result<Preset> preset = import_xmp_preset(xmp_document(R"(crs:Vibrance="1")"), stem);
  ASSERT_TRUE(preset) << preset.error();
  EXPECT_EQ(preset->name, std::string(120, 's'));
  EXPECT_FALSE(import_xmp_preset(xmp_document(R"(crs:Vibrance="1")"), ""));
}

TEST(XmpImport, ParserRefusalsAndLimits) {
  // Serves as the base for most of the inputs below. It imports cleanly on its own, so when a
  // variation is refused, the variation is the cause.
  const std::string valid = xmp_document(R"(crs:Vibrance="20")");
  // Declares no entities, which shows that a document type declaration is refused for being there,
  // whatever it contains.
  const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE x:xmpmeta>" + valid;
  // Entity lol3 stands for ten times lol2, itself ten times lol, so 100 copies in all. The
  // expected message is the same as for the bare declaration, not one about size or nodes.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>" +
      xmp_document(R"(crs:Name="&lol3;" crs:Vibrance="20")");
  const std::string external = "<!DOCTYPE x [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>" +
                               xmp_document(R"(crs:Vibrance="20")", "<crs:Name>&ext;</crs:Name>");
  // The same reference as in the external case but with no declaration before it, so here the
  // parser reaches &ext; and reports it as undefined. The expected line and column depend on how
  // the helper lays out its document; changing that layout moves them, and those of the truncated
  // case too.
  const std::string undeclared = xmp_document(R"(crs:Vibrance="20")", "<crs:Name>&ext;</crs:Name>");

  std::string many;
  // Many small siblings and deep nesting both have to end at the node limit. The nested text
  // closes each of its elements, so it cannot be refused merely for being malformed.
  for (int i = 0; i < 20'000; ++i) many += "<crs:X/>";
  const std::string over_limit = xmp_document(R"(crs:Vibrance="20")", many);
  std::string nested;
  for (int i = 0; i < 100'000; ++i) nested += "<a>";
  for (int i = 0; i < 100'000; ++i) nested += "</a>";

  // Overwriting the first valid.size() spaces keeps the length at exactly MAX_XMP_BYTES. XML
  // allows white space after the root element, so the padding does not affect parsing, and the
  // single extra space below is the only difference between accepted and refused.
  std::string exact(MAX_XMP_BYTES, ' ');
  exact.replace(0, valid.size(), valid);
  const std::string over = exact + " ";

  struct Case {
    const char* what;
    // A reference avoids copying the multi-megabyte texts. Rows that pass a temporary, such as the
    // truncated text, rely on brace initialization of an aggregate to keep it alive as long as the
    // table. Giving Case a constructor would end that and leave the references dangling.
    const std::string& text;
    std::string outcome;  // "ok" or the error
  };
  const Case cases[] = {
      {"valid", valid, "ok"},
      {"document type declaration", dtd, "Invalid XMP: XML with DTD detected"},
      {"entity expansion", laughs, "Invalid XMP: XML with DTD detected"},
      {"external entity", external, "Invalid XMP: XML with DTD detected"},
      {"undeclared entity", undeclared, "Invalid XMP: undefined entity at line 3 column 118"},
      {"too many nodes", over_limit, "Invalid XMP: nodes limit reached"},
      {"deep nesting", nested, "Invalid XMP: nodes limit reached"},
      {"exactly 2 MiB", exact, "ok"},
      {"2 MiB and a byte", over, "XMP exceeds 2 MiB"},
      {"truncated", valid.substr(0, valid.size() / 2),
       "Invalid XMP: unclosed token at line 3 column 3"},
      {"not XML", "<<<", "Invalid XMP: not well-formed (invalid token) at line 1 column 2"},
      {"empty", "", "Invalid XMP: no element found at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const Result<Preset> preset = import_xmp_preset(c.text, "Look");
    EXPECT_EQ(preset ? std::string("ok") : preset.error(), c.outcome) << c.what;
  }
}

// Pins the limit from both sides, so that neither an off-by-one nor a change in what is counted
// goes unnoticed.
TEST(XmpImport, NodeLimitCountsElementsAndText) {
  // A document that is exactly at the limit imports; one node more fails.
  const std::string head =
      "<r:Description xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns:c=\"http://ns.adobe.com/camera-raw-settings/1.0/\" c:Vibrance=\"1\">";
  std::string at_limit = head;
  // Counting starts at 1 because the description element is itself the first node: with a limit of
  // N, the N - 1 empty elements bring the total to N. The attributes on the description add
  // nothing, or this document would already be over.
  for (std::size_t i = 1; i < XMP_NODE_LIMIT; ++i) at_limit += "<b/>";
  at_limit += "</r:Description>";
  EXPECT_TRUE(import_xmp_preset(at_limit, "Look"));
  // The single letter is a text node. One description, one text and N - 1 elements make N + 1, one
  // more than allowed.
  std::string over = head + "x";
  for (std::size_t i = 1; i < XMP_NODE_LIMIT; ++i) over += "<b/>";
  over += "</r:Description>";
  const Result<Preset> refused = import_xmp_preset(over, "Look");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid XMP: nodes limit reached");
}

}  // namespace
}  // namespace quorl
