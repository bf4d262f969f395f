/*
 * Carries one transcript correction at a time from the page's begin command to a revision accepted
 * by the server. A begin copies the selected rows into a draft, a save turns the draft into a
 * request body stored with its key, and a spawned task sends that pair and judges the reply. The
 * draft's phase decides which commands are heeded next. Work that resumes after a wait must prove
 * through the token, generation and epoch that the draft is still its own before it changes
 * anything. Host callbacks publish the changed state and status texts.
 */
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/recording/transcripts/TranscriptAuthoringRules.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/AudioTranscriptRow.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

using nlohmann::json;
using Kind = TranscriptAuthoringFailure::Kind;
using Draft = TranscriptCorrectionCoordinator::Draft;

// Bounds the body when it is built and again when saveTask parses it, so both uses have to keep
// the same value.
constexpr std::size_t kBodyBound = 2097152;

const char kForbiddenNotice[] =
    "文字起こし訂正の権限または確定情報が変わったため、訂正画面を閉じました。（TRANSCRIPT_EDIT_"
    "FORBIDDEN）";
const char kBeginInvalid[] =
    "訂正する確定発言・範囲を確認できません。最新の文字起こしを読み込み、対象を選び直してください。"
    "（"
    "TRANSCRIPT_EDIT_INVALID）";
const char kSaveTooLarge[] =
    "訂正の表示データが上限を超えました。入力は画面に保持しています。本文や表示量を確認してから、保"
    "存"
    "をやり直してください。（TRANSCRIPT_EDIT_TOO_LARGE）";
// The limits named in this text repeat the numbers checked in revisionBody; change them together.
const char kSaveInvalid[] =
    "訂正内容を確認してください。本文は20,"
    "000文字・80KB以内、話者名は200文字以内、分割時刻は発言内を"
    "指定してください。（TRANSCRIPT_EDIT_INVALID）";
const char kChecking[] = "最新の文字起こしを確認しています。";
const char kSaving[] = "訂正の保存結果を確認しています。";
const char kSaved[] = "文字起こしの訂正を保存しました。既存のノートや要約は書き換えていません。";
const char kSavedReloadFailed[] =
    "訂正は保存されましたが、表示の再読み込みに失敗しました。更新してください。再保存は不要です。";
const char kRefused[] = "訂正を保存できません。対象と入力条件を確認してください。";
const char kConflict[] =
    "文字起こしの版または対象が変わりました。入力は保持しています。『最新の版を取得して比較』で確認"
    "して"
    "ください。";
const char kSaveForbidden[] =
    "文字起こしの訂正を保存する権限を確認できません。訂正は停止しています。";
// Used when an HTTP failure leaves the outcome open, and followed by that failure's suffix. The
// next text serves failures that carry no HTTP status.
const char kUnknownHTTP[] =
    "訂正の保存結果を確認できません。入力と同じ操作を保持しています。『同じ操作の結果を確認』を選ん"
    "でく"
    "ださい。";
const char kUnknown[] =
    "訂正の保存結果を確認できません。同じ操作を保持しています。再入力せず『同じ操作の結果を確認』を"
    "選ん"
    "でください。（TRANSCRIPT_OUTCOME_UNKNOWN）";
const char kRefreshed[] =
    "最新の版を取得しました。入力内容と比較し、保存する場合だけ『訂正を保存』を選んでください。";
const char kRecheckRefused[] = "訂正対象の再確認を拒否されました。訂正権限を確認します。";
const char kRefreshTooLarge[] =
    "最新の訂正対象または表示量が上限を超えています。入力は保持しています。結合する全文は20,"
    "000文字・8"
    "0KB以内です。キャンセルして対象を小さく選び直してください。（TRANSCRIPT_EDIT_TOO_LARGE）";
const char kRefreshConflict[] =
    "最新の対象を確認できません。入力は保持しています。対象が分割・結合された場合はキャンセルして選"
    "び直"
    "してください。";

