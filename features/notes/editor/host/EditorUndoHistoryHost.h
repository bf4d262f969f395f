#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// What the editor's undo history mirror asks of the editor host it belongs
// to: where keyboard input goes, and the road to the page and to the user.
// Main thread only.
class EditorUndoHistoryHost {
 public:
  virtual ~EditorUndoHistoryHost() = default;

  // The editor's web view (or a view inside it) has its window's focus;
  // false while the window system has not said.
  virtual bool webViewFocused() const = 0;
  // That window is the key window; false while unknown.
  virtual bool keyWindow() const = 0;
  // Sends one frame of `type` to the page of the current session.
  virtual void send(std::string_view type, const nlohmann::json& payload) = 0;
  // Tells the user `text`.
  virtual void status(std::string text) = 0;
};

}  // namespace norvale
