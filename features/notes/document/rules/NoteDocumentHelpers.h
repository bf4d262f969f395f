#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

// Helpers the note document coordinators share.
namespace norvale::notedocument {

template <typename Callback, typename... Arguments>
void notify(const Callback& callback, Arguments&&... arguments) {
  // A copy: the callback may clear or replace itself while it runs.
  if (Callback copy = callback) copy(std::forward<Arguments>(arguments)...);
}

// A text equal to `expected`.
inline bool textEquals(const nlohmann::json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace norvale::notedocument
