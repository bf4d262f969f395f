/*
 * Loads and saves AI preferences through the injected service call and keeps the outcome as one
 * JSON snapshot for the UI. An operation passes through `begin`, which takes the single slot and a
 * ticket, and then through a spawned `exchange`, which awaits the reply, hands it to an accept
 * callback and sends exceptions to `failed`. `finish` frees the slot and notifies. A load replaces
 * the whole snapshot with the parsed reply, while a save copies over just the keys it wrote.
 * `close` moves `generation_` on, so work still under way finds its ticket stale.
 */
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kPreferencesPath[] = "/v1/users/me/ai-preferences";

constexpr char kSavedForNextRecordingAndSummary[] =
    "保存しました。次の録音・新しい要約から適用します。";
constexpr char kLanguageLoadFailed[] =
    "文字起こしの言語を読み込めませんでした。再読み込みしてお試しください。";
constexpr char kLanguageConflict[] =
    "文字起こしの言語設定が更新されました。再読み込みして選び直してください。";
constexpr char kLanguageUnconfirmed[] =
    "文字起こしの言語の保存結果を確認できませんでした。再読み込みして、次の録音で使う言語を確認して"
    "く"
    "ださい。";
constexpr char kChanged[] =
    "設定が変更されました。原稿を確認し、保存済みの内容を再読み込みしてください。";
constexpr char kGlossaryRefused[] =
    "辞書の重複・語数・文字数を確認し、保存済みの内容を再読み込みしてください。";
constexpr char kNoRight[] =
    "ワークスペースの辞書を変更する権限がありません。再読み込みしてください。";
constexpr char kUnconfirmed[] =
    "設定の読み込み・保存結果を確認できませんでした。原稿を保持しています。再読み込みしてください"
    "。";

// The lists differ in their last word: "multi" is valid for transcription but not for summaries,
// and "auto" the other way round. Drafts and replies are both checked against them, so a new
// language has to be added here first.
constexpr std::string_view kAsrLanguages[] = {"ja", "en", "multi"};
constexpr std::string_view kSummaryLanguages[] = {"ja", "en", "auto"};

