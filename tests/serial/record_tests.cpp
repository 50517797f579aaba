/*
 * Checks how records, enums, lists and whole JSON values travel through JSON text, the value tree
 * and the storage notation. A Schema specialisation names a record's fields and its rules for
 * missing and unknown keys, and the read and write templates work from it. Several inputs are sent
 * down two paths, which must agree on the verdict even though the value tree has no positions to
 * report. Later tests cover list limits, cancel flags, repeated keys among skipped members, and
 * the notation's nesting budget and string escapes.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/record.h"
#include "tests/support/results.h"

namespace quorl::serial::test {

// A record with required fields, in the shape of the editor's stored records.
struct Entry {
  std::uint64_t id = 0;
  std::filesystem::path path;
  std::optional<std::uint64_t> parent;
  std::vector<std::string> tags;
  std::pair<std::uint64_t, std::uint32_t> modified{};
  std::uint32_t count = 5;  // has a default of its own
};

enum class Mark { None, Pick, Reject };
struct MarkNames {
  static constexpr std::string_view description = "enum Mark";
  // Nothing but position links a name to its enumerator, so this list and the enum must keep the
  // same order: Pick is 1 in both.
  static constexpr std::array<std::string_view, 3> names = {"None", "Pick", "Reject"};
};
using MarkCodec = UnitEnumCodec<Mark, MarkNames>;

// A record whose list of entries may hold at most three; its notes have no
// limit of their own.
struct Roll {
  std::vector<Entry> entries;
  std::vector<std::string> notes;
};

// A record that refuses unknown keys, with one and two keys.
struct One {
  bool on = false;
};
struct Two {
  float a = 0.0f;
  One one;
};

}  // namespace quorl::serial::test

namespace quorl::serial {

// A specialisation has to be declared in a namespace that encloses its template, which is why the
// test namespace is closed above and opened again below. It must also come before the first use
// that would instantiate it.
template <>
struct Schema<test::Entry> {
  static constexpr std::string_view description = "struct Entry";
  static constexpr std::string_view length_description = "struct Entry with 6 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Ignore;
  // The order here is the order of writing and gives the places in the array form, so moving a
  // field changes what [1,"p",null,[],[0,0]] means. An object may leave out both parent and count.
  // An array may drop count from its end, while parent holds its place with null.
  static constexpr auto fields = std::make_tuple(
      field("id", &test::Entry::id), field("path", &test::Entry::path),
      keyed_optional_field("parent", &test::Entry::parent), field("tags", &test::Entry::tags),
      field("modified", &test::Entry::modified), optional_field("count", &test::Entry::count));
};

template <>
struct Schema<test::Roll> {
  static constexpr std::string_view description = "struct Roll";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  // The limit belongs to this field of Roll and not to its element type, so a bare list of Entry
  // is not bound by it.
  static constexpr auto fields = std::make_tuple(field("entries", &test::Roll::entries).at_most(3),
                                                 field("notes", &test::Roll::notes));
};

template <>
struct Schema<test::One> {
  static constexpr std::string_view description = "struct One";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("on", &test::One::on));
};

template <>
struct Schema<test::Two> {
  static constexpr std::string_view description = "struct Two";
  static constexpr MissingFields missing = MissingFields::Default;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  // A refused key's message lists the fields in this order: expected `a` or `one`.
  static constexpr auto fields =
      std::make_tuple(field("a", &test::Two::a), field("one", &test::Two::one));
};

}  // namespace quorl::serial

namespace quorl::serial::test {
namespace {

// Compares field by field, so a field added to Entry must be added here too, or the round trips
// would not notice its loss.
bool same(const Entry& a, const Entry& b) {
  return a.id == b.id && a.path == b.path && a.parent == b.parent && a.tags == b.tags &&
         a.modified == b.modified && a.count == b.count;
}

// The values are ones a careless path would damage. The id is 2^64 - 1, which a double cannot hold
// exactly; the path has accents, quotes and a backslash; the tags include an empty string and a
// tab. count is 0 and not its default of 5, so a field lost on the way would show.
Entry sample() {
  Entry e;
  e.id = 18446744073709551615u;
  e.path = "/photos/été/\"quoted\"\\name.jpg";
  e.parent = 3;
  e.tags = {"a", "", "tab\there", "\xe2\x80\x93"};
  e.modified = {1700000000, 999999999};
  e.count = 0;
  return e;
}

TEST(Records, WriteEveryFieldInOrderAndReadBack) {
  const Entry e = sample();
  auto json = write_json_text(e);
  ASSERT_TRUE(json);
  // The optional is a bare 3 here and Some(3) in the notation below, and the pair is a list here
  // and a tuple there. count is written although a reader could do without it.
  EXPECT_EQ(*json,
            R"({"id":18446744073709551615,"path":"/photos/été/\"quoted\"\\name.jpg","parent":3,)"
            R"("tags":["a","","tab\there","–"],"modified":[1700000000,999999999],"count":0})");
  auto from_json = read_json_text<Entry>(*json);
  ASSERT_TRUE(from_json) << from_json.error().render();
  EXPECT_TRUE(same(*from_json, e));

  auto notation = write_notation_text(e);
  ASSERT_TRUE(notation);
  EXPECT_EQ(*notation, R"((id:18446744073709551615,path:"/photos/été/\"quoted\"\\name.jpg",)"
                       R"(parent:Some(3),tags:["a","","tab\there","–"],modified:(1700000000,)"
                       R"(999999999),count:0))");
  auto from_notation = read_notation_text<Entry>(*notation);
  ASSERT_TRUE(from_notation) << from_notation.error().render();
  EXPECT_TRUE(same(*from_notation, e));

  auto from_value = from_json_value<Entry>(to_json_value(e));
  ASSERT_TRUE(from_value) << from_value.error().render();
  EXPECT_TRUE(same(*from_value, e));

  Entry none = e;
  none.parent.reset();
  auto back = read_notation_text<Entry>(quorl::test::value_of(write_notation_text(none)));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->parent.has_value());
  auto back_json = read_json_text<Entry>(quorl::test::value_of(write_json_text(none)));
  ASSERT_TRUE(back_json);
  EXPECT_FALSE(back_json->parent.has_value());
}

TEST(Records, RequiredFieldsAndTheArrayForm) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A missing field is reported at the closing brace, and the first one lacking in field order is
  // named: the third case lacks path, tags and modified, and says path. A repeated key is refused
  // even if the record does not know it, as with x, at the closing quote of its second use. In the
  // array form a sixth element is count, and a seventh is trailing text, here at column 24.
  const Case cases[] = {
      {R"({"id":1,"path":"p","parent":null,"tags":[],"modified":[0,0]})", ""},
      {R"({"id":1,"path":"p","parent":null,"tags":[],"modified":[0,0],"extra":{"x":[]}})", ""},
      {R"({"id":1,"parent":null})", "missing field `path` at line 1 column 22"},
      {R"({"id":1,"path":"p","tags":[],"modified":[0,0]})", ""},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"([1,"p",null,[],[0,0]])", ""},
      {R"([1,"p",null,[],[0,0],9])", ""},
      {R"([1,"p"])", "invalid length 2, expected struct Entry with 6 elements at line 1 column 7"},
      {R"([1,"p",null,[],[0,0],9,10])", "trailing characters at line 1 column 24"},
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
      {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"id":1,"path":7})",
       "invalid type: integer `7`, expected path string at line 1 column 16"},
      {R"({"id":1,"path":"p","parent":null,"tags":"a"})",
       "invalid type: string \"a\", expected a sequence at line 1 column 43"},
      {R"({"id":1,"path":"p","parent":null,"tags":[],"modified":[0]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 57"},
      {R"({"id":1,"path":"p","parent":null,"tags":[],"modified":[0,4294967296]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 67"},
      {"7", "invalid type: integer `7`, expected struct Entry at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read_json_text<Entry>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().render();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().render(), c.error);
    }
  }
  auto defaulted = read_json_text<Entry>(R"([1,"p",null,[],[0,0]])");
  ASSERT_TRUE(defaulted);
  // Left out of the array, count keeps the 5 from its member initialiser.
  EXPECT_EQ(defaulted->count, 5u);
}

TEST(Records, ValuePathFollowsTheSameRulesWithoutPositions) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The tree has no line or column to report. A list that is too long is also counted whole, so
  // seven elements give a length of 7, where the text reader stops at the seventh. Repeated keys
  // have no case here because parse_json has already merged them, keeping the later value.
  const Case cases[] = {
      {R"({"id":1})", "missing field `path`"},
      {R"({"id":1,"path":"p","tags":[]})", "missing field `modified`"},
      {R"([1,"p"])", "invalid length 2, expected struct Entry with 6 elements"},
      {R"([1,"p",null,[],[0,0],9,10])", "invalid length 7, expected fewer elements in array"},
      {R"({"id":1,"path":"p","parent":"x","tags":[],"modified":[0,0]})",
       "invalid type: string \"x\", expected u64"},
      {R"({"id":1,"path":"p","parent":null,"tags":[],"modified":[0,0,0]})",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v);
    auto r = from_json_value<Entry>(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().render(), c.error);
  }
}

TEST(Records, RefusedKeysListTheRecordsKeys) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Keys are compared with their case, so A is not a. A fault inside the nested record is reported
  // with that record's own keys. The list [true,1] is the array form of One with an element too
  // many.
  const Case cases[] = {
      {R"({"one":{"off":1}})", "unknown field `off`, expected `on`"},
      {R"({"b":1})", "unknown field `b`, expected `a` or `one`"},
      {R"({"one":{"on":true,"on":true}})", "duplicate field `on`"},
      {R"({"one":[true,1]})", "trailing characters"},
      {R"({"A":1})", "unknown field `A`, expected `a` or `one`"},
  };
  for (const Case& c : cases) {
    auto r = read_json_text<Two>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto ok = read_json_text<Two>(R"({"one":{"on":true},"a":2})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->one.on);
  EXPECT_EQ(ok->a, 2.0f);
}

TEST(Records, NotationRules) {
  // The fields without their brackets, so that the cases can vary the record name, the kind of
  // bracket and what follows. count is left out throughout, as it may be.
  const std::string base = R"(id:1,path:"p",parent:None,tags:[],modified:(0,0))";
  struct Case {
    std::string text;
    bool reads;
  };
  // The record's name may be given but has to be the right one, and a comma after the last item is
  // accepted. Unknown fields are passed over, nested values included, but not twice under one
  // name. Cases 8 and 9 are picked out by index below, so a new case belongs after them.
  const Case cases[] = {
      {"(" + base + ")", true},
      {"Entry(" + base + ",)", true},
      {"Other(" + base + ")", false},
      {"(" + base + ",unknown:Thing(1,[2],{3:4}))", true},
      {"(" + base + ",unknown:1,unknown:2)", false},
      {"(" + base + ",id:1)", false},
      {"(id:1)", false},
      {"[" + base + "]", false},
      {R"((id:1,path:r#"raw "quoted" path"#,parent:Some(2),tags:["x",],modified:(1,2,)))", true},
      {R"((id:0b101,path:"p",parent:Some(0o7),tags:[],modified:(0x1_0,0)))", true},
      {R"((id:-1,path:"p",parent:None,tags:[],modified:(0,0)))", false},
      {R"((id:1,path:"p",parent:None,tags:[],modified:(0,4294967296)))", false},
      {R"((id:1,path:"p",parent:None,tags:[],modified:(0,0,0)))", false},
      {R"((id:1,path:"\u{110000}",parent:None,tags:[],modified:(0,0)))", false},
      {"(id:1,path:\"\xff\",parent:None,tags:[],modified:(0,0))", false},
  };
  for (const Case& c : cases) {
    auto r = read_notation_text<Entry>(c.text);
    EXPECT_EQ(static_cast<bool>(r), c.reads) << c.text << (r ? "" : ": " + r.error().render());
  }
  auto raw = read_notation_text<Entry>(cases[8].text);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->path, "raw \"quoted\" path");
  EXPECT_EQ(raw->modified, (std::pair<std::uint64_t, std::uint32_t>{1, 2}));
  auto prefixed = read_notation_text<Entry>(cases[9].text);
  ASSERT_TRUE(prefixed);
  // 0b101 is 5, 0o7 is 7 and 0x1_0 is 16, the underscore being a mere separator.
  EXPECT_EQ(prefixed->id, 5u);
  EXPECT_EQ(prefixed->parent, 7u);
  EXPECT_EQ(prefixed->modified.first, 16u);
}

TEST(Records, EnumsAreWrittenByName) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads as Pick
  };
  // A variant may be given as a name or as a map from that name to null, and the map must hold a
  // single key. Text and tree have to give the same message, so the loop reads every case both
  // ways.
  const Case cases[] = {
      {R"("Pick")", ""},
      {R"({"Pick":null})", ""},
      {R"("pick")", "unknown variant `pick`, expected one of `None`, `Pick`, `Reject`"},
      {R"({"Pick":1})", "invalid type: integer `1`, expected unit"},
      {R"({"Pick":null,"None":null})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected enum Mark"},
  };
  for (const Case& c : cases) {
    auto text = read_json_text<Mark, MarkCodec>(c.json);
    auto value = from_json_value<Mark, MarkCodec>(quorl::test::value_of(parse_json(c.json)));
    if (*c.error == 0) {
      ASSERT_TRUE(text && value) << c.json;
      EXPECT_EQ(*text, Mark::Pick);
      EXPECT_EQ(*value, Mark::Pick);
    } else {
      ASSERT_FALSE(text) << c.json;
      EXPECT_EQ(text.error().message, c.error);
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().message, c.error);
    }
  }
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((*write_json_text<Mark, MarkCodec>(Mark::Reject)), "\"Reject\"");
  EXPECT_EQ((*write_notation_text<Mark, MarkCodec>(Mark::Reject)), "Reject");
  auto back = read_notation_text<Mark, MarkCodec>("Reject");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Mark::Reject);
  EXPECT_FALSE((read_notation_text<Mark, MarkCodec>("\"Reject\"")));
}

TEST(Records, AnyValueIsKeptWhole) {
  const char* texts[] = {
      R"({"name":"apply_edits","arguments":{"patch":{"exposure":0.5},"ids":[1,-2,3.5],"x":null}})",
      R"([true,false,null,"s\"q",18446744073709551615,-9223372036854775808,1e-300,{}])",
  };
  for (const char* text : texts) {
    auto v = parse_json(text);
    ASSERT_TRUE(v) << text;
    JsonValue kept;
    JsonReader r(text);
    ASSERT_TRUE(Codec<JsonValue>::read_json(r, kept));
    EXPECT_EQ(kept, *v);
    auto notation = write_notation_text(*v);
    ASSERT_TRUE(notation);
    auto back = read_notation_text<JsonValue>(*notation);
    ASSERT_TRUE(back) << *notation << ": " << back.error().render();
    // Numbers of different kinds are unequal, so this also fails if an integer comes back as a
    // double.
    EXPECT_EQ(*back, *v) << *notation;
  }
}

TEST(Records, PathsThatAreNotUtf8CannotBeWritten) {
  Entry e = sample();
  // 0xc3 opens a two-byte character, but the ( after it cannot be its second byte.
  e.path = std::filesystem::path("/photos/\xc3(.jpg");
  auto json = write_json_text(e);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), "path contains invalid UTF-8 characters");
  auto notation = write_notation_text(e);
  ASSERT_FALSE(notation);
  EXPECT_EQ(notation.error().message, "path contains invalid UTF-8 characters");
  // The value tree always holds text: the bad byte becomes U+FFFD.
  const JsonValue v = to_json_value(e);
  EXPECT_EQ(*v.find("path")->as_string(), "/photos/\xef\xbf\xbd(.jpg");
}

// A list past its limit keeps one element more than the limit, for the
// record's own check to refuse, and skips the rest: their text is still
// checked, and the reading goes on; the limit binds its own field only.
TEST(Records, AListPastItsLimitKeepsOneMoreAndSkipsTheRest) {
  const std::string entry = R"({"id":1,"path":"/a.jpg","tags":["x","y"],"modified":[1,2]})";
  // Builds a Roll with `count` copies of the entry, then `after` as raw text inside the same list,
  // then `notes` short strings. The opening {"entries":[ is 12 bytes, the figure the expected
  // columns start from.
  const auto roll = [&](int count, std::string_view after, int notes = 0) {
    std::string text = R"({"entries":[)";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + entry;
    text += std::string(after) + R"(],"notes":[)";
    for (int i = 0; i < notes; ++i) text += i ? R"(,"n")" : R"("n")";
    return text + "]}";
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t kept;      // entries kept, when the reading succeeds
    std::string message;   // rendered; empty: the reading succeeds
  };
  // An entry is 58 bytes, 59 with its comma. The fourth element is still read as an Entry, so a 7
  // there is a type error at column 12 + 3 * 59 + 1 = 190. Further on, a 7 or an id of the wrong
  // type is passed over, but text that is not JSON still fails: after 50 entries the b of {broken
  // is at 12 + 50 * 59 + 2 = 2964.
  const Case cases[] = {
      {"at the limit", roll(3, ""), 3, ""},
      {"one past it", roll(4, ""), 4, ""},
      {"far past it", roll(50, ""), 4, ""},
      {"anything far past it", roll(50, R"(,7,{"id":[]})"), 4, ""},
      {"a fault in the one kept past it", roll(3, ",7"), 0,
       "invalid type: integer `7`, expected struct Entry at line 1 column " +
           std::to_string(12 + 3 * (entry.size() + 1) + 1)},
      {"broken text far past it", roll(50, ",{broken"), 0,
       "key must be a string at line 1 column " +
           std::to_string(12 + 50 * (entry.size() + 1) + 2)},
      {"a fault after the list", roll(50, "") + "]", 0, "trailing characters at line 1 column …"},
  };
  for (const Case& c : cases) {
    auto read = read_json_text<Roll>(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.what << ": " << read.error().render();
      EXPECT_EQ(read->entries.size(), c.kept) << c.what;
      auto value = parse_json(c.text);
      ASSERT_TRUE(value);
      auto from_value = from_json_value<Roll>(*value);
      ASSERT_TRUE(from_value) << c.what;
      EXPECT_EQ(from_value->entries.size(), c.kept) << c.what;
      continue;
    }
    ASSERT_FALSE(read) << c.what;
    const std::string rendered = read.error().render();
    // A message ending in an ellipsis is compared as a prefix. The ellipsis is three bytes in
    // UTF-8, hence the 3 cut off.
    if (c.message.ends_with("…")) {
      EXPECT_TRUE(rendered.starts_with(c.message.substr(0, c.message.size() - 3)))
          << c.what << ": " << rendered;
    } else {
      EXPECT_EQ(rendered, c.message) << c.what;
    }
    auto value = parse_json(c.text);
    // Broken text gives no tree. Where the text does parse, the tree path must refuse it as well.
    if (value) {
      EXPECT_FALSE(from_json_value<Roll>(*value)) << c.what;
    }
  }
  // Another list, of strings or of any element, has no limit but its own.
  auto notes = read_json_text<Roll>(roll(1, "", 200));
  ASSERT_TRUE(notes) << notes.error().render();
  EXPECT_EQ(notes->notes.size(), 200u);
  EXPECT_EQ(quorl::test::value_of(read_json_text<std::vector<Entry>>("[" + entry + "," + entry +
                                                                     "," + entry + "," + entry +
                                                                     "," + entry + "]"))
                .size(),
            5u);
  // The stored notation keeps every element.
  Roll many;
  // Six is twice the limit: JSON would keep four of them, while the notation must give back six.
  many.entries.assign(6, Entry{});
  auto stored = read_notation_text<Roll>(quorl::test::value_of(write_notation_text(many)));
  ASSERT_TRUE(stored) << stored.error().render();
  EXPECT_EQ(stored->entries.size(), 6u);
}

// A reading of untrusted text, with its cancel flag.
template <class T>
SerialResult<T> read_bounded(std::string_view text, const ReadBounds& bounds) {
  JsonReader reader(text);
  // The bounds must be in place before the first read. They are passed by address, so they have to
  // live until the reading is over.
  reader.bound(&bounds);
  T value{};
  QUORL_SERIAL_CHECK(Codec<T>::read_json(reader, value));
  QUORL_SERIAL_CHECK(reader.finish());
  return value;
}

TEST(Records, BoundedReadingsReadTheirCancelFlagAsTheyGo) {
  std::string numbers = "[0";
  // Each further element adds two bytes, so the text spans three strides in 6 * CANCEL_STRIDE + 1
  // bytes.
  for (std::uint32_t i = 1; i < 3 * CANCEL_STRIDE; ++i) numbers += ",0";
  numbers += "]";
  std::atomic<bool> cancel{false};
  const ReadBounds bounds{&cancel, "Stopped"};
  EXPECT_TRUE(read_bounded<std::vector<std::uint64_t>>(numbers, bounds));

  cancel = true;
  auto stopped = read_bounded<std::vector<std::uint64_t>>(numbers, bounds);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().stop, SerialStop::Cancelled);
  EXPECT_EQ(stopped.error().message, "Stopped");
  // Within the first stride of elements, long before the end of the list.
  EXPECT_LE(stopped.error().column, 2 * CANCEL_STRIDE);
}

TEST(Records, BoundedWritingsReadTheirCancelFlagAsTheyGo) {
  const std::vector<std::uint64_t> numbers(3 * CANCEL_STRIDE, 7);
  std::atomic<bool> cancel{false};
  const WriteBounds bounds{&cancel, "Stopped"};
  auto whole = write_json_text(numbers, JsonLayout::Compact, &bounds);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, quorl::test::value_of(write_json_text(numbers)));

  cancel = true;
  EXPECT_EQ(quorl::test::error_of(write_json_text(numbers, JsonLayout::Compact, &bounds)),
            "Stopped");
  JsonWriter writer;
  writer.bound(&bounds);
  Codec<std::vector<std::uint64_t>>::write_json(writer, numbers);
  // The stop is kept in the writer, and the text written up to it can still be looked at.
  EXPECT_TRUE(writer.failed());
  // Within the first stride of values, long before the end of the list.
  EXPECT_LE(writer.text().size(), 2 * (CANCEL_STRIDE + 1));
}

// `count` members "u0":0 … that a record skips, after its own fields.
std::string skipped_members(std::size_t count) {
  // These four fields are enough for an Entry to be read. The closing brace is left off so that
  // callers can add more members first.
  std::string text = R"({"id":1,"path":"p","tags":[],"modified":[0,0])";
  for (std::size_t i = 0; i < count; ++i) text += ",\"u" + std::to_string(i) + "\":0";
  return text;
}

TEST(Records, ASkippedKeyMetAgainIsRefusedWhereItStands) {
  struct Case {
    const char* what;
    std::size_t before;  // distinct skipped keys ahead of the repeat
    std::string repeat;  // the repeated key as written
    std::string name;    // as the message names it
    std::string after;   // text after the repeat's member
  };
  const Case cases[] = {
      {"among the first few", 3, R"("u1")", "u1", "}"},
      {"past the first few", 40, R"("u0")", "u0", "}"},
      {"the last of many", 70000, R"("u69999")", "u69999", "}"},
      {"the first of many, written escaped", 70000, R"("\u00750")", "u0", "}"},
      // Whatever comes after the repeat is never the verdict.
      {"before a second repeat", 70000, R"("u12345")", "u12345", R"(,"u3":0})"},
      {"before a repeated field", 500, R"("u7")", "u7", R"(,"id":2})"},
      {"before a wrong type", 500, R"("u7")", "u7", R"(,"z":0,"tags":7})"},
      {"before the text ends", 70000, R"("u7")", "u7", R"(,"z":[1,)"},
  };
  for (const Case& c : cases) {
    // head ends with the closing quote of the repeated key, so its size is the expected column.
    const std::string head = skipped_members(c.before) + "," + c.repeat;
    const std::string text = head + ":0" + c.after;
    auto read = read_json_text<Entry>(text);
    ASSERT_FALSE(read) << c.what;
    // Right after the repeated key, as for a repeated field of the record.
    EXPECT_EQ(read.error().render(),
              "duplicate field `" + c.name + "` at line 1 column " + std::to_string(head.size()))
        << c.what;
  }
  // Keys that are prefixes of one another, or differ in one late byte, are
  // all distinct.
  auto many = read_json_text<Entry>(skipped_members(200000) + R"(,"u1\u0000":0,"u":0})");
  // The key u1 followed by a zero byte is not u1: a zero does not end a key.
  EXPECT_TRUE(many) << many.error().render();
}

TEST(Records, ASkippedNotationFieldMetAgainIsRefusedWhereItStands) {
  const auto fields = [](std::size_t count) {
    std::string text = R"((id:1,path:"p",parent:None,tags:[],modified:(0,0))";
    for (std::size_t i = 0; i < count; ++i) text += ",u" + std::to_string(i) + ":0";
    return text;
  };
  // Three is the smallest count that includes u2, the field repeated below.
  for (const std::size_t before : {std::size_t{3}, std::size_t{40}, std::size_t{70000}}) {
    const std::string head = fields(before) + ",u2:";
    auto read = read_notation_text<Entry>(head + "Some([1]),z:0)");
    ASSERT_FALSE(read) << before;
    // head ends with the colon, so the column is the first byte after it; the JSON reader reports
    // at the key's closing quote instead.
    EXPECT_EQ(read.error().render(), "duplicate field `u2` in struct Entry at line 1 column " +
                                         std::to_string(head.size() + 1))
        << before;
    EXPECT_TRUE(read_notation_text<Entry>(fields(before) + ")")) << before;
  }
}

// A key whose hash was met before is told apart by its text: the object's
// earlier members at its own level, compared as read.
TEST(Records, AKeyIsComparedWithTheEarlierKeysOfItsOwnObject) {
  struct Case {
    const char* members;  // after the '{'; the key asked about is the last
    bool met;
  };
  const Case cases[] = {
      {R"("a":1,"b":2,"a")", true},
      {R"("\u0061":1,"a")", true},
      {R"("a":1,"\u0061")", true},
      {R"("a":{"b":1},"b")", false},
      {R"("a":["b",{"b":[]}],"s":"\"b\"","b")", false},
      {R"("ab":1,"b":2,"a")", false},
      {R"("a\u0000":1,"a")", false},
      {R"( "x" : [ 1 , 2 ] , "y" : null ,"x")", true},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("{") + c.members + ":0}";
    JsonReader reader(text);
    // The key asked about starts behind the last comma, so it must not hold a comma itself. In
    // {"a":1,"b":2,"a":0} that is offset 13; the 1 passed below is the offset of the first member.
    const std::size_t last = text.rfind(',') + 1;
    EXPECT_EQ(reader.key_met_before(1, last), c.met) << c.members;
  }
  // The same for the notation: a field inside Thing(...), a list item and the text of a string are
  // not fields of the outer record.
  const Case fields[] = {
      {"(a:1,b:Some((a:2)),a", true},
      {"(b:Thing(a:1),c:[a],a", false},
      {"(ab:1,b:\"a:\",a", false},
  };
  for (const Case& c : fields) {
    const std::string text = std::string(c.members) + ":0)";
    NotationReader reader(text);
    EXPECT_EQ(reader.key_met_before(1, text.rfind(',') + 1), c.met) << c.members;
  }
}

TEST(Records, BoundedReadingsReadTheirCancelFlagAmongSkippedMembers) {
  // The long run is made of members the record skips, so the flag has to be read on that path too,
  // not just between list elements.
  const std::string text = skipped_members(3 * CANCEL_STRIDE) + "}";
  std::atomic<bool> cancel{false};
  const ReadBounds bounds{&cancel, "Stopped"};
  EXPECT_TRUE(read_bounded<Entry>(text, bounds));

  cancel = true;
  auto stopped = read_bounded<Entry>(text, bounds);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().stop, SerialStop::Cancelled);
  EXPECT_EQ(stopped.error().message, "Stopped");
  EXPECT_LT(stopped.error().column, text.size() / 2);
  // A repeat held back ahead of the stop is still the verdict, as it was
  // found before the flag was read.
  auto repeated = read_bounded<Entry>(
      skipped_members(100) + R"(,"u3":0)" + text.substr(skipped_members(100).size()), bounds);
  ASSERT_FALSE(repeated);
  // The flag is already set, but the repeated u3 stands right after 100 skipped members, ahead of
  // the stop, so the result is a fault in the text and not a cancellation.
  EXPECT_EQ(repeated.error().stop, SerialStop::Invalid);
  EXPECT_EQ(repeated.error().message, "duplicate field `u3`");
}

TEST(Notation, NestingBudgetBindsReaderAndWriter) {
  NotationWriter w;
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(w.begin_list()) << i;
  // The 128th level is refused for a list and for Some alike, and a refused opening writes
  // nothing: the text below holds exactly 127 pairs.
  EXPECT_FALSE(w.begin_list());
  EXPECT_FALSE(w.begin_some());
  for (int i = 0; i < 127; ++i) w.end_list();
  EXPECT_EQ(w.text(), std::string(127, '[') + std::string(127, ']'));

  const std::string ok_text = std::string(127, '[') + std::string(127, ']');
  NotationReader ok(ok_text);
  EXPECT_TRUE(ok.skip_value());
  // Skipping in the notation spends the budget, unlike JsonReader::skip_value(), which passes
  // 100,000 levels.
  const std::string deep_text = std::string(128, '[') + std::string(128, ']');
  NotationReader deep(deep_text);
  auto s = deep.skip_value();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Exceeded recursion limit");
  const std::string very_deep_text(100000, '(');
  NotationReader very_deep(very_deep_text);
  EXPECT_FALSE(very_deep.skip_value());
}

TEST(Notation, StringsAreEscapedOnlyWhereInvisibleAndReadBack) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"é–😀", "\"é–😀\""},  // printable text stays UTF-8
      {R"(D:\Scans\a.dng)", R"("D:\\Scans\\a.dng")"},
      {"say \"hi\" it's", R"("say \"hi\" it\'s")"},
      {std::string("nul\0byte", 8), R"("nul\0byte")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"e\xCC\x81", R"("e\u{301}")"},  // a combining accent
      {"a\xE2\x80\xA8"
       "b",
       R"("a\u{2028}b")"},  // line separator
      {"no\xC2\xA0"
       "break",
       R"("no\u{a0}break")"},             // a space other than the plain one
      {"\xE2\x80\x8B", R"("\u{200b}")"},  // zero-width space (a format character)
  };
  for (const Case& c : cases) {
    NotationWriter w;
    w.string_value(c.text);
    EXPECT_EQ(w.text(), c.written);
    NotationReader r(w.text());
    auto back = r.read_string();
    ASSERT_TRUE(back) << w.text();
    EXPECT_EQ(*back, c.text);
  }
  // A byte that is not UTF-8 cannot be kept: it becomes the replacement character.
  NotationWriter broken;
  broken.string_value(
      "a\xFF"
      "b");
  EXPECT_EQ(broken.text(),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace quorl::serial::test
