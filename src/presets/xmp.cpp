// Reading one XMP document into a preset: the bounded expat parse into a
// small node tree, the choice of the description, the key map, the name and
// the notes around the mapping.
#include "presets/xmp.h"

#include <expat.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "history/history.h"
#include "serial/utf8.h"

namespace quorl {

namespace {

// expat joins a namespace name and a local name with this character; it
// cannot appear in either (XML forbids it in names and in attribute values).
constexpr char NAMESPACE_SEPARATOR = '\x01';

// Reasons passed to Builder::refuse; parse_xml puts "Invalid XMP: " in front of them.
constexpr std::string_view DTD_DETECTED = "XML with DTD detected";
constexpr std::string_view NODES_LIMIT = "nodes limit reached";

constexpr std::string_view APPROXIMATE_NOTE =
    "XMP import is approximate: Quorl uses its own rendering, camera development and curve "
    "interpolation. Profiles, masks, sharpening, grain, lens corrections and absolute Kelvin "
    "white balance are not reproduced.";
constexpr std::string_view INVERTED_NOTE =
    "This preset contains inverted RGB conversion curves. Turn off Quorl's built-in negative "
    "inversion when evaluating it to avoid double inversion.";
constexpr std::string_view NOTHING_SUPPORTED =
    "XMP contains no supported grading settings; profiles-only and local-mask presets are not "
    "supported";

// Only two namespaces matter; names in any other are not kept.
enum class Space : std::uint8_t { Other, Rdf, CameraRaw };

struct QName {
  Space space = Space::Other;
  std::string local;  // empty for Space::Other
};

// expat hands over a namespaced name as the URI, the separator and the local name. The comparison
// is on the URI, so the prefix a document binds to it does not matter. A name without a separator
// belongs to no namespace and comes out as Other.
QName split_name(const XML_Char* name) {
  const std::string_view full(name);
  const std::size_t sep = full.find(NAMESPACE_SEPARATOR);
  if (sep == std::string_view::npos) return {};
  const std::string_view ns = full.substr(0, sep);
  const Space space = ns == RDF_NAMESPACE          ? Space::Rdf
                      : ns == CAMERA_RAW_NAMESPACE ? Space::CameraRaw
                                                   : Space::Other;
  if (space == Space::Other) return {};
  return {space, std::string(full.substr(sep + 1))};
}

struct Attribute {
  QName name;
  std::string value;
};

// One node of the parsed document: an element, a text run, or another node
// (a comment or processing instruction) that only takes its place.
struct Node {
  // Other nodes are kept because readers of the tree look at an element's first child alone: a
  // comment in front of a text run means the element does not start with text.
  enum class Kind : std::uint8_t { Element, Text, Other };
  Kind kind = Kind::Other;
  QName name;                         // elements
  std::vector<Attribute> attributes;  // elements, in document order, RDF and Camera Raw only
  std::string text;                   // text runs
  // Indices into Document::nodes instead of pointers, which would dangle when that vector grows.
  std::vector<std::uint32_t> children;
};

// Index 0 is the document; every other node is counted against the limit.
struct Document {
  std::vector<Node> nodes;

  bool is(const Node& n, Space space, std::string_view local) const {
    return n.kind == Node::Kind::Element && n.name.space == space && n.name.local == local;
  }
  // Every element below `root` (root excluded) in document order, without
  // recursion: deep documents must not deepen the stack.
  template <class Visit>
  void for_each_descendant(std::uint32_t root, Visit&& visit) const {
    // Each entry holds a node and the position of its next child, which gives pre-order: a root
    // with children b and d, where b contains c, is visited as b, c, d. Text and other nodes are
    // passed to the visitor too, so callers must test the kind.
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == nodes[node].children.size()) {
        stack.pop_back();
        continue;
      }
      // The position is advanced before emplace_back below, which may reallocate the stack and
      // invalidate the references node and next.
      const std::uint32_t child = nodes[node].children[next++];
      visit(child);
      if (!nodes[child].children.empty()) stack.emplace_back(child, 0);
    }
  }
};

