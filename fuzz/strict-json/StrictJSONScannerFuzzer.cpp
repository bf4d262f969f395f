// Holds StrictJSONScanner against the plain reference on every input: the
// same value (types and double bits included) or the same refusal. Both
// judge syntax on their own, and a reader error escaping either of them is a
// fault. An accepted text must stay refused with a NUL byte or any other
// byte that cannot continue it appended, and its value must survive the
// canonical writer and read back to the same canonical text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "ReferenceScanner.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSONFailure.h"
#include "base/json/StrictJSONScanner.h"

namespace {

using json = nlohmann::json;

bool identical(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    case json::value_t::object:
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
        if (it.key() != jt.key() || !identical(it.value(), jt.value())) return false;
      }
      return true;
    default:
      return a == b;
  }
}

struct Refused {};
template <typename T>
using Outcome = std::variant<T, Refused>;

[[noreturn]] void mismatch(const char* what, std::string_view input) {
  std::fprintf(stderr, "mismatch: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

template <typename T, typename F>
Outcome<T> run(F&& f, std::string_view input) {
  try {
    return f();
  } catch (const norvale::StrictJSONFailure&) {
    return Refused{};
  } catch (const json::exception&) {
    mismatch("the reader judged a text", input);
  }
}

template <typename T, typename Same>
void compare(const Outcome<T>& actual, const Outcome<T>& expected, std::string_view input,
             Same same) {
  if (actual.index() != expected.index()) mismatch("different outcome", input);
  if (auto* value = std::get_if<0>(&actual)) {
    if (!same(*value, std::get<0>(expected))) mismatch("different value", input);
  }
}

bool isDigitOrWhitespace(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Mostly the whole input fits; now and then the limit is one short.
  const std::size_t limit = (size > 0 && data[size - 1] == '\n') ? size - 1 : size;

  auto actual = run<json>([&] { return norvale::StrictJSONScanner::parse(input, limit); }, input);
  auto expected = run<json>([&] { return norvale::reference::parse(input, limit); }, input);
  compare(actual, expected, input, identical);

  using Members = std::vector<std::pair<std::string, std::string>>;
  auto members = run<Members>(
      [&] { return norvale::StrictJSONScanner::literalRootObjectMembers(input, limit); }, input);
  auto expectedMembers = run<Members>(
      [&] { return norvale::reference::literalRootObjectMembers(input, limit); }, input);
  compare(members, expectedMembers, input, std::equal_to<Members>());

  if (std::holds_alternative<json>(actual)) {
    // Nothing but white space may follow the root value; only a digit can
    // continue it (a number's).
    std::string extended(input);
    for (char tail : {'\0', size > 0 ? static_cast<char>(data[0]) : '\0'}) {
      if (isDigitOrWhitespace(tail)) continue;
      extended.resize(input.size());
      extended += tail;
      auto longer = run<json>(
          [&] { return norvale::StrictJSONScanner::parse(extended, extended.size()); }, input);
      if (!std::holds_alternative<Refused>(longer)) mismatch("a byte after the root passed", input);
    }
  }

  if (auto* value = std::get_if<json>(&actual)) {
    std::string canonical;
    try {
      canonical = norvale::canonicalJSONData(*value);
    } catch (const json::exception&) {
      mismatch("canonical writer refused a parsed value", input);
    }
    auto reread = run<json>(
        [&] { return norvale::StrictJSONScanner::parse(canonical, canonical.size()); }, input);
    if (!std::holds_alternative<json>(reread)) mismatch("canonical text does not parse", input);
    if (norvale::canonicalJSONData(std::get<json>(reread)) != canonical) {
      mismatch("canonical text is not stable", input);
    }
  }
  return 0;
}
