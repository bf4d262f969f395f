#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/SlotRevision.h"
#include "base/check/WeakPtr.h"
#include "features/folders/files/FolderFilesHost.h"
#include "features/folders/files/FolderFilesModal.h"
#include "features/folders/files/FolderFilesPayloads.h"
#include "features/folders/files/FolderFilesPhase.h"
#include "features/folders/files/FolderFilesPickedSource.h"
#include "features/folders/files/FolderFilesRequest.h"
#include "features/folders/files/FolderFilesTab.h"

namespace norvale {

class Executor;
struct FolderFilesIntent;
enum class FolderFilesWriteKind;

// The documents tab of one open folder of one signed-in session: it lists
// the folder's documents a page of up to 100 at a time (searching the shown
// page by title), keeps up to 20 ready ones chosen as the folder chat's
// sources, opens one modal at a time (a document's detail, the text editor,
// the delete confirmation), makes the folder's document writes (import, text
// create and update, delete, retry) one at a time as a pending write with
// its idempotency keys, and polls while documents are still being uploaded,
// scanned or processed.
//
// It reaches the service, the file chooser, the upload and the download only
// through its host, and owns every task it starts
// (destroying it cancels them; it must not be destroyed from inside one).
// Commands come from the page and are untrusted: each is checked against
// FolderFilesWire, the screen's folder, epoch and revision and its own
// state; one that does not fit is dropped without a word.
//
// Main thread only. The host's change and denial notices run synchronously
// inside the change that causes them and must not destroy the coordinator.
class FolderFilesCoordinator {
 public:
  using json = nlohmann::json;

  using Request = FolderFilesRequest;

  struct Setup {
    std::string workspace;
    std::string folder;
    std::int64_t folderVersion = 0;
    bool canManage = false;
  };

  FolderFilesCoordinator(Executor& executor, Setup setup, std::unique_ptr<FolderFilesHost> host);
  ~FolderFilesCoordinator();
  FolderFilesCoordinator(const FolderFilesCoordinator&) = delete;
  FolderFilesCoordinator& operator=(const FolderFilesCoordinator&) = delete;

  void update(std::int64_t folderVersion, bool canManage);
  void start();
  void show();
  void hide();
  // Ends it for good; publishes nothing.
  void invalidate();

  // The page's commands: FolderFilesWire::actions() and, for the editor's
  // save and close, textActions().
  // A command of the documents screen, read; `action` tells apart the
  // commands whose payloads read alike.
  void handle(const std::string& action, const FolderFilesCommand& command);
  // "FILES_TEXT_SAVE" or, with `close`, "FILES_TEXT_CLOSE".
  void handleText(const FolderFilesTextPayload& draft, bool close);
  // The same for payloads not read yet: nothing unless they read.
  void handle(const std::string& action, const json& payload);
  void handleText(const std::string& action, const json& payload);

  // A document a chat answer cites, opened from the answer: the 資料 tab
  // shows its detail once it was read again. False when the screen cannot
  // open it now: a dialog is open or `id` is no id; a write or a read holds
  // it (the tab is shown with what holds it, and a message).
  bool openCitedDocument(const std::string& id);

  // Whether a quit may give up the pending write: its outcome stayed
  // unknown through the user's reconcile and nothing of it is in flight.
  bool abandonOffered() const;
  // Drops that write unsent and says so; false when none was offered.
  bool abandonPendingWrite();
  // Whether the open text editor holds typing not yet saved.
  bool hasUnsavedText() const;
  // Closes the open dialog, the editor's unsaved text with it; false while a
  // write holds the screen.
  bool discardModal();
  bool isLoading() const { return loading_; }
  // Stops the read in flight; false when none runs.
  bool stopReading();

  bool canLeave() const;
  // Says on the screen why it may not be left.
  void departureBlocked();
  bool hasModal() const { return modal_ != FolderFilesModal::none; }
  bool hasPending() const { return pending_ != nullptr; }
  bool isFilesVisible() const;
  // Whether it still acts for its session and folder: neither ended nor
  // refused by its authorisation.
  bool isActing() const { return acting(); }
  std::vector<std::string> documentSelection() const;
  const std::string& folderID() const { return setup_.folder; }
  std::optional<bool> hasAvailableSources() const { return hasAvailableSources_; }
  // The "folderFiles" slot.
  json snapshot() const;
  // Moves whenever snapshot() would answer another slot while this one
  // acts; once it no longer acts (it was ended, or its session went) the
  // slot is the denied one whatever the number says. Never repeated by
  // another coordinator.
  std::uint64_t snapshotRevision() const { return snapshotRevision_.value(); }

 private:
  struct TextEditor {
    std::string token;
    std::optional<std::string> document;
    std::int64_t expectedVersion = 0;
    std::int64_t draftRevision = 1;
    std::string title;
    std::string text;
    bool dirty = false;
    bool composing = false;
    bool closeRequested = false;
    std::optional<json> conflict;
    std::string baselineTitle;
    std::string baselineText;
    json wire() const;
  };
  struct DepartureNotice {
    std::string token;
    std::string message;
  };
  using IntentPtr = std::shared_ptr<FolderFilesIntent>;

