#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

class ShellCommand;

// What the dispatch frame reads of the application and calls on it, in the
// order of the dispatch steps. The application's command router implements
// it over its own state; tests use a fake. Main thread only. Every method may
// be called at most once per dispatch and never throws.
class DispatchContext {
 public:
  virtual ~DispatchContext() = default;

  // 1: the meeting guide or the audio onboarding is presented.
  virtual bool guidePresented() = 0;
  // 2: may advance the context epoch.
  virtual void refreshShellContext() = 0;
  // 3
  virtual std::int64_t shellContextEpoch() = 0;
  // 4: withdraws a pending recording start of an accepted meeting notice.
  virtual void cancelActivityStart() = 0;
  // 5: a note folder action is being opened.
  virtual bool noteFolderOpening() = 0;

  // 6, 7: an open panel that takes its own non-opening actions.
  struct Panel {
    bool open = false;
    std::function<void(const std::string& action, const nlohmann::json& payload)> handle;
  };
  virtual Panel trashPanel() = 0;
  virtual Panel noteFolderPanel() = 0;

  // 8: every availability condition holds (shell operational, no failure
  // shown, no panel, sheet, modal window, recipe result or pending entry).
  virtual bool available() = 0;

  // 9: only consulted while the screen is "FOLDERS".
  struct FoldersLock {
    bool onFolders = false;
    bool filesCannotLeave = false;    // folder documents exist and cannot be left
    bool foldersCannotLeave = false;  // folders exist and cannot be left
  };
  virtual FoldersLock foldersLock() = 0;
  // 9: the feedback of a folders screen that cannot be left.
  virtual void filesDepartureBlocked() = 0;
  virtual void foldersDepartureBlocked() = 0;
  // 9: offers to give up a folder change whose outcome stayed unknown; true
  // when the user gave it up and the command may go on.
  virtual bool giveUpFolderChange() = 0;

  // 10: a recipe editor is open or opening; only four actions act then.
  struct RecipeEditorMode {
    bool active = false;
    bool onRecipes = false;  // the screen is "RECIPES"
  };
  virtual RecipeEditorMode recipeEditorMode() = 0;
  // 10: what those four actions do.
  virtual void leaveRecipesToList(std::string view) = 0;
  virtual void leaveRecipesToEntry() = 0;
  virtual void openSettingsSection(std::string section) = 0;

  // 11: settings closed and the recording panel in a mode other than the
  // recording details.
  virtual bool recordingPanelBlocks() = 0;
  // 14: the recording panel exists or a capture must be ended first.
  virtual bool audioCloseNoticeApplies() = 0;
  virtual void showAudioCloseNotice() = 0;
  // 16
  virtual bool settingsOpen() = 0;
  // 18: a client whose session is active or refreshing.
  virtual bool sessionUsable() = 0;
  // 19: "OPEN_NOTE" joins the departure deferral list while true.
  virtual bool chatScopeIsMine() = 0;
  // 19: true when the folder chat departure took the command (it dispatches
  // it again once settled).
  virtual bool deferFolderChatDeparture(const ShellCommand& command) = 0;

  // One publication of the shell state (not an audio-owned transition).
  virtual void publish() = 0;
};

}  // namespace norvale
