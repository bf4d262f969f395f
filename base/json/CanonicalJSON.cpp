#include "base/json/CanonicalJSON.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json/JSONText.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// A string grown in place copies itself at every doubling and touches fresh
// pages each time; on values of megabytes that cost several times the
// writing itself. So the text is written in one pass into chunks the thread
// keeps between encodings and joined at the exact length; a value whose
// text outgrows the kept chunks is measured first and written in a second
// pass straight into its string, so that no more fresh memory is touched
// than the text itself. (Measuring every value first would walk the nodes of
// a state of many small members twice, which costs as much again in cache
// misses.)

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

// Chunks of output buffer kept by each thread between encodings, up to a
// bound: fresh pages cost far more than the writing (on a loaded machine
// their faults were most of the time of a large encoding), and the
// allocator may hand a large freed block back to the system between two
// encodings.
class SpareChunks {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  // Enough for the largest panel states; larger texts go the other way.
  static constexpr std::size_t kKept = 48;

  // Room for all, so that giving a chunk back never allocates.
  SpareChunks() { chunks_.reserve(kKept); }

  std::unique_ptr<char[]> take() {
    if (chunks_.empty()) return std::make_unique_for_overwrite<char[]>(kChunk);
    std::unique_ptr<char[]> chunk = std::move(chunks_.back());
    chunks_.pop_back();
    return chunk;
  }

  void give(std::unique_ptr<char[]> chunk) {
    if (chunks_.size() < kKept) chunks_.push_back(std::move(chunk));
  }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
};

thread_local SpareChunks spareChunks;

// Thrown by Chunks when the text outgrows the kept chunks.
struct TextTooLong {};

// The output so far: full chunks, then the one being written.
class Chunks {
 public:
  static constexpr std::size_t kChunk = SpareChunks::kChunk;

  Chunks() { start(); }
  ~Chunks() {
    for (std::unique_ptr<char[]>& chunk : chunks_) spareChunks.give(std::move(chunk));
  }
  Chunks(const Chunks&) = delete;
  Chunks& operator=(const Chunks&) = delete;

  void put(char c) {
    if (out_ == end_) start();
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
      start();
    }
    std::memcpy(out_, text, size);
    out_ += size;
  }

  template <typename Number>
  void integer(Number n) {
    // 20 digits and a sign at most.
    if (end_ - out_ < 24) start();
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
  void start() {
    if (chunks_.size() == SpareChunks::kKept) throw TextTooLong{};
    if (!chunks_.empty()) used_.back() = static_cast<std::size_t>(out_ - chunks_.back().get());
    chunks_.push_back(spareChunks.take());
    used_.push_back(0);
    out_ = chunks_.back().get();
    end_ = out_ + kChunk;
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> used_;
  char* out_ = nullptr;
  char* end_ = nullptr;
};

// The output as one buffer of the length `measure` gave. Every write is
// bounded by it, so that a disagreement between the two passes (a fault
// here, never in the value) throws instead of writing past the buffer.
class Exact {
 public:
  explicit Exact(std::string& text) : out_(text.data()), end_(text.data() + text.size()) {}

  bool full() const { return out_ == end_; }

  void put(char c) {
    if (out_ == end_) overrun();
    *out_++ = c;
  }

  void append(const char* text, std::size_t size) {
    if (static_cast<std::size_t>(end_ - out_) < size) overrun();
    std::memcpy(out_, text, size);
    out_ += size;
  }

  template <typename Number>
  void integer(Number n) {
    const std::to_chars_result written = std::to_chars(out_, end_, n);
    if (written.ec != std::errc()) overrun();
    out_ = written.ptr;
  }

 private:
  [[noreturn]] static void overrun() {
    throw std::logic_error("canonical JSON text longer than measured");
  }

  char* out_;
  char* end_;
};

// The number of decimal digits of n.
std::size_t decimalDigits(std::uint64_t n) {
  std::size_t digits = 1;
  for (;;) {
    if (n < 10) return digits;
    if (n < 100) return digits + 1;
    if (n < 1000) return digits + 2;
    if (n < 10000) return digits + 3;
    n /= 10000;
    digits += 4;
  }
}

std::size_t integerSize(std::int64_t n) {
  if (n >= 0) return decimalDigits(static_cast<std::uint64_t>(n));
  return 1 + decimalDigits(0 - static_cast<std::uint64_t>(n));
}

void requireUtf8(const std::string& text) {
  if (!jsontext::isValidUtf8(text)) {
    // Let the library's own writer report it, with its usual error.
    (void)json(text).dump();
    throw json::type_error::create(316, "invalid UTF-8 in a string", nullptr);
  }
}

[[noreturn]] void refuseValue() {
  throw json::type_error::create(317, "the value cannot be written as JSON", nullptr);
}

// The escaped length of a string, quotes included.
std::size_t stringSize(const std::string& text) {
  requireUtf8(text);
  std::size_t size = text.size() + 2;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    p = jsontext::findStringSpecial(p, end);
    if (p == end) return size;
    switch (*p++) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t':
        size += 1;  // a two-character escape
        break;
      default:
        size += 5;  // \u00XX
        break;
    }
  }
}

// The length of the value's text; throws what the text cannot carry, in
// document order, as the writer does.
std::size_t measure(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return 4;
    case json::value_t::boolean:
      return *value.get_ptr<const json::boolean_t*>() ? 4 : 5;
    case json::value_t::number_integer:
      return integerSize(*value.get_ptr<const json::number_integer_t*>());
    case json::value_t::number_unsigned:
      return decimalDigits(*value.get_ptr<const json::number_unsigned_t*>());
    case json::value_t::number_float: {
      char buffer[kNumberBuffer];
      return doubleText(*value.get_ptr<const json::number_float_t*>(), buffer);
    }
    case json::value_t::string:
      return stringSize(*value.get_ptr<const json::string_t*>());
    case json::value_t::array: {
      const json::array_t& elements = *value.get_ptr<const json::array_t*>();
      // Brackets and the commas between elements.
      std::size_t size = elements.empty() ? 2 : elements.size() + 1;
      for (const json& element : elements) size += measure(element);
      return size;
    }
    case json::value_t::object: {
      const json::object_t& members = *value.get_ptr<const json::object_t*>();
      // Braces, the commas between members and a colon each.
      std::size_t size = members.empty() ? 2 : 2 * members.size() + 1;
      for (const auto& [key, member] : members) size += stringSize(key) + measure(member);
      return size;
    }
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  refuseValue();
}

// Writes the text of values into an Output (Chunks or Exact).
template <typename Output>
class Writer {
 public:
  explicit Writer(Output& out) : out_(out) {}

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
    refuseValue();
  }

 private:
  void string(const std::string& text) {
    requireUtf8(text);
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

  Output& out_;
};

}  // namespace

std::string canonicalJSONData(const nlohmann::json& value) {
  try {
    Chunks chunks;
    Writer<Chunks>(chunks).write(value);
    return chunks.join();
  } catch (const TextTooLong&) {
  }
  std::string text(measure(value), '\0');
  Exact exact(text);
  Writer<Exact>(exact).write(value);
  if (!exact.full()) throw std::logic_error("canonical JSON text shorter than measured");
  return text;
}

std::size_t canonicalJSONSize(const nlohmann::json& value) {
  return measure(value);
}

}  // namespace norvale
