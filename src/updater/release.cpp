// The release manifest: its records, canonical bytes and trust checks.
#include <sodium.h>

#include <cassert>
#include <mutex>

#include "serial/serial.h"
#include "updater/updater.h"

template <>
struct quorl::serial::Schema<quorl::Release> {
  static constexpr std::string_view description = "struct Release";
  static constexpr std::string_view length_description = "struct Release with 8 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("schema", &Release::schema), field("build", &Release::build),
      field("version", &Release::version), field("published_at", &Release::published_at),
      field("notes", &Release::notes), field("installer_path", &Release::installer_path),
      field("size", &Release::size), field("sha256", &Release::sha256));
};

template <>
struct quorl::serial::Schema<quorl::SignedRelease> {
  static constexpr std::string_view description = "struct SignedRelease";
  static constexpr std::string_view length_description = "struct SignedRelease with 2 elements";
  static constexpr MissingFields missing = MissingFields::Required;
  static constexpr UnknownKeys unknown = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("release", &SignedRelease::release),
                                                 field("signature", &SignedRelease::signature));
};

namespace quorl {

namespace {

constexpr const char* HEX_LENGTH = "Invalid hexadecimal key/hash/signature length";
constexpr const char* HEX_DATA = "Invalid hexadecimal data";

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only without a random source, which verification does not use.
    if (sodium_init() < 0) return;
  });
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without leading and trailing Unicode white space; bytes that are
// not UTF-8 end the trimming (and later fail the ASCII test).
std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = serial::utf8_sequence_length(s);
    if (n == 0 || !is_white_space(serial::decode_utf8(s, n))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::string_view last = s.substr(start);
    const std::size_t n = serial::utf8_sequence_length(last);
    if (n != last.size() || !is_white_space(serial::decode_utf8(last, n))) break;
    s.remove_suffix(n);
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C0 controls, DEL and C1 controls; text that is not UTF-8 counts as one too.
bool has_control_character(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = serial::utf8_sequence_length(s);
    if (n == 0) return true;
    const std::uint32_t c = serial::decode_utf8(s, n);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    s.remove_prefix(n);
  }
  return false;
}

// libsodium has no bare "does this decode to a curve point" test (its point
// validation also refuses small-order and off-subgroup points, which strict
// verification refuses later with its own message); adding the neutral
// element decodes both operands and checks nothing else.
bool decodes_to_curve_point(const std::uint8_t key[crypto_core_ed25519_BYTES]) {
  std::uint8_t neutral[crypto_core_ed25519_BYTES] = {1};
  std::uint8_t sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key, neutral) == 0;
}

}  // namespace

bool update_verification_configured(std::string_view key_text) {
  return !trim_white_space(key_text).empty();
}

Result<SignedRelease> read_signed_release_json(std::string_view text) {
  return serial::to_result(serial::read_json_text<SignedRelease>(text));
}

std::string write_release_json(const Release& release) {
  auto text = serial::write_json_text(release);
  // Only paths can fail to be written, and a release holds none.
  assert(text && "a release always has a JSON form");
  return std::move(*text);
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text, std::size_t n) {
  const std::string_view digits = trim_white_space(text);
  if (digits.size() != 2 * n) return fail(HEX_LENGTH);
  for (char c : digits) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail(HEX_LENGTH);
  }
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return fail(HEX_DATA);
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

Result<Release> verify_signed_release(std::string_view manifest, std::string_view key_text) {
  if (manifest.size() > MANIFEST_LIMIT) return fail("Release manifest exceeds 16 KiB");
  auto signed_release = read_signed_release_json(manifest);
  if (!signed_release) return fail("Invalid release manifest: " + signed_release.error());
  init_sodium();

  QUORL_TRY(key, decode_hex(key_text, crypto_sign_PUBLICKEYBYTES));
  if (!decodes_to_curve_point(key.data())) return fail("signature error");
  QUORL_TRY(signature, decode_hex(signed_release->signature, crypto_sign_BYTES));
  const std::string message = write_release_json(signed_release->release);
  // libsodium's verification is the strict one: S below the group order, R
  // and the key canonical and not of small order, then the equation itself.
  if (crypto_sign_verify_detached(signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.data()) != 0) {
    return fail("Release signature does not match Quorl's trusted public key");
  }
  QUORL_CHECK(validate_release(signed_release->release));
  return std::move(signed_release->release);
}

Result<void> validate_release(const Release& release) {
  if (release.schema != 1 || release.build == 0 || release.size == 0 ||
      release.size > INSTALLER_SIZE_LIMIT) {
    return fail("Unsupported or invalid release metadata");
  }
  if (release.installer_path != "releases/" + std::to_string(release.build) + "/Quorl-Setup.exe") {
    return fail("Release installer path is not an immutable Quorl release path");
  }
  if (release.version.empty() || release.version.size() > 80 ||
      has_control_character(release.version) || release.published_at.size() > 40 ||
      release.notes.size() > 4096) {
    return fail("Invalid release description");
  }
  QUORL_CHECK(decode_hex(release.sha256, 32));
  return {};
}

}  // namespace quorl
