// Peak memory and time of one 40-megapixel thumbnail, ours beside the
// libraries' own ways of getting one, each subject in a fresh child process
// (its peak resident size is the child's alone) on the same file:
//   PNG 8000 x 5000:  ImageCodec::decode  vs  gdk_pixbuf_new_from_file_at_size(2048)
//   JPEG 8000 x 5000: ImageCodec::decode  vs  libjpeg-turbo at 1/4 scale, rows discarded
// Targets: PNG peak RSS <= 0.25 x gdk-pixbuf and time <= 1.2 x; JPEG time
// <= 1.2 x the bare 1/4 decode. The peaks come from a child per subject; the
// time ratios from one child per pair taking the two in turn, since the
// machine's load changes from one second to the next. Exits 1 when one is
// missed.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/SmokeRun.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/image/ImageThumbnail.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// A quarter of the pixels in the smoke run, still twice a thumbnail's
// side.
const std::uint32_t kWidth = norvale::bench::measuredOrLeast(8000u, 4000u);
const std::uint32_t kHeight = norvale::bench::measuredOrLeast(5000u, 2500u);

// A photograph-like picture: smooth gradients with a little noise, so the
// files compress as real ones do.
void paintRow(std::uint32_t y, std::uint8_t* rgb) {
  std::uint32_t noise = y * 2654435761u;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    noise = noise * 1664525u + 1013904223u;
    const int n = static_cast<int>((noise >> 30) & 1);
    rgb[x * 3] = static_cast<std::uint8_t>(std::clamp<int>(x * 255 / kWidth + n, 0, 255));
    rgb[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp<int>(y * 255 / kHeight + n, 0, 255));
    rgb[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp<int>(((x + y) / 40) % 256 + n, 0, 255));
  }
}

