#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "base/async/CancellationError.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "platform/net/WebSocketUpgradeRefused.h"

// Helpers the parts of the native audio flow share.
namespace norvale::recording_flow {

// The most bytes a chunk receipt of the service may take.
inline constexpr std::size_t maximumReceiptBytes = 64 * 1024;

// Playback of retained audio: the bytes fetched at a time and the names of
// the steps a failure message names.
inline constexpr std::int64_t kRangeBytes = 240000;
inline constexpr const char* kOutputStage = "出力先の準備";
inline constexpr const char* kFetchStage = "音声の取得";
inline constexpr const char* kPlayStage = "音声の出力";

using norvale::isCancellation;

inline bool upgradeRefused(const std::exception_ptr& error) {
  return exceptionIs<WebSocketUpgradeRefused>(error);
}

using norvale::oneOf;

// A uniform draw in [0, 1) for the back-off's jitter.
inline double jitterUnit() {
  const crypto::UUID draw = crypto::UUID::random();
  const auto& bytes = draw.bytes();
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | bytes[i];
  return static_cast<double>(value) / 4294967296.0;
}

}  // namespace norvale::recording_flow
