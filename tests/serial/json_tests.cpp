/*
 * Pins down JSON text in both directions: syntax errors with their line and column, the nesting
 * budget, string escapes, number forms and the layout of written trees. parse_json builds a
 * JsonValue tree and write_json turns a tree back into text, so several tests close the loop and
 * compare the two trees. A JsonReader is also driven directly, to skip a value, to read one typed
 * number or to ask whether the end of the text was looked at. Many tests are a table of cases run
 * through one loop.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "allocations.h"
#include "serial/json_reader.h"
#include "serial/json_writer.h"
#include "serial/notation.h"
#include "serial/number_format.h"

namespace quorl::serial {
namespace {

std::string parse_error(std::string_view text) {
  auto r = parse_json(text);
  return r ? std::string("<ok>") : r.error().render();
}

TEST(JsonText, SyntaxErrorsCarryTheirTextAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"[@]", "expected value at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {std::string("\"a\0b\"", 5),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\u00", "unexpected end of hex escape at line 1 column 11"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[\n1,\n  @]", "expected value at line 3 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonText, NestingBudgetAllows127OpenContainers) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each opening {"a": is 5 bytes, so the 128th brace is byte 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // Opening and closing gives the level back.
  std::string wide = "[";
  // Each inner run stands 101 containers deep at its peak, within the budget, but the 500 runs
  // open 50,000 lists in total. If closing did not return its level, the second run would already
  // fail.
  for (int i = 0; i < 500; ++i) wide += std::string(100, '[') + std::string(100, ']') + ",";
  wide += "1]";
  EXPECT_TRUE(parse_json(wide));
}

TEST(JsonText, SkippingTakesNoBudgetAndChecksSyntax) {
  // The depth is far past the 127 that parse_json accepts. Finding the 7 next shows that the skip
  // ended exactly behind the last bracket.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']') + " 7";
  JsonReader r(deep);
  ASSERT_TRUE(r.skip_value());
  EXPECT_EQ(r.peek(), '7');

  struct Case {
    std::string text;
    std::string error;  // empty: skips
  };
  // Skipped text is still held to the grammar, down to the bytes of a string: the \xff in the last
  // case is refused at column 7, though nobody receives that string.
  const Case cases[] = {
      {"{\"a\":[1,{\"b\":null}],\"c\":\"x\"}", ""},
      {"[1,[2,[3", "EOF while parsing a list at line 1 column 8"},
      {"{\"a\":[1,}", "expected value at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"{\"k\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    auto s = reader.skip_value();
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.text;
      EXPECT_TRUE(reader.finish()) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error().render(), c.error);
    }
  }
}

// A skip keeps a bit for each container it is inside, so text of nothing
// but opening brackets costs a small part of its size.
TEST(JsonText, SkippingDeepTextCostsABitALevel) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t levels;
    std::string error;
  };
  std::string members;
  for (int i = 0; i < 200'000; ++i) members += R"({"":)";
  std::string mixed;
  // Five bytes open two levels here, a list and an object, so 1,000,000 bytes reach 400,000 levels
  // and the kind of container alternates from one level to the next.
  for (int i = 0; i < 200'000; ++i) mixed += R"([{"":)";
  const Case cases[] = {
      {"lists", std::string(1 << 20, '['), 1 << 20,
       "EOF while parsing a list at line 1 column 1048576"},
      {"objects", members, 200'000,
       "EOF while parsing a value at line 1 column " + std::to_string(members.size())},
      {"both", mixed, 400'000,
       "EOF while parsing a value at line 1 column " + std::to_string(mixed.size())},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.text);
    test::AllocationCounter allocated;
    const Status skipped = reader.skip_value();
    ASSERT_FALSE(skipped) << c.what;
    EXPECT_EQ(skipped.error().render(), c.error) << c.what;
    // Three bits a level: the stack's words, and its growth.
    EXPECT_LT(allocated.bytes(), c.levels * 3 / 8) << c.what;
  }
}

// A reading that did not look at the end of its text has its verdict
// whatever may follow: cut anywhere, a document read as far as it goes
// either looked at the end or fails exactly as the whole one does.
TEST(JsonText, AReadingThatNeverTouchedTheEndKeepsItsVerdict) {
  // The first two documents are well formed and the other four each hold one fault. With a
  // well-formed document no cut may count as kept, since success needs a look at the end to know
  // that nothing follows.
  const std::string documents[] = {
      R"({"a":[1,-2.5e+3,true,null],"s":"\u00e9t\u00e9 \ud83d\ude00 \"q\"","t":"€😀é"})",
      R"([{"k":"\u00e9"},[[]],{},0,-0,1e9,"x\\y"] )",
      R"({"a":[1,2,{"b":"€€€"}],"c":nulx})",
      R"({"a":"€€€","b":"\ud800x"})",
      R"([1,2,3,"\q"])",
      R"({"a" "b"})",
  };
  std::size_t touched = 0, kept = 0;
  for (const std::string& whole : documents) {
    for (const bool skipping : {false, true}) {
      JsonReader all(whole);
      const auto read = [&](JsonReader& r) -> Status {
        if (skipping) {
          QUORL_SERIAL_CHECK(r.skip_value());
        } else {
          QUORL_SERIAL_CHECK(r.read_value());
        }
        return r.finish();
      };
      const Status full = read(all);
      for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string part = whole.substr(0, cut);
        JsonReader r(part);
        const Status verdict = read(r);
        if (r.touched_end()) {
          ++touched;
          continue;
        }
        ++kept;
        // The end was not looked at, which rules out success on either text. In [1,2,3,"\q"] the q
        // at column 10 settles the matter, so what follows it must not change the message or the
        // position.
        ASSERT_FALSE(verdict) << whole << " cut at " << cut;
        ASSERT_FALSE(full) << whole << " cut at " << cut;
        EXPECT_EQ(verdict.error().render(), full.error().render()) << whole << " cut at " << cut;
      }
    }
  }
  // Both kinds of cut occur.
  EXPECT_GT(touched, 0u);
  // Had nothing been kept, the loop would have compared nothing, for instance if touched_end()
  // answered true throughout.
  EXPECT_GT(kept, 0u);
  // Within a character cut short the reading looked at the end.
  const std::string cut_char = "\"\xE2\x82";
  // The text ends after two of the three bytes of a euro sign. One more byte could complete it, so
  // this failure must not count as settled.
  JsonReader partial(cut_char);
  EXPECT_FALSE(partial.read_value());
  EXPECT_TRUE(partial.touched_end());
}

TEST(JsonText, HugeInputStaysBounded) {
  // A 10 MB string, a number of 100,000 digits and a 10 MB run of brackets.
  const std::string big(10u << 20, 'x');
  auto s = parse_json("\"" + big + "\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->as_string()->size(), big.size());
  const std::string digits = "0." + std::string(100000, '3');
  JsonReader r(digits);
  // The digits go on far beyond what a float can hold; the result must still be the float nearest
  // to a third.
  auto third = r.read_f32();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, 1.0f / 3.0f);
  EXPECT_EQ(parse_error(std::string(10u << 20, '[')),
            "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_error("\"" + big), "EOF while parsing a string at line 1 column 10485761");
}

TEST(JsonText, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20ac")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xf0\x9f\x98\x80 \xe2\x80\x93\"", "\xf0\x9f\x98\x80 \xe2\x80\x93"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    // Text streamed into an assertion is evaluated only when the assertion fails, so error() is
    // not asked of a good result.
    ASSERT_TRUE(v) << c.text << ": " << v.error().render();
    ASSERT_TRUE(v->is_string());
    EXPECT_EQ(*v->as_string(), c.value);
    // And back: the writer's text reads as the same string.
    auto again = parse_json(write_json(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
  }
}

TEST(JsonText, WriterEscapesOnlyWhatItMust) {
  std::string out;
  append_json_string(out, std::string("q\"b\\s/\x01\x1f\x7f\b\t\n\f\r\xc3\xa9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\u0001\\u001f\x7f\\b\\t\\n\\f\\r\xc3\xa9\"");
  out.clear();
  // The literal is split because \xffb would be taken as one hex escape. The stray byte comes out
  // as U+FFFD, whose UTF-8 bytes are ef bf bd.
  append_json_string(out,
                     "a\xff"
                     "b");
  EXPECT_EQ(out,
            "\"a\xef\xbf\xbd"
            "b\"");
}

TEST(JsonNumbers, FloatTextIsShortestWithSignedExponents) {
  struct Case {
    float value;
    const char* text;
  };
  // The text is the shortest that gives the same float back, so a third is 0.33333334. Among these
  // cases 0.000001 and 1e12 are still written plainly, while 1e-7 and 1e13 switch to an exponent,
  // which carries its sign. Whole numbers keep a .0. JSON has no form for NaN or the infinities,
  // hence null.
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {100.0f, "100.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {12.34f, "12.34"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {-2.5e20f, "-2.5e+20"},
      {FLT_MAX, "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_f32_text(c.value), c.text) << c.text;
}

TEST(JsonNumbers, DoubleTextNeverLooksLikeAnInteger) {
  struct Case {
    double value;
    const char* text;
  };
  // A float widened to double shows the digits of its own value, hence 0.10000000149011612 for
  // 0.1f. The switch to an exponent comes at other sizes than for floats: 1e15 is plain and 1e16
  // is not, 0.00001 is plain and 1e-6 is not.
  const Case cases[] = {
      {1.0, "1.0"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e39, "1e+39"},
      {-0.0, "-0.0"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_f64_text(c.value), c.text) << c.text;
}

TEST(JsonNumbers, Float32ReadsRoundOnceAndRoundTripBits) {
  const float values[] = {0.0f,
                          -0.0f,
                          1.0f,
                          0.1f,
                          1.0f / 3.0f,
                          -123.456f,
                          FLT_MAX,
                          -FLT_MAX,
                          FLT_MIN,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(),
                          std::bit_cast<float>(0x007fffffu),
                          16777217.0f,
                          1e-7f,
                          1e13f};
  for (float v : values) {
    const std::string text = json_f32_text(v);
    JsonReader r(text);
    auto f = r.read_f32();
    ASSERT_TRUE(f) << text;
    // Compared as bits, because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(v)) << text;
  }
  struct Case {
    const char* text;
    std::uint32_t bits;
  };
  // Bits 3f800000 are 1.0 and 3f800001 is the next float, 1 + 2^-23, so the halfway point is 1 +
  // 2^-24. In the same way 16777217 is 2^24 + 1, halfway between two floats, and goes to 2^24.
  // Values too small for a float become zero but keep their sign.
  const Case cases[] = {
      // Halfway between 1 and the next float, a hair above: a double step
      // would round the text to exactly halfway and then to even (1.0).
      {"1.00000005960464477539062500000001", 0x3f800001u},
      {"1.000000059604644775390625", 0x3f800000u},  // exactly halfway: to even
      {"16777217", 0x4b800000u},                    // integer halfway: to even
      {"3.4028235677973366e38", 0x7f7fffffu},       // just below the overflow midpoint
      {"1e-50", 0x00000000u},
      {"-1e-50", 0x80000000u},
      {"2", 0x40000000u},
  };
  for (const Case& c : cases) {
    JsonReader r(c.text);
    auto f = r.read_f32();
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), c.bits) << c.text;
  }
  // Too large is an error, unlike too small, and does not turn into infinity. The last exponent
  // does not even fit in 64 bits and must end the same way.
  for (const char* text : {"1e39", "3.4028236e38", "-1e39", "1e99999999999999999999"}) {
    JsonReader r(text);
    auto f = r.read_f32();
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(f.error().message, "number out of range");
  }
}

TEST(JsonNumbers, EveryFloatFormReadsBackToTheSameBits) {
  // Random bit patterns cover every exponent, subnormals included; the
  // seed is fixed so that a failure repeats.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // A shift-and-xor generator. Its state must not start at zero, since zero maps to itself and the
  // sequence would stand still.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    const auto bits = static_cast<std::uint32_t>(next());
    const float f = std::bit_cast<float>(bits);
    if (!std::isfinite(f)) continue;
    const std::string json = json_f32_text(f);
    JsonReader r(json);
    auto back = r.read_f32();
    ASSERT_TRUE(back) << json;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits) << json;

    std::string notation;
    append_notation_f32(notation, f);
    NotationReader n(notation);
    auto nback = n.read_f32();
    ASSERT_TRUE(nback) << notation;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*nback), bits) << notation;

    const double d = std::bit_cast<double>(next());
    if (!std::isfinite(d)) continue;
    const std::string dtext = json_f64_text(d);
    auto dv = parse_json(dtext);
    ASSERT_TRUE(dv) << dtext;
    // The number must come back as a double. A whole value such as 2.0 written without its .0
    // would read as an integer and fail here.
    ASSERT_NE(dv->f64_if(), nullptr) << dtext;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*dv->f64_if()), std::bit_cast<std::uint64_t>(d))
        << dtext;
  }
}

TEST(JsonValueTree, NumbersKeepTheirForm) {
  struct Case {
    const char* text;
    JsonValue::NumberKind kind;
    const char* written;
  };
  // The kind follows the text. 18446744073709551615 is 2^64 - 1 and stays exact, while one more
  // becomes a double with rounded digits; on the negative side the limit is -2^63. A plain -0
  // becomes the unsigned 0. A point or an exponent makes a double even of a whole number, so 1e2
  // is written as 100.0.
  const Case cases[] = {
      {"0", JsonValue::NumberKind::U64, "0"},
      {"18446744073709551615", JsonValue::NumberKind::U64, "18446744073709551615"},
      {"18446744073709551616", JsonValue::NumberKind::F64, "1.8446744073709552e+19"},
      {"-1", JsonValue::NumberKind::I64, "-1"},
      {"-9223372036854775808", JsonValue::NumberKind::I64, "-9223372036854775808"},
      {"-9223372036854775809", JsonValue::NumberKind::F64, "-9.223372036854776e+18"},
      {"-0", JsonValue::NumberKind::U64, "0"},
      {"1.0", JsonValue::NumberKind::F64, "1.0"},
      {"1e2", JsonValue::NumberKind::F64, "100.0"},
      {"1e-400", JsonValue::NumberKind::F64, "0.0"},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    ASSERT_TRUE(v->is_number());
    EXPECT_EQ(v->number_kind(), c.kind) << c.text;
    EXPECT_EQ(write_json(*v), c.written) << c.text;
  }
  EXPECT_TRUE(JsonValue(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(JsonValue(-std::numeric_limits<double>::infinity()).is_null());
  EXPECT_FALSE(JsonValue(std::uint64_t{1}) == JsonValue(1.0));
}

TEST(JsonValueTree, ObjectsKeepKeysInByteOrder) {
  // B is byte 0x42 and a is 0x61, so the capital comes first; a comes before a1, which it begins;
  // é starts with 0xc3 and comes last. It is read from an escape and written as plain UTF-8.
  auto v = parse_json(R"({"b":1,"a":{"z":true,"Z":false},"\u00e9":null,"B":[],"a1":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_json(*v), R"({"B":[],"a":{"Z":false,"z":true},"a1":"x","b":1,"é":null})");

  JsonObject o;
  o.set("m", 1);
  o.set("c", 2);
  o.set("x", 3);
  o.set("c", 4);
  EXPECT_EQ(write_json(JsonValue(o)), R"({"c":4,"m":1,"x":3})");
  EXPECT_TRUE(o.erase("m"));
  EXPECT_FALSE(o.erase("m"));
  EXPECT_EQ(o.find("m"), nullptr);
  ASSERT_NE(o.find("x"), nullptr);
  EXPECT_EQ(*o.find("x"), JsonValue(3));

  // A key given twice keeps the later value.
  auto twice = parse_json(R"({"k":1,"k":2})");
  ASSERT_TRUE(twice);
  // Reading into a record is stricter: there a repeated key is an error.
  EXPECT_EQ(write_json(*twice), R"({"k":2})");
}

TEST(JsonValueTree, PrettyLayoutUsesTwoSpaces) {
  auto v = parse_json(R"({"list":[1,[],{}],"name":"n","nested":{"x":0.5}})");
  ASSERT_TRUE(v);
  // Empty lists and objects stay on one line, and no newline follows the last brace.
  EXPECT_EQ(write_json(*v, JsonLayout::Pretty),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"name\": \"n\",\n"
            "  \"nested\": {\n"
            "    \"x\": 0.5\n"
            "  }\n"
            "}");
  auto back = parse_json(write_json(*v, JsonLayout::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *v);
}

TEST(JsonReaderTyped, TypeAndValueErrorsNameWhatWasFound) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A scalar is reported at its last byte, so null is column 4, and a list or map at its opening
  // bracket. An integer outside the range is an invalid value, whereas a number with a point or an
  // exponent is an invalid type, even the whole 1.0. The lone ] is a syntax error, whatever type
  // was wanted.
  const Case cases[] = {
      {"null", "invalid type: null, expected u8 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4"},
      {"1.0", "invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
      {"1e39", "invalid type: floating point `1e+39`, expected u8 at line 1 column 4"},
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"\"a\\\"\\n\"", "invalid type: string \"a\\\"\\n\", expected u8 at line 1 column 7"},
      {"[1]", "invalid type: sequence, expected u8 at line 1 column 1"},
      {" {}", "invalid type: map, expected u8 at line 1 column 2"},
      {"]", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    JsonReader r(c.text);
    // The first argument is the largest value accepted, as the 255 below shows, and the second is
    // the type name used in the message.
    auto v = r.read_unsigned(255, "u8");
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().render(), c.error);
  }
  JsonReader ok(" 255");
  auto v = ok.read_unsigned(255, "u8");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 255u);
}

}  // namespace
}  // namespace quorl::serial
