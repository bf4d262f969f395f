#pragma once

#include <memory>
#include <optional>

namespace norvale {

// Tells whether the desktop's overview of all windows (GNOME Shell's
// Activities overview) is showing right now. The overview monitor polls it
// four times a second on the main thread, so a sample never blocks for
// longer than a short call timeout.
class DesktopOverviewSampler {
 public:
  virtual ~DesktopOverviewSampler() = default;

  // True while the overview shows, false while it does not, nothing when
  // the state could not be read this time.
  virtual std::optional<bool> overviewActive() = 0;
};

// For desktops without an overview the application can see: always false.
class NeverActiveOverviewSampler final : public DesktopOverviewSampler {
 public:
  std::optional<bool> overviewActive() override { return false; }
};

// Reads GNOME Shell's "OverviewActive" property over the session bus with
// one synchronous call of at most kCallTimeoutMs per sample (no reply in
// time, an error or a reply of the wrong type give nothing). Owns a private
// connection to the session bus, so a bus that goes away never ends the
// process. Main thread only (one caller at a time); the replies of the bus
// are trusted only as far as their declared type.
class GnomeShellOverviewSampler final : public DesktopOverviewSampler {
 public:
  static constexpr int kCallTimeoutMs = 100;

  // A sampler on its own session-bus connection; nullptr when the session
  // bus cannot be reached.
  static std::unique_ptr<GnomeShellOverviewSampler> connect();
  ~GnomeShellOverviewSampler() override;
  GnomeShellOverviewSampler(const GnomeShellOverviewSampler&) = delete;
  GnomeShellOverviewSampler& operator=(const GnomeShellOverviewSampler&) = delete;

  std::optional<bool> overviewActive() override;
  // Whether GNOME Shell's bus name has an owner now (one short call).
  bool shellPresent();

 private:
  struct Connection;
  explicit GnomeShellOverviewSampler(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

// The GNOME Shell sampler when GNOME Shell is on the session bus, otherwise
// the never-active one. Blocks for at most one bus connection and one short
// call; made once, when the overview monitor is set up.
std::unique_ptr<DesktopOverviewSampler> makeDesktopOverviewSampler();

}  // namespace norvale
