#pragma once

namespace norvale {

// How a desktop test drives its windows.
enum class SyntheticInput {
  none,
  // Pointer and keys synthesized through XTest: GDK must listen for core X
  // events (with XInput 2 it would not see them).
  coreEvents,
};

// Sets this process up as every GTK desktop test runs under the private
// desktop session (scripts/desktop-session): X11 on its Xvfb, settings kept in
// memory so no test touches a user's, core events when `input` asks for
// them; then opens the display. False when there is no display.
bool initGtkDesktopForTesting(SyntheticInput input = SyntheticInput::none);

}  // namespace norvale
