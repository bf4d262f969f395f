#pragma once

#include <memory>
#include <optional>

#include "platform/session/DesktopOverviewSampler.h"

namespace norvale {

// Follows GNOME Shell's "OverviewActive" property over the session bus:
// watches the shell's bus name (so a shell that starts, restarts or leaves
// after the sampler is noticed), reads the property asynchronously whenever
// an owner appears (at most kReadTimeoutMs each), and then takes every
// change from the shell's PropertiesChanged signal. overviewActive() answers
// from that cache: nothing while no shell owns the name, before the first
// read answered, or after a read failed or answered with another type.
//
// Owns a private connection to the session bus, so a bus that goes away
// never ends the process. Main thread only: the bus's answers are delivered
// on the main context that was the thread's default when connect() ran, and
// nothing arrives after destruction. Signals count only from the name's
// current owner, and every value only as far as its declared type.
class GnomeShellOverviewSampler final : public DesktopOverviewSampler {
 public:
  static constexpr int kReadTimeoutMs = 2000;

  // A sampler on its own session-bus connection, watching from now on;
  // nullptr when the session bus cannot be reached.
  static std::unique_ptr<GnomeShellOverviewSampler> connect();
  ~GnomeShellOverviewSampler() override;
  GnomeShellOverviewSampler(const GnomeShellOverviewSampler&) = delete;
  GnomeShellOverviewSampler& operator=(const GnomeShellOverviewSampler&) = delete;

  std::optional<bool> overviewActive() override;
  // Announces every change the bus brings: a read's answer, a signal, the
  // shell's name gaining or losing its owner.
  bool announceChanges(std::function<void()> onChange) override;
  // Whether GNOME Shell's bus name had an owner when the bus last said.
  bool shellPresent() const;

  struct Watch;

 private:
  explicit GnomeShellOverviewSampler(std::shared_ptr<Watch> watch);
  std::shared_ptr<Watch> watch_;
};

// The GNOME Shell sampler whenever the session bus can be reached (GNOME
// Shell may start after the application), otherwise the never-active one.
// Blocks for at most one bus connection; made once, on the main thread, when
// the overview monitor is set up.
std::unique_ptr<DesktopOverviewSampler> makeDesktopOverviewSampler();

}  // namespace norvale
