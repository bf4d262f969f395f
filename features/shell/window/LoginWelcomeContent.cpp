/*
 * Describes the login welcome view as plain data: describe() lays out one column in a fixed size
 * and hands over the texts, the frames, the caller's actions and two paint functions. A running
 * top edge goes down the rows, so changing one row's gap or height moves the rows below it.
 * Background and button colours are not fixed in the description; the paint functions give them
 * from the appearance or the button's state.
 */
#include "features/shell/window/LoginWelcomeContent.h"

#include "features/shell/window/BrandLogo.h"

namespace norvale {
namespace {

constexpr double kSideInset = 40;

struct Row {
  double gapAbove;
  double height;
};

// The column from top to bottom: each row's distance from the one above
// (the first from the view's top) and its height.
constexpr Row kLogo{36, 76};
constexpr Row kHeadingRow{20, 34};
constexpr Row kExplanationRow{10, 40};
constexpr Row kGoogleRow{28, 48};
constexpr Row kMicrosoftRow{14, 48};
constexpr Row kStatusRow{16, 48};
constexpr Row kCancelRow{12, 32};
constexpr double kLogoWidth = 72;
constexpr double kCancelWidth = 120;

UIRect spanning(double top, double height) {
  return {kSideInset, top, LoginWelcomeContent::kWidth - 2 * kSideInset, height};
}

UIRect centred(double top, double width, double height) {
  return {(LoginWelcomeContent::kWidth - width) / 2, top, width, height};
}

}  // namespace

LoginWelcomeDescription LoginWelcomeContent::describe(LoginWelcomeActions actions) {
  LoginWelcomeDescription d;
  d.identifier = kIdentifier;
  d.size = {kWidth, kHeight};

  double top = kLogo.gapAbove;
  d.logoImage = BrandLogo::kDark;  // the blue logo in both appearances
  d.logoIdentifier = "zunka.login.logo";
  d.logoFrame = centred(top, kLogoWidth, kLogo.height);
  // The next row's top is this row's bottom plus the gap above the next: 36 + 76 + 20 = 132 for
  // the heading. The others follow at 176, 244, 306, 370 and 430, so the cancel button ends at 462
  // and kHeight must leave room for that.
  top += kLogo.height + kHeadingRow.gapAbove;

  d.heading = {"zunka.login.heading",
               kHeading,
               spanning(top, kHeadingRow.height),
               26,
               UIFontWeight::semibold,
               UITextRole::label,
               false};
  top += kHeadingRow.height + kExplanationRow.gapAbove;

  d.explanation = {"",  kExplanation,          spanning(top, kExplanationRow.height),
                   13,  UIFontWeight::regular, UITextRole::secondaryLabel,
                   true};
  top += kExplanationRow.height + kGoogleRow.gapAbove;

  d.google = {"zunka.login.google", kGoogleTitle, spanning(top, kGoogleRow.height)};
  top += kGoogleRow.height + kMicrosoftRow.gapAbove;

  d.microsoft = {"zunka.login.microsoft", kMicrosoftTitle, spanning(top, kMicrosoftRow.height)};
  top += kMicrosoftRow.height + kStatusRow.gapAbove;

  // The text is empty but the frame keeps its height of 48, so the cancel button's place does not
  // depend on it.
  d.status = {
      "zunka.login.status",       "",  spanning(top, kStatusRow.height), 12, UIFontWeight::regular,
      UITextRole::secondaryLabel, true};
  top += kStatusRow.height + kCancelRow.gapAbove;

  d.cancel = {"zunka.login.cancel", kCancelTitle, centred(top, kCancelWidth, kCancelRow.height)};

  d.background = &LoginWelcomeContent::background;
  d.providerPaint = &LoginWelcomeContent::providerPaint;
  d.actions = std::move(actions);
  return d;
}

UIColor LoginWelcomeContent::background(Appearance appearance) {
  return appearance == Appearance::dark ? UIColor{0.145, 0.145, 0.137, 1}
                                        : UIColor{0.969, 0.973, 0.953, 1};
}

ProviderButtonPaint LoginWelcomeContent::providerPaint(const ProviderButtonState& state) {
  // A disabled button shows neither press nor hover, and press wins when both are set.
  bool pressed = state.pressed && state.enabled;
  bool hovered = state.hovered && state.enabled;
  ProviderButtonPaint paint;
  if (state.primary) {
    // Only the primary button fades its fill when disabled; the other keeps its resting grey and
    // shows it by the title alone.
    double alpha = state.enabled ? 1 : 0.45;
    if (pressed)
      paint.fill = {0.09, 0.29, 0.36, alpha};
    else if (hovered)
      paint.fill = {0.17, 0.44, 0.53, alpha};
    else
      paint.fill = {0.13, 0.37, 0.45, alpha};
  } else {
    if (pressed)
      paint.fill = UIColor::grey(state.dark ? 0.16 : 0.92);
    else if (hovered)
      paint.fill = UIColor::grey(state.dark ? 0.25 : 0.97);
    else
      paint.fill = UIColor::grey(state.dark ? 0.21 : 1.0);
    paint.separatorStroke = true;
  }
  // Checked before primary, so a disabled primary button does not keep its white title.
  if (!state.enabled)
    paint.title = UITextRole::disabledControl;
  else
    paint.title = state.primary ? UITextRole::white : UITextRole::label;
  return paint;
}

}  // namespace norvale
