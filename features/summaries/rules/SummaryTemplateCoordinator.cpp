/*
 * Runs the template panel: listing, paging, preview, saving and the choice used for a generation.
 * Its state is projected into one JSON value, value_, and the host is told of changes through
 * changed. handle turns panel actions into work; requests run as coroutines that carry the
 * generation and epoch they began with. A new read raises generation_, so an older one finds
 * itself outdated after its await and leaves the state alone. Entry points such as handle and
 * snapshot first call synchronize, which starts afresh when the host's epoch has moved.
 */
#include "features/summaries/rules/SummaryTemplateCoordinator.h"

#include <algorithm>

#include "base/async/Cancellation.h"
#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/rules/CaptureSummaryChoice.h"
#include "features/summaries/rules/SummaryTemplateCatalogue.h"
#include "features/summaries/rules/SummaryTemplateFailure.h"
#include "features/summaries/rules/SummaryTemplateItem.h"
#include "features/summaries/rules/SummaryTemplatePage.h"

namespace norvale {
namespace {

using nlohmann::json;
using Kind = SummaryTemplateFailure::Kind;

constexpr const char* kCheckFailed = "テンプレートを確認できません。更新して選び直してください。";
constexpr const char* kRefreshList = "テンプレートの一覧を更新してください。";
constexpr const char* kLoadFailed = "テンプレートを読み込めませんでした。再試行してください。";
constexpr const char* kUnavailable =
    "テンプレートを利用できません。別のテンプレートを選んでください。";
// With an account, 50 pages of one listing can be reached: the page on show
// and the 49 before it.
constexpr std::size_t kBackStack = 49;

// An absent key, null and any other non-string all give nothing, so a null category reads as no
// filter.
std::optional<std::string> textAt(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// Without an executor there is no task scope: load and preview still publish their loading state
// but send no request, and save does nothing.
SummaryTemplateCoordinator::SummaryTemplateCoordinator(std::string workspace,
                                                       std::optional<std::string> actor,
                                                       SummaryTemplateHost& host,
                                                       Executor* executor)
    : workspace_(std::move(workspace)),
      actor_(std::move(actor)),
      host_(host),
      boundEpoch_(host_.templateEpoch()) {
  value_ = freshValue();
  if (executor) reads_ = std::make_unique<TaskScope>(*executor);
}

SummaryTemplateCoordinator::~SummaryTemplateCoordinator() = default;

// An account adds the version 4 keys. Saving starts as unavailable and is switched on only by a
// page reply that offers it.
json SummaryTemplateCoordinator::freshValue() const {
  json value = empty();
  if (actor_) {
    value["schemaVersion"] = 4;
    value["saveAvailable"] = false;
    value["saveOperation"] = nullptr;
    value["tab"] = "DISCOVER";
    value["editingAvailable"] = false;
    value["canPrevious"] = false;
  }
  return value;
}

// Drops what belonged to an earlier epoch. generation_ is raised, not reset, so no ticket of a
// running request can match again. The capability probe is allowed anew and the list counts as
// stale, so the next refreshIfNeeded loads it. The host is not notified from here.
void SummaryTemplateCoordinator::synchronize() {
  if (boundEpoch_ == host_.templateEpoch()) return;
  generation_ += 1;
  boundEpoch_ = host_.templateEpoch();
  savedIntent_.reset();
  saving_ = false;
  activeSaveKey_.reset();
  capabilityProbe_ = true;
  listRead_.reset();
  pendingRefresh_.reset();
  attemptedRefresh_.reset();
  catalogueStale_ = true;
  mutationRevision_ += 1;
  rows_.clear();
  detail_.reset();
  selected_.reset();
  currentRequestCursor_.reset();
  previousRequestCursors_.clear();
  cursor_.reset();
  explicitlySelected_ = false;
  value_ = freshValue();
}

// Must follow any change to cursor_ or the back stack. With an account, a page with 48 pages
// before it can still offer more; with 49 it offers none, even if the reply gave a cursor. Without
// an account there is no back stack and no such limit.
void SummaryTemplateCoordinator::publishPaging() {
  value_["hasMore"] =
      cursor_.has_value() && (!actor_ || previousRequestCursors_.size() < kBackStack);
  if (actor_) value_["canPrevious"] = !previousRequestCursors_.empty();
}

// Whether editing is possible is asked of the host for each snapshot, so value_ need not follow
// it. A closed coordinator shows a fresh value.
json SummaryTemplateCoordinator::snapshot() {
  synchronize();
  json state = closed_ ? freshValue() : value_;
  if (actor_)
    state["editingAvailable"] =
        !closed_ && host_.templatesCurrent() && host_.templateEditingAvailable();
  return state;
}

// A missing or non-boolean flag counts as busy.
bool SummaryTemplateCoordinator::idle() const {
  const json* loading = member(value_, "loading");
  return loading != nullptr && loading->is_boolean() && !loading->get<bool>();
}

// Panel actions send back the published revision, which begin sets to generation_. Comparing the
// two drops an action aimed at a list or detail since replaced.
std::optional<std::int64_t> SummaryTemplateCoordinator::catalogRevision(const json& payload) const {
  return SummaryTemplateItem::integer(member(payload, "catalogRevision"), 0);
}

// Every action passes the same gate: the coordinator is open, the host and the presentation are
// current, and the action's epoch is the bound one. While a save runs, all actions are ignored.
void SummaryTemplateCoordinator::handle(std::int64_t contextEpoch, const std::string& action,
                                        const json& payload,
                                        std::function<bool()> presentationCurrent) {
  synchronize();
  if (closed_ || !host_.templatesCurrent() || !presentationCurrent() ||
      contextEpoch != boundEpoch_ || saving_)
    return;
  // Handled before the intent is dropped below, since repeating a failed save needs the stored key
  // and version.
  if (action == "SET_SUMMARY_TEMPLATE_SAVED") {
    save(payload, std::move(presentationCurrent));
    return;
  }
  // Any other action gives up a save that was waiting to be retried.
  savedIntent_.reset();
  if (actor_) value_["saveOperation"] = nullptr;
  const std::string query = textAt(value_, "query").value_or("");
  const std::optional<std::string> category = textAt(value_, "category");
  const std::string tab = textAt(value_, "tab").value_or("DISCOVER");
  if (action == "LOAD_SUMMARY_TEMPLATES") {
    const auto wanted = SummaryTemplateItem::text(member(payload, "query"), 200, false);
    const json* chosen = member(payload, "category");
    // The key must be present; null is the way to ask for all categories.
    if (!wanted || chosen == nullptr) return;
    std::optional<std::string> filter;
    if (!chosen->is_null()) {
      if (!chosen->is_string()) return;
      const auto& names = summaryTemplateCategories();
      if (std::find(names.begin(), names.end(), chosen->get<std::string>()) == names.end()) return;
      filter = chosen->get<std::string>();
    }
    // A missing tab means DISCOVER, and a user's own templates can be listed only with an account.
    const std::string listing = textAt(payload, "tab").value_or("DISCOVER");
    if (listing != "DISCOVER" && listing != "MINE") return;
    if (listing == "MINE" && !actor_) return;
    // No revision is compared here: a new listing replaces whatever is shown, so it does not
    // matter which list the request came from.
    load(*wanted, filter, listing, PageDirection::first, std::move(presentationCurrent), "");
    return;
  }
  if (action == "MORE_SUMMARY_TEMPLATES") {
    // Paging needs the list still on show, a cursor to go on from and no read in progress.
    if (catalogRevision(payload) != generation_ || !cursor_ || !idle()) return;
    if (actor_ && previousRequestCursors_.size() >= kBackStack) return;
    load(query, category, tab, PageDirection::next, std::move(presentationCurrent), "");
    return;
  }
  if (action == "PREVIOUS_SUMMARY_TEMPLATES") {
    if (!actor_ || catalogRevision(payload) != generation_ || previousRequestCursors_.empty() ||
        !idle())
      return;
    load(query, category, tab, PageDirection::previous, std::move(presentationCurrent), "");
    return;
  }
  if (action == "PREVIEW_SUMMARY_TEMPLATE") {
    if (catalogRevision(payload) != generation_ || !idle()) return;
    if (const SummaryTemplateItem* listed = row(payload, "templateId", "templateVersion"))
      preview(*listed);
    return;
  }
  if (action == "SELECT_SUMMARY_TEMPLATE") {
    // A template is chosen only from the detail pane, and only while the
    // listed row and the detail read agree.
    if (catalogRevision(payload) != generation_ || !idle() || !detail_) return;
    const SummaryTemplateItem* listed = row(payload, "templateId", "templateVersion");
    // The whole choice is compared, name included, so a row and a detail that differ in any of id,
    // version and name cannot be selected.
    if (!listed || listed->choice != detail_->choice) return;
    selected_ = detail_->choice;
    explicitlySelected_ = true;
    // The raised revision makes a generation request that quotes the earlier selection fail in
    // acceptsGeneration.
    value_["selectionRevision"] = selectionRevision() + 1;
    value_["selection"] = selected_->wire();
    value_["status"] = "";
    changed();
  }
}

json SummaryTemplateCoordinator::SavedIntent::wire(const char* state) const {
  return {{"itemId", id}, {"desired", desired}, {"state", state}};
}

// A save request still running notices the missing intent through its own check and then leaves
// the panel's state to others.
void SummaryTemplateCoordinator::dropSavedIntent() {
  savedIntent_.reset();
  if (actor_) value_["saveOperation"] = nullptr;
}

// Starts or repeats a save. It needs an account, an idle panel and a curated detail that agrees
// with its listed row. Input that fails a check is ignored without a status text.
void SummaryTemplateCoordinator::save(const json& payload,
                                      std::function<bool()> presentationCurrent) {
  if (!actor_ || !reads_) return;
  if (value_["saveAvailable"] != true || !idle()) return;
  if (catalogRevision(payload) != generation_) return;
  const auto id = SummaryTemplateItem::uuid(member(payload, "templateId"));
  const auto desired = SummaryTemplateItem::boolean(member(payload, "saved"));
  if (!id || !desired) return;
  if (!detail_ || detail_->choice.id != *id || detail_->origin != "CURATED") return;
  const auto listed =
      std::find_if(rows_.begin(), rows_.end(),
                   [&](const SummaryTemplateItem& item) { return item.choice.id == *id; });
  if (listed == rows_.end() || listed->choice != detail_->choice) return;
  if (savedIntent_) {
    // Only the same operation is repeated, with its key and version.
    if (savedIntent_->id != *id || savedIntent_->desired != *desired) return;
  } else {
    // A new operation gets a random key and the version the detail was read with. Both stay the
    // same for a retry.
    savedIntent_ =
        SavedIntent{*id, *desired, detail_->savedVersion, crypto::UUID::random().lowercaseString()};
  }
  // Set before the request is spawned, so that handle refuses further actions at once.
  // activeSaveKey_ records which request may clear the flag again.
  saving_ = true;
  activeSaveKey_ = savedIntent_->key;
  value_["saveOperation"] = savedIntent_->wire("SAVING");
  value_["status"] = "";
  changed();
  // The intent and the detail are passed by value, because the members can be reset while the
  // request runs.
  reads_->spawn(saveRequest(generation_, boundEpoch_, *savedIntent_, *detail_,
                            std::move(presentationCurrent)));
}

// staleCatalogue raises the mutation revision, which keeps load from relying on a list read begun
// before the save. It leaves query, category and tab in place, and load takes them from there. The
// completion text becomes the status once the list has arrived.
void SummaryTemplateCoordinator::reloadAfterSave(std::function<bool()> presentationCurrent,
                                                 std::string completion) {
  staleCatalogue();
  load(textAt(value_, "query").value_or(""), textAt(value_, "category"),
       textAt(value_, "tab").value_or("DISCOVER"), PageDirection::first,
       std::move(presentationCurrent), std::move(completion));
}

Task<void> SummaryTemplateCoordinator::saveRequest(std::int64_t generation, std::int64_t epoch,
                                                   SavedIntent intent, SummaryTemplateItem item,
                                                   std::function<bool()> presentationCurrent) {
  const CancellationToken cancellation = co_await currentCancellation();
  // True while this request still speaks for the panel. The key is compared because the intent may
  // have been dropped or replaced in the meantime.
  const auto holds = [&] {
    return valid(generation, epoch, cancellation.isCancelled()) && savedIntent_ &&
           savedIntent_->key == intent.key && presentationCurrent();
  };
  if (holds()) {
    const json body = {{"workspace_id", workspace_},
                       {"saved", intent.desired},
                       {"expected_version", intent.version}};
    std::exception_ptr failure;
    json reply;
    try {
      // The last argument is a check for the host to run, which throws stale once the save no
      // longer holds.
      auto request = host_.savedTemplateRequest("/v1/templates-recipes/" + intent.id + "/saved",
                                                body, intent.key, [&] {
                                                  if (!holds())
                                                    throw SummaryTemplateFailure(Kind::stale);
                                                });
      reply = co_await std::move(request);
    } catch (...) {
      // Kept as a value so that a thrown failure and a reply that confirms nothing go through the
      // same branch below.
      failure = std::current_exception();
    }
    if (holds()) {
      if (!failure) {
        const json* version = member(reply, "version");
        // The reply must name the same template and the wanted state and raise the version by
        // exactly one: after expected version 4 only 5 confirms. The comparison with
        // kMaxSafeInteger keeps the sum in range.
        const bool confirming =
            keys(reply, {"item_id", "saved", "version"}) &&
            SummaryTemplateItem::uuid(member(reply, "item_id")) == intent.id &&
            SummaryTemplateItem::boolean(member(reply, "saved")) == intent.desired &&
            intent.version < kMaxSafeInteger &&
            SummaryTemplateItem::integer(version, 1) == intent.version + 1;
        if (confirming) {
          saving_ = false;
          dropSavedIntent();
          reloadAfterSave(presentationCurrent, intent.desired
                                                   ? "自分のテンプレートに保存しました。"
                                                   : "自分のテンプレートから外しました。");
        } else {
          failure = std::make_exception_ptr(SummaryTemplateFailure(Kind::invalid));
        }
      }
      if (failure) {
        const std::optional<std::int64_t> status = HTTPFailure::statusOf(failure);
        // The template is gone or refused, so a retry is pointless. The status is written after
        // staleCatalogue, which sets a text of its own.
        if (status == 403 || status == 404 || status == 410) {
          saving_ = false;
          dropSavedIntent();
          staleCatalogue();
          mark(item.choice, "UNAVAILABLE");
          value_["status"] = "テンプレートを利用できません。一覧を更新して選び直してください。";
          changed();
        } else if (status == 409) {
          // The expected version is out of date, and repeating the operation would send it again.
          // The intent is dropped and the list reloaded, so the user decides on the present state.
          saving_ = false;
          dropSavedIntent();
          reloadAfterSave(presentationCurrent,
                          "保存状態が更新されています。内容を確認してもう一度操作してください。");
        } else {
          // The outcome is unknown, so the intent stays and the same operation can be repeated
          // with the same key.
          value_["saveOperation"] = intent.wire("RETRY");
          value_["status"] = "保存状態を確認できません。同じ操作を再試行してください。";
        }
      }
    }
  }
  // The flag is cleared only by the request that owns it. After an epoch change another save may
  // already be running under its own key.
  if (activeSaveKey_ == intent.key) {
    activeSaveKey_.reset();
    saving_ = false;
  }
  // Without its intent this request has nothing more to publish: the branches above have done so,
  // or the state now belongs to someone else.
  if (!savedIntent_ || savedIntent_->key != intent.key) co_return;
  saving_ = false;
  // The intent is still there but the request no longer holds, for example because the
  // presentation is gone. The intent is forgotten, and the list is marked for a reload.
  if (!holds()) {
    dropSavedIntent();
    catalogueStale_ = true;
  }
  changed();
}

// Finds the listed row with this id and version; the right id with another version gives nothing.
// The pointer refers into rows_ and is good only until the rows change.
const SummaryTemplateItem* SummaryTemplateCoordinator::row(const json& payload,
                                                           std::string_view idKey,
                                                           std::string_view versionKey) const {
  const std::optional<std::string> id = textAt(payload, idKey);
  const auto version = SummaryTemplateItem::integer(member(payload, versionKey), 1);
  if (!id || !version) return nullptr;
  for (const SummaryTemplateItem& item : rows_)
    if (item.choice.id == *id) return item.choice.version == *version ? &item : nullptr;
  return nullptr;
}

// The list stays on show and only the detail is emptied. begin raises the published revision, so
// actions that quote the earlier one no longer match.
void SummaryTemplateCoordinator::preview(const SummaryTemplateItem& item) {
  const auto ticket = begin();
  if (!ticket) return;
  detail_.reset();
  value_["detail"] = nullptr;
  changed();
  if (reads_) reads_->spawn(previewRead(ticket->first, ticket->second, item));
}

// The item is taken by value because rows_ can be replaced before the reply arrives.
Task<void> SummaryTemplateCoordinator::previewRead(std::int64_t generation, std::int64_t epoch,
                                                   SummaryTemplateItem item) {
  const CancellationToken cancellation = co_await currentCancellation();
  const auto stillValid = [&] { return valid(generation, epoch, cancellation.isCancelled()); };
  if (stillValid()) {
    std::exception_ptr failure;
    try {
      auto request =
          host_.templateRequest("/v1/templates-recipes/" + item.choice.id, "GET", std::nullopt,
                                std::nullopt, {{"workspace_id", workspace_}});
      const json reply = co_await std::move(request);
      if (stillValid()) {
        SummaryTemplateItem current = SummaryTemplateItem::parse(reply, actor_);
        if (current.choice.id != item.choice.id) throw SummaryTemplateFailure(Kind::invalid);
        // The template has moved on since it was listed. If it is also the selected one, mark
        // shows that, and the detail stays empty.
        if (current.choice.version != item.choice.version) {
          mark(item.choice, "CHANGED");
          throw SummaryTemplateFailure(Kind::changed);
        }
        // The JSON is made first, because the move leaves current without usable contents.
        value_["detail"] = current.detail(actor_.has_value());
        detail_ = std::move(current);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const std::optional<std::int64_t> status = HTTPFailure::statusOf(failure);
      // Marked before failed runs, so the notification sent there already covers the selection.
      if (stillValid() && (status == 403 || status == 404 || status == 410))
        mark(item.choice, "UNAVAILABLE");
      failed(failure, generation, epoch);
    }
  }
  // Reached after success and failure alike. An outdated read must not clear the loading flag that
  // a newer one has set.
  if (stillValid()) {
    value_["loading"] = false;
    changed();
  }
}

// Starts a list read for the first, next or previous page. The list and detail are emptied at
// once, but the cursors of a page step change only when its reply is accepted, so a failed step
// can be tried again.
void SummaryTemplateCoordinator::load(std::string query, std::optional<std::string> category,
                                      std::string tab, PageDirection direction,
                                      std::function<bool()> presentationCurrent,
                                      std::string completionStatus) {
  std::optional<std::string> requestCursor;
  if (direction == PageDirection::next) {
    if (!cursor_ || (actor_ && previousRequestCursors_.size() >= kBackStack)) return;
    requestCursor = cursor_;
  } else if (direction == PageDirection::previous) {
    if (!actor_ || previousRequestCursors_.empty()) return;
    requestCursor = previousRequestCursors_.back();
  } else {
    // An identical first-page read is already running for the same mutation, so no second one
    // starts and this call's completion text is not used. Its presentation must still be current,
    // as finish would otherwise discard the result.
    if (listRead_ && listRead_->ticket == generation_ && listRead_->mutation == mutationRevision_ &&
        listRead_->first && listRead_->query == query && listRead_->category == category &&
        listRead_->tab == tab && listRead_->current())
      return;  // that read will serve
    // Paging is cleared before begin, which notifies the host.
    currentRequestCursor_.reset();
    previousRequestCursors_.clear();
    cursor_.reset();
    publishPaging();
    savedIntent_.reset();
    if (actor_) value_["saveOperation"] = nullptr;
  }
  const auto ticket = begin();
  if (!ticket) return;
  pendingRefresh_.reset();
  // The list counts as stale until a reply has been accepted, so a read that is dropped midway
  // leaves it due for a refresh.
  catalogueStale_ = true;
  // Copies are taken here, before the arguments are moved into the read; finish and the check
  // above compare against them.
  listRead_ = ListRead{ticket->first,
                       mutationRevision_,
                       query,
                       category,
                       tab,
                       direction == PageDirection::first,
                       presentationCurrent};
  rows_.clear();
  detail_.reset();
  value_["items"] = json::array();
  value_["detail"] = nullptr;
  publishPaging();
  value_["query"] = query;
  value_["category"] = category ? json(*category) : json(nullptr);
  if (actor_) value_["tab"] = tab;
  changed();
  if (!reads_) return;
  ReadArguments arguments{ticket->first,
                          ticket->second,
                          mutationRevision_,
                          std::move(query),
                          std::move(category),
                          std::move(tab),
                          direction,
                          std::move(presentationCurrent),
                          std::move(completionStatus),
                          std::move(requestCursor)};
  reads_->spawn(read(std::move(arguments)));
}

// Reads one page and applies it. Every way out goes through finish, which releases listRead_ and
// starts a refresh that was waiting.
Task<void> SummaryTemplateCoordinator::read(ReadArguments arguments) {
  const CancellationToken cancellation = co_await currentCancellation();
  const auto stillValid = [&] {
    return valid(arguments.generation, arguments.epoch, cancellation.isCancelled());
  };
  if (!stillValid() || !arguments.presentationCurrent()) {
    finish(arguments);
    co_return;
  }
  Query query = {{"workspace_id", workspace_},
                 {"kind", "TEMPLATE"},
                 {"tab", arguments.tab},
                 {"limit", std::to_string(SummaryTemplatePage::kPageSize)},
                 {"query", arguments.query}};
  if (arguments.category) query.emplace_back("category", *arguments.category);
  if (arguments.requestCursor) query.emplace_back("cursor", *arguments.requestCursor);
  // The extra query item is sent only with an account and only until a read without it has
  // succeeded in this epoch.
  bool probing = actor_ && capabilityProbe_;
  if (probing) query.emplace_back("saved_capability", "1");

  json reply;
  std::exception_ptr failure;
  // At most two requests are sent. If the first, with the capability item, fails with 400, the
  // second goes without it; any other outcome ends the loop after the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    failure = nullptr;
    try {
      auto request =
          host_.templateRequest("/v1/templates-recipes", "GET", std::nullopt, std::nullopt, query);
      reply = co_await std::move(request);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure || !probing || attempt > 0) break;
    if (HTTPFailure::statusOf(failure) != 400) break;
    // The service may not know the saved capability: this read goes once
    // more without it.
    if (!stillValid() || arguments.mutation != mutationRevision_ ||
        !arguments.presentationCurrent()) {
      finish(arguments);
      co_return;
    }
    probing = false;
    std::erase_if(query, [](const auto& item) { return item.first == "saved_capability"; });
  }
  // Saving is switched off for the epoch only when the read succeeded without
  // the item: a 400 that the repeat shares (a bad cursor, a bad query) was not
  // about the capability, and must not take the save feature away.
  if (!failure && !probing && actor_ && capabilityProbe_ && stillValid()) capabilityProbe_ = false;

  if (!failure) {
    // The mutation is checked as well as the ticket: staleCatalogue does not raise generation_,
    // yet it makes a reply requested earlier out of date.
    if (!stillValid() || arguments.mutation != mutationRevision_ ||
        !arguments.presentationCurrent()) {
      finish(arguments);
      co_return;
    }
    try {
      // Parsing comes before any cursor is touched, so a malformed reply leaves the paging
      // position as it was.
      SummaryTemplatePage page = SummaryTemplatePage::parse(reply, arguments.tab, actor_);
      if (actor_) {
        // The stack holds the cursors that fetched the earlier pages, with nothing for the first.
        // On page 3, fetched with c2, it is [nothing, c1]. Going back requests c1, makes it
        // current and leaves [nothing].
        if (arguments.direction == PageDirection::next)
          previousRequestCursors_.push_back(currentRequestCursor_);
        if (arguments.direction == PageDirection::previous && !previousRequestCursors_.empty())
          previousRequestCursors_.pop_back();
        value_["saveAvailable"] = page.savedAvailable;
      }
      currentRequestCursor_ = arguments.requestCursor;
      json rows = json::array();
      for (const SummaryTemplateItem& item : page.items)
        rows.push_back(item.metadata(actor_.has_value()));
      // The JSON rows were built above, since page.items is empty of use after this move.
      rows_ = std::move(page.items);
      cursor_ = std::move(page.nextCursor);
      value_["items"] = std::move(rows);
      publishPaging();
      catalogueStale_ = false;
      // Empty for an ordinary load; after a save it tells the user how the save ended.
      value_["status"] = arguments.completionStatus;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // An outdated or no longer presented read fails without a message.
  if (failure && stillValid() && arguments.presentationCurrent()) {
    catalogueStale_ = true;
    failed(failure, arguments.generation, arguments.epoch);
  }
  finish(arguments);
}

// Ends a read, but only if listRead_ is still its own; a newer read keeps its record.
void SummaryTemplateCoordinator::finish(const ReadArguments& arguments) {
  if (!listRead_ || listRead_->ticket != arguments.generation) return;
  listRead_.reset();
  const bool presented = arguments.presentationCurrent();
  // The presentation vanished before the result could be shown, so this attempt does not count and
  // may be repeated.
  if (!presented && attemptedRefresh_ && attemptedRefresh_->first == arguments.mutation)
    attemptedRefresh_.reset();
  // Cancellation is left out of this check, so a cancelled read still clears the loading flag it
  // set.
  if (valid(arguments.generation, arguments.epoch, false)) {
    value_["loading"] = false;
    if (!presented) {
      catalogueStale_ = true;
      value_["status"] = kRefreshList;
    }
    changed();
  }
  // Taken out first because refreshIfNeeded can set or clear the member again. A moved-from
  // optional still holds a value, hence the explicit reset.
  auto pending = std::move(pendingRefresh_);
  pendingRefresh_.reset();
  if (pending) refreshIfNeeded(pending->first, std::move(pending->second));
}

// Reloads a stale list on its own account. A read that will serve makes it unnecessary; one that
// will not makes it wait in pendingRefresh_ until finish runs.
void SummaryTemplateCoordinator::refreshIfNeeded(std::int64_t presentation,
                                                 std::function<bool()> current) {
  synchronize();
  if (saving_ || closed_ || !host_.templatesCurrent() || !current() || !catalogueStale_) return;
  if (listRead_) {
    if (listRead_->ticket == generation_ && listRead_->mutation == mutationRevision_ &&
        listRead_->current())
      return;
    pendingRefresh_.emplace(presentation, std::move(current));
    return;
  }
  // One automatic attempt is made for each mutation and presentation. After a failure for mutation
  // 3 and presentation 7 the same pair does nothing, while 3 with 8 or 4 with 7 tries again. This
  // keeps a failing read from repeating itself.
  if (attemptedRefresh_ == std::pair(mutationRevision_, presentation)) return;
  attemptedRefresh_ = std::pair(mutationRevision_, presentation);
  load(textAt(value_, "query").value_or(""), textAt(value_, "category"),
       textAt(value_, "tab").value_or("DISCOVER"), PageDirection::first, std::move(current), "");
}

// Empties the list after a change on the service but keeps the query, category, tab and selection.
// The raised mutation revision makes a running list read discard its reply. Callers notify the
// host.
void SummaryTemplateCoordinator::staleCatalogue() {
  savedIntent_.reset();
  if (actor_) value_["saveOperation"] = nullptr;
  mutationRevision_ += 1;
  catalogueStale_ = true;
  rows_.clear();
  detail_.reset();
  currentRequestCursor_.reset();
  previousRequestCursors_.clear();
  cursor_.reset();
  publishPaging();
  value_["items"] = json::array();
  value_["detail"] = nullptr;
  value_["hasMore"] = false;
  value_["status"] = kRefreshList;
}

// Opens a new read and returns its generation and epoch, or nothing if no read may start. The
// actor, when there is one, must be a canonical UUID.
std::optional<std::pair<std::int64_t, std::int64_t>> SummaryTemplateCoordinator::begin() {
  synchronize();
  if (closed_ || !host_.templatesCurrent() || (actor_ && !crypto::UUID::isCanonical(*actor_)))
    return std::nullopt;
  generation_ += 1;
  value_["revision"] = generation_;
  value_["loading"] = true;
  value_["loadFailed"] = false;
  value_["status"] = "";
  changed();
  return std::pair(generation_, boundEpoch_);
}

void SummaryTemplateCoordinator::failed(std::exception_ptr error, std::int64_t generation,
                                        std::int64_t epoch) {
  if (closed_ || !host_.templatesCurrent() || (actor_ && !crypto::UUID::isCanonical(*actor_)) ||
      host_.templateEpoch() != epoch || boundEpoch_ != epoch || generation_ != generation)
    return;
  // A failure without an HTTP status counts as worth retrying. With one, 503 offers a retry, while
  // 404 does not and changes the text to say that the template is unavailable.
  bool retryable = true;
  const char* status = kLoadFailed;
  if (const std::optional<std::int64_t> refusal = HTTPFailure::statusOf(error)) {
    const std::int64_t code = *refusal;
    retryable = code == 0 || code == 408 || code == 429 || code >= 500;
    if (code == 403 || code == 404 || code == 410) status = kUnavailable;
  }
  value_["loadFailed"] = retryable;
  value_["status"] = status;
  changed();
}

// The check a request makes after each await. It compares the host's epoch as well as the bound
// one, so a moved epoch is noticed even before synchronize has run.
bool SummaryTemplateCoordinator::valid(std::int64_t generation, std::int64_t epoch,
                                       bool cancelled) const {
  return !closed_ && host_.templatesCurrent() && (!actor_ || crypto::UUID::isCanonical(*actor_)) &&
         host_.templateEpoch() == epoch && boundEpoch_ == epoch && generation_ == generation &&
         !cancelled;
}

std::int64_t SummaryTemplateCoordinator::selectionRevision() const {
  return integer(member(value_, "selectionRevision"), 0, kMaxSafeInteger).value_or(0);
}

// Changes only the published selection, and only when the ids match. selected_ stays, and since
// the availability is no longer READY, acceptsGeneration refuses until a new choice is made. The
// caller sends the notification.
void SummaryTemplateCoordinator::mark(const SummaryTemplateChoice& choice,
                                      const char* availability) {
  if (!selected_ || selected_->id != choice.id) return;
  json wire = choice.wire();
  wire["availability"] = availability;
  value_["selection"] = std::move(wire);
  value_["selectionRevision"] = selectionRevision() + 1;
}

// Sets the choice from outside the panel; nothing given goes back to the state with no template
// picked. The choice is checked in full before anything changes, so a refusal leaves the selection
// intact.
bool SummaryTemplateCoordinator::prepareGenerationChoice(
    const std::optional<SummaryTemplateChoice>& choice) {
  synchronize();
  if (closed_ || saving_ || !host_.templatesCurrent()) return false;
  if (value_["loading"] != false) return false;
  if (choice) {
    // The checks read JSON values through pointers, so the fields are wrapped first.
    const json id = choice->id;
    const json name = choice->name;
    if (!SummaryTemplateItem::uuid(&id) || choice->version < 1 ||
        !SummaryTemplateItem::text(&name, 100, true)) {
      return false;
    }
  }
  selected_ = choice;
  explicitlySelected_ = choice.has_value();
  value_["selectionRevision"] = selectionRevision() + 1;
  value_["selection"] = choice ? choice->wire() : json(nullptr);
  value_["status"] = "";
  changed();
  return true;
}

bool SummaryTemplateCoordinator::acceptsGeneration(std::optional<std::int64_t> revision) {
  synchronize();
  if (closed_ || !host_.templatesCurrent()) return false;
  if (value_["loading"] != false) return false;
  if (revision) {
    const auto published = integer(member(value_, "selectionRevision"), 0, kMaxSafeInteger);
    if (published != revision) return false;
  } else if (explicitlySelected_) {
    return false;
  }
  // Nothing picked and nothing selected is acceptable: preflight then reads the standard template.
  if (!selected_) return !explicitlySelected_;
  // .value on this coordinator's own projection, which only it writes.
  const json& selection = value_["selection"];
  return selection.is_object() && selection.value("availability", json()) == "READY";
}

// The standard template's reply has a form of its own, with "revision" where a choice has its
// version.
SummaryTemplateChoice SummaryTemplateCoordinator::standardReply(const json& reply) const {
  if (!keys(reply, {"id", "revision", "name", "structure"}) &&
      !keys(reply, {"id", "revision", "name", "structure", "generation_mode"})) {
    throw SummaryTemplateFailure(Kind::invalid);
  }
  if (!SummaryTemplateItem::validGenerationMode(member(reply, "generation_mode")))
    throw SummaryTemplateFailure(Kind::invalid);
  auto id = SummaryTemplateItem::uuid(member(reply, "id"));
  auto revision = SummaryTemplateItem::integer(member(reply, "revision"), 1);
  auto name = SummaryTemplateItem::text(member(reply, "name"), 100, true);
  // reply is const, and operator[] must not be used there with an absent key; the key check above
  // guarantees that "structure" exists.
  if (!id || !revision || !name || !reply["structure"].is_object())
    throw SummaryTemplateFailure(Kind::invalid);
  SummaryTemplateItem::validateStructure(reply["structure"]);
  return {*id, *revision, *name};
}

// Reads the template again just before a generation and returns a ticket with what was confirmed.
// The caller passes the ticket to validate to learn whether it still applies.
Task<SummaryTemplateCoordinator::Ticket> SummaryTemplateCoordinator::preflight(
    std::optional<std::int64_t> revision, std::function<bool()> canGenerate) {
  if (!acceptsGeneration(revision) || !canGenerate()) throw SummaryTemplateFailure(Kind::stale);
  const CancellationToken cancellation = co_await currentCancellation();
  // Noted before the request, so that a selection made or a read begun during the await is
  // recognised afterwards.
  const std::int64_t generation = generation_;
  const std::int64_t epoch = boundEpoch_;
  const std::int64_t selectionAtStart = selectionRevision();
  const std::optional<SummaryTemplateChoice> chosen = selected_;
  // The standard template is read through its own path even when the user picked it by hand.
  const bool chosenTemplate =
      chosen && explicitlySelected_ && chosen->id != SummaryTemplateChoice::standardID;

  std::exception_ptr failure;
  Ticket ticket;
  try {
    json reply;
    if (chosenTemplate) {
      auto read = host_.templateRequest("/v1/templates-recipes/" + chosen->id, "GET", std::nullopt,
                                        std::nullopt, {{"workspace_id", workspace_}});
      reply = co_await std::move(read);
    } else {
      auto read = host_.templateRequest("/v1/ai/standard-summary-template", "GET", std::nullopt,
                                        std::nullopt, {});
      reply = co_await std::move(read);
    }
    if (!valid(generation, epoch, cancellation.isCancelled()) || !canGenerate() ||
        selectionRevision() != selectionAtStart ||
        !value_["selectionRevision"].is_number_integer()) {
      throw SummaryTemplateFailure(Kind::stale);
    }
    if (chosenTemplate) {
      const SummaryTemplateItem item = SummaryTemplateItem::parse(reply, actor_);
      if (item.choice.id != chosen->id) throw SummaryTemplateFailure(Kind::invalid);
      if (item.choice.version != chosen->version) {
        mark(*chosen, "CHANGED");
        throw SummaryTemplateFailure(Kind::changed);
      }
      ticket = {
          generation, selectionAtStart, epoch, {item.choice.id, chosen->version, item.choice.name}};
    } else {
      // Also ensures that selected_ holds a value when it is dereferenced below.
      if (explicitlySelected_ && (!selected_ || selected_->id != SummaryTemplateChoice::standardID))
        throw SummaryTemplateFailure(Kind::stale);
      const SummaryTemplateChoice standard = standardReply(reply);
      // A standard template picked by hand must still have the version that was picked. If nothing
      // was picked, whatever version the service returns is accepted.
      if (explicitlySelected_ &&
          (selected_->id != standard.id || selected_->version != standard.version)) {
        mark(*selected_, "CHANGED");
        throw SummaryTemplateFailure(Kind::changed);
      }
      // The selection revision is not raised, because the user picked nothing new. The ticket's
      // revision therefore still matches in validate.
      selected_ = standard;
      value_["selection"] = standard.wire();
      changed();
      ticket = {generation, selectionAtStart, epoch, standard};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return ticket;

  // Published only while the panel is still in the state the check began with.
  if (valid(generation, epoch, cancellation.isCancelled())) {
    const std::optional<std::int64_t> status = HTTPFailure::statusOf(failure);
    if (selected_ && (status == 403 || status == 404 || status == 410))
      mark(*selected_, "UNAVAILABLE");
    value_["status"] = kCheckFailed;
    changed();
  }
  // Template failures keep their kind for the caller; everything else, HTTP failures included,
  // becomes unavailable.
  if (exceptionIs<SummaryTemplateFailure>(failure)) std::rethrow_exception(failure);
  throw SummaryTemplateFailure(Kind::unavailable);
}

// Compares the ticket with the present state: any new read, epoch, selection or availability since
// preflight makes it stale.
void SummaryTemplateCoordinator::validate(const Ticket& ticket) {
  // .value on this coordinator's own projection, which only it writes.
  const json& selection = value_["selection"];
  if (!valid(ticket.generation, ticket.epoch, false) ||
      !value_["selectionRevision"].is_number_integer() ||
      selectionRevision() != ticket.selectionRevision || selected_ != ticket.choice ||
      !selection.is_object() || selection.value("availability", json()) != "READY") {
    throw SummaryTemplateFailure(Kind::stale);
  }
}

// Gives the choice to use when a recording ends. Unlike acceptsGeneration it does not look at
// loading or availability, and it gives nothing if a template was picked but is no longer held.
std::optional<CaptureSummaryChoice> SummaryTemplateCoordinator::endChoice(
    const std::optional<std::string>& modelID) {
  synchronize();
  if (closed_ || !host_.templatesCurrent() || (actor_ && !crypto::UUID::isCanonical(*actor_)))
    return std::nullopt;
  if (!explicitlySelected_) return CaptureSummaryChoice::standard(modelID);
  if (!selected_) return std::nullopt;
  return CaptureSummaryChoice::selected(selected_->id, selected_->version, modelID);
}

void SummaryTemplateCoordinator::close() {
  // Set first: from then on valid fails for running requests and changed stays silent, so the
  // resets below reach nobody.
  closed_ = true;
  generation_ += 1;
  savedIntent_.reset();
  activeSaveKey_.reset();
  saving_ = false;
  listRead_.reset();
  pendingRefresh_.reset();
  detail_.reset();
  selected_.reset();
  currentRequestCursor_.reset();
  cursor_.reset();
  rows_.clear();
  previousRequestCursors_.clear();
  publishPaging();
  value_ = freshValue();
}

// Does nothing after close, so the host receives no late notification.
void SummaryTemplateCoordinator::changed() {
  if (!closed_) host_.templatesChanged();
}

}  // namespace norvale
