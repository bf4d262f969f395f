#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/ui/UIGeometry.h"

namespace norvale {

// An admitted shell command as the summary menu reads it.
struct SummaryMenuCommand {
  std::string action;
  std::optional<std::int64_t> contextEpoch;
  nlohmann::json payload = nlohmann::json::object();
};

// The summary menu popup's rules, apart from its views: when it may open,
// how big it is and where it sits, what a new shell state and a command of
// its page do. The state is the shell state the page last received, with
// its "summaryMenu" part; every value in it is read defensively (a missing
// or mistyped value counts as absent). Pure; any thread.
struct SummaryMenuModel {
  static constexpr double kMaxWidth = 280;
  static constexpr double kMaxHeight = 360;
  static constexpr double kBaseHeight = 56;
  static constexpr double kItemHeight = 32;
  static constexpr double kLoadingHeight = 34;
  static constexpr double kMessageHeight = 54;
  static constexpr double kMinimumFrameHeight = 86;
  static constexpr double kAnchorGap = 4;
  static constexpr double kCornerRadius = 12;
  static constexpr double kShadowOpacity = 0.18;
  static constexpr double kShadowRadius = 10;
  static constexpr double kShadowOffsetY = 3;  // downwards
  static constexpr UISize kMinimumContent{220, 110};

  // "active" true, "screen" "NOTE" and "kind" "RAW" or "ENHANCED".
  static bool describesOpenNote(const nlohmann::json& state);
  // Opening needs an open note, an anchor inside the source view (both in
  // the source's coordinates) and a content view of at least 220 x 110.
  static bool canOpen(const nlohmann::json& state, UIRect anchor, UISize source, UISize content);

  static double contentHeight(const nlohmann::json& state);
  // The panel's frame in content coordinates (top-left origin): 4 points
  // below the opening control, kept inside the content view, never lower
  // than 86 points.
  static UIRect frame(const nlohmann::json& state, UISize content, UIPoint anchorPoint,
                      double anchorHeight);

  enum class Update { close, relayout, ignore };
  static Update update(const nlohmann::json& newState, const nlohmann::json& lastState);

  enum class Outcome { close, closeRestoringFocus, dispatch, republish, ignore };
  static Outcome handle(const SummaryMenuCommand& command, const nlohmann::json& lastState);
};

}  // namespace norvale
