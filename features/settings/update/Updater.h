#pragma once

namespace norvale {

// The software updater the update controller drives: it reads the signed
// update feed, asks its delegate (UpdaterDelegate) about what it found and
// tells the user. It never downloads or installs anything itself. Main
// thread only.
class Updater {
 public:
  virtual ~Updater() = default;

  // Until started, no check runs and canCheckForUpdates() is false.
  virtual void start() = 0;
  // Started and no check in progress.
  virtual bool canCheckForUpdates() const = 0;
  // A check the user asked for: every outcome is shown. Ignored unless
  // canCheckForUpdates().
  virtual void checkForUpdates() = 0;
  // A check nobody asked for: only a found update is shown. Ignored unless
  // canCheckForUpdates().
  virtual void checkForUpdatesInBackground() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual bool sessionInProgress() const = 0;
};

}  // namespace norvale
