#pragma once

namespace norvale {

// What the application lifecycle asks of the summary variant popup. Main
// thread only; nothing is thrown.
class SummaryFlows {
 public:
  virtual ~SummaryFlows() = default;

  virtual void updateSummaryMenuProjection() = 0;
  virtual void closeSummaryMenu(bool restoreFocus) = 0;
  // Closes an open popup whose own currency check fails.
  virtual void closeStaleSummaryMenu() = 0;
};

}  // namespace norvale
