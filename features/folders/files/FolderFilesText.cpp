// Text documents: the editor's save, close and status reports, the conflict
// read and its resolution, and the making of a pending write.
#include "base/async/CancellationError.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesHTTP.h"
#include "features/folders/files/FolderFilesIntent.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/session/failures/FolderFilesFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Carriage return and line feed pairs, then lone carriage returns, become
// line feeds.
std::string normalizedLines(const std::string& text) {
  // For example, the six bytes "a\r\nb\rc" become the five of "a\nb\nc". The result is never
  // longer than the input, so the reserved size is enough.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Steps over the line feed of a pair, which would otherwise come out as a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// An action outside textActions() or a payload that cannot be read is dropped without a message.
void FolderFilesCoordinator::handleText(const std::string& action, const json& payload) {
  if (!FolderFilesWire::textActions().contains(action)) return;
  if (const std::optional<FolderFilesTextPayload> draft = FolderFilesTextPayload::read(payload))
    handleText(*draft, action == "FILES_TEXT_CLOSE");
}

// Takes over the page's draft first, then closes the editor or starts the save. The draft is thus
// kept even when the save is refused below.
void FolderFilesCoordinator::handleText(const FolderFilesTextPayload& draft, bool close) {
  if (!base(draft.head)) return;
  // While a write is being sent or its outcome is unknown, the draft must not change under it. A
  // composing editor is refused too, until a newer status report clears the flag.
  if (phase_ == FolderFilesPhase::saving || phase_ == FolderFilesPhase::unknown ||
      modal_ != FolderFilesModal::text || !editor_ || editor_->composing) {
    return;
  }
  TextEditor& editor = *editor_;
  const std::int64_t revision = draft.draftRevision;
  // With the editor at revision 5, a draft of revision 4 is late and dropped, while 5 and 6 are
  // taken.
  if (draft.token != editor.token || revision < editor.draftRevision) return;
  const std::string& title = draft.title;
  const std::string text = normalizedLines(draft.text);
  // One revision cannot stand for two texts in a clean editor. A dirty one is let through:
  // textStatus() may have raised it to revision 7 without any text, and the save at revision 7
  // then brings that text for the first time.
  if (revision == editor.draftRevision && !editor.dirty &&
      (title != editor.title || text != editor.text)) {
    return;
  }
  editor.draftRevision = revision;
  editor.title = title;
  editor.text = text;
  editor.composing = false;
  // Worked out afresh from the baseline, so a change typed and then undone counts as clean.
  editor.dirty = title != editor.baselineTitle || text != editor.baselineText;

  if (close) {
    // A clean editor closes at once, which also leaves a conflict phase. A dirty one stays open
    // with closeRequested set, so no typed text is lost here.
    if (!editor.dirty) {
      clearModal();
      phase_ = FolderFilesPhase::idle;
      setMessage("");
    } else {
      editor.closeRequested = true;
    }
    publish();
    return;
  }

  // The trimmed title is what gets sent, while the editor keeps the title as typed. The text is
  // trimmed only to test for emptiness and is sent with its outer spaces.
  const std::string trimmedTitle = FolderHTTP::trim(title);
  const json normalized = text;
  // An open conflict has to go through resolve() before a save. That case, missing rights, an
  // empty title or text and a text over 100,000 scalars all give the same message.
  if (phase_ == FolderFilesPhase::conflict || !canManage_ || trimmedTitle.empty() ||
      FolderHTTP::trim(text).empty() || !FolderFilesWire::text(&normalized, 100000)) {
    setMessage(FolderFilesHTTP::failure(FolderFilesFailure(FolderFilesFailure::Kind::invalidDraft),
                                        "テキストの保存"));
    publish();
    return;
  }
  if (!acting() || pending_) return;
  // An existing document is replaced on the condition of the version the draft is based on.
  if (editor.document) {
    beginWrite(
        FolderFilesWriteKind::updateText, "/v1/folder-documents/" + *editor.document + "/text",
        "PUT",
        {{"expected_version", editor.expectedVersion}, {"title", trimmedTitle}, {"text", text}},
        editor.token, revision, trimmedTitle, text);
  } else {
    // A new text has no version of its own yet, so the folder's version is the condition.
    beginWrite(
        FolderFilesWriteKind::createText, "/v1/folders/" + setup_.folder + "/texts", "POST",
        {{"expected_folder_version", folderVersion_}, {"title", trimmedTitle}, {"text", text}},
        editor.token, revision, trimmedTitle, text);
  }
}

// Takes the page's report of a newer draft whose text has not been sent. Reports for another
// editor token or an older revision are ignored.
void FolderFilesCoordinator::textStatus(const FolderFilesTextStatusPayload& status) {
  if (modal_ != FolderFilesModal::text || !editor_ || status.token != editor_->token) return;
  if (status.draftRevision < editor_->draftRevision) return;
  TextEditor& editor = *editor_;
  if (status.draftRevision == editor.draftRevision) {
    // A flag flipped without a newer draft is stale.
    return;
  }
  // A newer draft means the user went on typing, so an earlier request to close no longer stands.
  editor.closeRequested = false;
  editor.draftRevision = status.draftRevision;
  // A report can raise the flag but not clear it: it carries no text to compare with the baseline.
  editor.dirty = editor.dirty || status.dirty;
  editor.composing = status.composing;
  // The page knows what it reported: no publication, but the next one shows
  // it.
  changed();
}

// Shares loading_, readTask_ and the ticket counter with readDocument(), so only one of the two
// reads runs at a time. A text never saved has no document to compare with.
void FolderFilesCoordinator::readConflict() {
  if (!acting() || pending_ || !editor_ || !editor_->document || loading_) return;
  const std::int64_t ticket = ++readGeneration_;
  loading_ = true;
  publish();
  readTask_ = scope_.spawn(runReadConflict(*editor_->document, editor_->token, ticket));
}

Task<void> FolderFilesCoordinator::runReadConflict(std::string document, std::string token,
                                                   std::int64_t ticket) {
  std::exception_ptr failure;
  FolderFilesHTTP::Content read;
  try {
    const json reply = co_await host_->call(
        Request{"/v1/folder-documents/" + document, "GET", std::nullopt, std::nullopt, {}});
    read = FolderFilesHTTP::content(reply, setup_.folder, document);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!readCurrent(ticket)) co_return;
  if (!failure) {
    const json* manage = member(read.document, "can_manage");
    // The editor may have been closed or replaced during the call. The token taken at the start
    // shows whether the reply still belongs to the draft on screen.
    if (!editor_ || editor_->token != token || manage == nullptr || !manage->is_boolean() ||
        !manage->get<bool>() || !read.text) {
      failure =
          std::make_exception_ptr(FolderFilesFailure(FolderFilesFailure::Kind::contextChanged));
    }
  }
  loading_ = false;
  if (failure) {
    denied(failure);
    setMessage(FolderFilesHTTP::failure(failure, "現在版の確認"));
    publish();
    co_return;
  }
  // Only placed beside the draft: expectedVersion and the baselines stay as they are until
  // resolve() is called.
  editor_->conflict = json{{"currentVersion", read.document["version"]},
                           {"serverTitle", read.document["title"]},
                           {"serverText", *read.text}};
  setMessage(
      "現在版と入力内容を比較し、どちらを基準にするか選んでください。選ぶだけでは保存しません。");
  publish();
}

// Either choice rebases the draft on the server's version. With expectedVersion 3 and a server at
// 5, both lead to 5; keeping the local text leaves title and text alone, and the next save sends
// expected_version 5.
void FolderFilesCoordinator::resolve(const FolderFilesResolvePayload& choice) {
  if (phase_ != FolderFilesPhase::conflict || pending_ || !modalToken_ ||
      choice.modalToken != *modalToken_ || !editor_ || editor_->composing || !editor_->conflict) {
    return;
  }
  TextEditor& editor = *editor_;
  const json conflict = *editor.conflict;
  const std::optional<std::int64_t> version =
      integer(member(conflict, "currentVersion"), 1, kMaxSafeInteger);
  // Checked before the first change, so an unusable version leaves the conflict as it stands.
  if (!version) return;
  editor.expectedVersion = *version;
  editor.baselineTitle = conflict["serverTitle"].get<std::string>();
  editor.baselineText = conflict["serverText"].get<std::string>();
  editor.conflict.reset();
  editor.closeRequested = false;
  if (choice.useCurrent) {
    // The new token makes late drafts and reports of the discarded text fail the token checks in
    // handleText() and textStatus().
    editor.token = crypto::UUID::random().lowercaseString();
    editor.title = editor.baselineTitle;
    editor.text = editor.baselineText;
    editor.dirty = false;
    ++editor.draftRevision;
  } else {
    // Set without comparing, so the kept draft counts as unsaved even where it equals the server's
    // text.
    editor.dirty = true;
  }
  phase_ = FolderFilesPhase::idle;
  setMessage("基準を更新しました。入力内容を確認してから保存してください。");
  publish();
}

// Builds the intent of one write and submits it. While pending_ is set no other write can begin.
void FolderFilesCoordinator::beginWrite(FolderFilesWriteKind kind, std::string path,
                                        std::string method, const json& body,
                                        std::optional<std::string> editorToken,
                                        std::int64_t draftRevision,
                                        std::optional<std::string> title,
                                        std::optional<std::string> text,
                                        std::shared_ptr<const std::string> fileData) {
  if (!acting() || pending_) return;
  IntentPtr intent;
  try {
    intent = FolderFilesIntent::make(kind, std::move(path), std::move(method), body,
                                     std::move(fileData));
  } catch (...) {
    // If the intent cannot be made, pending_ is still empty and the editor untouched, so the user
    // can try again.
    setMessage(FolderFilesHTTP::failure(std::current_exception(), "資料の保存準備"));
    publish();
    return;
  }
  // Records which draft the write carries, since the editor may have moved on by the time the
  // reply comes.
  intent->editorToken = std::move(editorToken);
  intent->draftRevision = draftRevision;
  intent->title = std::move(title);
  intent->text = std::move(text);
  // submitPending() takes no argument, so the intent has to be in place before the call.
  pending_ = std::move(intent);
  submitPending();
}

}  // namespace norvale
