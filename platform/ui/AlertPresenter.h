#pragma once

#include <optional>
#include <string>

namespace norvale {

enum class AlertChoice { first, second, third, fourth };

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
  // The answer dismissAll() gives this alert: the choice that keeps the
  // user's work when nobody is there to answer. None: as any other way of
  // closing it (`first`, or `third` with three or four buttons).
  std::optional<AlertChoice> keepsWork = std::nullopt;
  bool operator==(const AlertRequest&) const = default;
};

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
  // Every open alert is closed with its `keepsWork` answer (else as above)
  // and its run() returns (a forced quit).
  virtual void dismissAll() = 0;
  // The innermost open alert is closed with its `keepsWork` answer (else as
  // above) and its run() returns: for a question that what it asked about
  // settled meanwhile. Alerts around it stay up. Not a person's answer.
  // Nothing when no alert is up.
  virtual void withdrawInnermost() = 0;
  // How many alerts a person has answered so far: every run() that returned
  // other than through dismissAll(). Lets a caller tell a person's answer
  // from a forced one.
  virtual int personAnswers() const = 0;
};

}  // namespace norvale
