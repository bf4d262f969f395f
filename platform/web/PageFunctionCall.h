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
//
// Calls of a page's own functions are made from the page's table of them
// (PageFunction), which also fills `function`; a host's own script (a DOM
// query of a test control, say) leaves it empty.
struct PageFunctionCall {
  static constexpr std::size_t kDefaultResultLimit = 1 << 20;

  std::string body;
  nlohmann::json arguments = nlohmann::json::object();
  std::size_t resultLimit = kDefaultResultLimit;  // bytes of the answer's JSON text
  std::string function{};  // the page function called, for failures and tests
  // False for a call that only reads the page, or draws nothing the page's
  // own controls depend on: it leaves the view's content revision alone.
  bool changesPage = true;
};

// The page's answer: on success the JSON value the function returned
// (`undefined` reads as null), read through the strict parser under the
// call's limit; otherwise a description of why there is no value (the
// script threw, the page has no such function, the page is gone, the answer
// was not JSON or too large). `answered` is false when no answer came at all
// (the view went first, the awaited call ran out of time or was cancelled).
struct PageCallResult {
  bool succeeded = false;
  nlohmann::json value;  // null unless succeeded
  std::string failure;   // empty when succeeded
  bool answered = true;

  static PageCallResult success(nlohmann::json value) { return {true, std::move(value), {}, true}; }
  static PageCallResult failed(std::string why) { return {false, nullptr, std::move(why), true}; }
  static PageCallResult unanswered(std::string why) {
    return {false, nullptr, std::move(why), false};
  }
  bool isTrue() const { return succeeded && value.is_boolean() && value.get<bool>(); }
};

}  // namespace norvale
