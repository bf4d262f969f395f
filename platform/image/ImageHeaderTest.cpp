/*
 * Builds small PNG and JPEG files in memory and checks what readImageHeader and exifOrientation
 * report for them. The PNG helpers assemble chunks by hand, so a test can announce sizes or frame
 * counts that no real picture backs; the JPEG helper runs the libjpeg encoder, and withFrameSize
 * can then patch its result. exifBlock supplies both formats with an orientation tag, in either
 * byte order. The tests share no state and build their own bytes.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t first
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/image/ImageHeader.h"

namespace norvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its integers: 8000 is 0x1F40 and becomes 00 00 1F 40.
void putBig(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One PNG chunk with its CRC (libpng checks it).
void putChunk(Bytes& out, const char* type, const Bytes& data) {
  putBig(out, static_cast<std::uint32_t>(data.size()));
  // The length above counts the data alone, but the CRC covers type and data, so the two are
  // joined first. type + 4 leaves out the string's closing zero.
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  putBig(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A PNG whose IHDR says `width` x `height`, with `extra` chunks before its
// (empty) IDAT: the header reader never looks further.
Bytes pngHeader(std::uint32_t width, std::uint32_t height,
                const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  putBig(ihdr, width);
  putBig(ihdr, height);
  // Bit depth 8, colour type 2 (RGB), the standard compression and filter methods and no
  // interlacing; with the two sizes this makes IHDR's 13 bytes.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  putChunk(out, "IHDR", ihdr);
  for (const auto& [type, data] : extra) putChunk(out, type, data);
  putChunk(out, "IDAT", {});
  putChunk(out, "IEND", {});
  return out;
}

// An EXIF TIFF block holding only the orientation tag.
Bytes exifBlock(int orientation, bool little) {
  Bytes out = little ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0}
                     : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
  // A SHORT sits at the front of the four-byte value field, so the orientation is the first byte
  // in little-endian order and the second in big-endian.
  if (little) {
    out.insert(out.end(), {static_cast<std::uint8_t>(orientation), 0, 0, 0});
  } else {
    out.insert(out.end(), {0, static_cast<std::uint8_t>(orientation), 0, 0});
  }
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

// A real baseline JPEG of `width` x `height` (grey), with an APP1 EXIF
// segment when `orientation` is given.
Bytes greyJPEG(int width, int height, std::optional<int> orientation = std::nullopt,
               J_COLOR_SPACE space = JCS_GRAYSCALE) {
  jpeg_compress_struct encoder{};
  jpeg_error_mgr error{};
  encoder.err = jpeg_std_error(&error);
  jpeg_create_compress(&encoder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = static_cast<JDIMENSION>(width);
  encoder.image_height = static_cast<JDIMENSION>(height);
  encoder.input_components = space == JCS_CMYK ? 4 : 1;
  encoder.in_color_space = space;
  jpeg_set_defaults(&encoder);
  jpeg_start_compress(&encoder, TRUE);
  // libjpeg takes extra markers between jpeg_start_compress and the first scanline, so the EXIF
  // segment has to be written here.
  if (orientation) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = exifBlock(*orientation, false);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg_write_marker(&encoder, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width * encoder.input_components), 128);
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&encoder);
  free(buffer);
  return out;
}

// The frame header's dimensions rewritten in place (JPEG has no checksum).
Bytes withFrameSize(Bytes bytes, int width, int height) {
  // Starts past the two-byte SOI and hops from marker to marker. A segment's length includes its
  // own two bytes but not the marker's, hence the step of 2 + length. In the frame header the
  // height is at offset 5 and the width at 7, two bytes each: 5001 is stored as 13 89.
  for (std::size_t at = 2; at + 9 < bytes.size();) {
    const int marker = bytes[at + 1];
    const int length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (marker == 0xC0 || marker == 0xC2) {
      bytes[at + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[at + 6] = static_cast<std::uint8_t>(height);
      bytes[at + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[at + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
    at += 2 + static_cast<std::size_t>(length);
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

TEST(ImageHeader, ReadsPNGAndJPEGSizesWithoutDecoding) {
  const auto png = readImageHeader(pngHeader(8000, 5000));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mediaType, "image/png");
  EXPECT_EQ(png->width, 8000);
  EXPECT_EQ(png->height, 5000);
  EXPECT_EQ(png->frames, 1);
  const auto photo = readImageHeader(withFrameSize(greyJPEG(16, 8), 8000, 5001));
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->mediaType, "image/jpeg");
  EXPECT_EQ(photo->width, 8000);
  EXPECT_EQ(photo->height, 5001);
  const auto cmyk = readImageHeader(greyJPEG(8, 8, std::nullopt, JCS_CMYK));
  ASSERT_TRUE(cmyk);
  EXPECT_EQ(cmyk->width, 8);
}

TEST(ImageHeader, RefusesWhatItCannotRead) {
  Bytes badCRC = pngHeader(10, 10);
  // The signature (8 bytes), length (4), type (4) and data (13) come first, so index 29 is the
  // CRC's first byte.
  badCRC[29] ^= 0xFF;  // inside IHDR's CRC
  Bytes cutPNG = pngHeader(10, 10);
  // Twenty bytes end right after the width, before the height.
  cutPNG.resize(20);
  Bytes truncated = greyJPEG(16, 16);
  truncated.resize(20);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"not an image", Bytes{'G', 'I', 'F', '8', '9', 'a'}},
      {"PNG with a broken IHDR CRC", badCRC},
      {"PNG wider than 1,000,000", pngHeader(1000001, 1)},
      {"PNG of zero height", pngHeader(10, 0)},
      {"PNG cut inside IHDR", cutPNG},
      {"JPEG cut before its frame", truncated},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(readImageHeader(bytes)) << name;
}

TEST(ImageHeader, AnimatedPNGAnnouncesItsFrames) {
  Bytes actl;
  // acTL holds the frame count, then the number of plays, where 0 means endless.
  putBig(actl, 3);
  putBig(actl, 0);
  const auto header = readImageHeader(pngHeader(10, 10, {{"acTL", actl}}));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->frames, 3);
}

TEST(ImageHeader, OrientationFromEXIF) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const auto photo = readImageHeader(greyJPEG(8, 8, orientation));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->orientation, orientation);
    const auto png = readImageHeader(pngHeader(4, 4, {{"eXIf", exifBlock(orientation, true)}}));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->orientation, orientation);
  }
  EXPECT_EQ(exifOrientation(exifBlock(9, true)), std::nullopt);
  // The IFD offset reads 65535, far beyond this block's eight bytes.
  EXPECT_EQ(exifOrientation(Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}), std::nullopt);
  EXPECT_EQ(readImageHeader(greyJPEG(8, 8))->orientation, 1);
}

}  // namespace
}  // namespace norvale
