// The normaliser on arbitrary bytes: it either refuses with its own failure
// or returns a text in which every number outside strings is a plain decimal
// in 0 ... 2^53 - 1 equal in value to the number it replaced, every other
// byte is kept in order, a second pass changes nothing, and `check` was
// called often enough.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/ExactJSONIntegerFailure.h"
#include "base/json/ExactJSONIntegers.h"
#include "base/json/StrictJSONFailure.h"
#include "base/json/StrictJSONScanner.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "normaliser fault: %s\n", what);
  std::abort();
}

struct Pieces {
  std::string rest;                  // every byte that is not part of a number
  std::vector<std::string> numbers;  // the numbers, in order
};

// Splits a text the way the normaliser reads it; only used on texts it
// accepted, so strings are terminated and numbers well formed.
Pieces split(std::string_view text) {
  Pieces pieces;
  std::size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"') {
      std::size_t q = p + 1;
      while (text[q] != '"') q += text[q] == '\\' ? 2 : 1;
      pieces.rest.append(text.substr(p, q + 1 - p));
      p = q + 1;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t q = p + 1;
      while (q < text.size() &&
             std::string_view("0123456789.eE+-").find(text[q]) != std::string_view::npos) {
        ++q;
      }
      pieces.numbers.emplace_back(text.substr(p, q - p));
      pieces.rest.push_back('#');
      p = q;
    } else {
      pieces.rest.push_back(c);
      ++p;
    }
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t rawLimit = size == 0 ? 1 : size;
  std::size_t calls = 0;
  std::string output;
  try {
    output = norvale::ExactJSONIntegers::normalize(input, rawLimit, [&] { ++calls; });
  } catch (const norvale::ExactJSONIntegerFailure&) {
    return 0;
  }
  if (calls < 2 + size / 1024) fail("check called too rarely");
  if (output.size() > 4 * rawLimit) fail("output over four times the raw limit");

  const Pieces before = split(input);
  const Pieces after = split(output);
  if (before.rest != after.rest || before.numbers.size() != after.numbers.size()) {
    fail("bytes other than numbers changed");
  }
  for (std::size_t i = 0; i < after.numbers.size(); ++i) {
    const std::string& n = after.numbers[i];
    if (n.empty() || n.size() > 16 || (n.size() > 1 && n[0] == '0') ||
        n.find_first_not_of("0123456789") != std::string::npos ||
        (n.size() == 16 && n > "9007199254740991")) {
      fail("a number is not a plain safe integer");
    }
    // Equal exact values round to the same double.
    if (std::strtod(before.numbers[i].c_str(), nullptr) != std::strtod(n.c_str(), nullptr)) {
      fail("a number changed its value");
    }
  }

  std::string again;
  try {
    again = norvale::ExactJSONIntegers::normalize(
        output, std::min<std::size_t>(4 * rawLimit, 8388608), [] {});
  } catch (const norvale::ExactJSONIntegerFailure&) {
    fail("its own output is refused");
  }
  if (again != output) fail("a second pass changed the text");

  // Whatever the scanner makes of the result, it must not fault, and it
  // judges the text alone.
  try {
    (void)norvale::StrictJSONScanner::parse(output, 4 * rawLimit);
  } catch (const norvale::StrictJSONFailure&) {
  } catch (const nlohmann::json::exception&) {
    fail("the reader judged the result");
  }
  return 0;
}
