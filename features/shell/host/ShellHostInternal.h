#pragma once

// Helpers that more than one of ShellHost's source files use; private to NorvaleJP/shell.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/check/WeakPtr.h"

namespace norvale {

class ShellHost;

namespace shellhost {

bool isTrueAt(const nlohmann::json& object, std::string_view key);

bool shows(const nlohmann::json& state, std::string_view screen);

std::optional<std::int64_t> contextEpochOf(const nlohmann::json& state);

}  // namespace shellhost

}  // namespace norvale