// Turns expat's callbacks into the node tree. The stack open_ holds the path from the document
// node to the innermost open element, and a new node becomes a child of its last entry. After the
// first refusal no node is added, and parse_xml discards the tree.
class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc) {
    // The document node exists before parsing starts, so open_ has a last entry from the first
    // callback on.
    doc_.nodes.emplace_back();
    open_.push_back(0);
  }

  void start_element(const XML_Char* name, const XML_Char** attributes) {
    text_open_ = false;
    const std::optional<std::uint32_t> index = add(Node::Kind::Element);
    if (!index) return;
    // This reference stays valid because nothing is appended to the node list before the function
    // returns.
    Node& node = doc_.nodes[*index];
    node.name = split_name(name);
    // expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      QName attribute = split_name(a[0]);
      if (attribute.space != Space::Other) node.attributes.push_back({std::move(attribute), a[1]});
    }
    open_.push_back(*index);
  }
  void end_element() {
    text_open_ = false;
    // After a refusal expat may still end the element it was starting,
    // which never opened here.
    if (!error_) open_.pop_back();
  }
  // expat may deliver one run in several calls, for example around an entity reference. Joining
  // the pieces makes "a&amp;b" a single text node, which matters because readers take just the
  // first child, and it counts once against the limit.
  void text(const XML_Char* data, int length) {
    if (text_open_) {
      // The last node is the open text run: each callback that adds another kind of node clears
      // text_open_ first.
      doc_.nodes.back().text.append(data, static_cast<std::size_t>(length));
      return;
    }
    const std::optional<std::uint32_t> index = add(Node::Kind::Text);
    if (!index) return;
    doc_.nodes[*index].text.assign(data, static_cast<std::size_t>(length));
    text_open_ = true;
  }
  void other() {
    text_open_ = false;
    add(Node::Kind::Other);
  }
  // Keeps the first reason and stops the parser for good, since XML_FALSE makes the stop final.
  // The parser must have been set before parsing begins.
  void refuse(std::string_view why) {
    if (!error_) error_ = std::string(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  void set_parser(XML_Parser parser) { parser_ = parser; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<std::uint32_t> add(Node::Kind kind) {
    if (error_) return std::nullopt;
    // The size includes the document node, so "greater than" admits exactly the limit. With a
    // limit of 3, nodes are added at sizes 1, 2 and 3 and refused at size 4.
    if (doc_.nodes.size() > XMP_NODE_LIMIT) {
      refuse(NODES_LIMIT);
      return std::nullopt;
    }
    const auto index = static_cast<std::uint32_t>(doc_.nodes.size());
    doc_.nodes.emplace_back().kind = kind;
    // The parent is looked up again by index, since emplace_back may have moved all nodes.
    doc_.nodes[open_.back()].children.push_back(index);
    return index;
  }

  Document& doc_;
  XML_Parser parser_ = nullptr;
  std::vector<std::uint32_t> open_;
  bool text_open_ = false;
  std::optional<std::string> error_;
};

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

Result<Document> parse_xml(std::string_view text) {
  // The document's own encoding declaration is overridden: the text is
  // UTF-8 by the time it gets here.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", NAMESPACE_SEPARATOR));
  if (!parser) return fail("Invalid XMP: out of memory");
  Document doc;
  // The builder refers to doc and expat holds a pointer to the builder, so both must stay in place
  // until XML_Parse has returned.
  Builder builder(doc);
  builder.set_parser(parser.get());
  XML_Parser p = parser.get();
  XML_SetUserData(p, &builder);
  // No document type declaration is accepted at all, so nothing can declare
  // an entity; parameter entities and external subsets are never read.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 4.0f);
  XML_SetStartDoctypeDeclHandler(
      p, [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Builder*>(user)->refuse(DTD_DETECTED);
      });
  XML_SetEntityDeclHandler(
      p,
      [](void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
         const XML_Char*, const XML_Char*) { static_cast<Builder*>(user)->refuse(DTD_DETECTED); });
  XML_SetExternalEntityRefHandler(
      p,
      [](XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
         const XML_Char*) -> int {
        // Unlike the other handlers, this one receives the parser and not the user data, so the
        // builder is fetched from it.
        static_cast<Builder*>(XML_GetUserData(parser))->refuse(DTD_DETECTED);
        return XML_STATUS_ERROR;
      });
  XML_SetElementHandler(
      p,
      [](void* user, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Builder*>(user)->start_element(name, attributes);
      },
      [](void* user, const XML_Char*) { static_cast<Builder*>(user)->end_element(); });
  XML_SetCharacterDataHandler(p, [](void* user, const XML_Char* data, int length) {
    static_cast<Builder*>(user)->text(data, length);
  });
  XML_SetCommentHandler(p,
                        [](void* user, const XML_Char*) { static_cast<Builder*>(user)->other(); });
  XML_SetProcessingInstructionHandler(p, [](void* user, const XML_Char*, const XML_Char*) {
    static_cast<Builder*>(user)->other();
  });

  // The whole text goes in as one final chunk. The cast to int cannot overflow because
  // import_xmp_preset has already bounded the size.
  const XML_Status status = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE);
  // Checked before the status: a refusal also makes XML_Parse fail, but expat's own message would
  // say merely that parsing was aborted.
  if (builder.error()) return fail("Invalid XMP: " + *builder.error());
  if (status != XML_STATUS_OK) {
    std::string message = XML_ErrorString(XML_GetErrorCode(p));
    message += " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
               std::to_string(XML_GetCurrentColumnNumber(p) + 1);
    return fail("Invalid XMP: " + message);
  }
  return doc;
}

// Settings may be written as attributes of the description or as child elements, so either form
// qualifies it.
bool has_camera_raw_content(const Document& doc, const Node& node) {
  for (const Attribute& a : node.attributes) {
    if (a.name.space == Space::CameraRaw) return true;
  }
  for (std::uint32_t child : node.children) {
    const Node& c = doc.nodes[child];
    if (c.kind == Node::Kind::Element && c.name.space == Space::CameraRaw) return true;
  }
  return false;
}

std::optional<std::uint32_t> find_description(const Document& doc) {
  std::optional<std::uint32_t> found;
  doc.for_each_descendant(0, [&](std::uint32_t index) {
    // The walk cannot be stopped early, so later nodes are skipped here and the first match in
    // document order is kept.
    if (found) return;
    const Node& n = doc.nodes[index];
    if (doc.is(n, Space::Rdf, "Description") && has_camera_raw_content(doc, n)) found = index;
  });
  return found;
}

// The texts of the RDF list items anywhere below the element, as stored.
std::vector<std::string> xmp_li_texts(const Document& doc, std::uint32_t element) {
  std::vector<std::string> texts;
  doc.for_each_descendant(element, [&](std::uint32_t index) {
    const Node& n = doc.nodes[index];
    if (!doc.is(n, Space::Rdf, "li") || n.children.empty()) return;
    const Node& first = doc.nodes[n.children.front()];
    if (first.kind == Node::Kind::Text) texts.push_back(first.text);
  });
  return texts;
}

// Attributes are inserted first, each as a list of one value, then the child elements with their
// list items. An error from insert_xmp_value ends the import.
Result<XmpKeyMap> build_key_map(const Document& doc, const Node& description) {
  XmpKeyMap map;
  for (const Attribute& a : description.attributes) {
    if (a.name.space != Space::CameraRaw) continue;
    QUORL_CHECK(insert_xmp_value(map, a.name.local, {a.value}));
  }
  for (std::uint32_t child : description.children) {
    const Node& c = doc.nodes[child];
    if (c.kind != Node::Kind::Element || c.name.space != Space::CameraRaw) continue;
    std::vector<std::string> values = xmp_li_texts(doc, child);
    // Without list items the element's own leading text is taken, trimmed: " 5 " becomes "5", and
    // an empty element gives one empty string. A list passed on is thus never empty, and the later
    // lookup of "Name" reads its front without a test.
    if (values.empty()) {
      std::string own;
      if (!c.children.empty() && doc.nodes[c.children.front()].kind == Node::Kind::Text) {
        own = std::string(trim_white_space(doc.nodes[c.children.front()].text));
      }
      values.push_back(std::move(own));
    }
    QUORL_CHECK(insert_xmp_value(map, c.name.local, std::move(values)));
  }
  return map;
}

// Counts the descriptions, at any depth below a correction group, that carry a CorrectionName
// attribute. The inner return leaves the visitor after a hit, so one description counts once.
std::size_t count_masked_corrections(const Document& doc, const Node& description) {
  std::size_t count = 0;
  for (std::uint32_t child : description.children) {
    if (!doc.is(doc.nodes[child], Space::CameraRaw, "MaskGroupBasedCorrections")) continue;
    doc.for_each_descendant(child, [&](std::uint32_t index) {
      const Node& n = doc.nodes[index];
      if (!doc.is(n, Space::Rdf, "Description")) return;
      for (const Attribute& a : n.attributes) {
        if (a.name.space == Space::CameraRaw && a.name.local == "CorrectionName") {
          ++count;
          return;
        }
      }
    });
  }
  return count;
}

// Trimmed, without control characters, at most 120 characters.
std::string clean_name(std::string_view raw) {
  std::string name;
  std::size_t chars = 0;
  std::string_view rest = trim_white_space(raw);
  while (!rest.empty() && chars < MAX_PRESET_NAME_CHARS) {
    const std::size_t n = serial::utf8_sequence_length(rest);
    if (n == 0) {  // not reached for parser output, which is UTF-8
      rest.remove_prefix(1);
      continue;
    }
    const auto c = static_cast<char32_t>(serial::decode_utf8(rest, n));
    // Dropped control characters do not use up the limit: 125 characters of which 5 are controls
    // keep all the other 120. If nothing is left, the empty name is refused later by
    // validate_preset.
    if (!is_control_character(c)) {
      name.append(rest.substr(0, n));
      ++chars;
    }
    rest.remove_prefix(n);
  }
  return name;
}

}  // namespace

