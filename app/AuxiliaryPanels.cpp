#include "app/AuxiliaryPanels.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppServices.h"
#include "app/AuxiliaryPanelsEnvironment.h"
#include "app/lifecycle/SharedOperations.h"
#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSession.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/home/flows/HomeFlows.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/session/client/APIClient.h"
#include "features/sharing/flows/SharingState.h"
#include "features/sharing/panel/SharingPresentation.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/SharingPanelControls.h"
#include "platform/ui/UITextField.h"

namespace norvale {

namespace {

constexpr char kDevelopmentHeading[] = "開発用接続情報";
constexpr char kDevelopmentNotice[] =
    "架空データの接続検証専用です。実アカウントのログインは未対応です。資格情報は表示しません。";
constexpr double kDevelopmentWidth = 440;
constexpr char kSharingHeading[] = "ノートを共有";
// Room for the panel's two sections side by side.
constexpr double kSharingWidth = 1000;

using json = nlohmann::json;

}  // namespace

AuxiliaryPanels::AuxiliaryPanels(std::unique_ptr<AuxiliaryPanelsEnvironment> environment)
    : environment_(std::move(environment)) {}

AuxiliaryPanels::~AuxiliaryPanels() = default;

void AuxiliaryPanels::showPanel(std::string heading, std::vector<PanelItem> items, double width) {
  AuxiliaryPanelsEnvironment& d = *environment_;
  closeAuxiliary(true);
  MainWindow* window = d.mainWindow();
  if (window == nullptr) return;
  WeakPtr<AuxiliaryPanelsEnvironment> weak = d.weakPtr();
  SheetPanelRequest request;
  request.heading = heading;
  request.items = std::move(items);
  request.preferredWidth = width;
  request.onClose = [weak] {
    if (AuxiliaryPanelsEnvironment* self = weak.get()) self->dismissAuxiliary();
  };
  d.auxiliaryPanel() = d.services().panels.begin(*window, std::move(request));
  d.auxiliaryHeading() = std::move(heading);
  d.publishShell(false);
}

void AuxiliaryPanels::dismiss() {
  closeAuxiliary(true);
}

// The least of the home list's closing: the folder navigation popup, the
// auxiliary presentation, and the chat (its conversation kept) unless it is
// to be kept and is still the active chat of what the shell shows.
void AuxiliaryPanels::closeAuxiliary(bool preservingChat) {
  AuxiliaryPanelsEnvironment& d = *environment_;
  d.folderFlows().closeFolderNavigationPopup();
  const bool keepsChat =
      preservingChat && d.shellOperational() && d.chatFlows().activeForCurrentScope();
  if (!keepsChat) d.homeFlows().closeChat(false);
  closeAuxiliaryPresentationOnly();
}

void AuxiliaryPanels::closeAuxiliaryPresentationOnly() {
  AuxiliaryPanelsEnvironment& d = *environment_;
  SharingState& sharing = sharing_;
  // The coordinators end first, so nothing they still receive is shown;
  // the view goes once the sheet holding it is gone.
  std::shared_ptr<SharingPresentation> presentation = std::move(sharing.presentation);
  if (presentation) presentation->close();
  std::unique_ptr<SheetPanel> panel = std::move(d.auxiliaryPanel());
  d.auxiliaryHeading().reset();
  sharing.sharingMeetingID.reset();
  sharing.sharingGeneration.reset();
  sharing.sharingInstance.reset();
  if (panel) panel->end();
  panel.reset();
  // This may run inside one of the presentation's own tasks (a failed
  // call's connection recovery closes the panel): it goes in a later job.
  if (presentation) d.services().main.post([presentation] {});
}

void AuxiliaryPanels::showDevelopment() {
  AuxiliaryPanelsEnvironment& d = *environment_;
  UITextField* meetingInput = d.noteDocuments()->noteMeetingInput();
  UITextField* titleInput = d.noteDocuments()->noteTitleInput();
  if (!d.shellOperational() || !d.fixtureMode() || d.auxiliaryPanel() ||
      d.meetingActivity().metadataSheet() || !meetingInput || !titleInput)
    return;
  meetingInput->setPlaceholder("会議ID（UUID）");
  titleInput->setPlaceholder("新規ノートの名前（任意）");
  WeakPtr<AuxiliaryPanelsEnvironment> weak = d.weakPtr();
  std::vector<PanelItem> items;
  items.push_back({PanelItem::Kind::secondaryLabel, kDevelopmentNotice, nullptr, {}});
  items.push_back({PanelItem::Kind::textField, "", meetingInput, {}});
  items.push_back({PanelItem::Kind::button, "ノートを開く", nullptr, [weak] {
                     if (AuxiliaryPanelsEnvironment* self = weak.get()) self->openDevelopmentNote();
                   }});
  items.push_back({PanelItem::Kind::textField, "", titleInput, {}});
  items.push_back({PanelItem::Kind::button, "ノートを作成", nullptr, [weak] {
                     if (AuxiliaryPanelsEnvironment* self = weak.get())
                       self->createDevelopmentNote();
                   }});
  showPanel(kDevelopmentHeading, std::move(items), kDevelopmentWidth);
}

void AuxiliaryPanels::performDevelopmentAction(bool create) {
  AuxiliaryPanelsEnvironment& d = *environment_;
  const std::unique_ptr<SheetPanel>& panel = d.auxiliaryPanel();
  MainWindow* window = d.mainWindow();
  if (!d.shellOperational() || !d.fixtureMode() || !panel || sharing_.sharingMeetingID ||
      d.meetingActivity().metadataSheet() || window == nullptr)
    return;
  if (d.services().modals.sheetOn(window->identity()) != panel->identity()) return;
  // The panel goes first; the note documents' flows read the two fields,
  // which outlive it.
  dismiss();
  // They run once the sheet is really gone, in a later turn, and only if
  // nothing took the window meanwhile.
  WeakPtr<AuxiliaryPanelsEnvironment> weak = d.weakPtr();
  d.services().main.post([weak, create] {
    AuxiliaryPanelsEnvironment* self = weak.get();
    if (self == nullptr) return;
    if (!self->shellOperational() || self->auxiliaryPanel() ||
        self->meetingActivity().metadataSheet() || self->modalSurfaceUp())
      return;
    if (create)
      self->noteDocuments()->createNote(false);
    else
      self->noteDocuments()->openNote();
  });
}

void AuxiliaryPanels::showSharing() {
  AuxiliaryPanelsEnvironment& d = *environment_;
  if (d.recordingFlows().panel() || d.audioCaptureRequiresEnd()) {
    d.noteDocuments()->showAudioCloseNotice();
    return;
  }
  const std::shared_ptr<APIClient> client = d.account().client();
  const std::optional<OpenNote>& open = d.noteDocuments()->openedNote();
  if (d.auxiliaryPanel() || d.meetingActivity().metadataSheet() || !client || !open ||
      !d.services().makeSharingControls || !open->canManage())
    return;
  const std::string meetingID = open->id();
  std::unique_ptr<SharingPanelControls> controls = d.services().makeSharingControls();
  if (!controls) return;
  std::vector<PanelItem> items;
  items.push_back({PanelItem::Kind::view, "", nullptr, {}, controls.get()});
  showPanel(kSharingHeading, std::move(items), kSharingWidth);
  if (!d.auxiliaryPanel()) return;

  const std::string instance = crypto::UUID::random().lowercaseString();
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  SharingState& sharing = sharing_;
  sharing.sharingMeetingID = meetingID;
  sharing.sharingGeneration = generation;
  sharing.sharingInstance = instance;

  const WeakPtr<AuxiliaryPanelsEnvironment> weak = d.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  const std::uint64_t serial = client->serial();
  auto canAct = [weak, panels = weakFactory_.weakPtr(), weakClient, serial, instance, meetingID,
                 generation] {
    AuxiliaryPanelsEnvironment* self = weak.get();
    AuxiliaryPanels* held = panels.get();
    const std::shared_ptr<APIClient> captured = weakClient.lock();
    if (self == nullptr || held == nullptr || !captured) return false;
    SharingPermissionInputs in;
    in.capturedClientAlive = true;
    if (self->account().client()) in.currentClient = self->account().client()->serial();
    in.capturedClient = serial;
    in.sharingInstance = held->sharing_.sharingInstance;
    in.capturedInstance = instance;
    in.sharingMeetingID = held->sharing_.sharingMeetingID;
    in.capturedMeetingID = meetingID;
    const std::shared_ptr<NoteDocumentFlows> notes = self->noteDocuments();
    in.requestGeneration = notes->noteRequestGeneration();
    in.capturedGeneration = generation;
    in.meeting = notes->openedNote() ? &notes->openedNote()->record() : nullptr;
    const SessionState state = captured->state();
    in.sessionUsable = state == SessionState::active || state == SessionState::refreshing;
    return sharingMayAct(in);
  };
  SharingPresentation::Parameters parameters;
  parameters.meetingID = meetingID;
  parameters.linkOrigins = d.services().productionAPI.linkOrigins(client->normalizedOrigin());
  parameters.peopleCanAct = canAct;
  parameters.linkCanAct = canAct;
  // The calls keep their client: a reply that comes after the client was
  // replaced is refused by canAct.
  parameters.peopleCall = [client](std::string path, std::string method, std::optional<json> body,
                                   std::optional<std::string> key, ServiceQuery query) {
    return client->call(std::move(path), std::move(method), std::move(body), std::move(key),
                        NativeSessionClient::queryOf(std::move(query)));
  };
  parameters.linkCall = [client](std::string path, std::string method, std::optional<json> body,
                                 std::optional<std::string> key,
                                 std::function<void()> beforeDispatch) {
    return client->call(std::move(path), std::move(method), std::move(body), std::move(key), {},
                        std::move(beforeDispatch));
  };
  Clipboard* clipboard = &d.services().clipboard;
  parameters.copy = [clipboard](const std::string& url) { return clipboard->setText(url); };
  sharing.presentation = std::make_shared<SharingPresentation>(
      d.services().main, std::move(controls), std::move(parameters));
  sharing.presentation->start();
}

}  // namespace norvale
