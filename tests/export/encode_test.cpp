#include "export/encode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "helpers.h"

namespace quorl {
namespace {

using test::decode_jpeg_file;
using test::decode_png_file;
using test::max_difference;
using test::test_picture;

class MemorySink final : public ByteSink {
 public:
  Result<void> write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return {};
  }
  std::vector<std::uint8_t> bytes;
};

// Fails once `limit` bytes have been written, like a full disk.
class FullSink final : public ByteSink {
 public:
  explicit FullSink(std::size_t limit) : limit_(limit) {}
  Result<void> write(const std::uint8_t*, std::size_t size) override {
    if (written_ + size > limit_) return fail("No space left on device");
    written_ += size;
    return {};
  }

 private:
  std::size_t limit_;
  std::size_t written_ = 0;
};

struct JpegSegment {
  std::uint8_t marker;
  std::vector<std::uint8_t> payload;
};

// The marker segments before the entropy-coded data (up to SOS).
std::vector<JpegSegment> jpeg_header_segments(const std::vector<std::uint8_t>& file) {
  std::vector<JpegSegment> segments;
  EXPECT_GE(file.size(), 4u);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);  // SOI
  std::size_t at = 2;
  while (at + 4 <= file.size()) {
    EXPECT_EQ(file[at], 0xFF);
    const std::uint8_t marker = file[at + 1];
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    segments.push_back({marker, {file.begin() + at + 4, file.begin() + at + 2 + length}});
    at += 2 + length;
    if (marker == 0xDA) break;  // SOS
  }
  return segments;
}

// First (DC) entry of the luminance and chrominance quantisation tables.
std::map<int, int> dc_quantisers(const std::vector<JpegSegment>& segments) {
  std::map<int, int> dc;
  for (const JpegSegment& s : segments) {
    if (s.marker != 0xDB) continue;
    for (std::size_t at = 0; at < s.payload.size(); at += 65) {
      EXPECT_EQ(s.payload[at] >> 4, 0) << "8-bit tables only";
      dc[s.payload[at] & 15] = s.payload[at + 1];
    }
  }
  return dc;
}

TEST(EncodeJpegTest, BaselineJfifWithoutSubsamplingExifOrIcc) {
  const RenderedImage picture = test_picture(67, 35);  // not a multiple of the block size
  MemorySink sink;
  ASSERT_TRUE(encode_jpeg(picture, 90, sink));

  const auto segments = jpeg_header_segments(sink.bytes);
  ASSERT_FALSE(segments.empty());
  // JFIF first: version, units 0, density 1:1.
  ASSERT_EQ(segments[0].marker, 0xE0);
  const auto& jfif = segments[0].payload;
  ASSERT_GE(jfif.size(), 12u);
  EXPECT_EQ(std::string(jfif.begin(), jfif.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(jfif[7], 0);  // no density unit
  EXPECT_EQ((jfif[8] << 8 | jfif[9]), 1);
  EXPECT_EQ((jfif[10] << 8 | jfif[11]), 1);

  int frames = 0;
  for (const JpegSegment& s : segments) {
    EXPECT_FALSE(s.marker >= 0xE1 && s.marker <= 0xEF) << "application segment " << int{s.marker};
    EXPECT_NE(s.marker, 0xC2) << "progressive frame";
    if (s.marker != 0xC0) continue;  // SOF0: baseline
    ++frames;
    EXPECT_EQ((s.payload[1] << 8 | s.payload[2]), 35);
    EXPECT_EQ((s.payload[3] << 8 | s.payload[4]), 67);
    ASSERT_EQ(s.payload[5], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.payload[6 + 3 * c + 1], 0x11) << "component " << c;
  }
  EXPECT_EQ(frames, 1);

  const RenderedImage decoded = decode_jpeg_file(sink.bytes);
  EXPECT_EQ(decoded.width, 67u);
  EXPECT_EQ(decoded.height, 35u);
  // Full-resolution chroma keeps the checker's blue edges: a subsampled
  // encoder smears them well beyond this.
  EXPECT_LE(max_difference(decoded, picture), 24);
}

TEST(EncodeJpegTest, QuantisationFollowsTheStandardScaling) {
  // Standard example tables start with 16 (luminance) and 17 (chrominance);
  // scale 5000/q below 50, else 200 - 2q percent, clamped to 1..255.
  struct Case {
    int quality, luma, chroma;
  };
  const Case cases[] = {{1, 255, 255}, {25, 32, 34}, {50, 16, 17}, {90, 3, 3}, {100, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    MemorySink sink;
    ASSERT_TRUE(encode_jpeg(test_picture(16, 16), c.quality, sink));
    const auto dc = dc_quantisers(jpeg_header_segments(sink.bytes));
    EXPECT_EQ(dc.at(0), c.luma);
    EXPECT_EQ(dc.at(1), c.chroma);
  }
}

TEST(EncodePngTest, EightBitRgbWithOnlyTheThreeCriticalChunksAndExactPixels) {
  // Tall pictures are compressed in strips on several threads; the strips
  // must join into one stream that a strict decoder (which checks the zlib
  // checksum) reads back exactly. Noise defeats every filter; the gradient
  // rewards each one somewhere.
  struct Case {
    std::uint32_t width, height;
    bool noise;
  };
  const Case cases[] = {
      {1, 1, false}, {131, 47, false}, {300, 1000, false}, {257, 3001, true}, {5, 2000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RenderedImage picture = test_picture(c.width, c.height);
    if (c.noise) {
      std::uint32_t state = 7;
      for (std::uint8_t& v : picture.rgb) {
        v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
      }
    }
    MemorySink sink;
    ASSERT_TRUE(encode_png(picture, sink));

    const std::vector<std::uint8_t>& file = sink.bytes;
    ASSERT_GE(file.size(), 8u);
    std::vector<std::string> chunks;
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
      const std::size_t length =
          std::size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
      chunks.emplace_back(file.begin() + at + 4, file.begin() + at + 8);
      if (chunks.back() == "IHDR") {
        EXPECT_EQ(file[at + 16], 8);  // bit depth
        EXPECT_EQ(file[at + 17], 2);  // RGB
        EXPECT_EQ(file[at + 20], 0);  // no interlace
      }
      at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");

    EXPECT_EQ(max_difference(decode_png_file(file), picture), 0);
  }
}

TEST(EncodeTest, RefusesWhatTheFormatCannotHoldAndPassesSinkErrorsOn) {
  // JPEG sides stop short of 70,000 pixels; PNG takes them.
  const RenderedImage wide = test_picture(70'000, 1);
  MemorySink jpeg_sink;
  auto jpeg = encode_jpeg(wide, 90, jpeg_sink);
  ASSERT_FALSE(jpeg);
  EXPECT_THAT(jpeg.error(), ::testing::HasSubstr("dimension"));
  MemorySink png_sink;
  ASSERT_TRUE(encode_png(wide, png_sink));
  EXPECT_EQ(decode_png_file(png_sink.bytes).width, 70'000u);

  const RenderedImage picture = test_picture(256, 256);
  for (bool png : {false, true}) {
    SCOPED_TRACE(png);
    FullSink full(1000);
    auto written = png ? encode_png(picture, full) : encode_jpeg(picture, 90, full);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No space left on device");
  }

  RenderedImage short_buffer = test_picture(4, 4);
  short_buffer.rgb.pop_back();
  MemorySink sink;
  EXPECT_FALSE(encode_png(short_buffer, sink));
  EXPECT_FALSE(encode_jpeg(short_buffer, 90, sink));
  EXPECT_TRUE(sink.bytes.empty());
}

}  // namespace
}  // namespace quorl