using transcripts::refuse;

// Wraps the string because transcriptText reads a JSON value. Limits for a single text come in
// pairs such as 20000 and 80000 or 200 and 800, as one scalar takes at most four bytes in UTF-8.
bool text(const std::string& value, std::size_t maximum, std::size_t bytes, bool nonempty) {
  const json wrapped = value;
  return transcriptText(&wrapped, maximum, bytes, nonempty);
}

// Puts a newline between rows and none at the ends. The newlines count towards the limits: two
// rows of 10000 letters give 20001 and are too long to merge.
std::string joined(const std::vector<TranscriptUtterance>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i].text;
  return out;
}

// The rows of `page` the panel selected for `action`.
std::vector<TranscriptUtterance> selected(const std::vector<std::string>& ids,
                                          TranscriptEditAction action,
                                          const AuthoritativeTranscriptPage& page) {
  // The set drops repeats, so two equal ids leave a set of size 1 against a list of size 2 and the
  // selection is refused.
  if (ids.empty() || ids.size() > 100 ||
      std::set<std::string>(ids.begin(), ids.end()).size() != ids.size())
    refuse(Kind::invalidEdit);
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<TranscriptUtterance> rows;
  for (const TranscriptUtterance& row : page.rows())
    if (wanted.contains(row.id)) rows.push_back(row);
  // Fewer rows than ids means that an id is not on the page.
  if (rows.size() != ids.size()) refuse(Kind::invalidEdit);
  // The rows were collected in page order, so the ids must come in that order too. With a, b, c on
  // the page, the selection b, a yields the rows a, b and is refused.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id != ids[i]) refuse(Kind::invalidEdit);
  // After this check partID and partRevision are set in each row, which the rest of the class
  // relies on when it dereferences them unchecked.
  for (const TranscriptUtterance& row : rows)
    if (!row.partID || !row.partRevision || row.final != true) refuse(Kind::stale);
  // Edits other than a speaker change are sent as a single entry with one part_id, so their rows
  // may not span parts.
  if (action != TranscriptEditAction::speaker)
    for (const TranscriptUtterance& row : rows)
      if (row.partID != rows.front().partID) refuse(Kind::invalidEdit);
  // Two rows of one part with different part revisions contradict each other. The page is then
  // refused, as no single part_revision could be sent for them.
  std::map<std::string, std::int64_t> revisions;
  for (const TranscriptUtterance& row : rows) {
    auto [at, added] = revisions.emplace(*row.partID, *row.partRevision);
    if (!added && at->second != *row.partRevision) refuse(Kind::invalidResponse);
  }
  switch (action) {
    case TranscriptEditAction::replace:
    case TranscriptEditAction::split:
      if (rows.size() != 1) refuse(Kind::invalidEdit);
      break;
    case TranscriptEditAction::speaker:
      break;
    case TranscriptEditAction::merge: {
      if (rows.size() < 2) refuse(Kind::invalidEdit);
      for (const TranscriptUtterance& row : rows)
        if (row.source != rows.front().source || row.speakerKey != rows.front().speakerKey)
          refuse(Kind::invalidEdit);
      // Adjacency is judged among the rows of this part alone, so a row of another part lying
      // between two of them on the page does not prevent a merge.
      std::vector<const TranscriptUtterance*> part;
      for (const TranscriptUtterance& row : page.rows())
        if (row.partID == rows.front().partID) part.push_back(&row);
      std::size_t at = 0;
      while (at < part.size() && part[at]->id != ids.front()) ++at;
      // Keeps the index at + i below within the part.
      if (part.size() - at < ids.size()) refuse(Kind::invalidEdit);
      // The ids must follow each other without a gap. With a, b, c in the part, b, c passes, while
      // a, c fails because b stands where c is expected.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (part[at + i]->id != ids[i]) refuse(Kind::invalidEdit);
        // A row may start exactly when the one before it ends, but not earlier: a start at 900
        // after an end at 1000 is refused.
        if (i > 0 && part[at + i]->startMs < part[at + i - 1]->endMs) refuse(Kind::invalidEdit);
      }
      break;
    }
  }
  return rows;
}