// Each step needs the one before: size check, parse, choice of the description, key map, mapping,
// notes, validation. The first failure is returned and no partial preset leaves the function.
Result<Preset> import_xmp_preset(std::string_view text, std::string_view fallback_name) {
  if (text.size() > MAX_XMP_BYTES) {
    return fail("XMP exceeds 2 MiB");
  }
  QUORL_TRY(doc, parse_xml(text));
  const std::optional<std::uint32_t> chosen = find_description(doc);
  if (!chosen) return fail("No Camera Raw development settings found in XMP");
  const Node& description = doc.nodes[*chosen];
  QUORL_TRY(map, build_key_map(doc, description));

  // A view into either the fallback or the map's strings, so the map must stay alive and unchanged
  // until clean_name has copied the name. A missing or blank "Name" keeps the fallback.
  std::string_view raw_name = fallback_name;
  if (auto it = map.find("Name");
      it != map.end() && !trim_white_space(it->second.front()).empty()) {
    raw_name = trim_white_space(it->second.front());
  }

  XmpMapping mapping;
  // Placed first so that it heads the list; notes for masks, inversion and skipped keys follow in
  // that order.
  mapping.notes.emplace_back(APPROXIMATE_NOTE);
  QUORL_CHECK(map_xmp_settings(map, mapping));

  if (const std::size_t masks = count_masked_corrections(doc, description); masks > 0) {
    mapping.notes.push_back(std::to_string(masks) +
                            " masked correction layers were omitted. Their local curves and "
                            "adjustments are not reproduced.");
  }
  const Curves& curves = mapping.settings.curves;
  // Looks at the mapped curves, so it has to run after map_xmp_settings; curves[0] takes no part.
  if (rgb_curves_inverted(curves[1], curves[2], curves[3])) {
    mapping.notes.emplace_back(INVERTED_NOTE);
  }
  std::string skipped;
  for (const auto& [key, values] : map) {
    // Relies on the mapping having recorded the keys it dealt with. What is neither handled nor
    // metadata is listed by name, as in "Not imported: A, B".
    if (mapping.handled.contains(key) || is_xmp_metadata_key(key)) continue;
    if (!skipped.empty()) skipped += ", ";
    skipped += key;
  }
  if (!skipped.empty()) mapping.notes.push_back("Not imported: " + skipped);
  // Tested before validate_preset, which also refuses an empty set but with a general message
  // about invalid or empty settings.
  if (mapping.included.empty()) return fail(std::string(NOTHING_SUPPORTED));

  Preset preset;
  preset.name = clean_name(raw_name);
  preset.settings = mapping.settings;
  preset.included = std::move(mapping.included);
  preset.notes = std::move(mapping.notes);
  QUORL_CHECK(validate_preset(preset));
  return preset;
}

}  // namespace quorl
