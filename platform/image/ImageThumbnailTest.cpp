/*
 * Runs the codec on PNG and JPEG files made in memory and compares the thumbnail's pixels, or the
 * kind of error thrown, with what was painted. The painted images share one pattern, red in a
 * single corner, so one sampled pixel shows whether scaling, interlacing, EXIF orientation or CMYK
 * came out right. Refusals go through failureOf, which turns a codec error into a value to
 * compare. The tests share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/image/ImageHeader.h"
#include "platform/image/ImageSamplesForTesting.h"
#include "platform/image/ImageThumbnail.h"

namespace norvale {
namespace {

using namespace image_testing;
using Kind = ImageCodecError::Kind;

const ImageCodec::Check kNoCheck = [] {};

// Red in the top-left quadrant, blue elsewhere: where red lands tells the
// orientation.
void quadrant(std::uint32_t x, std::uint32_t y, std::uint8_t* rgba, std::uint32_t w,
              std::uint32_t h) {
  // Halves round down: in a 3 x 2 image only pixel (0, 0) is red, as x < 1 and y < 1.
  const bool red = x < w / 2 && y < h / 2;
  rgba[0] = red ? 255 : 0;
  rgba[1] = 0;
  rgba[2] = red ? 0 : 255;
  rgba[3] = 255;
}

Paint quadrants(std::uint32_t w, std::uint32_t h) {
  return
      [w, h](std::uint32_t x, std::uint32_t y, std::uint8_t* rgba) { quadrant(x, y, rgba, w, h); };
}

// Points into the thumbnail's own buffer, so the thumbnail must outlive the result. Rows have no
// padding: (10, 5) at width 2048 starts at byte (5 × 2048 + 10) × 4 = 41000.
const std::uint8_t* pixel(const ImageThumbnail& t, std::int64_t x, std::int64_t y) {
  return &t.rgba[static_cast<std::size_t>((y * t.width + x) * 4)];
}

bool isRed(const std::uint8_t* p) {
  return p[0] > 200 && p[2] < 60;
}

// Nothing means the body returned normally; that equals no Kind, so an image wrongly accepted
// fails the comparison. Exceptions of other types pass through.
std::optional<Kind> failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ImageCodecError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(ImageCodec, DecodesIntoABoundedThumbnail) {
  const auto bytes = png(4000, 300, quadrants(4000, 300));
  const auto thumbnail = ImageCodec::decode(bytes, "image/png", kNoCheck);
  EXPECT_EQ(thumbnail.width, 2048);
  // 300 × 2048 / 4000 = 153.6, rounded to 154. Red now ends at x = 1024 and y = 77, between the
  // two points sampled below.
  EXPECT_EQ(thumbnail.height, 154);
  EXPECT_TRUE(isRed(pixel(thumbnail, 10, 10)));
  EXPECT_FALSE(isRed(pixel(thumbnail, 2000, 140)));

  const auto photo =
      ImageCodec::decode(jpeg(4100, 64, quadrants(4100, 64)), "image/jpeg", kNoCheck);
  EXPECT_EQ(photo.width, 2048);
  EXPECT_LE(photo.height, 2048);
  EXPECT_TRUE(isRed(pixel(photo, 10, 5)));

  const auto small = ImageCodec::decode(png(3, 2, quadrants(3, 2)), "image/png", kNoCheck);
  EXPECT_EQ(small.width, 3);
  EXPECT_EQ(small.height, 2);

  // A JPEG kept at its size is decoded straight into the thumbnail: every
  // pixel opaque, the colours where they were painted.
  const auto kept = ImageCodec::decode(jpeg(64, 32, quadrants(64, 32)), "image/jpeg", kNoCheck);
  ASSERT_EQ(kept.width, 64);
  ASSERT_EQ(kept.height, 32);
  for (std::size_t i = 3; i < kept.rgba.size(); i += 4) ASSERT_EQ(kept.rgba[i], 255) << i;
  EXPECT_TRUE(isRed(pixel(kept, 5, 5)));
  EXPECT_GT(pixel(kept, 60, 28)[2], 200);
  EXPECT_LT(pixel(kept, 60, 28)[0], 60);
}

TEST(ImageCodec, InterlacedPNGMatchesItsPlainTwin) {
  const auto plain = ImageCodec::decode(png(300, 200, quadrants(300, 200)), "image/png", kNoCheck);
  const auto interlaced =
      ImageCodec::decode(png(300, 200, quadrants(300, 200), true), "image/png", kNoCheck);
  ASSERT_EQ(interlaced.width, plain.width);
  ASSERT_EQ(interlaced.height, plain.height);
  for (auto [x, y] : {std::pair{10, 10}, {200, 10}, {10, 150}, {290, 190}}) {
    EXPECT_EQ(isRed(pixel(interlaced, x, y)), isRed(pixel(plain, x, y))) << x << "," << y;
  }
}

TEST(ImageCodec, AppliesEveryOrientation) {
  // Stored 40 x 20 with red top-left; displayed, red sits where the EXIF
  // transform puts the stored top-left corner.
  struct Case {
    int orientation;
    bool swapped;
    bool redLeft;
    bool redTop;
  };
  // Orientation 6, for example, turns the image a quarter clockwise: the stored top-left corner
  // lands top right and the sides change places.
  const Case cases[] = {{1, false, true, true},  {2, false, false, true}, {3, false, false, false},
                        {4, false, true, false}, {5, true, true, true},   {6, true, false, true},
                        {7, true, false, false}, {8, true, true, false}};
  for (const auto& c : cases) {
    for (bool asJPEG : {false, true}) {
      const Bytes bytes =
          asJPEG ? jpeg(40, 20, quadrants(40, 20), {c.orientation})
                 : png(40, 20, quadrants(40, 20), false, {{"eXIf", exif(c.orientation)}});
      const auto t = ImageCodec::decode(bytes, asJPEG ? "image/jpeg" : "image/png", kNoCheck);
      EXPECT_EQ(t.width, c.swapped ? 20 : 40) << c.orientation;
      // Samples two pixels in from the expected corner. For orientation 6 the displayed width is
      // 20, so the point is (17, 2), within red's x from 10 to 19.
      const std::int64_t x = c.redLeft ? 2 : t.width - 3;
      const std::int64_t y = c.redTop ? 2 : t.height - 3;
      EXPECT_TRUE(isRed(pixel(t, x, y)))
          << "orientation " << c.orientation << (asJPEG ? " jpeg" : " png");
    }
  }
}

TEST(ImageCodec, RefusesMislabelledAnimatedOversizedAndDamagedImages) {
  const Bytes small = png(8, 8, quadrants(8, 8));
  Bytes actl;
  appendBig(actl, 2);
  appendBig(actl, 0);
  Bytes truncated = png(64, 64, quadrants(64, 64));
  truncated.resize(truncated.size() / 2);
  // libjpeg by default only warns when the data ends early and fills in the rest, so this case
  // holds the codec to reporting damage.
  Bytes cutPhoto = jpeg(512, 512, quadrants(512, 512));
  cutPhoto.resize(cutPhoto.size() * 6 / 10);
  // An IHDR that announces 8000 x 5001; the header check must refuse it
  // before any row is read.
  Bytes tooLarge = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  // 8000 × 5001 = 40,008,000 pixels, just over the area limit, while both sides are far below the
  // side limit: the area alone must refuse it.
  appendBig(ihdr, 8000);
  appendBig(ihdr, 5001);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  appendChunk(tooLarge, "IHDR", ihdr);
  appendChunk(tooLarge, "IEND", {});
  struct Case {
    const char* name;
    Bytes bytes;
    const char* type;
    Kind kind;
  };
  const Case cases[] = {
      {"PNG labelled JPEG", small, "image/jpeg", Kind::invalidMedia},
      {"JPEG labelled PNG", jpeg(8, 8, quadrants(8, 8)), "image/png", Kind::invalidMedia},
      {"another label", small, "image/gif", Kind::invalidMedia},
      {"animated PNG", png(8, 8, quadrants(8, 8), false, {{"acTL", actl}}), "image/png",
       Kind::invalidMedia},
      {"8000 x 5001", tooLarge, "image/png", Kind::invalidMedia},
      {"truncated PNG", truncated, "image/png", Kind::integrity},
      {"truncated JPEG", cutPhoto, "image/jpeg", Kind::integrity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { ImageCodec::decode(c.bytes, c.type, kNoCheck); }), c.kind) << c.name;
  }
}

// A progressive JPEG whose first scan repeats 150 times: a decoder that
// reads every scan spends without bound on a few kilobytes.
Bytes scanBomb() {
  Bytes bytes = jpeg(64, 64, quadrants(64, 64), {.progressive = true});
  // Starts past the two-byte start marker and hops over segments. A length is big-endian and
  // counts itself but not the marker, so 00 43 means 2 + 67 = 69 bytes to the next one.
  std::size_t sos = 2;
  while (!(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA))
    sos += 2 + ((bytes[sos + 2] << 8) | bytes[sos + 3]);
  std::size_t next = sos + 2 + ((bytes[sos + 2] << 8) | bytes[sos + 3]);
  // Scan data carries no length, so its end is searched for. Within it FF 00 stands for a plain FF
  // byte and FF D0 to FF D7 are restart markers; the first other marker ends the scan.
  while (!(bytes[next] == 0xFF && bytes[next + 1] != 0 &&
           (bytes[next + 1] < 0xD0 || bytes[next + 1] > 0xD7)))
    ++next;
  const Bytes scan(bytes.begin() + static_cast<std::ptrdiff_t>(sos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(next));
  // Includes the first scan itself, so with the copies it occurs 151 times, past the limit of 100
  // scans.
  Bytes bomb(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(next));
  for (int i = 0; i < 150; ++i) bomb.insert(bomb.end(), scan.begin(), scan.end());
  bomb.insert(bomb.end(), bytes.begin() + static_cast<std::ptrdiff_t>(next), bytes.end());
  return bomb;
}

TEST(ImageCodec, StopsAScanBomb) {
  int checks = 0;
  EXPECT_EQ(failureOf([&] { ImageCodec::decode(scanBomb(), "image/jpeg", [&] { ++checks; }); }),
            Kind::invalidMedia);
  EXPECT_GT(checks, 0);
  // The same picture with its usual scans decodes, so the refusal is for their number, not for
  // progressive coding.
  EXPECT_NO_THROW(ImageCodec::decode(jpeg(64, 64, quadrants(64, 64), {.progressive = true}),
                                     "image/jpeg", kNoCheck));
}

TEST(ImageCodec, ReadsAdobeCMYK) {
  const auto t =
      ImageCodec::decode(jpeg(32, 32, quadrants(32, 32), {.cmyk = true}), "image/jpeg", kNoCheck);
  EXPECT_TRUE(isRed(pixel(t, 3, 3)));
  EXPECT_FALSE(isRed(pixel(t, 28, 28)));
}

TEST(ImageCodec, CheckStopsDecodingAndEncoding) {
  // Not related to ImageCodecError, so catching this very type shows that the codec passes on what
  // the check throws without translating it.
  struct Stop {};
  const Bytes bytes = png(64, 64, quadrants(64, 64));
  int calls = 0;
  // Fails too if the check runs fewer than ten times over the 64 rows, since nothing is thrown
  // then.
  EXPECT_THROW(ImageCodec::decode(bytes, "image/png",
                                  [&] {
                                    if (++calls == 10) throw Stop();
                                  }),
               Stop);
  calls = 0;
  const Bytes progressive = jpeg(64, 64, quadrants(64, 64), {.progressive = true});
  EXPECT_THROW(ImageCodec::decode(progressive, "image/jpeg",
                                  [&] {
                                    if (++calls == 3) throw Stop();
                                  }),
               Stop);
  const auto thumbnail = ImageCodec::decode(bytes, "image/png", kNoCheck);
  calls = 0;
  // The capacity of 1,048,576 bytes is far above the 16,384 bytes of pixels, so the size limit
  // cannot end the call first.
  EXPECT_THROW(ImageCodec::encodePNG(thumbnail, 1 << 20,
                                     [&] {
                                       if (++calls == 5) throw Stop();
                                     }),
               Stop);
}

TEST(ImageCodec, EncodesAPNGThatDecodesBackWithinItsCapacity) {
  const auto thumbnail = ImageCodec::decode(png(50, 30, quadrants(50, 30)), "image/png", kNoCheck);
  const auto encoded = ImageCodec::encodePNG(thumbnail, 1 << 20, kNoCheck);
  const auto header = readImageHeader(encoded);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 50);
  const auto again = ImageCodec::decode(encoded, "image/png", kNoCheck);
  // Exact equality holds because PNG is lossless, 50 x 30 needs no scaling and the opaque pixels
  // are unchanged by premultiplying.
  EXPECT_EQ(again.rgba, thumbnail.rgba);
  EXPECT_EQ(failureOf([&] { ImageCodec::encodePNG(thumbnail, 100, kNoCheck); }), Kind::sizeLimit);
}

}  // namespace
}  // namespace norvale
