#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bridge/ShellScreen.h"

namespace norvale {

class FolderCoordinator;
class FolderNavigationCoordinator;

// What going back from the recipes screen to the folder chat it was opened
// from reads and changes in the application: the session, the screen, the
// recipes screen's record of its entry folder, the folder entry token and
// the folders screen's coordinators. The application delegate implements
// it; tests use a plain fake.
//
// Main thread only; nothing is thrown.
class FolderChatRecipeReturnEnvironment {
 public:
  virtual ~FolderChatRecipeReturnEnvironment() = default;

  // None in a build without the folders screen.
  virtual FolderCoordinator* folders() = 0;
  virtual FolderNavigationCoordinator* folderNavigation() = 0;

  // The signed-in client's serial and its session lifetime; none without.
  virtual std::optional<std::uint64_t> client() const = 0;
  virtual std::optional<std::string> sessionLifetime() const = 0;
  virtual std::string userID() const = 0;
  virtual std::string workspace() const = 0;
  virtual std::int64_t requestGeneration() const = 0;
  virtual ShellScreen shellScreen() const = 0;
  virtual bool settingsOpen() const = 0;

  // What the recipes screen recorded when it was opened from a folder chat.
  virtual std::optional<std::string> recipeFolderLifetime() const = 0;
  virtual bool recipeEntryFolderScoped() const = 0;
  virtual void forgetRecipeEntryFolder() = 0;

  virtual const std::optional<std::string>& folderEntryPending() const = 0;
  virtual void setFolderEntryPending(std::optional<std::string> ticket) = 0;

  virtual void hideRecipes() = 0;
  // Adds 1 to the request generation with its change handling.
  virtual void advanceRequestGeneration() = 0;
  virtual void setShellScreen(ShellScreen screen) = 0;
  virtual void setStatus(const std::string& text) = 0;
  virtual void publishShell() = 0;
};

}  // namespace norvale
