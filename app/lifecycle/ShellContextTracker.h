#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"

namespace norvale {

// Everything the shell context fingerprint is made of. Object identities are
// serial numbers that no other live object of the same kind has (a client's
// serial, a modal surface's registry identity, the recording panel's
// identity); absent means "none".
struct ContextFingerprintInputs {
  ShellScreen screen = ShellScreen::list;
  HomeListView view = HomeListView::all;
  std::string meetingInput;
  int kindSegment = 0;
  std::optional<std::uint64_t> client;
  std::string workspace;
  bool sessionActive = false;
  // The application's modal window, else the sheet on the main window, else
  // the auxiliary panel, else the metadata sheet.
  std::optional<std::uint64_t> modalSurface;
  // The open note's "can_manage" is the boolean true.
  bool canManage = false;
  std::optional<std::uint64_t> audioPanel;
};

// Decides whether the shell page is still in the same context, and numbers
// the contexts: the epoch advances by one whenever the full fingerprint
// changes, and the search route epoch moves with it. Both start at 1 and
// only grow; the stored fingerprint starts empty, so the first refresh always
// advances (the first state published carries epoch 2).
//
// A plain value owned by the application; main thread.
class ShellContextTracker {
 public:
  // Rewrites the non-audio fingerprint; true when the full fingerprint
  // changed and the epochs advanced.
  bool refresh(const ContextFingerprintInputs& inputs);

  std::int64_t epoch() const { return epoch_; }
  std::int64_t searchRouteEpoch() const { return searchRouteEpoch_; }
  // The account flows' reset of the discovery surface.
  void advanceSearchRouteEpoch() { ++searchRouteEpoch_; }
  // Makes every command of the current page context stale without a change
  // of the fingerprint (around a modal alert, at a new access stage).
  void advanceEpoch() { ++epoch_; }

  const std::string& fingerprint() const { return fingerprint_; }
  const std::string& nonAudioFingerprint() const { return nonAudioFingerprint_; }

 private:
  std::int64_t epoch_ = 1;
  std::int64_t searchRouteEpoch_ = 1;
  std::string fingerprint_;
  std::string nonAudioFingerprint_;
};

}  // namespace norvale
