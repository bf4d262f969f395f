/*
 * Ends a frame check by throwing a BridgeFailure: require calls refuse with the default badFrame
 * kind, so a reader stops at its first broken rule.
 */
#pragma once

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"

// Checks the audio panel's frame readers share.
namespace norvale::audiopanel {

[[noreturn]] inline void refuse(BridgeFailure::Kind kind = BridgeFailure::Kind::badFrame) {
  throw BridgeFailure(kind);
}

inline void require(bool condition) {
  if (!condition) refuse();
}

}  // namespace norvale::audiopanel
