/*
 * Reads size, frame count and orientation from PNG or JPEG bytes in memory, without decoding
 * pixels. The leading signature picks the reader. Both readers let their library parse the header
 * and turn its errors into a longjmp back to their own frame, where the decoder is destroyed on
 * success and failure alike. Orientation comes from one shared EXIF parser, fed from a PNG chunk
 * or a JPEG marker. An unreadable header or a zero dimension gives no result, while missing or
 * unusable orientation data leaves the default of 1.
 */
#include "platform/image/ImageHeader.h"

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t first

#include <cstdio>
#include <cstring>

namespace norvale {

namespace {

constexpr std::uint32_t kMaximumDimension = 1000000;
// Ancillary chunks are small; a larger one is refused before it is allocated.
constexpr png_alloc_size_t kChunkLimit = 1 << 20;

std::uint32_t readBig(const std::uint8_t* p, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

std::uint32_t readTIFF(const std::uint8_t* p, int width, bool little) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    // Little-endian input is taken last byte first, so the bytes 12 01 give 0x0112, just as 01 12
    // do in big-endian order.
    const int index = little ? width - 1 - i : i;
    value = (value << 8) | p[index];
  }
  return value;
}

struct PNGSource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
  // The offset never passes the size, so the subtraction cannot wrap. png_error does not return,
  // so a short source copies nothing.
  if (source->bytes.size() - source->offset < length) png_error(png, "short");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

void pngError(png_structp png, png_const_charp) {
  // libpng requires that its error handler not return; the jump lands at the setjmp in readPNG
  // with a nonzero value.
  png_longjmp(png, 1);
}

// Left empty so that libpng prints no warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// The chunks before the first IDAT, walked by their lengths: an acTL's frame
// count and an eXIf's orientation, which this libpng does not report.
void scanPNGChunks(std::span<const std::uint8_t> bytes, ImageHeader& header) {
  std::size_t at = 8;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, 12 bytes beyond its
  // data. An IHDR at 8 with 13 bytes of data therefore puts the next chunk at 33.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = readBig(bytes.data() + at, 4);
    const std::uint8_t* type = bytes.data() + at + 4;
    // The loop condition keeps this subtraction from wrapping. A chunk that runs past the end
    // stops the scan, and what was found before it is kept.
    if (length > bytes.size() - at - 12) return;
    const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
    if (std::memcmp(type, "IDAT", 4) == 0) return;
    if (std::memcmp(type, "acTL", 4) == 0 && length >= 4) header.frames = readBig(data.data(), 4);
    if (std::memcmp(type, "eXIf", 4) == 0) {
      if (const auto orientation = exifOrientation(data)) header.orientation = *orientation;
    }
    at += 12 + length;
  }
}

std::optional<ImageHeader> readPNG(std::span<const std::uint8_t> bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  PNGSource source{bytes, 0};
  // Volatile: read after a longjmp back into this frame.
  volatile bool read = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_user_limits(png, kMaximumDimension, kMaximumDimension);
    png_set_chunk_malloc_max(png, kChunkLimit);
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    read = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  // The flag is tested first because width and height may be indeterminate after a longjmp.
  if (!read || width == 0 || height == 0) return std::nullopt;
  ImageHeader header{"image/png", width, height, 1, 1};
  scanPNGChunks(bytes, header);
  return header;
}

// The manager has to stay the first member: jpegError gets from the library's pointer to it back
// to the whole struct, and so to the jump buffer, by a cast.
struct JPEGError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void jpegError(j_common_ptr common) {
  longjmp(reinterpret_cast<JPEGError*>(common->err)->jump, 1);
}

void jpegMessage(j_common_ptr) {}

std::optional<ImageHeader> readJPEG(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct decoder{};
  JPEGError error{};
  decoder.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegError;
  error.manager.output_message = jpegMessage;
  volatile bool read = false;
  ImageHeader header{"image/jpeg", 0, 0, 1, 1};
  if (setjmp(error.jump) == 0) {
    jpeg_create_decompress(&decoder);
    // Headers only: nothing but the markers and frame header is read, so
    // no image-sized buffer is ever allocated here.
    decoder.mem->max_memory_to_use = 16 << 20;
    jpeg_mem_src(&decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Has to come before jpeg_read_header, since libjpeg skips the contents of APP1 markers unless
    // told to save them.
    jpeg_save_markers(&decoder, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&decoder, TRUE) == JPEG_HEADER_OK) {
      header.width = decoder.image_width;
      header.height = decoder.image_height;
      for (auto* marker = decoder.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
          if (const auto orientation = exifOrientation(
                  std::span<const std::uint8_t>(marker->data + 6, marker->data_length - 6))) {
            header.orientation = *orientation;
          }
          // The first Exif marker decides, even when its orientation is unusable; APP1 markers
          // with other contents are passed over.
          break;
        }
      }
      read = true;
    }
  }
  jpeg_destroy_decompress(&decoder);
  if (!read || header.width == 0 || header.height == 0) return std::nullopt;
  return header;
}

}  // namespace

std::optional<int> exifOrientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool little = false;
  if (std::memcmp(tiff.data(), "II*\0", 4) == 0) {
    little = true;
  } else if (std::memcmp(tiff.data(), "MM\0*", 4) != 0) {
    return std::nullopt;
  }
  const std::uint32_t directory = readTIFF(tiff.data() + 4, 4, little);
  // The offset counts from the start of the TIFF data. The directory must lie after the 8-byte
  // header and leave room for its 2-byte entry count; the size is at least 8 here, so the
  // subtraction cannot wrap.
  if (directory > tiff.size() - 2 || directory < 8) return std::nullopt;
  const std::uint32_t entries = readTIFF(tiff.data() + directory, 2, little);
  for (std::uint32_t index = 0; index < entries; ++index) {
    // Entries of 12 bytes follow the count: with the directory at 8, entry 0 starts at 10 and
    // entry 1 at 22.
    const std::size_t at = directory + 2 + static_cast<std::size_t>(index) * 12;
    if (at + 12 > tiff.size()) return std::nullopt;
    if (readTIFF(tiff.data() + at, 2, little) != 0x0112) continue;
    // SHORT, count 1: the value sits in the first two bytes of the field.
    if (readTIFF(tiff.data() + at + 2, 2, little) != 3 ||
        readTIFF(tiff.data() + at + 4, 4, little) != 1) {
      return std::nullopt;
    }
    const std::uint32_t value = readTIFF(tiff.data() + at + 8, 2, little);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<int>(value);
  }
  return std::nullopt;
}

std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The size is checked before the bytes are compared, so empty or very short input falls through
  // to no result.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), png, 8) == 0) return readPNG(bytes);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return readJPEG(bytes);
  }
  return std::nullopt;
}

}  // namespace norvale
