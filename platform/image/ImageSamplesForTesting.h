#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <stdio.h>
// The image libraries.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

// Real PNG and JPEG files made in memory for the image tests.
namespace norvale::image_testing {

using Bytes = std::vector<std::uint8_t>;
// The RGBA colour of the pixel at (x, y).
using Paint = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* rgba)>;

inline void appendBig(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void appendChunk(Bytes& out, const char* type, const Bytes& data) {
  appendBig(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  appendBig(out,
            static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

inline void pngCollect(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

inline void pngNoFlush(png_structp) {}

// An RGBA PNG, interlaced when asked, with extra chunks (such as eXIf or
// acTL) written before the image data.
inline Bytes png(std::uint32_t width, std::uint32_t height, const Paint& paint,
                 bool interlaced = false,
                 const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
  Bytes out;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  png_set_write_fn(writer, &out, pngCollect, pngNoFlush);
  png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      paint(x, y, &image[(static_cast<std::size_t>(y) * width + x) * 4]);
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y)
    rows[y] = &image[static_cast<std::size_t>(y) * width * 4];
  png_write_image(writer, rows.data());
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  if (extra.empty()) return out;
  // Splice the extra chunks in after IHDR (8 + 25 bytes).
  Bytes spliced(out.begin(), out.begin() + 33);
  for (const auto& [type, data] : extra) appendChunk(spliced, type, data);
  spliced.insert(spliced.end(), out.begin() + 33, out.end());
  return spliced;
}

// An EXIF TIFF block holding only the orientation tag (big-endian).
inline Bytes exif(int orientation) {
  return Bytes{'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
               0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation),
               0,    0,    0, 0,  0, 0};
}

struct JPEGOptions {
  std::optional<int> orientation;
  bool progressive = false;
  bool cmyk = false;
};

// An RGB (or Adobe-inverted CMYK) JPEG of the painted pixels, alpha ignored.
inline Bytes jpeg(std::uint32_t width, std::uint32_t height, const Paint& paint,
                  JPEGOptions options = {}) {
  jpeg_compress_struct encoder{};
  jpeg_error_mgr error{};
  encoder.err = jpeg_std_error(&error);
  jpeg_create_compress(&encoder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = width;
  encoder.image_height = height;
  encoder.input_components = options.cmyk ? 4 : 3;
  encoder.in_color_space = options.cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 95, TRUE);
  if (options.progressive) jpeg_simple_progression(&encoder);
  encoder.write_Adobe_marker = options.cmyk ? TRUE : encoder.write_Adobe_marker;
  jpeg_start_compress(&encoder, TRUE);
  if (options.orientation) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = exif(*options.orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg_write_marker(&encoder, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * encoder.input_components);
  std::uint8_t rgba[4];
  while (encoder.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      paint(x, encoder.next_scanline, rgba);
      if (options.cmyk) {
        // Adobe's inverted CMYK of an RGB colour with no black ink.
        JSAMPLE* p = &row[x * 4];
        p[0] = rgba[0];
        p[1] = rgba[1];
        p[2] = rgba[2];
        p[3] = 255;
      } else {
        JSAMPLE* p = &row[x * 3];
        p[0] = rgba[0];
        p[1] = rgba[1];
        p[2] = rgba[2];
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&encoder);
  std::free(buffer);
  return out;
}

}  // namespace norvale::image_testing
