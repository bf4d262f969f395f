#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale {

// The "Content-Range" of a byte-range reply: "bytes F-L/T" exactly, in
// plain decimal (no sign, no white space, no leading zeros), with
// F <= L < T. An unknown total ("*"), a list of ranges or anything else is
// not a range this client can check its audio against.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;

  static std::optional<ContentRange> parse(std::string_view value);

  bool operator==(const ContentRange&) const = default;
};

}  // namespace norvale