std::vector<std::string> idsOf(const std::vector<TranscriptUtterance>& rows) {
  std::vector<std::string> ids;
  for (const TranscriptUtterance& row : rows) ids.push_back(row.id);
  return ids;
}

// Gives nullopt for a failure of another type, which the callers turn into status -1 so that it
// matches none of their status branches.
std::optional<HTTPFailure> httpFailure(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) return *failure;
  return std::nullopt;
}

// The type test has to come first, since get_ref throws on a value that is not a string.
bool isUUIDText(const json& value) {
  return value.is_string() && crypto::UUID::parse(value.get_ref<const std::string&>());
}

}  // namespace

TranscriptCorrectionCoordinator::TranscriptCorrectionCoordinator(std::string meetingID,
                                                                 TranscriptCorrectionHost& host,
                                                                 Executor& executor)
    : meetingID_(std::move(meetingID)), host_(host), scope_(executor) {}

// Tells a resumed task whether the draft it started with is still current. The generation changes
// when a draft begins or is retired, so a late result cannot reach a later draft. Call it again
// after every wait and after any call that may retire the draft.
bool TranscriptCorrectionCoordinator::owns(const std::string& token,
                                           std::int64_t generation) const {
  return !closed_ && host_.correctionCurrent() && generation == generation_ && draft_ &&
         draft_->token == token && draft_->epoch == host_.correctionEpoch();
}

// Editing needs both the permission and a page whose rows are all authoritative, so without a page
// the answer is no. Losing either one discards an open draft in any phase and tells the user;
// gaining both leaves the draft alone.
void TranscriptCorrectionCoordinator::updateCapability(bool allowed) {
  if (closed_) return;
  bool authoritative = page_ && page_->rows().size() <= AuthoritativeTranscriptPage::maximumRows;
  if (authoritative)
    for (const TranscriptUtterance& row : page_->rows())
      authoritative = authoritative && row.authoritative();
  if (allowed && authoritative) {
    canEdit_ = true;
    return;
  }
  canEdit_ = false;
  if (draft_) {
    retireDraft();
    host_.showCorrectionStatus(kForbiddenNotice);
  }
}

// Raising the generation makes owns false for a task that still resumes after the cancel. The
// failure handlers reach this from inside the running task, so their callers must check owns again
// before they touch draft_ or task_.
void TranscriptCorrectionCoordinator::retireDraft() {
  ++generation_;
  if (task_) task_->cancel();
  task_.reset();
  pending_.reset();
  draft_.reset();
}

// Final: nothing here sets closed_ back to false, and handle and updateCapability return at once
// from then on.
void TranscriptCorrectionCoordinator::close() {
  closed_ = true;
  retireDraft();
  page_.reset();
  canEdit_ = false;
}

// Drops the same state as close but leaves closed_ alone, so the coordinator can be used again.
void TranscriptCorrectionCoordinator::withdraw() {
  retireDraft();
  page_.reset();
  canEdit_ = false;
}

// Takes the draft as an argument so that begin, save and refreshTask can ask the host whether a
// candidate fits before it replaces draft_. Without a page the revision is 1, because the slot
// rules refuse 0.
json TranscriptCorrectionCoordinator::projection(const std::optional<Draft>& draft) const {
  json slot = {{"schemaVersion", 1},
               {"revision", page_ ? page_->revision() : 1},
               {"canEdit", !closed_ && host_.correctionCurrent() && canEdit_},
               {"editor", nullptr}};
  if (!draft) return slot;
  // These ten keys are the full set the slot rules accept; a new one must be added there as well.
  slot["editor"] = {{"token", draft->token},
                    {"action", rawValue(draft->action)},
                    {"utteranceIds", idsOf(draft->rows)},
                    {"phase", wireName(draft->phase)},
                    {"message", draft->message},
                    {"text", draft->text},
                    {"speakerKey", draft->speakerKey},
                    {"splitAtMs", draft->splitAtMs ? json(*draft->splitAtMs) : json(nullptr)},
                    {"splitTexts", draft->splitTexts},
                    {"latestText", draft->latestText ? json(*draft->latestText) : json(nullptr)}};
  return slot;
}

