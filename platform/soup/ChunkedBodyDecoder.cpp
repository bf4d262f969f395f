/*
 * Runs a small state machine over pieces of a chunked body cut at arbitrary places. Size lines,
 * chunk content, the CRLF after it and trailer lines follow one another, and a zero size leads to
 * the trailers instead of content. Whatever is half read stays in the object between calls, so the
 * pieces must come in order and a decoder serves one body. Broken framing throws out of decode().
 */
#include "platform/soup/ChunkedBodyDecoder.h"

#include <algorithm>

#include "platform/net/TransportError.h"

namespace norvale {

namespace {

// A size line carries at most a few extensions; trailers are a few fields.
constexpr std::size_t kSizeLineLimit = 1024;
constexpr std::size_t kTrailerLimit = 16 * 1024;
// Fifteen hexadecimal digits: sizes below 2^60, far past any reply and
// nowhere near an overflow.
constexpr std::size_t kSizeDigitsLimit = 15;

[[noreturn]] void refuse(const char* why) {
  throw TransportError(TransportErrorKind::other, std::string("chunked body: ") + why);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Collects a line across calls: "1A\r" in one piece and "\n" in the next give "1A". The limit,
// which counts the CRLF, is checked before appending, so line_ never grows beyond it. line_ must
// be empty when a new line begins.
bool ChunkedBodyDecoder::takeLine(std::string_view& bytes, std::size_t limit) {
  const std::size_t end = bytes.find('\n');
  const std::size_t taken = end == std::string_view::npos ? bytes.size() : end + 1;
  if (line_.size() + taken > limit) refuse("line too long");
  line_.append(bytes.substr(0, taken));
  bytes.remove_prefix(taken);
  if (end == std::string_view::npos) return false;
  if (line_.size() < 2 || line_[line_.size() - 2] != '\r') refuse("line not ended by CRLF");
  line_.resize(line_.size() - 2);
  return true;
}

void ChunkedBodyDecoder::endSizeLine() {
  // The size, then optional extensions after ';' (whitespace allowed before
  // them), which carry nothing this client uses.
  std::size_t digits = 0;
  std::uint64_t size = 0;
  while (digits < line_.size() && hexValue(line_[digits]) >= 0) {
    if (digits == kSizeDigitsLimit) refuse("chunk size too large");
    // "1A" gives 1, then 1 * 16 + 10 = 26. Leading zeros count as digits too.
    size = size * 16 + static_cast<std::uint64_t>(hexValue(line_[digits]));
    ++digits;
  }
  if (digits == 0) refuse("chunk size is not hexadecimal");
  std::size_t rest = digits;
  while (rest < line_.size() && (line_[rest] == ' ' || line_[rest] == '\t')) ++rest;
  if (rest != line_.size() && line_[rest] != ';') refuse("chunk size is not hexadecimal");
  line_.clear();
  left_ = size;
  state_ = size == 0 ? State::trailerLine : State::data;
}

void ChunkedBodyDecoder::decode(std::string_view bytes, std::string& content) {
  while (!bytes.empty() && state_ != State::ended) {
    switch (state_) {
      case State::sizeLine:
        if (takeLine(bytes, kSizeLineLimit)) endSizeLine();
        break;
      case State::data: {
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        content.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        left_ -= taken;
        if (left_ == 0) state_ = State::dataEnd;
        break;
      }
      case State::dataEnd:
        if (takeLine(bytes, 2)) {
          if (!line_.empty()) refuse("chunk longer than its size");
          state_ = State::sizeLine;
        }
        break;
      case State::trailerLine: {
        const std::size_t before = bytes.size();
        const bool whole = takeLine(bytes, kTrailerLimit);
        // Summed over all trailer lines, partial ones included, since takeLine() bounds a single
        // line and many short ones would pass it.
        trailerBytes_ += before - bytes.size();
        if (trailerBytes_ > kTrailerLimit) refuse("trailers too long");
        if (whole) {
          if (line_.empty()) state_ = State::ended;
          line_.clear();
        }
        break;
      }
      case State::ended:
        break;
    }
  }
}

}  // namespace norvale
