#pragma once

#include "platform/web/PageFunction.h"

namespace norvale {

// The functions the shell page puts on its window for the host to call, each
// named and given its parameters once (pages/shell). Every call of the host
// into one of them is made from here.
struct ShellPage {
  // The first push of the state, then every later one: {nonce, revision,
  // state or patch, presentation...}; true when the page accepted it.
  static constexpr PageFunction<1> bootstrap{"norvaleShellBootstrap", {"value"}};
  static constexpr PageFunction<1> receive{"norvaleShellReceive", {"value"}};
  // The audio opener's epochs after a rebind, before the push that shows it.
  static constexpr PageFunction<1> rebindAudioOpener{"norvaleShellRebindAudioOpener", {"rebind"}};
  static constexpr PageFunction<0> focusMetadata{"norvaleShellFocusMetadata"};
  static constexpr PageFunction<1> homeShortcut{"norvaleShellHomeShortcut", {"kind"}};
  static constexpr PageFunction<1> captureAudioOpener{"norvaleShellCaptureAudioOpener", {"value"}};
  static constexpr PageFunction<1> restoreAudioOpener{"norvaleShellRestoreAudioOpener", {"value"}};
  static constexpr PageFunction<1> summaryMenuClosed{"norvaleShellSummaryMenuClosed", {"value"}};
  static constexpr PageFunction<1> restoreNoteSelectionOpener{
      "norvaleShellRestoreNoteSelectionOpener", {"value"}};
  static constexpr PageFunction<1> restoreRecipeEditorOpener{
      "norvaleShellRestoreRecipeEditorOpener", {"value"}};
  static constexpr PageFunction<1> restoreFolderNavigationOpener{
      "norvaleShellRestoreFolderNavigationOpener", {"value"}};
  static constexpr PageFunction<1> folderNavigationMayClose{"norvaleShellFolderNavigationMayClose",
                                                            {"value"}};
  static constexpr PageFunction<1> focusFolderNavigationPopup{
      "norvaleShellFocusFolderNavigationPopup", {"value"}};
  static constexpr PageFunction<1> folderNavigationAnchor{"norvaleShellFolderNavigationAnchor",
                                                          {"value"}};
  static constexpr PageFunction<1> folderChatAnchor{"norvaleShellFolderChatAnchor", {"value"}};
  // The settings screen's unsaved draft; the page defines it once it has
  // that screen, until then the call fails.
  static constexpr PageFunction<0> settingsDraftState{"norvaleSettingsDraftState"};
  // How many key presses the page has taken since it loaded; the posts its
  // fields made for them arrive before the answer.
  static constexpr PageFunction<0> settleInput{"norvaleShellSettleInput"};
};

}  // namespace norvale