// Bad, late or unexpected commands are dropped without a message. The payload check comes before
// everything else that reads the payload, so the handlers below can take keys and types for
// granted.
void TranscriptCorrectionCoordinator::handle(const std::string& action, const json& payload) {
  if (closed_ || !host_.correctionCurrent() || !validTranscriptAuthoringCommand(action, payload))
    return;
  if (action == "TRANSCRIPT_EDIT_BEGIN") {
    begin(payload);
    return;
  }
  const std::string& token = payload.at("token").get_ref<const std::string&>();
  // A command from an editor that has since been replaced carries an old token and is ignored.
  if (!draft_ || draft_->token != token || draft_->epoch != host_.correctionEpoch()) return;
  if (action == "TRANSCRIPT_EDIT_CANCEL") {
    // A sent save may already have been committed, so the draft cannot be dropped until its
    // outcome is known. A running refresh also uses the saving phase and blocks cancelling in the
    // same way.
    if (draft_->phase == TranscriptDraftPhase::saving ||
        draft_->phase == TranscriptDraftPhase::unknown)
      return;
    retireDraft();
    host_.correctionChanged();
  } else if (action == "TRANSCRIPT_EDIT_RECONCILE") {
    // Sends the stored key and body again unchanged, so it repeats the earlier operation and does
    // not create a second one.
    if (draft_->phase == TranscriptDraftPhase::unknown && pending_) submit();
  } else if (action == "TRANSCRIPT_EDIT_REFRESH") {
    if ((draft_->phase != TranscriptDraftPhase::conflict &&
         draft_->phase != TranscriptDraftPhase::error) ||
        pending_ || task_)
      return;
    // Borrowing the saving phase keeps save and cancel out while the refresh runs.
    draft_->phase = TranscriptDraftPhase::saving;
    draft_->message = kChecking;
    host_.correctionChanged();
    task_ = scope_.spawn(refreshTask(draft_->token, generation_, idsOf(draft_->rows)));
  } else if (action == "TRANSCRIPT_EDIT_SAVE") {
    save(payload);
  }
}

// Ignored while another draft is open or when the page the user saw is no longer the current
// revision. The draft is built completely before it is stored, so a refused begin leaves no trace
// but the status text.
void TranscriptCorrectionCoordinator::begin(const json& payload) {
  if (draft_ || !canEdit_ || !page_ ||
      payload.at("revision").get<std::int64_t>() != page_->revision())
    return;
  try {
    // Can be dereferenced below because the command rules have already refused unknown action
    // names.
    const std::optional<TranscriptEditAction> action = transcriptEditAction(&payload.at("action"));
    std::vector<std::string> ids;
    for (const json& id : payload.at("utteranceIds")) ids.push_back(id.get<std::string>());
    Draft draft;
    draft.rows = selected(ids, *action, *page_);
    draft.token = crypto::UUID::random().lowercaseString();
    draft.action = *action;
    draft.epoch = host_.correctionEpoch();
    draft.baseRevision = page_->revision();
    const TranscriptUtterance& first = draft.rows.front();
    switch (draft.action) {
      case TranscriptEditAction::replace:
        draft.text = first.text;
        break;
      case TranscriptEditAction::speaker:
        draft.speakerKey = first.speakerLabel.value_or("");
        break;
      case TranscriptEditAction::split:
        draft.text = first.text;
        // Starts at the midpoint: a row from 1000 to 4000 gives 2500. A row of 1 ms gives its own
        // start, which revisionBody will not accept as a split time.
        draft.splitAtMs = first.startMs + (first.endMs - first.startMs) / 2;
        draft.splitTexts = {"", ""};
        break;
      case TranscriptEditAction::merge:
        draft.text = joined(draft.rows);
        // The user cannot shorten a merged text, so one that is too long is refused now and not at
        // save time.
        if (!text(draft.text, 20000, 80000, true)) refuse(Kind::tooLarge);
        break;
    }
    if (!host_.admitsProjection(projection(draft))) refuse(Kind::tooLarge);
    ++generation_;
    draft_ = std::move(draft);
    host_.correctionChanged();
  } catch (const TranscriptAuthoringFailure&) {
    host_.showCorrectionStatus(kBeginInvalid);
  }
}