void writePNG(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(kWidth * 3);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    paintRow(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void writeJPEG(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct encoder{};
  jpeg_error_mgr error{};
  encoder.err = jpeg_std_error(&error);
  jpeg_create_compress(&encoder);
  jpeg_stdio_dest(&encoder, file);
  encoder.image_width = kWidth;
  encoder.image_height = kHeight;
  encoder.input_components = 3;
  encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 90, TRUE);
  jpeg_start_compress(&encoder, TRUE);
  std::vector<std::uint8_t> row(kWidth * 3);
  while (encoder.next_scanline < kHeight) {
    paintRow(encoder.next_scanline, row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::fclose(file);
}

// The file in one buffer of its exact size, as a fetched image's bytes are
// held (an iterator-filled vector would grow by doubling and copying).
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Measure {
  double seconds = 0;  // the median of the runs
  long peakKiB = 0;
};

// Runs `work` `runs` times in a child process; its median time and peak RSS.
Measure inChild(const std::function<void()>& work,
                int runs = norvale::bench::measuredOrLeast(3, 1)) {
  int pipe[2];
  if (::pipe(pipe) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      work();
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    if (::write(pipe[1], &median, sizeof median) != sizeof median) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe[1]);
  Measure measure;
  if (::read(pipe[0], &measure.seconds, sizeof measure.seconds) != sizeof measure.seconds)
    std::abort();
  ::close(pipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  measure.peakKiB = usage.ru_maxrss;
  return measure;
}

// Times `ours` and `theirs` taken in turn, `rounds` times each, in one
// child process (so that the machine's load falls on both alike); the
// ratio of their median times.
double interleaved(const std::function<void()>& ours, const std::function<void()>& theirs,
                   int rounds) {
  int pipe[2];
  if (::pipe(pipe) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<double> a;
    std::vector<double> b;
    auto timed = [](const std::function<void()>& work) {
      const auto start = std::chrono::steady_clock::now();
      work();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < rounds; ++i) {
      a.push_back(timed(ours));
      b.push_back(timed(theirs));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const double ratio = a[a.size() / 2] / b[b.size() / 2];
    if (::write(pipe[1], &ratio, sizeof ratio) != sizeof ratio) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe[1]);
  double ratio = 0;
  if (::read(pipe[0], &ratio, sizeof ratio) != sizeof ratio) std::abort();
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return ratio;
}

void bareQuarterJPEG(const Bytes& bytes) {
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr error{};
  decoder.err = jpeg_std_error(&error);
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, bytes.data(), bytes.size());
  jpeg_read_header(&decoder, TRUE);
  decoder.scale_num = 1;
  decoder.scale_denom = 4;
  jpeg_start_decompress(&decoder);
  std::vector<std::uint8_t> row(decoder.output_width * decoder.output_components);
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&decoder, rows, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
}

void report(const char* name, const Measure& measure) {
  std::printf("%-34s %8.3f s  %8.1f MiB peak RSS\n", name, measure.seconds,
              measure.peakKiB / 1024.0);
}

}  // namespace

int main() {
  const std::string folder =
      std::getenv("NORVALE_IMAGE_BENCH_DIR") ? std::getenv("NORVALE_IMAGE_BENCH_DIR") : "/tmp";
  const std::string pngPath = folder + "/norvale-bench-40mp.png";
  const std::string jpegPath = folder + "/norvale-bench-40mp.jpg";
  writePNG(pngPath);
  writeJPEG(jpegPath);
  std::printf("PNG %zu bytes, JPEG %zu bytes, %u x %u\n", readFile(pngPath).size(),
              readFile(jpegPath).size(), kWidth, kHeight);
  const auto nothing = [] {};
  const Measure baseline = inChild([] {}, 1);
  const Measure ourPNG = inChild([&] {
    const Bytes bytes = readFile(pngPath);
    norvale::ImageCodec::decode(bytes, "image/png", nothing);
  });
  const Measure pixbuf = inChild([&] {
    const auto scaled = norvale::GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_file_at_size(pngPath.c_str(), 2048, 2048, nullptr));
  });
  const Measure ourJPEG = inChild([&] {
    const Bytes bytes = readFile(jpegPath);
    norvale::ImageCodec::decode(bytes, "image/jpeg", nothing);
  });
  const Measure bare = inChild([&] { bareQuarterJPEG(readFile(jpegPath)); });
  // The times compared: each pair taken in turn in one child.
  const auto pixbufLoad = [&] {
    const auto scaled = norvale::GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_file_at_size(pngPath.c_str(), 2048, 2048, nullptr));
  };
  const int pngRounds = norvale::bench::measuredOrLeast(5, 1);
  const int jpegRounds = norvale::bench::measuredOrLeast(21, 1);
  const double pngTime =
      interleaved([&] { norvale::ImageCodec::decode(readFile(pngPath), "image/png", nothing); },
                  pixbufLoad, pngRounds);
  const double jpegTime =
      interleaved([&] { norvale::ImageCodec::decode(readFile(jpegPath), "image/jpeg", nothing); },
                  [&] { bareQuarterJPEG(readFile(jpegPath)); }, jpegRounds);
  report("empty child", baseline);
  report("PNG: ImageCodec::decode", ourPNG);
  report("PNG: gdk-pixbuf at size 2048", pixbuf);
  report("JPEG: ImageCodec::decode", ourJPEG);
  report("JPEG: libjpeg-turbo 1/4, rows dropped", bare);
  {
    // Where our PNG peak goes: the child's start, the file's bytes (held as
    // a fetched image is), the 2048 x 1280 RGBA thumbnail, and the rest: the
    // decoder's own work memory (libpng's rows, zlib, the row filter).
    const double fileMiB = static_cast<double>(readFile(pngPath).size()) / 1048576;
    const double thumbnailMiB = 2048.0 * 1280 * 4 / 1048576;
    const double baseMiB = baseline.peakKiB / 1024.0;
    std::printf("PNG peak: child %.1f + file %.1f + thumbnail %.1f + decoder work %.1f MiB\n",
                baseMiB, fileMiB, thumbnailMiB,
                ourPNG.peakKiB / 1024.0 - baseMiB - fileMiB - thumbnailMiB);
  }
  const double rssRatio = static_cast<double>(ourPNG.peakKiB) / pixbuf.peakKiB;
  std::printf(
      "PNG peak RSS %.2f x gdk-pixbuf (target <= 0.25), time %.2f x (<= 1.2; medians of %d, "
      "taken in turn)\n",
      rssRatio, pngTime, pngRounds);
  std::printf("JPEG time %.2f x the bare 1/4 decode (target <= 1.2; medians of %d, in turn)\n",
              jpegTime, jpegRounds);
  std::remove(pngPath.c_str());
  std::remove(jpegPath.c_str());
  return norvale::bench::targetsExitStatus(rssRatio <= 0.25 && pngTime <= 1.2 && jpegTime <= 1.2);
}
