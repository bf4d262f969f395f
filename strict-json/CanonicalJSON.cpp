#include "strict-json/CanonicalJSON.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "strict-json/JSONText.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// One pass over the value, written into a chain of chunks that are joined
// into one string of the exact length at the end. A string grown in place
// copies itself at every doubling and touches fresh pages each time; on
// states of megabytes that cost several times the writing itself. A second
// pass to measure first would walk the value's nodes twice, which costs as
// much again in cache misses.

constexpr std::size_t kNumberBuffer = 32;

// The text of a double in `buffer`; its length. Whole doubles within 2^53
// are exact integers: written as such, so that 5.0 and 5 (equal values) give
// the same text.
std::size_t doubleText(double d, char (&buffer)[kNumberBuffer]) {
  if (!std::isfinite(d)) {
    throw json::type_error::create(317, "a NaN or infinite number cannot be written as JSON",
                                   nullptr);
  }
  std::to_chars_result written;
  if (std::fabs(d) <= 9007199254740992.0 && d == std::trunc(d)) {
    written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(d));
  } else {
    written = std::to_chars(buffer, buffer + sizeof buffer, d);
  }
  return static_cast<std::size_t>(written.ptr - buffer);
}

// The output so far: full chunks, then the one being written.
class Chunks {
 public:
  Chunks() { start(kFirstChunk); }

  void put(char c) {
    if (out_ == end_) start(nextSize());
    *out_++ = c;
  }

  void append(const char* text, std::size_t size) {
    for (;;) {
      const std::size_t room = static_cast<std::size_t>(end_ - out_);
      if (size <= room) break;
      std::memcpy(out_, text, room);
      out_ += room;
      text += room;
      size -= room;
      start(nextSize());
    }
    std::memcpy(out_, text, size);
    out_ += size;
  }

  template <typename Number>
  void integer(Number n) {
    // 20 digits and a sign at most.
    if (end_ - out_ < 24) start(nextSize());
    out_ = std::to_chars(out_, end_, n).ptr;
  }

  std::string join() {
    used_.back() = static_cast<std::size_t>(out_ - chunks_.back().get());
    std::size_t total = 0;
    for (std::size_t used : used_) total += used;
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < chunks_.size(); ++i) text.append(chunks_[i].get(), used_[i]);
    return text;
  }

 private:
  // Small values stay in one small chunk; large ones grow to chunks that
  // the allocator still serves from its heap, so that repeated encodings
  // reuse warm pages.
  static constexpr std::size_t kFirstChunk = 4 * 1024;
  static constexpr std::size_t kLargestChunk = 64 * 1024;

  std::size_t nextSize() const { return std::min(size_ * 2, kLargestChunk); }

  void start(std::size_t size) {
    if (!chunks_.empty()) used_.back() = static_cast<std::size_t>(out_ - chunks_.back().get());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    used_.push_back(0);
    size_ = size;
    out_ = chunks_.back().get();
    end_ = out_ + size;
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> used_;
  std::size_t size_ = 0;
  char* out_ = nullptr;
  char* end_ = nullptr;
};

class Writer {
 public:
  std::string text() { return out_.join(); }

  void write(const json& value) {
    switch (value.type()) {
      case json::value_t::null:
        out_.append("null", 4);
        return;
      case json::value_t::boolean:
        if (*value.get_ptr<const json::boolean_t*>())
          out_.append("true", 4);
        else
          out_.append("false", 5);
        return;
      case json::value_t::number_integer:
        out_.integer(*value.get_ptr<const json::number_integer_t*>());
        return;
      case json::value_t::number_unsigned:
        out_.integer(*value.get_ptr<const json::number_unsigned_t*>());
        return;
      case json::value_t::number_float: {
        char buffer[kNumberBuffer];
        out_.append(buffer, doubleText(*value.get_ptr<const json::number_float_t*>(), buffer));
        return;
      }
      case json::value_t::string:
        string(*value.get_ptr<const json::string_t*>());
        return;
      case json::value_t::array: {
        out_.put('[');
        bool first = true;
        for (const json& element : *value.get_ptr<const json::array_t*>()) {
          if (!first) out_.put(',');
          first = false;
          write(element);
        }
        out_.put(']');
        return;
      }
      case json::value_t::object: {
        // The object is a std::map ordered by std::less on the key bytes:
        // already the canonical order.
        out_.put('{');
        bool first = true;
        for (const auto& [key, member] : *value.get_ptr<const json::object_t*>()) {
          if (!first) out_.put(',');
          first = false;
          string(key);
          out_.put(':');
          write(member);
        }
        out_.put('}');
        return;
      }
      case json::value_t::binary:
      case json::value_t::discarded:
        break;
    }
    throw json::type_error::create(317, "the value cannot be written as JSON", nullptr);
  }

 private:
  void string(const std::string& text) {
    if (!jsontext::isValidUtf8(text)) {
      // Let the library's own writer report it, with its usual error.
      (void)json(text).dump();
      throw json::type_error::create(316, "invalid UTF-8 in a string", nullptr);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out_.put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
      // Plain bytes are copied a run at a time.
      const char* run = p;
      p = jsontext::findStringSpecial(p, end);
      out_.append(run, static_cast<std::size_t>(p - run));
      if (p == end) break;
      const unsigned char c = static_cast<unsigned char>(*p++);
      char escape = 0;
      switch (c) {
        case '"':
          escape = '"';
          break;
        case '\\':
          escape = '\\';
          break;
        case '\b':
          escape = 'b';
          break;
        case '\f':
          escape = 'f';
          break;
        case '\n':
          escape = 'n';
          break;
        case '\r':
          escape = 'r';
          break;
        case '\t':
          escape = 't';
          break;
        default:
          break;
      }
      if (escape != 0) {
        const char pair[2] = {'\\', escape};
        out_.append(pair, 2);
      } else {
        const char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(unicode, 6);
      }
    }
    out_.put('"');
  }

  Chunks out_;
};

}  // namespace

std::string canonicalJSONData(const nlohmann::json& value) {
  Writer writer;
  writer.write(value);
  return writer.text();
}

}  // namespace norvale
