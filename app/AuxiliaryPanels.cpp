#include "app/AuxiliaryPanels.h"

#include "app/AppDelegate.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/UITextField.h"

namespace norvale {

namespace {

constexpr char kDevelopmentHeading[] = "開発用接続情報";
constexpr char kDevelopmentNotice[] =
    "架空データの接続検証専用です。実アカウントのログインは未対応です。資格情報は表示しません。";
constexpr double kDevelopmentWidth = 440;

}  // namespace

void AuxiliaryPanels::showPanel(std::string heading, std::vector<PanelItem> items, double width) {
  AppDelegate& d = delegate_;
  closeAuxiliary(true);
  MainWindow* window = d.windows().window;
  if (window == nullptr) return;
  WeakPtr<AppDelegate> weak = d.weakPtr();
  SheetPanelRequest request;
  request.heading = heading;
  request.items = std::move(items);
  request.preferredWidth = width;
  request.onClose = [weak] {
    if (AppDelegate* self = weak.get()) self->dismissAuxiliary();
  };
  d.windows().auxiliaryPanel = d.services().panels.begin(*window, std::move(request));
  d.windows().auxiliaryHeading = std::move(heading);
  d.publishShell(false);
}

void AuxiliaryPanels::dismiss() {
  closeAuxiliary(true);
}

// The least of the home list's closing: the folder navigation popup, the
// auxiliary presentation, and the chat unless it is to be kept (the chat's
// owner decides what "active for the current scope" keeps once it exists).
void AuxiliaryPanels::closeAuxiliary(bool preservingChat) {
  AppDelegate& d = delegate_;
  d.owners().folders->closeFolderNavigationPopup();
  closeAuxiliaryPresentationOnly();
  if (!preservingChat) d.owners().home->closeChat(false);
}

void AuxiliaryPanels::closeAuxiliaryPresentationOnly() {
  AppDelegate& d = delegate_;
  std::unique_ptr<SheetPanel> panel = std::move(d.windows().auxiliaryPanel);
  d.windows().auxiliaryHeading.reset();
  SharingState& sharing = d.sharing();
  sharing.sharingMeetingID.reset();
  sharing.sharingGeneration.reset();
  sharing.sharingInstance.reset();
  if (panel) panel->end();
}

void AuxiliaryPanels::showDevelopment() {
  AppDelegate& d = delegate_;
  NoteState& note = d.note();
  if (!d.windows().shellOperational || !d.launch().fixtureMode || d.windows().auxiliaryPanel ||
      d.owners().activity->metadataSheet() || !note.meetingInput || !note.titleInput)
    return;
  note.meetingInput->setPlaceholder("会議ID（UUID）");
  note.titleInput->setPlaceholder("新規ノートの名前（任意）");
  WeakPtr<AppDelegate> weak = d.weakPtr();
  std::vector<PanelItem> items;
  items.push_back({PanelItem::Kind::secondaryLabel, kDevelopmentNotice, nullptr, {}});
  items.push_back({PanelItem::Kind::textField, "", note.meetingInput.get(), {}});
  items.push_back({PanelItem::Kind::button, "ノートを開く", nullptr, [weak] {
                     if (AppDelegate* self = weak.get()) self->openDevelopmentNote();
                   }});
  items.push_back({PanelItem::Kind::textField, "", note.titleInput.get(), {}});
  items.push_back({PanelItem::Kind::button, "ノートを作成", nullptr, [weak] {
                     if (AppDelegate* self = weak.get()) self->createDevelopmentNote();
                   }});
  showPanel(kDevelopmentHeading, std::move(items), kDevelopmentWidth);
}

void AuxiliaryPanels::performDevelopmentAction(bool create) {
  AppDelegate& d = delegate_;
  const WindowState& windows = d.windows();
  if (!windows.shellOperational || !d.launch().fixtureMode || !windows.auxiliaryPanel ||
      d.sharing().sharingMeetingID || d.owners().activity->metadataSheet() ||
      windows.window == nullptr)
    return;
  if (d.services().modals.sheetOn(windows.window->identity()) != windows.auxiliaryPanel->identity())
    return;
  // The panel goes first; the note documents' flows read the two fields,
  // which outlive it.
  dismiss();
  // They run once the sheet is really gone, in a later turn, and only if
  // nothing took the window meanwhile.
  WeakPtr<AppDelegate> weak = d.weakPtr();
  d.services().main.post([weak, create] {
    AppDelegate* self = weak.get();
    if (self == nullptr) return;
    const WindowState& now = self->windows();
    if (!now.shellOperational || now.auxiliaryPanel || self->owners().activity->metadataSheet() ||
        self->modalSurfaceUp())
      return;
    if (create)
      self->owners().notes->createNote(false);
    else
      self->owners().notes->openNote();
  });
}

}  // namespace norvale
