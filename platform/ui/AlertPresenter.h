#pragma once

#include <string>

namespace norvale {

// A question to the user with two to four buttons, or a notice with one.
struct AlertRequest {
  std::string message;
  std::string informativeText;
  std::string firstButton;  // the default button
  // Empty (and no third button): a notice whose one button answers `first`.
  std::string secondButton;
  // Empty: two buttons. Otherwise a third button, which also answers every
  // other way of closing the alert.
  std::string thirdButton = {};
  // With a third button only: a fourth, shown between the second and the
  // third, answering `fourth`.
  std::string fourthButton = {};
  bool operator==(const AlertRequest&) const = default;
};

enum class AlertChoice { first, second, third, fourth };

// Application-modal alerts whose answer comes back synchronously: run()
// returns only once the user chose, running a nested main loop meanwhile, so
// the caller may re-read its state after the call. Other main-loop work
// (posted jobs, page replies, timers) runs inside that nested loop. Any way
// of closing a two-button alert other than the second button answers
// `first`; a three-button alert closed otherwise answers `third`.
//
// Main thread only. While an alert is up it is registered as an
// application-modal surface (ModalRegistry).
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;

  virtual AlertChoice run(const AlertRequest& request) = 0;
  // How many alerts are up (nested alerts count each); > 0 while one is.
  virtual int presentingDepth() const = 0;
  // Every open alert is closed as above (`first`, or `third` when it has a
  // third button) and its run() returns (a forced quit).
  virtual void dismissAll() = 0;
};

}  // namespace norvale