  bool acting() const;
  bool current() const;
  void publish();
  // The slot moved where no publication of its own follows (a change the
  // page reported, or one its caller publishes): numbered all the same.
  void changed() { snapshotRevision_.bump(); }
  bool denied(const std::exception_ptr& error);
  void setMessage(std::string message);
  bool base(const FolderFilesHead& head) const;
  void clearModal();
  const json* shownRow(const std::string& id) const;
  const json* knownDocument(const std::string& id) const;

  // Commands (FolderFilesCommands.cpp).
  void select(const FolderFilesSelectPayload& choice);
  void page(const std::string& direction);
  void newText();
  void retry(const std::string& id);
  void confirmDelete();

  // The list (FolderFilesLoading.cpp).
  enum class LoadMessage { clear, keep };
  // `keep`: the reload after a write keeps the write's outcome on screen.
  void load(std::optional<std::string> cursor, std::vector<std::optional<std::string>> history,
            LoadMessage message = LoadMessage::clear);
  Task<void> runLoad(std::optional<std::string> cursor,
                     std::vector<std::optional<std::string>> history, std::int64_t ticket);
  void schedulePoll();
  Task<void> runPoll(std::int64_t epoch, std::vector<std::string> ids);
  void scanReadiness(std::optional<std::string> start, std::int64_t ticket);
  Task<void> runScan(std::string cursor, std::int64_t ticket);
  std::vector<std::string> rowIDs() const;
  Request pageRequest(const std::optional<std::string>& cursor) const;

  // One document (FolderFilesReading.cpp).
  void readDocument(const std::string& id, const std::string& action);
  Task<void> runReadDocument(std::string id, std::string action, std::int64_t ticket);
  Task<void> readJobFailure(json document, std::int64_t ticket);
  bool readCurrent(std::int64_t ticket) const;

  // Text documents (FolderFilesText.cpp).
  void textStatus(const FolderFilesTextStatusPayload& status);
  void readConflict();
  Task<void> runReadConflict(std::string document, std::string token, std::int64_t ticket);
  void resolve(const FolderFilesResolvePayload& choice);
  void beginWrite(FolderFilesWriteKind kind, std::string path, std::string method, const json& body,
                  std::optional<std::string> editorToken = std::nullopt,
                  std::int64_t draftRevision = 0, std::optional<std::string> title = std::nullopt,
                  std::optional<std::string> text = std::nullopt,
                  std::shared_ptr<const std::string> fileData = {});

  // Imports (FolderFilesImport.cpp).
  void importFiles();
  Task<void> runImport();
  Task<void> beginPickedFile(FolderFilesPickedSource source);
  Task<void> runNextFile(FolderFilesPickedSource source);
  Task<json> uploadFile(IntentPtr intent);

  // The pending write (FolderFilesWrites.cpp).
  void submitPending();
  Task<void> runSubmission(IntentPtr intent);
  void confirm(const IntentPtr& intent, const json& reply);
  void classify(const IntentPtr& intent, const std::exception_ptr& error);

  Setup setup_;
  const std::unique_ptr<FolderFilesHost> host_;
  // Until invalidate(): the host hears of changes and denials.
  bool observed_ = true;
  std::int64_t folderVersion_;
  bool canManage_;
  bool alive_ = true;
  bool visible_ = true;
  FolderFilesTab tab_ = FolderFilesTab::notes;
  std::int64_t epoch_ = 1;
  std::int64_t revision_ = 1;
  SlotRevision snapshotRevision_;
  std::int64_t readGeneration_ = 0;
  std::optional<DepartureNotice> notice_;
  std::string message_;
  bool loading_ = false;
  std::string query_;
  std::vector<json> rows_;
  std::optional<std::string> cursor_;
  std::optional<std::string> next_;
  std::vector<std::optional<std::string>> history_;
  std::vector<std::string> selectedDocumentIDs_;
  std::optional<json> selected_;
  std::optional<std::string> content_;
  FolderFilesModal modal_ = FolderFilesModal::none;
  std::optional<std::string> modalToken_;
  FolderFilesPhase phase_ = FolderFilesPhase::idle;
  std::optional<TextEditor> editor_;
  IntentPtr pending_;
  // The pending write the user's reconcile last resent.
  const FolderFilesIntent* reconciled_ = nullptr;
  std::optional<bool> hasAvailableSources_;
  std::vector<FolderFilesPickedSource> remainingFiles_;
  TaskHandle readTask_;
  TaskHandle writeTask_;
  TaskHandle pollTask_;
  TaskHandle readinessTask_;
  TaskScope scope_;
  // Lets a check handed out (the download's currency) outlive this safely.
  WeakPtrFactory<FolderFilesCoordinator> weak_{this};
};

}  // namespace norvale
