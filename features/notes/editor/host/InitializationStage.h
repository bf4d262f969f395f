#pragma once

#include <string_view>

namespace norvale {

// How far the page of the current session got: only moves forward within a
// session. Its raw value is the middle part of a start-up failure code.
enum class InitializationStage { starting, navigationFinished, ready, applied };

// "STARTING", "NAVIGATION_FINISHED", "READY", "APPLIED".
std::string_view rawValue(InitializationStage stage);

}  // namespace norvale
