#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvale {

// The strict JSON scanner: the one gate every JSON text from outside the
// process passes (pane messages, service replies, local backend records).
//
// It is the only judge of syntax, and refuses with StrictJSONFailure(invalid)
// every text that is not JSON (RFC 8259: bad numbers, literals, escapes, lone
// surrogates, control characters in strings, a byte order mark) and what this
// system does not accept even where JSON would: empty or over-limit input,
// invalid UTF-8 anywhere, nesting of more than 32 containers around a value,
// duplicate keys (compared after decoding escapes), the keys "__proto__",
// "prototype" and "constructor", a number too large for a double, and
// anything after the root value (a NUL byte included). What it lets through
// is read exactly as nlohmann::json::parse reads the unchanged bytes (a bare
// scalar root allowed; booleans, signed, unsigned and floating numbers kept
// apart). It throws nothing else.
//
// Inputs are fully untrusted. Work and memory are linear in the input, which
// the caller's limit bounds; recursion never goes deeper than the nesting limit.
// Stateless; callable from any thread.
class StrictJSONScanner {
 public:
  StrictJSONScanner() = delete;

  static constexpr int maximumDepth = 32;

  static nlohmann::json parse(std::string_view data, std::size_t limit);

  // The root object's members in document order, each key with the exact
  // bytes of its value text (first byte to last, no surrounding whitespace).
  // Same refusals as parse; in addition the root must be an object and a root
  // key whose raw text holds a backslash is refused.
  static std::vector<std::pair<std::string, std::string>> literalRootObjectMembers(
      std::string_view data, std::size_t limit);
};

}  // namespace norvale
