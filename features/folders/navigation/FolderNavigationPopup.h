#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

class ShellCommand;

// The folder navigation popup as the folder tree drives it: one popup
// identity (open token, popup revision, context epoch) for its whole life,
// fed each new shell state while open, closed by the tree or by itself.
// `onAction` hears the page's popup commands that passed the popup's own
// checks; `onDismiss` runs once, at the first close, telling whether the
// focus goes back to the opener.
//
// Main thread only. The owner may destroy it from inside either callback.
class FolderNavigationPopup {
 public:
  virtual ~FolderNavigationPopup() = default;

  // A new shell state for the open popup.
  virtual void publish(const nlohmann::json& state) = 0;
  virtual void close(bool restoreFocus) = 0;
  // Closed, by the owner or by itself.
  virtual bool closed() const = 0;
  virtual const std::string& openToken() const = 0;
  virtual std::int64_t popupRevision() const = 0;
  virtual std::int64_t context() const = 0;

  std::function<void(const ShellCommand&)> onAction;
  std::function<void(bool restoreFocus)> onDismiss;
};

}  // namespace norvale