// Works in the editing and error phases. After a conflict the draft has to be refreshed first,
// which brings it back to editing.
void TranscriptCorrectionCoordinator::save(const json& payload) {
  if ((draft_->phase != TranscriptDraftPhase::editing &&
       draft_->phase != TranscriptDraftPhase::error) ||
      pending_ || task_)
    return;
  Draft copy = *draft_;
  // Takes just the fields that belong to the draft's action and ignores the others. A merge takes
  // nothing, as its text follows from its rows.
  switch (copy.action) {
    case TranscriptEditAction::split: {
      const json& at = payload.at("splitAtMs");
      copy.splitAtMs = at.is_null() ? std::nullopt : std::optional(at.get<std::int64_t>());
      copy.splitTexts = payload.at("splitTexts").get<std::vector<std::string>>();
      break;
    }
    case TranscriptEditAction::speaker:
      copy.speakerKey = payload.at("speakerKey").get<std::string>();
      break;
    case TranscriptEditAction::replace:
      copy.text = payload.at("text").get<std::string>();
      break;
    case TranscriptEditAction::merge:
      break;
  }
  // On refusal draft_ keeps its former content and phase, and nothing is sent.
  if (!host_.admitsProjection(projection(copy))) {
    host_.showCorrectionStatus(kSaveTooLarge);
    return;
  }
  // Stored before the body is built, so that input which revisionBody refuses is still shown in
  // the editor along with the error.
  draft_ = std::move(copy);
  std::string body;
  try {
    body = revisionBody(*draft_);
  } catch (const std::exception&) {
    draft_->phase = TranscriptDraftPhase::error;
    draft_->message = kSaveInvalid;
    host_.correctionChanged();
    return;
  }
  // Each accepted save gets a new key. Key and body stay together in pending_ until the outcome is
  // known, which lets a reconcile repeat exactly this request.
  pending_ = Pending{crypto::UUID::random().lowercaseString(), std::move(body)};
  submit();
}

