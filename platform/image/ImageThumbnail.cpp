/*
 * Decodes PNG or JPEG bytes into a premultiplied RGBA thumbnail with neither side above
 * ImageCodec::maximumSide, and encodes such a thumbnail as PNG. Both decoders read the header
 * first, refuse too large an area, feed source rows from top to bottom into a RowFilter and turn
 * its result with oriented. Library errors leave the C code by longjmp and become an
 * ImageCodecError at the matching setjmp, so state needed after a jump is kept on the heap. The
 * caller's check runs between rows and inside some callbacks, and an exception it throws ends the
 * work.
 */
#include "platform/image/ImageThumbnail.h"

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t first

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/image/ImageHeader.h"

namespace norvale {

namespace {

using Kind = ImageCodecError::Kind;

// [[noreturn]] lets a function such as ImageCodec::decode end on this call without a return value.
[[noreturn]] void fail(Kind kind) {
  throw ImageCodecError(kind);
}

// Scales a side by maximumSide / longest, rounded to nearest. With a maximum of 2048, 8000 x 5000
// becomes 2048 x 1280; a 10000 x 1 strip would round to a height of 0, so 1 is the floor. A
// picture already within the limit is not enlarged.
std::int64_t thumbnailSide(std::int64_t side, std::int64_t longest) {
  if (longest <= ImageCodec::maximumSide) return side;
  return std::max<std::int64_t>(1, (side * ImageCodec::maximumSide + longest / 2) / longest);
}

// Box-filters source rows, arriving top to bottom, into the thumbnail one
// output row at a time: only one row of sums is ever held.
class RowFilter {
 public:
  RowFilter(std::int64_t width, std::int64_t height) : width_(width), height_(height) {
    const std::int64_t longest = std::max(width, height);
    out_.width = thumbnailSide(width, longest);
    out_.height = thumbnailSide(height, longest);
    out_.rgba.assign(static_cast<std::size_t>(out_.width * out_.height * 4), 0);
    sums_.assign(static_cast<std::size_t>(out_.width * 4), 0);
    counts_.assign(static_cast<std::size_t>(out_.width), 0);
    filled_.assign(static_cast<std::size_t>(out_.height), false);
    cellOf_.resize(static_cast<std::size_t>(width));
    // Maps source columns to output cells once, so add needs no division to place a pixel. Five
    // columns onto two cells give 0, 0, 0, 1, 1.
    for (std::int64_t x = 0; x < width; ++x) {
      cellOf_[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x * out_.width / width);
    }
  }

  // One source row `y` of `count` RGBA pixels (straight alpha), pixel i at
  // source column first + i × step.
  void add(std::int64_t y, const std::uint8_t* rgba, std::int64_t count, std::int64_t first = 0,
           std::int64_t step = 1) {
    // A partial row (offset or step from an interlace pass) takes the summing path below even at
    // full size, as its pixels do not lie side by side in the output.
    if (out_.width == width_ && out_.height == height_ && first == 0 && step == 1) {
      // Nothing to shrink: the row is the thumbnail's row, premultiplied.
      std::uint8_t* out = out_.rgba.data() + y * width_ * 4;
      std::memcpy(out, rgba, static_cast<std::size_t>(std::min(count, width_) * 4));
      for (std::int64_t x = 0; x < std::min(count, width_); ++x) {
        const std::uint32_t a = out[x * 4 + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c)
          out[x * 4 + c] = static_cast<std::uint8_t>(out[x * 4 + c] * a / 255);
      }
      filled_[static_cast<std::size_t>(y)] = true;
      return;
    }
    // Source rows that share an output row are summed together, and a new output row flushes the
    // old one. Rows must come in rising order: returning to a flushed row would overwrite it with
    // partial sums.
    const std::int64_t row = y * out_.height / height_;
    if (row != row_) flushTo(row);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t x = first + i * step;
      if (x >= width_) break;
      const std::uint32_t cell = cellOf_[static_cast<std::size_t>(x)];
      const std::uint8_t* p = rgba + i * 4;
      const std::uint32_t a = p[3];
      std::uint64_t* sum = &sums_[cell * 4];
      if (a == 255) {
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      } else {
        // Weighting by alpha keeps the hidden colour of transparent pixels out of the average:
        // opaque red beside fully transparent green gives red 127, green 0, alpha 127.
        sum[0] += p[0] * a / 255;
        sum[1] += p[1] * a / 255;
        sum[2] += p[2] * a / 255;
      }
      sum[3] += a;
      ++counts_[cell];
    }
  }

