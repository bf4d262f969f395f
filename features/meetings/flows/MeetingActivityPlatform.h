#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "features/meetings/activity/MeetingActivityInvitationObserver.h"
#include "features/meetings/host/MetadataSheetPanel.h"

namespace norvale {

class MeetingInvitationPanelView;
class UIWindow;
class WebView;

// Meeting detection's platform side, from the composition root: the
// floating offer card, the reader of which applications use audio, and what
// the metadata sheet needs of the main window. Each maker may answer none
// (no screen, no sound server). A plain value; main thread only.
struct MeetingActivityPlatform {
  std::function<std::unique_ptr<MeetingInvitationPanelView>()> makeInvitationPanel;
  MeetingActivityInvitationObserver::ReaderFactory makeReader;
  // The metadata sheet's panel over `window`'s content, holding `page`.
  std::function<MetadataSheetPanel(UIWindow& window, WebView& page)> makeMetadataPanel;
  // The metadata page's folder.
  std::filesystem::path metadataRoot;
};

}  // namespace norvale
