#pragma once

#include <string_view>

namespace norvale {

// Where the folder tree asks the page to put the focus ("kind" of its
// focus request): nowhere, on a row's disclosure, or back on the control
// that opened the popup. Only ever sent to the page, never read from it.
enum class FolderNavigationFocus { none, disclosure, popupOpener };

constexpr std::string_view wireText(FolderNavigationFocus focus) {
  switch (focus) {
    case FolderNavigationFocus::none:
      return "NONE";
    case FolderNavigationFocus::disclosure:
      return "DISCLOSURE";
    case FolderNavigationFocus::popupOpener:
      return "POPUP_OPENER";
  }
  return "NONE";
}

}  // namespace norvale