  // Where opaque source row `y` goes when nothing is shrunk: the caller
  // writes it there itself (opaque needs no premultiplying), saving a copy
  // of every row. None when the image is shrunk.
  std::uint8_t* opaqueRow(std::int64_t y) {
    if (out_.width != width_ || out_.height != height_) return nullptr;
    // The row counts as filled before the caller has written it, so a caller that takes this
    // pointer must write the whole row.
    filled_[static_cast<std::size_t>(y)] = true;
    return out_.rgba.data() + y * width_ * 4;
  }

  // Rows no source row reached (a sparse interlace pass) repeat the
  // nearest row above, or below for the first ones.
  ImageThumbnail finish() {
    // Writes out the row still being summed. If rows took the unshrunk path, row_ is still -1 and
    // this just clears the sums.
    flushTo(-1);
    const std::size_t stride = static_cast<std::size_t>(out_.width * 4);
    std::int64_t last = -1;
    for (std::int64_t y = 0; y < out_.height; ++y) {
      if (filled_[static_cast<std::size_t>(y)]) {
        if (last < 0) {
          for (std::int64_t above = 0; above < y; ++above) {
            std::memcpy(&out_.rgba[above * stride], &out_.rgba[y * stride], stride);
          }
        }
        last = y;
      } else if (last >= 0) {
        std::memcpy(&out_.rgba[y * stride], &out_.rgba[last * stride], stride);
      }
    }
    return std::move(out_);
  }

