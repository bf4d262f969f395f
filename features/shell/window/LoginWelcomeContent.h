#pragma once

#include "platform/ui/LoginWelcomeView.h"

namespace norvale {

// What the native login welcome view shows and how its provider buttons are
// painted: texts, identifiers, the fixed 480 x 494 layout and the colours.
// Pure values; any thread.
struct LoginWelcomeContent {
  static constexpr char kIdentifier[] = "zunka.login.welcome";
  static constexpr char kHeading[] = "Zunkaへようこそ";
  static constexpr char kExplanation[] =
      "いつものアカウントでログインして\nノートをはじめましょう。";
  static constexpr char kGoogleTitle[] = "Googleでログイン";
  static constexpr char kMicrosoftTitle[] = "Microsoftでログイン";
  static constexpr char kCancelTitle[] = "キャンセル";
  static constexpr double kWidth = 480;
  static constexpr double kHeight = 494;

  // The whole description, with the owner's three actions.
  static LoginWelcomeDescription describe(LoginWelcomeActions actions);

  static UIColor background(Appearance appearance);
  static ProviderButtonPaint providerPaint(const ProviderButtonState& state);
};

}  // namespace norvale
