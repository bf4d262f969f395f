#pragma once

#include <string_view>

namespace norvale {

// What a switch of the running microphone achieved.
enum class LiveMicrophoneChange {
  switched,            // the requested microphone runs (or already ran)
  revertedToPrevious,  // it failed to start; the previous one runs again
  unavailable,         // it failed to start and no microphone runs now
};

// The case name: "switched", "revertedToPrevious", "unavailable".
constexpr std::string_view rawValue(LiveMicrophoneChange change) {
  switch (change) {
    case LiveMicrophoneChange::switched:
      return "switched";
    case LiveMicrophoneChange::revertedToPrevious:
      return "revertedToPrevious";
    case LiveMicrophoneChange::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

}  // namespace norvale