 private:
  void flushTo(std::int64_t next) {
    if (row_ >= 0) {
      filled_[static_cast<std::size_t>(row_)] = true;
      std::uint8_t* out = out_.rgba.data() + row_ * out_.width * 4;
      for (std::int64_t cell = 0; cell < out_.width; ++cell) {
        const std::uint64_t count = counts_[static_cast<std::size_t>(cell)];
        for (int c = 0; c < 4; ++c) {
          // A cell without source pixels, possible when a pass steps over columns, stays
          // transparent black instead of dividing by zero.
          out[cell * 4 + c] = count == 0
                                  ? 0
                                  : static_cast<std::uint8_t>(
                                        sums_[static_cast<std::size_t>(cell * 4 + c)] / count);
        }
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    std::fill(counts_.begin(), counts_.end(), 0);
    row_ = next;
  }

  std::int64_t width_;
  std::int64_t height_;
  ImageThumbnail out_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint32_t> cellOf_;
  std::vector<bool> filled_;
  // Output row the sums belong to, or -1 while none is open.
  std::int64_t row_ = -1;
};

// The thumbnail turned to its displayed orientation (EXIF 1 ... 8).
ImageThumbnail oriented(ImageThumbnail in, int orientation) {
  if (orientation <= 1 || orientation > 8) return in;
  // Orientations 5 ... 8 exchange rows and columns, so width and height change places.
  const bool swap = orientation >= 5;
  ImageThumbnail out;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.rgba.resize(in.rgba.size());
  // Walks the output and looks up the source pixel for each position. For orientation 6 a 3 x 2
  // picture becomes 2 x 3, and output (0, 0) takes source (0, 1): the bottom-left pixel moves to
  // the top left, a clockwise quarter turn.
  for (std::int64_t y = 0; y < out.height; ++y) {
    for (std::int64_t x = 0; x < out.width; ++x) {
      std::int64_t sx = 0;
      std::int64_t sy = 0;
      switch (orientation) {
        case 2:
          sx = in.width - 1 - x;
          sy = y;
          break;
        case 3:
          sx = in.width - 1 - x;
          sy = in.height - 1 - y;
          break;
        case 4:
          sx = x;
          sy = in.height - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = in.height - 1 - x;
          break;
        case 7:
          sx = in.width - 1 - y;
          sy = in.height - 1 - x;
          break;
        case 8:
          sx = in.width - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(&out.rgba[static_cast<std::size_t>((y * out.width + x) * 4)],
                  &in.rgba[static_cast<std::size_t>((sy * in.width + sx) * 4)], 4);
    }
  }
  return out;
}

// Dividing the limit instead of multiplying the sides avoids overflow, and testing width < 1 first
// keeps the divisor from being zero. The decoders call this before they allocate by size.
void checkArea(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || height > ImageCodec::maximumArea / width) fail(Kind::invalidMedia);
}

// ---- PNG ----------------------------------------------------------------

struct PNGReadState {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
  std::exception_ptr error;
};

void pngReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PNGReadState*>(png_get_io_ptr(png));
  // offset never passes the end, so the subtraction cannot wrap, whereas offset + length could.
  if (state->bytes.size() - state->offset < length) png_error(png, "truncated");
  std::memcpy(out, state->bytes.data() + state->offset, length);
  state->offset += length;
}

// libpng requires that its error handler not return. This one drops the message and jumps to the
// setjmp armed last for this png struct.
void pngFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void pngQuiet(png_structp, png_const_charp) {}

struct PNGReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PNGReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Runs `body` under libpng's error jump: a libpng error ends it as
// `integrity`. Every object `body` touches lives outside this frame.
template <class Body>
void underPNG(png_structp png, Body&& body) {
  // The jump target is valid only while this frame lives, so it is armed anew around each group of
  // reading calls rather than once per decode. The throw starts here, in C++ code, so the callers'
  // destructors run normally.
  if (setjmp(png_jmpbuf(png)) != 0) fail(Kind::integrity);
  body();
}

// Interlaced images up to this many pixels (16 MiB of RGBA) are read whole.
constexpr std::int64_t kFullInterlacedPixels = 4 << 20;

ImageThumbnail decodePNG(std::span<const std::uint8_t> bytes, const ImageCodec::Check& check) {
  const auto header = readImageHeader(bytes);
  if (!header || header->mediaType != "image/png" || header->frames != 1) fail(Kind::invalidMedia);
  checkArea(header->width, header->height);
  auto reader = std::make_unique<PNGReader>();
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (reader->png == nullptr) fail(Kind::integrity);
  reader->info = png_create_info_struct(reader->png);
  if (reader->info == nullptr) fail(Kind::integrity);
  auto state = std::make_unique<PNGReadState>(PNGReadState{bytes, 0, nullptr});
  auto filter = std::make_unique<RowFilter>(header->width, header->height);
  auto row =
      std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(header->width * 8));
  png_structp png = reader->png;
  png_infop info = reader->info;
  auto passes = std::make_unique<int>(1);
  underPNG(png, [&] {
    // The limits go in before png_read_info parses chunks: sides up to 1,000,000 and 1 MiB of
    // memory for a chunk.
    png_set_user_limits(png, 1000000, 1000000);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_read_fn(png, state.get(), pngReadBytes);
    png_read_info(png, info);
    // With this handling on, libpng merges the passes itself and the call returns 7. Above the
    // limit it stays off, and the last branch below sorts out the passes.
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 &&
        header->width * header->height <= kFullInterlacedPixels) {
      *passes = png_set_interlace_handling(png);
    }
    // Brings the colour types to 8-bit RGBA, the layout RowFilter::add expects: palette, low-depth
    // grey and tRNS are expanded, 16-bit samples cut to 8, grey turned into RGB, and alpha 255
    // added where there is none. png_read_update_info puts these requests into effect, so it comes
    // last.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
  });
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  const std::int64_t width = header->width;
  const std::int64_t height = header->height;
  if (!interlaced) {
    for (std::int64_t y = 0; y < height; ++y) {
      check();
      underPNG(png, [&] { png_read_row(png, row->data(), nullptr); });
      filter->add(y, row->data(), width);
    }
  } else if (width * height <= kFullInterlacedPixels) {
    // A small interlaced image is put together whole by libpng, then filtered.
    auto image =
        std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height * 4));
    // A pass adds its pixels to what earlier passes left in the buffer, so the same rows are
    // handed in again and filtering waits for the last pass.
    for (int pass = 0; pass < *passes; ++pass) {
      for (std::int64_t y = 0; y < height; ++y) {
        check();
        underPNG(png, [&] { png_read_row(png, image->data() + y * width * 4, nullptr); });
      }
    }
    for (std::int64_t y = 0; y < height; ++y) filter->add(y, image->data() + y * width * 4, width);
  } else {
    // Without libpng's interlace handling each pass arrives as a small image
    // of its own; the richest non-empty pass is filtered, the others read
    // through, so no full-size buffer is needed.
    int chosen = 0;
    // Later passes hold more pixels, so the last non-empty one wins: usually index 6, the odd rows
    // at full width. In an image one row high that pass is empty, and index 5, the odd columns, is
    // taken.
    for (int pass = 0; pass < 7; ++pass) {
      if (PNG_PASS_COLS(width, pass) > 0 && PNG_PASS_ROWS(height, pass) > 0) chosen = pass;
    }
    for (int pass = 0; pass < 7; ++pass) {
      const std::int64_t rows = PNG_PASS_ROWS(height, pass);
      const std::int64_t cols = PNG_PASS_COLS(width, pass);
      // An empty pass has no rows in the stream, so a read for it would consume the next pass's
      // data. For the same reason the rows of passes not chosen are still read below.
      if (rows == 0 || cols == 0) continue;
      for (std::int64_t r = 0; r < rows; ++r) {
        check();
        underPNG(png, [&] { png_read_row(png, row->data(), nullptr); });
        if (pass != chosen) continue;
        // For index 6, row r lands on y = 2r + 1 with columns 0, 1, 2 and so on; for index 5, on y
        // = 2r with columns 1, 3, 5 and so on.
        const std::int64_t y = PNG_ROW_FROM_PASS_ROW(r, pass);
        filter->add(y, row->data(), cols, PNG_COL_FROM_PASS_COL(0, pass),
                    static_cast<std::int64_t>(1) << PNG_PASS_COL_SHIFT(pass));
      }
    }
  }
  return oriented(filter->finish(), header->orientation);
}