// Builds the request text from the draft alone and throws when the input breaks a limit. Each edit
// carries all eight keys, with null or an empty list for those its action does not use.
std::string TranscriptCorrectionCoordinator::revisionBody(const Draft& draft) {
  const TranscriptUtterance& first = draft.rows.front();
  json edit = {{"part_id", *first.partID},
               {"part_revision", *first.partRevision},
               {"utterance_ids", idsOf(draft.rows)},
               {"action", rawValue(draft.action)},
               {"text", nullptr},
               {"speaker_key", nullptr},
               {"split_at_ms", nullptr},
               {"split_texts", json::array()}};
  json edits = json::array();
  switch (draft.action) {
    case TranscriptEditAction::replace:
      if (!text(draft.text, 20000, 80000, true)) refuse(Kind::invalidEdit);
      edit["text"] = draft.text;
      break;
    case TranscriptEditAction::speaker:
      if (!text(draft.speakerKey, 200, 800, true)) refuse(Kind::invalidEdit);
      edit["speaker_key"] = draft.speakerKey;
      break;
    case TranscriptEditAction::split:
      // The split must lie strictly inside the row: from 1000 to 4000 the accepted times are 1001
      // to 3999. An end point would leave one half without duration.
      if (!draft.splitAtMs || *draft.splitAtMs <= first.startMs ||
          *draft.splitAtMs >= first.endMs || draft.splitTexts.size() != 2)
        refuse(Kind::invalidEdit);
      for (const std::string& half : draft.splitTexts)
        if (!text(half, 20000, 80000, true)) refuse(Kind::invalidEdit);
      edit["split_at_ms"] = *draft.splitAtMs;
      edit["split_texts"] = draft.splitTexts;
      break;
    case TranscriptEditAction::merge:
      // Checks the joined length but sends no text; the merge is described by its utterance ids.
      if (!text(joined(draft.rows), 20000, 80000, true)) refuse(Kind::tooLarge);
      break;
  }
  // A speaker change may span parts, and each part needs its own entry with its own revision. Rows
  // u1 of P1, u2 of P2 and u3 of P1 become one edit for P1 with u1 and u3 and one for P2 with u2.
  if (draft.action == TranscriptEditAction::speaker) {
    // The map sorts by part id, so this list keeps the order in which the parts first appear.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::int64_t, std::vector<std::string>>> parts;
    for (const TranscriptUtterance& row : draft.rows) {
      auto [at, added] =
          parts.try_emplace(*row.partID, *row.partRevision, std::vector<std::string>{});
      if (added) order.push_back(*row.partID);
      at->second.second.push_back(row.id);
    }
    for (const std::string& part : order) {
      json each = edit;
      each["part_id"] = part;
      each["part_revision"] = parts.at(part).first;
      each["utterance_ids"] = parts.at(part).second;
      edits.push_back(std::move(each));
    }
  } else {
    edits.push_back(std::move(edit));
  }
  std::string body;
  try {
    body = canonicalJSONData(json{{"base_revision", draft.baseRevision}, {"edits", edits}});
  } catch (const std::exception&) {
    refuse(Kind::invalidEdit);
  }
  if (body.size() > kBodyBound) refuse(Kind::tooLarge);
  return body;
}

// Shared by a new save and a reconcile. The task_ test keeps a second request from starting while
// one is running.
void TranscriptCorrectionCoordinator::submit() {
  if (!pending_ || !draft_ || task_) return;
  draft_->phase = TranscriptDraftPhase::saving;
  draft_->message = kSaving;
  host_.correctionChanged();
  // Key and body are passed as copies, because pending_ can be reset while the task is still
  // waiting.
  task_ = scope_.spawn(saveTask(draft_->token, generation_, pending_->key, pending_->body));
}

