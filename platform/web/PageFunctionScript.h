#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvale {

struct PageFunctionCall;
struct PageCallResult;

// Turns a PageFunctionCall into what the engine can carry, and reads the
// answer back. WebKitGTK hands arguments to a page function as a GVariant
// that holds only numbers, strings and dictionaries, so all arguments travel
// as one JSON string under `kArgumentsName`; the wrapped body parses it,
// passes each member as a named parameter to the caller's body, and answers
// with the JSON text of the result. The answer is outside input: it goes
// through the strict parser under the call's limit.
class PageFunctionScript {
 public:
  static constexpr std::string_view kArgumentsName = "__norvaleArguments";

  struct Prepared {
    std::string body;           // the wrapped async function body
    std::string argumentsJSON;  // the value of kArgumentsName
  };

  // Throws std::invalid_argument when `arguments` is not an object, a name is
  // not a plain identifier or is reserved, or a value cannot be written as
  // JSON (invalid UTF-8 in a string).
  static Prepared prepare(const PageFunctionCall& call);

  // Reads the wrapped body's answer; never throws.
  static PageCallResult readAnswer(std::string_view jsonText, std::size_t limit);

  static bool isArgumentName(std::string_view name);
};

}  // namespace norvale
