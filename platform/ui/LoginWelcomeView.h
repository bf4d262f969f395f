#pragma once

#include <functional>
#include <string>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

enum class UIFontWeight { regular, medium, semibold };

// Text colours that come from the desktop's theme.
enum class UITextRole { label, secondaryLabel, white, disabledControl };

struct WelcomeTextElement {
  std::string identifier;  // may be empty
  std::string text;
  UIRect frame;
  double fontSize = 13;
  UIFontWeight weight = UIFontWeight::regular;
  UITextRole color = UITextRole::label;
  bool wraps = false;  // wraps within the frame, no limit on lines
};

struct WelcomeButtonElement {
  std::string identifier;
  std::string title;
  UIRect frame;
};

// What a provider button looks like in one state.
struct ProviderButtonState {
  bool primary = false;
  bool dark = false;
  bool pressed = false;  // held down while enabled
  bool hovered = false;  // the pointer is inside while enabled
  bool enabled = true;
};

struct ProviderButtonPaint {
  UIColor fill;
  bool separatorStroke = false;  // outlined with the theme's separator colour, 1 point
  UITextRole title = UITextRole::label;
};

struct LoginWelcomeActions {
  std::function<void()> google;
  std::function<void()> microsoft;
  std::function<void()> cancel;
};

// Everything the login welcome view shows, fixed at construction; the view
// draws exactly this and adds nothing of its own.
struct LoginWelcomeDescription {
  std::string identifier;
  UISize size;
  std::string logoImage;
  std::string logoIdentifier;
  UIRect logoFrame;
  WelcomeTextElement heading;
  WelcomeTextElement explanation;
  WelcomeTextElement status;
  WelcomeButtonElement google;     // primary; Return activates it
  WelcomeButtonElement microsoft;  // not primary
  WelcomeButtonElement cancel;     // plain, borderless; Escape activates it
  double providerFontSize = 14;
  double cancelFontSize = 13;
  double cornerRadius = 12;
  double titleInset = 16;
  std::function<UIColor(Appearance)> background;
  std::function<ProviderButtonPaint(const ProviderButtonState&)> providerPaint;
  LoginWelcomeActions actions;
};

// The native login welcome view. Its three buttons call the actions given
// in its description; it knows nothing about logging in. Keyboard order is
// Google, Microsoft, cancel and round again. Main thread only; actions run
// on the main loop and may destroy the view.
class LoginWelcomeView {
 public:
  virtual ~LoginWelcomeView() = default;

  virtual void setStatus(const std::string& text) = 0;
  // The status line's tool tip; empty removes it.
  virtual void setStatusToolTip(const std::string& text) = 0;
  virtual void setProviderButtonsEnabled(bool enabled) = 0;
};

}  // namespace norvale
