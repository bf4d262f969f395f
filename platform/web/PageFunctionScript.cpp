#include "platform/web/PageFunctionScript.h"

#include <stdexcept>

#include "base/json/StrictJSON.h"
#include "platform/web/PageFunctionCall.h"

namespace norvale {

namespace {

constexpr std::string_view kReservedPrefix = "__norvale";

bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isIdentifierPart(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

}  // namespace

bool PageFunctionScript::isArgumentName(std::string_view name) {
  if (name.empty() || !isIdentifierStart(name.front())) return false;
  for (char c : name)
    if (!isIdentifierPart(c)) return false;
  return !name.starts_with(kReservedPrefix);
}

PageFunctionScript::Prepared PageFunctionScript::prepare(const PageFunctionCall& call) {
  if (!call.arguments.is_object())
    throw std::invalid_argument("page function arguments must be a JSON object");
  std::string parameters;
  std::string values;
  for (const auto& [name, value] : call.arguments.items()) {
    if (!isArgumentName(name))
      throw std::invalid_argument("page function argument name is not usable: " + name);
    if (!parameters.empty()) {
      parameters += ',';
      values += ',';
    }
    parameters += name;
    values += "__norvaleParsed[\"" + name + "\"]";
  }
  Prepared prepared;
  try {
    prepared.argumentsJSON = call.arguments.dump();
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("page function arguments cannot be written as JSON: ") +
                                error.what());
  }
  // The caller's body runs as its own async arrow function so that its
  // `return` and `await` mean what they say and its parameters are the
  // parsed values. The answer crosses back as JSON text because the engine's
  // own conversion of page values is not exact for every JSON value.
  prepared.body = "const __norvaleParsed=JSON.parse(" + std::string(kArgumentsName) +
                  ");\n"
                  "const __norvaleAnswer=await (async (" +
                  parameters + ")=>{\n" + call.body + "\n})(" + values +
                  ");\n"
                  "const __norvaleText=JSON.stringify(__norvaleAnswer);\n"
                  "return __norvaleText===undefined?\"null\":__norvaleText;";
  return prepared;
}

PageCallResult PageFunctionScript::readAnswer(std::string_view jsonText, std::size_t limit) {
  try {
    return PageCallResult::success(StrictJSON::parse(jsonText, limit));
  } catch (const std::exception& error) {
    return PageCallResult::failed(std::string("the page's answer was refused: ") + error.what());
  }
}

}  // namespace norvale
