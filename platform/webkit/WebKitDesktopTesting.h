#pragma once

#include <set>
#include <string>
#include <string_view>

namespace norvale {

class WebKitGtkWebView;

// Test and benchmark support for real WebKitGTK views under the private
// desktop session (scripts/desktop-session).

// Sets this process up as every WebKit desktop test runs it, then opens the
// display: no bubblewrap sandbox (it cannot start as root in a container),
// X11 under Xvfb, software GL (Xvfb has no GPU). False when there is no
// display.
bool initWebKitDesktopForTesting();

// Runs `script` in the page's own main world, as a script of the page would,
// iterating the default main context until it answers (with a watchdog).
// Answers the result as text, or "error: ..." when the script threw.
std::string evaluateInMainWorldForTesting(WebKitGtkWebView& view, const std::string& script);

// The WebKit web processes this process started, by id.
std::set<int> webProcessesForTesting();

// One "Name:   123 kB" line of /proc/<pid>/smaps_rollup (e.g. "Pss"), in
// KiB; -1 when the process or the line is missing.
long smapsRollupKiBForTesting(int pid, std::string_view name);

}  // namespace norvale
