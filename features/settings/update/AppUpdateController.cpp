/*
 * Stands between the application and an updater that is built lazily: the entry points share one
 * accessor, which calls the factory when no updater is held yet and keeps the result. The menu
 * paths ask the recording callback before they touch the updater, while the background path asks
 * the updater alone. In the other direction the updater calls the two delegate methods, which hand
 * over to the acceptance rule and the postponer.
 */
#include "features/settings/update/AppUpdateController.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/check/Verify.h"
#include "base/json/BridgeValues.h"
#include "base/text/URLParts.h"
#include "features/settings/rules/UpdateItemAcceptance.h"
#include "features/settings/update/Updater.h"

namespace norvale {

std::unique_ptr<AppUpdateController> AppUpdateController::make(const nlohmann::json& bundleInfo,
                                                               std::function<bool()> isRecording,
                                                               Executor& executor,
                                                               UpdaterFactory factory) {
  const std::string* feedURL = stringAt(bundleInfo, "NorvaleUpdateFeedURL");
  const nlohmann::json* signedFeed = member(bundleInfo, "NorvaleUpdateRequireSignedFeed");
  // The order matters: each pointer is tested before it is dereferenced, and get<bool>() throws on
  // anything but a boolean. The text "true" or the number 1 therefore gives null, not an
  // exception.
  if (!feedURL || !splitURL(*feedURL) || !signedFeed || !signedFeed->is_boolean() ||
      !signedFeed->get<bool>())
    return nullptr;
  return std::make_unique<AppUpdateController>(*feedURL, std::move(isRecording), executor,
                                               std::move(factory));
}

// The postponer gets the field isRecording_, because the parameter is already moved from by then.
// This relies on isRecording_ being declared before postponer_.
AppUpdateController::AppUpdateController(std::string feedURL, std::function<bool()> isRecording,
                                         Executor& executor, UpdaterFactory factory)
    : feedURL_(std::move(feedURL)),
      isRecording_(std::move(isRecording)),
      factory_(std::move(factory)),
      postponer_(executor, isRecording_) {}

AppUpdateController::~AppUpdateController() = default;

Updater& AppUpdateController::controller() {
  if (!controller_) controller_ = factory_(*this);
  VERIFY(controller_ != nullptr);
  return *controller_;
}

void AppUpdateController::startUpdater() {
  controller().start();
}

void AppUpdateController::checkInBackgroundIfDue() {
  Updater& updater = controller();
  if (updater.automaticallyChecksForUpdates() && !updater.sessionInProgress())
    updater.checkForUpdatesInBackground();
}

void AppUpdateController::checkForUpdates() {
  // Asked first, so a click while recording does not even make the updater.
  if (isRecording_()) return;
  Updater& updater = controller();
  if (updater.canCheckForUpdates()) updater.checkForUpdates();
}

bool AppUpdateController::validateMenuItem() {
  if (isRecording_()) return false;
  return controller().canCheckForUpdates();
}

bool AppUpdateController::shouldProceedWithUpdate(const UpdateItem& item) {
  return UpdateItemAcceptance::accepts(feedURL_, item);
}

bool AppUpdateController::shouldPostponeRelaunch(std::function<void()> relaunch) {
  return postponer_.postpone(std::move(relaunch));
}

}  // namespace norvale
