#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "features/settings/rules/UpdateRelaunchPostponer.h"
#include "features/settings/update/UpdaterDelegate.h"

namespace norvale {

class Executor;
class Updater;

// The application's rules around the updater: updates are offered only when
// the installation names a feed and requires it to be signed; a found update
// goes on only when its archive lies next to the feed under the expected name
// (UpdateItemAcceptance); no check starts from the menu and no relaunch
// happens while a recording starts or runs. Checks the updater schedules by
// itself are not held back, but a relaunch they lead to still waits for the
// recording's end. It is the updater's delegate and makes the updater on
// first use.
//
// Main thread only. `isRecording` is true while a recording starts or runs
// (and once its owner is gone).
class AppUpdateController final : public UpdaterDelegate {
 public:
  using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterDelegate&)>;

  // None unless the information entries' "NorvaleUpdateFeedURL" is a text
  // that parses as a URL and "NorvaleUpdateRequireSignedFeed" is the boolean
  // true. The updater is not made yet.
  static std::unique_ptr<AppUpdateController> make(const nlohmann::json& bundleInfo,
                                                   std::function<bool()> isRecording,
                                                   Executor& executor, UpdaterFactory factory);

  AppUpdateController(std::string feedURL, std::function<bool()> isRecording, Executor& executor,
                      UpdaterFactory factory);
  ~AppUpdateController() override;
  AppUpdateController(const AppUpdateController&) = delete;
  AppUpdateController& operator=(const AppUpdateController&) = delete;

  const std::string& feedURL() const { return feedURL_; }

  void startUpdater();
  // A background check when the updater checks automatically and no check
  // is in progress.
  void checkInBackgroundIfDue();
  // The menu item's action: nothing while recording or while the updater
  // cannot check.
  void checkForUpdates();
  // The menu item's state: off while recording, else whether the updater can
  // check now.
  bool validateMenuItem();

  bool shouldProceedWithUpdate(const UpdateItem& item) override;
  bool shouldPostponeRelaunch(std::function<void()> relaunch) override;

 private:
  Updater& controller();

  std::string feedURL_;
  std::function<bool()> isRecording_;
  UpdaterFactory factory_;
  UpdateRelaunchPostponer postponer_;
  // Last: a check running inside it may still call back into the fields
  // above until it is destroyed.
  std::unique_ptr<Updater> controller_;
};

}  // namespace norvale
