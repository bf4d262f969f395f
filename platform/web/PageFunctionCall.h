#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace norvale {

// One asynchronous function run in the page's top frame, in the view's
// content world. `body` is the body of an async function: it may `await`
// and its `return` value (or the value its promise settles to) is the answer.
// Each member of `arguments` (a JSON object) is visible to the body as a
// variable of that name holding the parsed JSON value, booleans and arrays
// included. Names must be plain identifiers that do not start with
// "__norvale".
struct PageFunctionCall {
  static constexpr std::size_t kDefaultResultLimit = 1 << 20;

  std::string body;
  nlohmann::json arguments = nlohmann::json::object();
  std::size_t resultLimit = kDefaultResultLimit;  // bytes of the answer's JSON text
};

// The page's answer: on success the JSON value the function returned
// (`undefined` reads as null), read through the strict parser under the
// call's limit; otherwise a description of why there is no value (the
// script threw, the page is gone, the answer was not JSON or too large).
struct PageCallResult {
  bool succeeded = false;
  nlohmann::json value;  // null unless succeeded
  std::string failure;   // empty when succeeded

  static PageCallResult success(nlohmann::json value) { return {true, std::move(value), {}}; }
  static PageCallResult failed(std::string why) { return {false, nullptr, std::move(why)}; }
  bool isTrue() const { return succeeded && value.is_boolean() && value.get<bool>(); }
};

}  // namespace norvale