// ---- JPEG ---------------------------------------------------------------

struct JPEGReader {
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr manager{};
  jpeg_progress_mgr progress{};
  jmp_buf jump;
  const ImageCodec::Check* check = nullptr;
  // Holds what check threw inside a libjpeg callback until decodeJPEG rethrows it after the jump.
  std::exception_ptr checkFailure;
  bool tooManyScans = false;
  bool damaged = false;
  // Set once jpeg_create_decompress has returned; until then the destructor leaves the decoder
  // alone.
  bool created = false;
  // What the decode changes after setjmp lives here, never in locals whose
  // value a longjmp would leave undefined.
  std::unique_ptr<RowFilter> filter;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> rgba;
  ~JPEGReader() {
    if (created) jpeg_destroy_decompress(&decoder);
  }
};

void jpegFail(j_common_ptr common) {
  auto* reader = reinterpret_cast<JPEGReader*>(common->client_data);
  longjmp(reader->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// libjpeg reports damaged data (a premature end above all) as a warning
// and goes on with grey: here it is damage.
void jpegWarning(j_common_ptr common, int level) {
  // Negative levels are warnings, the others trace messages. The flag is read once decoding has
  // finished.
  if (level < 0) reinterpret_cast<JPEGReader*>(common->client_data)->damaged = true;
}

// Called by libjpeg while it reads: a progressive JPEG of endless scans (a
// scan bomb) is stopped, and the caller's check gets its chance.
void jpegProgress(j_common_ptr common) {
  auto* reader = reinterpret_cast<JPEGReader*>(common->client_data);
  auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
  if (decoder->input_scan_number > 100) {
    reader->tooManyScans = true;
    longjmp(reader->jump, 1);
  }
  // A C++ exception must not unwind through libjpeg's C frames, so it is stored and carried over
  // the jump.
  try {
    (*reader->check)();
  } catch (...) {
    reader->checkFailure = std::current_exception();
    longjmp(reader->jump, 1);
  }
}

ImageThumbnail decodeJPEG(std::span<const std::uint8_t> bytes, const ImageCodec::Check& check) {
  const auto header = readImageHeader(bytes);
  if (!header || header->mediaType != "image/jpeg") fail(Kind::invalidMedia);
  checkArea(header->width, header->height);
  auto reader = std::make_unique<JPEGReader>();
  reader->check = &check;
  auto* decoder = &reader->decoder;
  // The error handlers and client_data go in before jpeg_create_decompress, which can itself fail.
  // It keeps err and client_data but clears the rest of the struct, which is why the progress
  // monitor is attached after it.
  decoder->err = jpeg_std_error(&reader->manager);
  reader->manager.error_exit = jpegFail;
  reader->manager.output_message = jpegQuiet;
  reader->manager.emit_message = jpegWarning;
  decoder->client_data = reader.get();
  auto& filter = reader->filter;
  auto* row = &reader->row;
  auto* rgba = &reader->rgba;
  // Reached a second time when a callback jumps. The caller's own exception comes first, then the
  // scan limit as invalidMedia; other libjpeg errors become integrity.
  if (setjmp(reader->jump) != 0) {
    if (reader->checkFailure) std::rethrow_exception(reader->checkFailure);
    fail(reader->tooManyScans ? Kind::invalidMedia : Kind::integrity);
  }
  jpeg_create_decompress(decoder);
  reader->created = true;
  decoder->mem->max_memory_to_use = 192L << 20;
  reader->progress.progress_monitor = jpegProgress;
  decoder->progress = &reader->progress;
  jpeg_mem_src(decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(decoder, TRUE) != JPEG_HEADER_OK) fail(Kind::integrity);
  // libjpeg does not convert CMYK to RGB, so such files are read as CMYK and converted in the row
  // loop.
  const bool cmyk = decoder->jpeg_color_space == JCS_CMYK || decoder->jpeg_color_space == JCS_YCCK;
  decoder->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The largest DCT reduction that leaves at least 90 % of the thumbnail's
  // side: an 8000-pixel photo decodes at 1/4 to a 2000-pixel thumbnail
  // instead of at 1/2, four times the pixels, to be filtered down to 2048.
  const std::int64_t longest = std::max(header->width, header->height);
  decoder->scale_num = 1;
  decoder->scale_denom = 1;
  // Tries the strongest reduction first. With a maximum of 2048 the threshold is 1843: for a side
  // of 8000, 1000 fails and 2000 passes; for 3000, 1500 fails and the picture is decoded at full
  // size.
  for (unsigned denominator : {8u, 4u, 2u}) {
    if (longest / denominator >= ImageCodec::maximumSide * 9 / 10) {
      decoder->scale_denom = denominator;
      break;
    }
  }
  jpeg_start_decompress(decoder);
  const std::int64_t width = decoder->output_width;
  const std::int64_t height = decoder->output_height;
  filter = std::make_unique<RowFilter>(width, height);
  row->resize(static_cast<std::size_t>(width * decoder->output_components));
  rgba->resize(static_cast<std::size_t>(width * 4));
  while (decoder->output_scanline < decoder->output_height) {
    check();
    const std::int64_t y = decoder->output_scanline;
    // RGBA rows from libjpeg are opaque: unshrunk, they are decoded in place.
    std::uint8_t* inPlace = cmyk ? nullptr : filter->opaqueRow(y);
    JSAMPROW rows[1] = {inPlace != nullptr ? inPlace : row->data()};
    if (jpeg_read_scanlines(decoder, rows, 1) != 1) fail(Kind::integrity);
    if (inPlace != nullptr) continue;
    if (cmyk) {
      // Adobe writes CMYK inverted: each stored value is 255 minus the ink.
      for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row->data() + x * 4;
        std::uint8_t* q = rgba->data() + x * 4;
        // Black scales the other channels: a stored 200 gives 200 with black at 255 (no black ink)
        // and 100 with black at 128.
        q[0] = static_cast<std::uint8_t>(p[0] * p[3] / 255);
        q[1] = static_cast<std::uint8_t>(p[1] * p[3] / 255);
        q[2] = static_cast<std::uint8_t>(p[2] * p[3] / 255);
        q[3] = 255;
      }
      filter->add(y, rgba->data(), width);
    } else {
      filter->add(y, row->data(), width);
    }
  }
  jpeg_finish_decompress(decoder);
  // Tested after finishing, because a warning can come as late as the last bytes; one is enough to
  // refuse the whole picture.
  if (reader->damaged) fail(Kind::integrity);
  return oriented(filter->finish(), header->orientation);
}

// ---- PNG output -----------------------------------------------------------

struct PNGOutput {
  std::vector<std::uint8_t> bytes;
  std::size_t capacity = 0;
  bool overflow = false;
  const ImageCodec::Check* check = nullptr;
  std::exception_ptr checkFailure;
};

void pngWriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<PNGOutput*>(png_get_io_ptr(png));
  // check may throw while libpng's C code is on the stack: the exception is kept, and png_error
  // jumps to encodePNG, which rethrows it.
  try {
    (*output->check)();
  } catch (...) {
    output->checkFailure = std::current_exception();
    png_error(png, "stopped");
  }
  // bytes never grows past capacity, so the difference cannot wrap. A write that does not fit is
  // refused as a whole.
  if (length > output->capacity - output->bytes.size()) {
    output->overflow = true;
    png_error(png, "full");
  }
  output->bytes.insert(output->bytes.end(), data, data + length);
}

