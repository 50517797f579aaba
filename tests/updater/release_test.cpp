// The release manifest: canonical bytes, reading, hexadecimal, signature and
// plausibility checks, each with the exact message the user reads.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "support.h"
#include "tests/support/results.h"
#include "updater/updater.h"

namespace quorl {
namespace {

using test::SigningKey;

// Only the length and digest of this text reach a release, so a release built from it has size 15.
const std::string INSTALLER = "installer bytes";

// Members are initialised in the order they are declared, and signature is computed from key and
// release, so it must stay last. A test that changes release afterwards holds a stale signature
// until it signs again.
struct Signed {
  SigningKey key = test::make_signing_key();
  Release release = test::release_for(12, INSTALLER);
  std::string signature = key.sign(release);
  // Uses the current fields and does not sign again, so a changed release goes out with whatever
  // signature is stored.
  std::string manifest() const { return test::manifest_text(release, signature); }
};

// Turns an unexpected success into text that matches none of the expected messages, so the
// comparison fails readably and error() is not asked of a successful result.
std::string error_of(const Result<Release>& r) {
  return r ? "(verified)" : r.error();
}

TEST(ReleaseJsonTest, CanonicalBytesEscapeOnlyQuotesBackslashesAndControls) {
  Release r;
  r.schema = 1;
  // The writer does not judge plausibility: build 0 and a two-digit digest are written as they
  // stand. Those rules belong to validate_release.
  r.build = 0;
  r.version = "1.0 \xC3\xA9";
  r.published_at = "a/b\x7F";
  r.notes = "say \"hi\" \\ \t\n\r\b\f\x01\x1F \xE2\x80\xA8 \xF0\x9F\x93\xB7";
  r.installer_path = "releases/0/Quorl-Setup.exe";
  // The largest 64-bit unsigned value, which would lose digits if it passed through a double or a
  // signed integer.
  r.size = 18446744073709551615ull;
  r.sha256 = "AB";
  EXPECT_EQ(write_release_json(r),
            "{\"schema\":1,\"build\":0,\"version\":\"1.0 \xC3\xA9\",\"published_at\":\"a/b\x7F\","
            "\"notes\":\"say \\\"hi\\\" \\\\ \\t\\n\\r\\b\\f\\u0001\\u001f \xE2\x80\xA8 "
            "\xF0\x9F\x93\xB7\",\"installer_path\":\"releases/0/Quorl-Setup.exe\","
            "\"size\":18446744073709551615,\"sha256\":\"AB\"}");
}

// The signature covers the canonical bytes of the parsed release and not the received text, so
// whitespace, key order and the choice of escapes cannot affect it.
TEST(ReleaseJsonTest, AnyLayoutOfTheSameReleaseVerifiesWithOneSignature) {
  Signed s;
  s.release.notes = "Tab\there, \"quoted\", back\\slash, caf\xC3\xA9/bar";
  // The notes changed after Signed was built, so the first signature no longer covers them.
  s.signature = s.key.sign(s.release);
  const Release& r = s.release;
  const std::string reordered =
      "{\n  \"signature\": \"" + s.signature + "\",\n  \"release\": {\n    \"sha256\": \"" +
      r.sha256 + "\",\n    \"size\": " + std::to_string(r.size) +
      ",\n    \"notes\": \"Tab\\u0009here, \\\"quoted\\\", back\\\\slash, caf\\u00e9\\/bar\",\n"
      "    \"installer_path\": \"releases\\/12\\/Quorl-Setup.exe\",\n"
      "    \"published_at\": \"" +
      r.published_at + "\",\n    \"version\": \"" + r.version +
      "\",\n    \"build\": 12,\n    \"schema\": 1\n  }\n}\n";
  // Records may also come as arrays, with values matched to fields by position: the eight release
  // fields in canonical order, then the signature.
  const std::string array_form = "[[1,12,\"" + r.version + "\",\"" + r.published_at + "\"," +
                                 test::json_quote(r.notes) + ",\"" + r.installer_path + "\"," +
                                 std::to_string(r.size) + ",\"" + r.sha256 + "\"],\"" +
                                 s.signature + "\"]";
  for (const std::string& manifest : {s.manifest(), reordered, array_form}) {
    auto verified = verify_signed_release(manifest, s.key.public_text());
    // An assertion and not an expectation, because the next line dereferences the result. The
    // streamed error() is evaluated only when the check fails.
    ASSERT_TRUE(verified) << verified.error() << "\n" << manifest;
    EXPECT_EQ(*verified, s.release);
  }
}

// Each manifest fails while being read, so neither the signature nor the plausibility rules decide
// the outcome. The first problem met is the one reported: a schema of 4294967296, one above the
// 32-bit range, is named although the other fields are absent too.
TEST(ReleaseJsonTest, ReaderErrorsAreQuotedWithTheirPosition) {
  Signed s;
  const std::string release = write_release_json(s.release);
  // The key and its colon take 12 characters, so sig.substr(12) below leaves just the quoted value
  // for the array form.
  const std::string sig = "\"signature\":\"" + s.signature + "\"";
  // Columns count bytes from 1 and name the last byte the reader examined:
  // the closing quote of a bad key, the last digit of a bad number, the
  // bracket that ended a record too early.
  auto end_column = [](const std::string& text) { return std::to_string(text.size()); };
  const std::string missing_signature = "{\"release\":" + release + "}";
  // Several fields are absent here. The message names version, the first missing one in
  // declaration order, although published_at, which comes later, is present. The inner closing
  // brace is byte 53.
  const std::string missing_in_release =
      "{\"release\":{\"schema\":1,\"build\":12,\"published_at\":\"x\"},\"signature\":\"\"}";
  const std::string extra_in_release = "{\"release\":{\"schema\":1,\"extra\":2}," + sig + "}";
  // The text ends in :1} after the unknown key, so the key's closing quote is at column size() -
  // 3.
  const std::string extra_beside = "{\"release\":" + release + "," + sig + ",\"extra\":1}";
  // The second signature is the duplicate. rfind gives its opening quote counted from 0, and the
  // quoted key is 11 bytes long, so adding 11 gives the column of its closing quote counted from
  // 1.
  const std::string repeated = "{" + sig + ",\"release\":" + release + "," + sig + "}";
  const std::string trailing = "{\"release\":" + release + "," + sig + "} x";
  const struct {
    std::string manifest;
    std::string message;
  } cases[] = {
      {"not json", "expected ident at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {trailing, "trailing characters at line 1 column " + end_column(trailing)},
      {missing_signature,
       "missing field `signature` at line 1 column " + end_column(missing_signature)},
      {missing_in_release, "missing field `version` at line 1 column 53"},
      {extra_in_release,
       "unknown field `extra`, expected one of `schema`, `build`, `version`, `published_at`, "
       "`notes`, `installer_path`, `size`, `sha256` at line 1 column 30"},
      {extra_beside, "unknown field `extra`, expected `release` or `signature` at line 1 column " +
                         std::to_string(extra_beside.size() - 3)},
      {repeated, "duplicate field `signature` at line 1 column " +
                     std::to_string(repeated.rfind("\"signature\"") + 11)},
      {"[" + release + "]",
       "invalid length 1, expected struct SignedRelease with 2 elements at "
       "line 1 column " +
           std::to_string(release.size() + 2)},
      {"[[1,12]," + sig.substr(12) + "]",
       "invalid length 2, expected struct Release with 8 elements at line 1 column 7"},
      {"\"release\"",
       "invalid type: string \"release\", expected struct SignedRelease at line 1 "
       "column 9"},
      {"{\"release\":7," + sig + "}",
       "invalid type: integer `7`, expected struct Release at line 1 column 12"},
      {"{\"release\":{\"schema\":4294967296}}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {"{\"release\":{\"schema\":1,\"build\":-1}}",
       "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {"{\"release\":{\"schema\":1,\"build\":1.5}}",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
      {"{\"release\":{\"schema\":1,\"build\":1e3}}",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 34"},
      {"{\"release\":{\"schema\":1,\"build\":2,\"version\":3}}",
       "invalid type: integer `3`, expected a string at line 1 column 44"},
  };
  for (const auto& c : cases) {
    // The verifier puts one fixed prefix before the reader's message, so the table lists only what
    // follows it.
    EXPECT_EQ(error_of(verify_signed_release(c.manifest, s.key.public_text())),
              "Invalid release manifest: " + c.message)
        << c.manifest;
  }
}

// The limit counts the bytes of the whole text, trailing blanks included. Padding with spaces
// leaves the release and its signature unchanged, so only the length differs between the two
// checks: exactly MANIFEST_LIMIT passes and one byte more is refused.
TEST(ReleaseJsonTest, ManifestsUpTo16KiBAreRead) {
  Signed s;
  std::string manifest = s.manifest();
  manifest.resize(MANIFEST_LIMIT, ' ');
  auto verified = verify_signed_release(manifest, s.key.public_text());
  EXPECT_TRUE(verified) << verified.error();
  manifest.push_back(' ');
  // This message comes without the "Invalid release manifest: " prefix that reading errors carry.
  EXPECT_EQ(error_of(verify_signed_release(manifest, s.key.public_text())),
            "Release manifest exceeds 16 KiB");
}

// Blanks around the text are trimmed, Unicode ones included, but a blank inside counts as a
// character and is then refused as data. Length is judged before digits: 00ff, a two-byte letter
// and 0 make 7 bytes instead of 8, so the length message wins.
TEST(HexTest, DecodesExactlyTheGivenNumberOfBytes) {
  const std::string digits = "00ff10Ab";
  // Some literals below are split in two because a \x escape takes in every hexadecimal digit that
  // follows. Unsplit, "\x80" and "0ff10ab" would become one oversized escape.
  const struct {
    std::string text;
    std::size_t n;
    std::string result;  // the bytes as lower-case hex, or the message
  } cases[] = {
      {digits, 4, "00ff10ab"},
      {" \t" + digits + "\n", 4, "00ff10ab"},
      {"\xC2\xA0" + digits + "\xE3\x80\x80\xE2\x80\xA8", 4, "00ff10ab"},  // U+00A0 U+3000 U+2028
      {"", 0, ""},
      {digits, 3, "Invalid hexadecimal key/hash/signature length"},
      {digits + "0", 4, "Invalid hexadecimal key/hash/signature length"},
      {"00ff\xC3\xA9"
       "0",
       4, "Invalid hexadecimal key/hash/signature length"},
      {"00 ff10a", 4, "Invalid hexadecimal data"},
      {"+0ff10ab", 4, "Invalid hexadecimal data"},
      {"00fg10ab", 4, "Invalid hexadecimal data"},
      {"\x80"
       "0ff10ab",
       4, "Invalid hexadecimal key/hash/signature length"},
  };
  for (const auto& c : cases) {
    auto bytes = decode_hex(c.text, c.n);
    // Decoded bytes are turned back into text so that successes and messages share one column.
    // Zero bytes give an empty string, which is what the case with n = 0 expects.
    EXPECT_EQ(bytes ? test::hex_text(bytes->data(), bytes->size()) : bytes.error(), c.result)
        << c.text;
  }
}

// The key text is trimmed before it is judged, so a lone newline counts as no key, while the
// newline that ends public_text() does no harm.
TEST(VerificationConfiguredTest, AnEmptyOrBlankKeyTextMeansNotConfigured) {
  EXPECT_FALSE(update_verification_configured(""));
  EXPECT_FALSE(update_verification_configured(" \n\t"));
  EXPECT_TRUE(update_verification_configured(test::make_signing_key().public_text()));
}

// S + L, little-endian: the same residue, but not a canonical scalar.
std::string with_non_canonical_s(const std::string& signature_hex) {
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                         0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                         0,    0,    0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0x10};
  // The 64 bytes are R in the first half and S in the second. Only S is changed, so sig[32] is its
  // lowest byte.
  auto sig = quorl::test::value_of(decode_hex(signature_hex, 64));
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Byte-wise addition from the lowest byte up. For example 0x20 + 0xed = 0x10d stores 0x0d and
    // carries 1. A signed S is below L, and L is below 2^253, so the sum stays below 2^254 and no
    // carry is left after byte 31.
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return test::hex_text(sig.data(), sig.size());
}

// A signature whose R is the neutral element (a point of small order) and
// whose S = k * a, so that [S]B = R + [k]A holds exactly.
std::string with_small_order_r(const SigningKey& key, const Release& release) {
  // Must be the same bytes that SigningKey::sign covers, or k would differ from the value the
  // verifier computes.
  const std::string message = write_release_json(release);
  // The remaining 31 bytes become zero. This encodes the point with y = 1, the neutral element.
  std::uint8_t r[32] = {1};
  crypto_hash_sha512_state state;
  std::uint8_t h[64];
  // Ed25519 hashes R, then the public key, then the message. The order is part of the scheme, and
  // the 64-byte digest is reduced modulo the group order to give k.
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r, 32);
  crypto_hash_sha512_update(&state, key.public_key.data(), 32);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  crypto_hash_sha512_final(&state, h);
  std::uint8_t k[32];
  crypto_core_ed25519_scalar_reduce(k, h);

  std::uint8_t seed_hash[64];
  // libsodium keeps the 32-byte seed at the start of the secret key. The private scalar is the
  // lower half of the seed's SHA-512, after the bit changes below.
  crypto_hash_sha512(seed_hash, key.secret_key.data(), 32);
  // Standard Ed25519 clamping: the lowest three bits and the top bit are cleared and bit 254 is
  // set. Without it, a would not belong to the public key.
  seed_hash[0] &= 248;
  seed_hash[31] &= 127;
  seed_hash[31] |= 64;
  // The reduction takes 64 little-endian bytes, so zeros in the upper half leave the value of the
  // scalar as it is.
  std::uint8_t wide[64] = {};
  std::memcpy(wide, seed_hash, 32);
  std::uint8_t a[32];
  crypto_core_ed25519_scalar_reduce(a, wide);
  std::uint8_t s[32];
  // An ordinary signature has S = r + k * a. With the neutral element as R, r is 0 and only the
  // product remains.
  crypto_core_ed25519_scalar_mul(s, k, a);

  std::uint8_t sb[32], ka[32];
  // The noclamp variants are needed because s and k are already reduced scalars, and clamping
  // would multiply by different numbers.
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
  EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(ka, k, key.public_key.data()), 0);
  // Shows that the equation itself is satisfied, so a refusal in SignatureTest comes from the
  // check on R and not from a badly built signature.
  EXPECT_EQ(std::memcmp(sb, ka, 32), 0) << "the fixture's equation must hold";

  std::uint8_t signature[64];
  std::memcpy(signature, r, 32);
  std::memcpy(signature + 32, s, 32);
  return test::hex_text(signature, 64);
}

std::string upper(std::string s) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Apart from the two entries signed or left unsigned with schema 2, every case uses a plausible
// release, so its outcome depends on the key and signature alone.
TEST(SignatureTest, OnlyTheTrustedKeysSignatureOverTheSameReleaseVerifies) {
  Signed s;
  const SigningKey other = test::make_signing_key();
  const std::string key = s.key.public_text();
  Release tampered = s.release;
  tampered.notes += ".";
  Release schema_two = s.release;
  schema_two.schema = 2;
  std::string flipped = s.signature;
  // Picks a digit that differs from the present one and is still hexadecimal, so the text decodes
  // and fails as a mismatch instead of a format error. Digit 10 lies in byte 5, inside R.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  // 64 digits that decode to the neutral element. It is a valid point of small order and gives the
  // mismatch message, whereas the text below decodes to no point at all and gives "signature
  // error".
  const std::string identity_key = "01" + std::string(62, '0');
  const std::string not_a_point = "02" + std::string(62, '0');
  const std::string mismatch = "Release signature does not match Quorl's trusted public key";
  const struct {
    const char* name;
    std::string manifest;
    std::string key;
    std::string message;  // empty: verifies
  } cases[] = {
      {"good", s.manifest(), key, ""},
      {"upper-case signature", test::manifest_text(s.release, upper(s.signature)), key, ""},
      {"spaces around it", test::manifest_text(s.release, "  " + s.signature + " \n"), key, ""},
      {"key without newline", s.manifest(), key.substr(0, 64), ""},
      {"flipped signature digit", test::manifest_text(s.release, flipped), key, mismatch},
      {"another key's signature", test::manifest_text(s.release, other.sign(s.release)), key,
       mismatch},
      {"release changed after signing", test::manifest_text(tampered, s.signature), key, mismatch},
      {"S not below the group order",
       test::manifest_text(s.release, with_non_canonical_s(s.signature)), key, mismatch},
      {"R of small order", test::manifest_text(s.release, with_small_order_r(s.key, s.release)),
       key, mismatch},
      {"126 digits", test::manifest_text(s.release, s.signature.substr(2)), key,
       "Invalid hexadecimal key/hash/signature length"},
      {"130 digits", test::manifest_text(s.release, s.signature + "00"), key,
       "Invalid hexadecimal key/hash/signature length"},
      {"letter g", test::manifest_text(s.release, "g" + s.signature.substr(1)), key,
       "Invalid hexadecimal data"},
      {"key of 63 digits", s.manifest(), key.substr(1),
       "Invalid hexadecimal key/hash/signature length"},
      {"key of small order", s.manifest(), identity_key, mismatch},
      {"key that is no curve point", s.manifest(), not_a_point, "signature error"},
      // The signature is checked first: a signed but unsupported release fails
      // the plausibility rules, an unsigned one the signature.
      {"signed schema 2", test::manifest_text(schema_two, s.key.sign(schema_two)), key,
       "Unsupported or invalid release metadata"},
      {"unsigned schema 2", test::manifest_text(schema_two, s.signature), key, mismatch},
  };
  for (const auto& c : cases) {
    auto verified = verify_signed_release(c.manifest, c.key);
    if (c.message.empty()) {
      // error() is evaluated only if the expectation fails, when there is an error to print.
      EXPECT_TRUE(verified) << c.name << ": " << verified.error();
    } else {
      EXPECT_EQ(error_of(verified), c.message) << c.name;
    }
  }
}

// The order is schema, build and size first, then the path, then the descriptive texts. Entries
// that break two rules pin it down. Lengths count bytes and not letters: 78 letters and one
// two-byte letter make 80 and pass, 79 and the same letter make 81 and fail.
TEST(ValidateReleaseTest, PlausibilityRulesInTheirOrder) {
  const Release good = test::release_for(12, INSTALLER);
  const std::string metadata = "Unsupported or invalid release metadata";
  const std::string path = "Release installer path is not an immutable Quorl release path";
  const std::string description = "Invalid release description";
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(Release&);
    std::string message;  // empty: valid
  } cases[] = {
      {"good", [](Release&) {}, ""},
      {"largest size", [](Release& r) { r.size = 536'870'912; }, ""},
      {"size above 512 MiB", [](Release& r) { r.size = 536'870'913; }, metadata},
      {"size 0", [](Release& r) { r.size = 0; }, metadata},
      {"build 0",
       [](Release& r) {
         r.build = 0;
         // The path follows the build number, so build 0 is the only thing wrong with this
         // release.
         r.installer_path = "releases/0/Quorl-Setup.exe";
       },
       metadata},
      {"schema 2", [](Release& r) { r.schema = 2; }, metadata},
      {"schema 2 and a bad path",
       [](Release& r) {
         // Breaks two rules at once. Getting the metadata message shows that the path is judged
         // later.
         r.schema = 2;
         r.installer_path = "x";
       },
       metadata},
      {"leading zero", [](Release& r) { r.installer_path = "releases/012/Quorl-Setup.exe"; }, path},
      {"other build", [](Release& r) { r.installer_path = "releases/13/Quorl-Setup.exe"; }, path},
      {"letter case", [](Release& r) { r.installer_path = "releases/12/quorl-setup.exe"; }, path},
      {"leading slash", [](Release& r) { r.installer_path = "/releases/12/Quorl-Setup.exe"; },
       path},
      {"climbing out", [](Release& r) { r.installer_path = "releases/12/../Quorl-Setup.exe"; },
       path},
      {"bad path and bad version",
       [](Release& r) {
         // An empty path and an empty version together: the path message must win.
         r.installer_path = "";
         r.version = "";
       },
       path},
      {"version of 80 bytes", [](Release& r) { r.version = std::string(80, 'v'); }, ""},
      {"version of 81 bytes", [](Release& r) { r.version = std::string(81, 'v'); }, description},
      {"80 bytes, fewer letters", [](Release& r) { r.version = std::string(78, 'v') + "\xC3\xA9"; },
       ""},
      {"81 bytes, 80 letters", [](Release& r) { r.version = std::string(79, 'v') + "\xC3\xA9"; },
       description},
      {"empty version", [](Release& r) { r.version = ""; }, description},
      {"tab in version", [](Release& r) { r.version = "1.0\t"; }, description},
      {"DEL in version", [](Release& r) { r.version = "1.0\x7F"; }, description},
      {"C1 control in version", [](Release& r) { r.version = "1.0\xC2\x85"; }, description},
      {"no-break space in version",
       [](Release& r) {
         // The literal is split because the b and e of beta are hexadecimal digits and would be
         // taken into the \xA0 escape.
         r.version =
             "1.0\xC2\xA0"
             "beta";
       },
       ""},
      {"notes of 4096 bytes with breaks",
       [](Release& r) { r.notes = "a\tb\n" + std::string(4092, 'n'); }, ""},
      {"notes of 4097 bytes", [](Release& r) { r.notes = std::string(4097, 'n'); }, description},
      {"published_at of 40 bytes", [](Release& r) { r.published_at = std::string(40, 'p'); }, ""},
      {"published_at of 41 bytes", [](Release& r) { r.published_at = std::string(41, 'p'); },
       description},
      {"short digest", [](Release& r) { r.sha256.pop_back(); },
       "Invalid hexadecimal key/hash/signature length"},
      {"upper-case digest", [](Release& r) { r.sha256 = upper(r.sha256); }, ""},
      {"digest with a z", [](Release& r) { r.sha256[0] = 'z'; }, "Invalid hexadecimal data"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so one change cannot leak into the next.
    Release r = good;
    c.change(r);
    auto valid = validate_release(r);
    EXPECT_EQ(valid ? std::string() : valid.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace quorl
