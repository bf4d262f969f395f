#pragma once

#include <cstdint>
#include <optional>

#include "base/check/WeakPtr.h"
#include "features/shell/host/ShellHostClient.h"

namespace norvale {

class AppDelegate;

// The main window's shell page reports to the delegate. It holds the
// delegate weakly and names the host it was made for by its serial, so that
// the reports of a host the delegate has since replaced change nothing.
class MainShellClient final : public ShellHostClient {
 public:
  MainShellClient(WeakPtr<AppDelegate> delegate, std::uint64_t shellSerial);

  // The next first presentation reveals the window through the launch cover
  // `coverSerial`; once it did (coverRevealed), presentations reveal
  // nothing more.
  void revealCoverOnPresentation(std::uint64_t coverSerial) { cover_ = coverSerial; }
  void coverRevealed() { cover_.reset(); }
  bool revealsCover() const { return cover_.has_value(); }

  void shellPresented() override;
  void shellCommand(const ShellCommand& command) override;
  void shellFailed() override;
  void noteControlsRendered() override;

 private:
  WeakPtr<AppDelegate> delegate_;
  std::uint64_t shellSerial_;
  std::optional<std::uint64_t> cover_;
};

}  // namespace norvale