// Passed so that libpng does not fall back on its default flush, which treats the I/O pointer as a
// FILE.
void pngFlush(png_structp) {}

struct PNGWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PNGWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

ImageThumbnail ImageCodec::decode(std::span<const std::uint8_t> bytes, std::string_view mediaType,
                                  const Check& check) {
  check();
  static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (mediaType == "image/png") {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), png, 8) != 0) fail(Kind::invalidMedia);
    auto thumbnail = decodePNG(bytes, check);
    check();
    return thumbnail;
  }
  if (mediaType == "image/jpeg") {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
      fail(Kind::invalidMedia);
    }
    auto thumbnail = decodeJPEG(bytes, check);
    check();
    return thumbnail;
  }
  fail(Kind::invalidMedia);
}

std::vector<std::uint8_t> ImageCodec::encodePNG(const ImageThumbnail& thumbnail,
                                                std::size_t capacity, const Check& check) {
  check();
  // The sides are bounded before they are multiplied, and the buffer must match them exactly,
  // since the row loop indexes it without further tests.
  if (thumbnail.width < 1 || thumbnail.height < 1 || thumbnail.width > maximumSide ||
      thumbnail.height > maximumSide ||
      thumbnail.rgba.size() != static_cast<std::size_t>(thumbnail.width * thumbnail.height * 4)) {
    fail(Kind::integrity);
  }
  auto writer = std::make_unique<PNGWriter>();
  writer->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
  if (writer->png == nullptr) fail(Kind::invalidMedia);
  writer->info = png_create_info_struct(writer->png);
  if (writer->info == nullptr) fail(Kind::invalidMedia);
  auto output = std::make_unique<PNGOutput>();
  output->capacity = capacity;
  output->check = &check;
  output->bytes.reserve(std::min<std::size_t>(capacity, 1 << 20));
  auto row =
      std::make_unique<std::vector<std::uint8_t>>(static_cast<std::size_t>(thumbnail.width * 4));
  png_structp png = writer->png;
  png_infop info = writer->info;
  // One setjmp serves the calls below because this frame stays alive through them. Writer, output
  // and row are heap objects whose pointers were set before it, so they can still be used after a
  // jump.
  if (setjmp(png_jmpbuf(png)) != 0) {
    if (output->checkFailure) std::rethrow_exception(output->checkFailure);
    fail(output->overflow ? Kind::sizeLimit : Kind::integrity);
  }
  png_set_write_fn(png, output.get(), pngWriteBytes, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(thumbnail.width),
               static_cast<png_uint_32>(thumbnail.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < thumbnail.height; ++y) {
    check();
    // PNG keeps straight alpha: undo the premultiplication row by row.
    const std::uint8_t* in = thumbnail.rgba.data() + y * thumbnail.width * 4;
    // A colour of 100 at alpha 128 comes back as 199. The cap of 255 catches a colour larger than
    // its alpha, and alpha 0 gives black rather than a division by zero.
    for (std::int64_t x = 0; x < thumbnail.width; ++x) {
      const std::uint8_t a = in[x * 4 + 3];
      for (int c = 0; c < 3; ++c) {
        (*row)[static_cast<std::size_t>(x * 4 + c)] =
            a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, in[x * 4 + c] * 255 / a));
      }
      (*row)[static_cast<std::size_t>(x * 4 + 3)] = a;
    }
    png_write_row(png, row->data());
  }
  png_write_end(png, nullptr);
  if (output->bytes.empty()) fail(Kind::integrity);
  return std::move(output->bytes);
}

}  // namespace norvale