// True for C0 and C1 controls, DEL, and the Unicode bidirectional marks, embeddings, overrides and
// isolates, which are invisible and can reorder the text around them. A tab or line feed inside an
// entry falls in the first range.
bool forbidden(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A missing key or a value that is not a boolean reads as false, so callers that use this as a
// gate refuse.
bool flag(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

const char* SettingsPreferencesCoordinator::Invalid::what() const noexcept {
  return kind_ == Kind::changed ? "AI preferences changed by someone else"
                                : "unusable AI preferences reply";
}

SettingsPreferencesCoordinator::SettingsPreferencesCoordinator(Executor& executor,
                                                               crypto::UUID workspace, Call call,
                                                               std::function<bool()> canAct)
    : workspace_(workspace),
      call_(std::move(call)),
      canAct_(std::move(canAct)),
      snapshot_(std::make_unique<json>(empty())),
      scope_(executor) {}

// Defined here because destroying `snapshot_` needs the complete `json` type, and the header has
// just its forward declaration.
SettingsPreferencesCoordinator::~SettingsPreferencesCoordinator() = default;

// Has the same keys as the result of `parse`, so readers can rely on one shape. The languages and
// versions are placeholders until "loaded" is true.
json SettingsPreferencesCoordinator::empty() {
  return {{"loaded", false},
          {"loading", false},
          {"version", 0},
          {"workspaceVersion", 0},
          {"asrLanguage", "multi"},
          {"summaryLanguage", "ja"},
          {"personalGlossary", json::array()},
          {"workspaceGlossary", json::array()},
          {"canEditWorkspaceGlossary", false},
          {"message", ""}};
}

// One bad entry refuses the whole list instead of being dropped. An empty array is valid and gives
// an empty list, not nullopt. For example, "  会議 " becomes "会議", while {"語", " 語"} is refused
// because both entries normalise to the same text.
std::optional<std::vector<std::string>> SettingsPreferencesCoordinator::glossary(
    const json& value, std::size_t maximum) {
  if (!value.is_array() || value.size() > maximum) return std::nullopt;
  std::vector<std::string> entries;
  std::set<std::string> seen;
  for (const json& entry : value) {
    if (!entry.is_string()) return std::nullopt;
    std::optional<std::u32string> scalars = unicodeScalars(entry.get_ref<const std::string&>());
    if (!scalars) return std::nullopt;
    std::optional<std::u32string> composed =
        canonicalComposition(trimWhiteSpaceAndNewlines(*scalars));
    // Length is counted in Unicode scalars after trimming and composing, not in bytes: 100 times
    // "あ" is 300 bytes of UTF-8 and still passes. An entry made of blanks is empty by now and is
    // refused.
    if (!composed || composed->empty() || composed->size() > maximumEntryScalars ||
        std::any_of(composed->begin(), composed->end(), forbidden))
      return std::nullopt;
    std::string text = utf8(*composed);
    // Composed forms are equal exactly when the texts are canonically equal.
    if (!seen.insert(text).second) return std::nullopt;
    entries.push_back(std::move(text));
  }
  return entries;
}

// This exact lowercase spelling goes into requests, and `parse` compares the reply with it
// character by character.
std::string SettingsPreferencesCoordinator::workspaceText() const {
  return workspace_.lowercaseString();
}

// Calls a copy, because the callback may call `close`, which moves `onChange` away. The copy keeps
// the callable alive until it returns.
void SettingsPreferencesCoordinator::notify() {
  if (!onChange) return;
  std::function<void()> callback = onChange;
  callback();
}

// Both `begin` and `close` advance `generation_`, so a ticket is current for one operation and
// stops being so as soon as the coordinator closes.
bool SettingsPreferencesCoordinator::stale(std::int64_t ticket) const {
  return closed_ || generation_ != ticket;
}

// Takes the slot and returns its ticket, or nothing when an operation is running, the coordinator
// is closed, or `canAct_` refuses. The slot is taken before `notify`, so a callback that calls
// `load` again is turned away as busy.
std::optional<std::int64_t> SettingsPreferencesCoordinator::begin(bool savingLanguage) {
  if (busy_ || closed_) return std::nullopt;
  if (!canAct_()) {
    close();
    return std::nullopt;
  }
  busy_ = true;
  savingTranscriptLanguage_ = savingLanguage;
  const std::int64_t ticket = ++generation_;
  (*snapshot_)["loading"] = true;
  (*snapshot_)["message"] = "";
  notify();
  // The callback may have closed the coordinator. `close` has then already reset the slot and the
  // snapshot, so there is nothing to undo.
  if (stale(ticket)) return std::nullopt;
  if (!canAct_()) {
    close();
    return std::nullopt;
  }
  return ticket;
}

void SettingsPreferencesCoordinator::load(bool forTranscriptLanguage) {
  std::optional<std::int64_t> ticket = begin(false);
  if (!ticket) return;
  // `parse` throws before the assignment happens, so a refused reply leaves the earlier values in
  // place for `failed` to mark as not loaded.
  task_ = scope_.spawn(exchange(*ticket, "GET", kPreferencesPath, std::nullopt, std::nullopt,
                                Query{{"workspace_id", workspaceText()}}, forTranscriptLanguage,
                                [this](const json& reply) { *snapshot_ = parse(reply); }));
}

// Runs one request from sending to `finish`. The parameters are taken by value because the
// coroutine outlives the call that spawned it. Whether to go on is asked again on each side of the
// await, since the ticket, the cancellation and `canAct_` can all change in the meantime.
Task<void> SettingsPreferencesCoordinator::exchange(std::int64_t ticket, std::string method,
                                                    std::string path, std::optional<json> body,
                                                    std::optional<std::string> key, Query query,
                                                    bool readingLanguage,
                                                    std::function<void(const json&)> accept) {
  const CancellationToken cancellation = co_await currentCancellation();
  auto dropped = [&] { return stale(ticket) || cancellation.isCancelled(); };
  if (!dropped()) {
    if (!canAct_()) {
      close();
    } else {
      // Stays empty when the call throws, which skips the accept step; `failed` has recorded the
      // message by then.
      std::optional<json> reply;
      try {
        reply = co_await call_(std::move(path), std::move(method), std::move(body), std::move(key),
                               std::move(query));
      } catch (...) {
        failed(std::current_exception(), ticket, readingLanguage);
      }
      if (reply && !dropped()) {
        if (!canAct_()) {
          close();
        } else {
          // The callback throws for an unusable reply or a save that did not take effect, and this
          // sends those cases down the same path as a failed request.
          try {
            accept(*reply);
          } catch (...) {
            failed(std::current_exception(), ticket, readingLanguage);
          }
        }
      }
    }
  }
  // Reached after success and failure alike, so "loading" is cleared either way. After a
  // cancellation there is no state left for this task to settle.
  if (!cancellation.isCancelled()) finish(ticket);
}

// Turns a service reply into the snapshot's shape or throws `Invalid` with kind `response`. The
// key check comes first because the later lines dereference the results of `member` without
// testing for null.
json SettingsPreferencesCoordinator::parse(const json& reply) const {
  auto refuse = [] { return Invalid(Invalid::Kind::response); };
  if (!keys(reply,
            {"workspace_id", "version", "asr_language", "summary_language", "personal_glossary",
             "workspace_version", "workspace_glossary", "can_edit_workspace_glossary"}))
    throw refuse();
  const json* workspace = member(reply, "workspace_id");
  if (!workspace->is_string() || workspace->get<std::string>() != workspaceText()) throw refuse();
  // Fractions, booleans, negative numbers and anything above `kMaxSafeInteger` are refused, so
  // 1.5, true and -1 all fail.
  auto version = integer(member(reply, "version"), 0, kMaxSafeInteger);
  auto workspaceVersion = integer(member(reply, "workspace_version"), 0, kMaxSafeInteger);
  const json* canEdit = member(reply, "can_edit_workspace_glossary");
  if (!version || !workspaceVersion || !canEdit->is_boolean()) throw refuse();
  if (!oneOf(member(reply, "asr_language"), kAsrLanguages) ||
      !oneOf(member(reply, "summary_language"), kSummaryLanguages))
    throw refuse();
  const json& personal = *member(reply, "personal_glossary");
  const json& shared = *member(reply, "workspace_glossary");
  auto personalList = glossary(personal, maximumPersonalGlossary);
  auto sharedList = glossary(shared, maximumWorkspaceGlossary);
  // The service must send what it stores: a list that normalising would
  // change is not what the user would see saved.
  if (!personalList || !sharedList || json(*personalList) != personal ||
      json(*sharedList) != shared)
    throw refuse();
  // "loading" stays true here because `finish` clears it just before notifying. Listeners thus see
  // the new values and the end of loading in one step.
  return {{"loaded", true},
          {"loading", true},
          {"version", *version},
          {"workspaceVersion", *workspaceVersion},
          {"asrLanguage", reply["asr_language"]},
          {"summaryLanguage", reply["summary_language"]},
          {"personalGlossary", personal},
          {"workspaceGlossary", shared},
          {"canEditWorkspaceGlossary", *canEdit},
          {"message", ""}};
}

// All checks on the draft come before `begin`, so a refused draft sends nothing, leaves the
// snapshot and its message alone and does not trigger `onChange`.
void SettingsPreferencesCoordinator::savePersonal(const json& draft, bool savingLanguage) {
  if (!flag(*snapshot_, "loaded")) return;
  if (!keys(draft, {"asrLanguage", "summaryLanguage", "personalGlossary"})) return;
  if (!oneOf(member(draft, "asrLanguage"), kAsrLanguages) ||
      !oneOf(member(draft, "summaryLanguage"), kSummaryLanguages))
    return;
  auto entries = glossary(*member(draft, "personalGlossary"), maximumPersonalGlossary);
  if (!entries) return;
  auto expected = integer(member(*snapshot_, "version"), 0, kMaxSafeInteger);
  if (!expected) return;
  std::optional<std::int64_t> ticket = begin(savingLanguage);
  if (!ticket) return;
  // The check below runs when the reply arrives, after this call has returned, so it keeps its own
  // copies and not references into the draft.
  const json asr = draft["asrLanguage"];
  const json summary = draft["summaryLanguage"];
  const json list = *entries;
  json body = {{"expected_version", *expected},
               {"asr_language", asr},
               {"summary_language", summary},
               {"personal_glossary", list}};
  save(kPreferencesPath, std::move(body), Query{{"workspace_id", workspaceText()}}, *ticket,
       {"version", "asrLanguage", "summaryLanguage", "personalGlossary"},
       [expected = *expected, asr, summary, list](const json& parsed) {
         if (parsed["version"].get<std::int64_t>() <= expected || parsed["asrLanguage"] != asr ||
             parsed["summaryLanguage"] != summary || parsed["personalGlossary"] != list)
           throw Invalid(Invalid::Kind::changed);
       });
}

// Works on the workspace half, which has its own version and limit, and names the workspace in the
// path instead of the query. The reply must still be the full preferences object, because `save`
// runs `parse` on it.
void SettingsPreferencesCoordinator::saveWorkspace(const json& entries) {
  if (!flag(*snapshot_, "loaded") || !flag(*snapshot_, "canEditWorkspaceGlossary")) return;
  auto normalised = glossary(entries, maximumWorkspaceGlossary);
  if (!normalised) return;
  auto expected = integer(member(*snapshot_, "workspaceVersion"), 0, kMaxSafeInteger);
  if (!expected) return;
  std::optional<std::int64_t> ticket = begin(false);
  if (!ticket) return;
  const json list = *normalised;
  save("/v1/workspaces/" + workspaceText() + "/ai-dictionary",
       {{"expected_version", *expected}, {"entries", list}}, {}, *ticket,
       {"workspaceVersion", "workspaceGlossary"}, [expected = *expected, list](const json& parsed) {
         if (parsed["workspaceVersion"].get<std::int64_t>() <= expected ||
             parsed["workspaceGlossary"] != list)
           throw Invalid(Invalid::Kind::changed);
       });
}

void SettingsPreferencesCoordinator::save(std::string path, json body, Query query,
                                          std::int64_t ticket, std::vector<std::string> targetKeys,
                                          Check check) {
  // Each save draws its own key, so two saves of the same values do not share one. Loads send no
  // key.
  std::string key = crypto::UUID::random().lowercaseString();
  auto accept = [this, targetKeys = std::move(targetKeys),
                 check = std::move(check)](const json& reply) {
    // `parse` and `check` can both throw, so they run before the first write to the snapshot. A
    // refused save therefore leaves the values shown so far untouched.
    const json parsed = parse(reply);
    check(parsed);
    // Only what this save wrote is taken; the other half keeps what the
    // page shows, even when the reply carries newer values for it.
    for (const std::string& target : targetKeys) (*snapshot_)[target] = parsed[target];
    (*snapshot_)["loaded"] = true;
    // A save may take the right to edit the workspace glossary away, never
    // grant it.
    (*snapshot_)["canEditWorkspaceGlossary"] =
        flag(*snapshot_, "canEditWorkspaceGlossary") && flag(parsed, "canEditWorkspaceGlossary");
    (*snapshot_)["message"] = kSavedForNextRecordingAndSummary;
  };
  task_ = scope_.spawn(exchange(ticket, "PATCH", std::move(path), std::move(body), std::move(key),
                                std::move(query), false, std::move(accept)));
}

// Builds a full personal draft from the snapshot with just the language replaced, since
// `savePersonal` insists on all three keys. With version 3 stored, a call carrying version 2 does
// nothing, and neither does one naming the stored language.
void SettingsPreferencesCoordinator::saveTranscriptLanguage(const std::string& language,
                                                            std::int64_t version) {
  // An empty optional compares unequal to any number, so an unreadable stored version returns here
  // too.
  if (integer(member(*snapshot_, "version"), 0, kMaxSafeInteger) != version) return;
  const json* stored = member(*snapshot_, "asrLanguage");
  if (stored && stored->is_string() && stored->get<std::string>() == language) return;
  const json* summary = member(*snapshot_, "summaryLanguage");
  const json* personal = member(*snapshot_, "personalGlossary");
  if (!summary || !personal) return;
  savePersonal(
      {{"asrLanguage", language}, {"summaryLanguage", *summary}, {"personalGlossary", *personal}},
      true);
}

// Records the sentence for a failed operation and clears "loaded", but leaves the other values for
// the page to show. It does not notify; `finish` follows in `exchange` and does so.
void SettingsPreferencesCoordinator::failed(std::exception_ptr error, std::int64_t ticket,
                                            bool readingLanguage) {
  if (stale(ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  std::optional<HTTPFailure> refusal;
  bool changed = false;
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    // A status of 0 is a reply that failed validation, not a refusal.
    if (failure->status() != 0) refusal = *failure;
  } else if (const auto* invalid = exceptionAs<Invalid>(error)) {
    changed = invalid->kind() == Invalid::Kind::changed;
  }
  const std::string suffix = refusal ? refusal->safePresentationSuffix() : std::string();
  const std::int64_t status = refusal ? refusal->status() : 0;
  std::string message;
  // The order decides the sentence: the language cases must precede the general 409 case, or a
  // version conflict in a language save would get the glossary page's wording. `refusal` can be
  // dereferenced at status 409 because the status is 0 without one. The suffix goes with the
  // language sentences alone.
  if (readingLanguage)
    message = kLanguageLoadFailed + suffix;
  else if (savingTranscriptLanguage_ && status == 409 && refusal->safeCode() == "VERSION_CONFLICT")
    message = kLanguageConflict + suffix;
  else if (savingTranscriptLanguage_)
    message = kLanguageUnconfirmed + suffix;
  else if (status == 409 || changed)
    message = kChanged;
  else if (status == 422)
    message = kGlossaryRefused;
  else if (status == 403)
    message = kNoRight;
  else
    message = kUnconfirmed;
  (*snapshot_)["loaded"] = false;
  (*snapshot_)["message"] = message;
}

void SettingsPreferencesCoordinator::finish(std::int64_t ticket) {
  if (stale(ticket)) return;
  if (!canAct_()) {
    close();
    return;
  }
  // The slot is freed before `notify`, so a callback may start the next operation straight away.
  busy_ = false;
  savingTranscriptLanguage_ = false;
  task_ = TaskHandle();
  (*snapshot_)["loading"] = false;
  notify();
}

// Until a load succeeds the language is null, so the placeholder from `empty` is not taken for a
// real setting. The message is passed on just in that state, which keeps the success sentence of a
// save out of the panel.
json SettingsPreferencesCoordinator::transcriptLanguageProjection() const {
  const json& s = *snapshot_;
  const bool loaded = flag(s, "loaded");
  const json* version = member(s, "version");
  const json* loading = member(s, "loading");
  const json* message = member(s, "message");
  return {{"language", loaded ? s["asrLanguage"] : json(nullptr)},
          {"version", version ? *version : json(0)},
          {"loading", loading ? *loading : json(false)},
          {"saving", savingTranscriptLanguage_},
          {"message", !loaded && message ? *message : json("")}};
}

// The flag and the generation change before `cancel`, so whatever the cancellation sets off
// already finds its ticket stale. `onChange` is moved out before it is called, after the snapshot
// is reset: the listener reads the empty state, and a nested `close` returns at the first line.
void SettingsPreferencesCoordinator::close() {
  if (closed_) return;
  closed_ = true;
  generation_ += 1;
  TaskHandle running = std::exchange(task_, TaskHandle());
  running.cancel();
  busy_ = false;
  savingTranscriptLanguage_ = false;
  *snapshot_ = empty();
  std::function<void()> callback = std::exchange(onChange, nullptr);
  if (callback) callback();
}

}  // namespace norvale
