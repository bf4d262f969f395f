#pragma once

#include <nlohmann/json_fwd.hpp>

#include "features/shell/rules/SummaryMenuCommands.h"

namespace norvale {

// What the application lifecycle asks of the summary variant popup. Main
// thread only; nothing is thrown.
class SummaryFlows {
 public:
  virtual ~SummaryFlows() = default;

  virtual void updateSummaryMenuProjection() = 0;
  virtual void closeSummaryMenu(bool restoreFocus) = 0;
  // The popup is open (shown or waiting for its page).
  virtual bool summaryMenuShown() const = 0;
  // Closes an open popup whose own currency check fails.
  virtual void closeStaleSummaryMenu() = 0;
  // The shell page's "OPEN_SUMMARY_MENU".
  virtual void showSummaryMenu(const OpenSummaryMenuPayload& payload) = 0;
  // Reads the open note's summary variants again; `replaceInFlight` drops
  // the shown ones and a read in flight first.
  virtual void refreshSummaryVariants(bool replaceInFlight) = 0;
  // A switch to a saved variant is pending (its outcome not settled).
  virtual bool summaryVariantSwitchPending() const = 0;
  // Forgets the variants, a read in flight and a pending switch (the
  // recording panel closed).
  virtual void clearSummaryVariants() = 0;
};

}  // namespace norvale
