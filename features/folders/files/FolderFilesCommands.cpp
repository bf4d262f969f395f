// The screen commands that change the selection, the page or open a write.
#include <algorithm>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesHelpers.h"
#include "features/folders/files/FolderFilesIntent.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using folderfiles::fail;
using folderfiles::isTrue;
using folderfiles::newToken;
using folderfiles::textIs;

// The message in select() spells this number out, so the two have to change together.
constexpr std::size_t kSelectionLimit = 20;

}  // namespace

void FolderFilesCoordinator::select(const FolderFilesSelectPayload& choice) {
  const std::string& id = choice.id;
  const json* row = shownRow(id);
  if (row == nullptr || !textIs(*row, "state", "AVAILABLE")) return;
  auto& chosen = selectedDocumentIDs_;
  const bool already = std::find(chosen.begin(), chosen.end(), id) != chosen.end();
  if (choice.selected) {
    // Only a new choice can meet the limit: with 20 chosen, another id leaves the list as it is
    // and sets the message, while choosing one already in it does neither.
    if (!already && chosen.size() >= kSelectionLimit) {
      setMessage("AIで参照する資料は20件まで選択できます。（確認コード: FILES_SELECTION_LIMIT）");
    } else if (!already) {
      chosen.push_back(id);
    }
  } else {
    std::erase(chosen, id);
  }
  publish();
}

// history_ holds the cursors of the pages before this one, with nullopt for the first. From the
// first page with next "b", NEXT loads "b" with history [nullopt]; PREVIOUS then loads nullopt
// with an empty history. Both work on a copy and hand load() the cursor and history as a pair.
void FolderFilesCoordinator::page(const std::string& direction) {
  if (direction == "FIRST") {
    load(std::nullopt, {});
  } else if (direction == "NEXT") {
    if (!next_) return;
    std::vector<std::optional<std::string>> history = history_;
    history.push_back(cursor_);
    load(next_, std::move(history));
  } else if (direction == "PREVIOUS") {
    if (history_.empty()) return;
    std::vector<std::optional<std::string>> history = history_;
    std::optional<std::string> cursor = history.back();
    history.pop_back();
    load(std::move(cursor), std::move(history));
  }
}

void FolderFilesCoordinator::newText() {
  tab_ = FolderFilesTab::files;
  modal_ = FolderFilesModal::text;
  // The modal and the editor get separate tokens, so an answer to one is not taken for the other.
  modalToken_ = newToken();
  TextEditor editor;
  editor.token = newToken();
  editor_ = std::move(editor);
  phase_ = FolderFilesPhase::idle;
  setMessage("");
  publish();
}

void FolderFilesCoordinator::retry(const std::string& id) {
  const json* row = shownRow(id);
  if (row == nullptr || !isTrue(*row, "can_manage") || !textIs(*row, "state", "FAILED")) return;
  // A row whose version is missing or out of range cannot be retried, since the request has to
  // name the version it expects.
  const std::optional<std::int64_t> version = integer(member(*row, "version"), 1, kMaxSafeInteger);
  if (!version || !acting() || pending_) return;
  beginWrite(FolderFilesWriteKind::retry, "/v1/folder-documents/" + id + "/retry", "POST",
             {{"expected_version", *version}});
}

// Acts on selected_, the document the deletion modal shows, not on a row of the list. The modal's
// token has been matched by handle() before this runs.
void FolderFilesCoordinator::confirmDelete() {
  if (modal_ != FolderFilesModal::deletion || !selected_ || !isTrue(*selected_, "can_manage"))
    return;
  const std::string* id = stringAt(*selected_, "id");
  const std::optional<std::int64_t> version =
      integer(member(*selected_, "version"), 1, kMaxSafeInteger);
  if (id == nullptr || !version) return;
  beginWrite(FolderFilesWriteKind::deletion, "/v1/folder-documents/" + *id, "DELETE",
             {{"expected_version", *version}});
}

}  // namespace norvale
