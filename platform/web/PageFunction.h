#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "platform/web/PageFunctionCall.h"

namespace norvale {

namespace detail {
// The body of a call of `window.<name>(<parameters>)`, which first fails the
// call, naming the function, when the page defines no function by that name.
std::string pageFunctionBody(std::string_view name, const std::string_view* parameters,
                             std::size_t count);
}  // namespace detail

// One function a page puts on its window for the native side to call, as
// the page's table declares it: its name and its parameters' names, once.
// Calling the descriptor with one JSON value per parameter, in the declared
// order, makes the PageFunctionCall. The page's answer is the function's
// return value (a promise it returns is awaited). A page without the
// function fails the call with "the page has no function <name>": a renamed
// or missing page function is a reported failure, never a silent null.
//
// Declared as constants of a page's table (`ShellPage::receive`); any
// thread, no state.
template <std::size_t Arity>
class PageFunction {
 public:
  constexpr PageFunction(std::string_view name, std::array<std::string_view, Arity> parameters,
                         std::size_t resultLimit = PageFunctionCall::kDefaultResultLimit)
      : name_(name), parameters_(parameters), resultLimit_(resultLimit) {}
  constexpr explicit PageFunction(std::string_view name) requires(Arity == 0) : name_(name) {}

  constexpr std::string_view name() const { return name_; }

  template <class... Arguments>
  requires(sizeof...(Arguments) == Arity) PageFunctionCall operator()(
      Arguments&&... arguments) const {
    PageFunctionCall call;
    call.function = std::string(name_);
    call.body = detail::pageFunctionBody(name_, parameters_.data(), Arity);
    call.resultLimit = resultLimit_;
    [[maybe_unused]] std::size_t index = 0;
    ((call.arguments[std::string(parameters_[index++])] =
          nlohmann::json(std::forward<Arguments>(arguments))),
     ...);
    return call;
  }

 private:
  std::string_view name_;
  std::array<std::string_view, Arity> parameters_{};
  std::size_t resultLimit_ = PageFunctionCall::kDefaultResultLimit;
};

}  // namespace norvale