// The parameters are values so that the coroutine keeps its own copies after submit has returned.
Task<void> TranscriptCorrectionCoordinator::saveTask(std::string token, std::int64_t generation,
                                                     std::string key, std::string body) {
  std::exception_ptr failure;
  bool committed = false;
  try {
    json object = StrictJSON::parse(body, kBodyBound);
    // Lets the host refuse the request through the same ownership test when the draft has been
    // retired in the meantime.
    auto guard = [this, token, generation] {
      if (!owns(token, generation)) refuse(Kind::stale);
    };
    auto sending = host_.sendRevision(std::move(object), key, guard);
    const json reply = co_await std::move(sending);
    if (owns(token, generation) && draft_) {
      // A reply that does not prove the commit throws here. It carries no HTTP status, so
      // saveFailed treats the outcome as unknown and keeps the request for a reconcile.
      validateCommit(reply, *draft_);
      committed = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The editor is closed before the reload starts, so a failed reload cannot bring back a
  // correction that is already saved.
  if (committed) {
    pending_.reset();
    draft_.reset();
    task_.reset();
    host_.correctionChanged();
    bool reloaded = true;
    try {
      auto reload = host_.refreshAfterCorrection();
      co_await std::move(reload);
    } catch (...) {
      // The saved correction stands; the status tells that the reload failed.
      reloaded = false;
    }
    // owns cannot be asked here since the draft is gone, so the two conditions that do not depend
    // on it are checked directly.
    if (!closed_ && host_.correctionCurrent())
      host_.showCorrectionStatus(reloaded ? kSaved : kSavedReloadFailed);
    co_return;
  }
  if (failure && owns(token, generation) && draft_) saveFailed(failure);
  // Asked again because saveFailed may have retired the draft or closed the coordinator, which has
  // already cleared task_.
  if (owns(token, generation)) {
    task_.reset();
    host_.correctionChanged();
  }
}

// Sorts failures by what they say about the commit: refused, no longer permitted, or unknown. The
// caller must have checked that draft_ is set.
void TranscriptCorrectionCoordinator::saveFailed(std::exception_ptr error) {
  const std::optional<HTTPFailure> http = httpFailure(error);
  const std::string suffix = http ? http->safePresentationSuffix() : "";
  const std::int64_t status = http ? http->status() : -1;
  // The server has refused the request, so the stored key is dropped and the next save makes a new
  // one. Status 409 leads to the conflict phase, where a refresh is needed before saving; the
  // others allow an immediate new save.
  if (status == 400 || status == 413 || status == 422 || status == 409) {
    pending_.reset();
    draft_->phase = status == 409 ? TranscriptDraftPhase::conflict : TranscriptDraftPhase::error;
    draft_->message = (status == 409 ? kConflict : kRefused) + suffix;
  } else if (status == 403) {
    if (closed_) return;
    canEdit_ = false;
    if (draft_) {
      retireDraft();
      host_.showCorrectionStatus(kForbiddenNotice);
    }
    host_.showCorrectionStatus(kSaveForbidden + suffix);
    host_.correctionForbidden();
  } else if (status == 401 || status == 404 || status == 410) {
    // Closing ends correction for good here, whereas status 403 above leaves the coordinator open
    // with editing turned off.
    close();
    host_.correctionForbidden();
  } else {
    // The commit may have happened, as with status 500 or a lost connection. pending_ is kept, and
    // in this phase a reconcile is the one command that gets through.
    draft_->phase = TranscriptDraftPhase::unknown;
    draft_->message = http ? kUnknownHTTP + suffix : std::string(kUnknown);
  }
}

// Returns normally only for a reply that shows this draft was applied; each mismatch throws.
void TranscriptCorrectionCoordinator::validateCommit(const json& reply, const Draft& draft) const {
  if (!keys(reply, {"meeting_id", "revision", "parts", "stale_note_ids"}))
    refuse(Kind::invalidResponse);
  const json& meeting = reply.at("meeting_id");
  if (!meeting.is_string() || meeting.get_ref<const std::string&>() != meetingID_)
    refuse(Kind::invalidResponse);
  const std::optional<std::int64_t> revision =
      integer(member(reply, "revision"), 1, kMaxSafeInteger);
  // The revision must have moved on: after a base of 4, a reply with 5 passes and one with 4 is
  // refused.
  if (!revision || *revision <= draft.baseRevision) refuse(Kind::invalidResponse);
  const json& parts = reply.at("parts");
  if (!parts.is_array() || parts.empty() || parts.size() > 1000) refuse(Kind::invalidResponse);
  const json& stale = reply.at("stale_note_ids");
  if (!stale.is_array() || stale.size() > 1000) refuse(Kind::invalidResponse);
  for (const json& id : stale)
    if (!isUUIDText(id)) refuse(Kind::invalidResponse);
  std::map<std::string, std::int64_t> revisions;
  for (const json& part : parts) {
    if (!keys(part, {"part_id", "revision"}) || !isUUIDText(part.at("part_id")))
      refuse(Kind::invalidResponse);
    const std::optional<std::int64_t> partRevision =
        integer(member(part, "revision"), 1, kMaxSafeInteger);
    // emplace reports false for a part that was already listed, so a repeated part is refused.
    if (!partRevision ||
        !revisions.emplace(part.at("part_id").get<std::string>(), *partRevision).second)
      refuse(Kind::invalidResponse);
  }
  // Each part the draft touched must be listed with a higher revision than before. Further parts
  // in the reply are allowed.
  for (const TranscriptUtterance& row : draft.rows) {
    const auto found = revisions.find(*row.partID);
    if (found == revisions.end() || found->second <= *row.partRevision)
      refuse(Kind::invalidResponse);
  }
}

Task<void> TranscriptCorrectionCoordinator::refreshTask(std::string token, std::int64_t generation,
                                                        std::vector<std::string> ids) {
  std::exception_ptr failure;
  try {
    auto reading = host_.readSelection(ids);
    const AuthoritativeTranscriptPage page = co_await std::move(reading);
    if (owns(token, generation) && draft_) {
      // Changes go to a copy, so an exception at any later step leaves the user's draft as it was.
      Draft copy = *draft_;
      // Applies the rules of begin to the newly read page. If a chosen row has since been split or
      // merged away, its id is missing and the refresh ends in a conflict.
      copy.rows = selected(ids, copy.action, page);
      const std::string latest = joined(copy.rows);
      if (!text(latest, 60002, 240002, false)) refuse(Kind::tooLarge);
      // A merge shows the text of its rows, so that text is replaced and must meet the save limit
      // again. Other actions keep what the user typed, with latestText beside it for comparison.
      if (copy.action == TranscriptEditAction::merge) {
        if (!text(latest, 20000, 80000, true)) refuse(Kind::tooLarge);
        copy.text = latest;
      }
      // The new base and the new rows together let the next save build on the latest revision.
      // Nothing is sent until the user saves again.
      copy.baseRevision = page.revision();
      copy.latestText = latest;
      copy.phase = TranscriptDraftPhase::editing;
      copy.message = kRefreshed;
      if (!host_.admitsProjection(projection(copy))) refuse(Kind::tooLarge);
      draft_ = std::move(copy);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && owns(token, generation) && draft_) refreshFailed(failure);
  if (owns(token, generation)) {
    task_.reset();
    host_.correctionChanged();
  }
}

// A refresh changes nothing on the server, so there is no unknown outcome. Apart from lost access,
// each failure returns the draft to conflict, where the user can refresh again or cancel.
void TranscriptCorrectionCoordinator::refreshFailed(std::exception_ptr error) {
  const std::optional<HTTPFailure> http = httpFailure(error);
  const std::string suffix = http ? http->safePresentationSuffix() : "";
  const std::int64_t status = http ? http->status() : -1;
  if (status == 401 || status == 404 || status == 410) {
    close();
    host_.showCorrectionStatus(kRecheckRefused + suffix);
    host_.correctionForbidden();
    return;
  }
  if (status == 403) {
    if (closed_) return;
    canEdit_ = false;
    if (draft_) {
      retireDraft();
      host_.showCorrectionStatus(kForbiddenNotice);
    }
    host_.showCorrectionStatus(kRecheckRefused + suffix);
    host_.correctionForbidden();
    return;
  }
  const auto* authoring = exceptionAs<TranscriptAuthoringFailure>(error);
  // Covers the size refusals raised in refreshTask itself, which get their own text because
  // cancelling and choosing fewer rows helps there.
  const bool tooLarge = authoring != nullptr && authoring->kind() == Kind::tooLarge;
  draft_->phase = TranscriptDraftPhase::conflict;
  draft_->message = tooLarge ? std::string(kRefreshTooLarge) : kRefreshConflict + suffix;
}

}  // namespace norvale
