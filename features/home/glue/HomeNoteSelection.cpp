/*
 * Builds what the multi-note selection works on: the rows of the screen shown, an origin string
 * saying which list they belong to, and whether they may be selected or asked about. refresh() is
 * the entry point: it reads the home state, the search results or the open folder through the
 * environment and hands the result to selection_.update(). Ordered list rows and the folder
 * reading are kept between calls and reused while their stamp or revision is unchanged, so a
 * change to a row source must move that number. The origin joins account, request generation and
 * screen conditions, so a change in one of them gives another string.
 */
#include "features/home/glue/HomeNoteSelection.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/crypto/Base64.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/account/flows/AccountSession.h"
#include "features/home/flows/HomeState.h"
#include "features/home/glue/HomeNoteSelectionEnvironment.h"
#include "features/home/rules/NoteDatePresentation.h"
#include "features/session/client/APIClient.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Goes to the selection as the blocked reason while the chat is busy; it accompanies canAsk being
// false and leaves editing as it was.
constexpr char kChatBusy[] =
    "現在の回答・送信・添付の処理を確定してから、ノートを整理できます。回答中は「停止」で止めること"
    "もできます。";

// A missing member and one of another type both read as none, so comparing the result with a
// literal such as "READY" is simply false for them.
std::optional<std::string> textMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Seconds since 1970 of a service date-time, none when it is not one.
std::optional<double> seconds(const json* value) {
  if (value == nullptr) return std::nullopt;
  const std::optional<BridgeValues::Date> date = BridgeValues::date(*value);
  if (!date) return std::nullopt;
  return std::chrono::duration<double>(date->time_since_epoch()).count();
}

// A list item of the "ALL" and "MINE" views, dated for the display order.
std::optional<SelectedNoteSelection::DatedRow> homeReading(const json& item) {
  const std::optional<std::string> id = textMember(item, "id");
  if (!id) return std::nullopt;
  std::optional<SelectedNoteSelection::Row> row = SelectedNoteSelection::Row::make(*id, *id);
  if (!row) return std::nullopt;
  SelectedNoteSelection::DatedRow dated{std::move(*row), std::nullopt,
                                        NoteDatePresentation::timeZone(item)};
  dated.date = seconds(member(item, "occurred_at"));
  // Falls back when occurred_at is unreadable as well as when it is absent. With neither date the
  // row is still kept, undated.
  if (!dated.date) dated.date = seconds(member(item, "created_at"));
  return dated;
}

// A note of the open folder, dated from its details like a list item.
std::optional<SelectedNoteSelection::DatedRow> folderNoteReading(const json& note) {
  const std::optional<std::string> id = textMember(note, "id");
  if (!id) return std::nullopt;
  std::optional<SelectedNoteSelection::Row> row = SelectedNoteSelection::Row::make(*id, *id);
  if (!row) return std::nullopt;
  const json* details = member(note, "details");
  // Details that are not an object count as absent: the note stays in the list without a date, and
  // its time zone is read from an empty object.
  if (details != nullptr && !details->is_object()) details = nullptr;
  SelectedNoteSelection::DatedRow dated{
      std::move(*row), std::nullopt,
      NoteDatePresentation::timeZone(details ? *details : json::object())};
  if (details) {
    dated.date = seconds(member(*details, "occurredAt"));
    if (!dated.date) dated.date = seconds(member(*details, "createdAt"));
  }
  return dated;
}

// True only for a real JSON false. A missing or mistyped flag is not taken as false, so a snapshot
// without "loading" never counts as settled.
bool selectionFlagFalse(const json& object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

}  // namespace

HomeNoteSelection::HomeNoteSelection(std::unique_ptr<HomeNoteSelectionEnvironment> environment)
    : environment_(std::move(environment)) {}

HomeNoteSelection::~HomeNoteSelection() = default;

// None means the present screen offers no list to select from. Otherwise the value depends only on
// the account, the request generation and the conditions below, so equal conditions give an equal
// string.
std::optional<std::string> HomeNoteSelection::origin() const {
  const HomeNoteSelectionEnvironment& d = *environment_;
  const AccountSession account = d.account();
  if (!d.shellOperational() || d.settingsOpen() || !d.sessionUsable() ||
      !crypto::UUID::isCanonical(account.workspace()) ||
      !crypto::UUID::isCanonical(account.userID()))
    return std::nullopt;
  const ShellScreen screen = d.shellScreen();
  const HomeState& home = d.home();
  json identity = {{"screen", std::string(rawValue(screen))}};
  std::string query = screen == ShellScreen::search ? home.searchCommittedQuery : "";
  if (home.searchCoordinator) {
    // The coordinator's own query wins over the committed one, and is read on the list screen too
    // when a coordinator exists.
    if (auto text = textMember(home.searchCoordinator->snapshot(), "query")) query = *text;
  }
  if (screen == ShellScreen::folders) {
    // An open folder: the selection lives under that folder alone.
    const std::optional<std::string> folder =
        d.foldersBound() ? folderReading().currentID : std::nullopt;
    if (!folder) return std::nullopt;
    identity["folder"] = *folder;
  } else if (screen == ShellScreen::list) {
    if (home.pages.view == HomeListView::trash) return std::nullopt;
    identity["view"] = wireName(home.pages.view);
  } else if (screen != ShellScreen::search) {
    return std::nullopt;
  }
  // The list screen carries the search conditions as well, so changing a filter there changes its
  // origin; a folder is identified by its id alone.
  if (screen != ShellScreen::folders) {
    identity["query"] = query;
    identity["filter"] = wireName(home.searchFilter);
    identity["dates"] = home.searchDateFilter.projection();
    identity["scope"] = home.searchScope.wire();
    identity["source"] = std::string(rawValue(home.searchSourceKind));
  }
  std::string serialised;
  try {
    serialised = canonicalJSONData(identity);
  } catch (const std::exception&) {
    // An identity that cannot be serialised yields no origin instead of letting the exception
    // leave refresh().
    return std::nullopt;
  }
  // With client serial 7 and generation 3 this reads "7|user|workspace|3|" and then the encoded
  // identity. Base64 contains no "|", so the last part cannot blur the separators.
  return std::to_string(account.client()->serial()) + "|" + account.userID() + "|" +
         account.workspace() + "|" + std::to_string(d.requestGeneration()) + "|" +
         crypto::base64(serialised);
}

bool HomeNoteSelection::canSelect() const {
  const HomeNoteSelectionEnvironment& d = *environment_;
  // The obscuring home chat matters only on the list screen; the conditions below hold for every
  // screen.
  if (d.shellScreen() == ShellScreen::list && d.homeChatObscured()) return false;
  return !d.selectedChatHoldsSelection() && !d.auxiliaryPanelUp() && !d.metadataSheetUp() &&
         !d.recipeEntryPending() && !d.folderEntryPending() && !d.home().noteFolderOpening &&
         !d.notePanelOpen();
}

// Without a revision the snapshot is read anew on each call. The returned reference points into
// the kept reading, so its contents change when a later call replaces it.
const HomeNoteSelection::FolderReading& HomeNoteSelection::folderReading() const {
  const std::optional<std::uint64_t> revision = environment_->folderStateRevision();
  if (revision && folderReading_ && folderReading_->revision == revision) return *folderReading_;
  const json snapshot = environment_->boundFolderSnapshot();
  FolderReading reading;
  reading.revision = revision;
  reading.currentID = textMember(snapshot, "currentID");
  reading.settled = selectionFlagFalse(snapshot, "loading") &&
                    selectionFlagFalse(snapshot, "notesLoading") &&
                    textMember(snapshot, "modal") == "NONE";
  std::vector<SelectedNoteSelection::DatedRow> candidates;
  const json* notes = member(snapshot, "notes");
  if (notes != nullptr && notes->is_array())
    for (const json& note : *notes)
      if (note.is_object())
        if (auto dated = folderNoteReading(note)) candidates.push_back(std::move(*dated));
  reading.rows = SelectedNoteSelection::homeDisplayOrder(candidates);
  folderReading_ = std::move(reading);
  return *folderReading_;
}

void HomeNoteSelection::refresh() {
  const HomeNoteSelectionEnvironment& d = *environment_;
  const HomeState& home = d.home();
  const ShellScreen screen = d.shellScreen();
  // A stale list invalidates the selection and ends here: no rows are read and onRefreshed does
  // not run.
  if (screen == ShellScreen::list && home.pages.stale) {
    selection_.invalidate();
    return;
  }
  const std::optional<std::string> listOrigin = origin();
  std::vector<SelectedNoteSelection::Row> rows;
  // The list's rows in display order, kept by list stamp: a publication of
  // an unchanged list of thousands copies none of them.
  const std::vector<SelectedNoteSelection::Row>* shown = &rows;
  bool ready = false;
  if (screen == ShellScreen::list && orderedView_ == home.pages.view &&
      orderedStamp_ == home.pages.stamp) {
    // Busy is read again even when the rows are reused, because it can change while the stamp
    // stays the same.
    ready = !home.listBusy();
    shown = &orderedRows_;
  } else if (screen == ShellScreen::list) {
    ready = !home.listBusy();
    const std::optional<MeetingPages::Appended>& appended = home.pages.appended;
    const bool dated =
        home.pages.view == HomeListView::all || home.pages.view == HomeListView::mine;
    // A page more: only its items are read, and merged into the order.
    const bool appending =
        appended && orderedStamp_ == appended->fromStamp && orderedView_ == home.pages.view &&
        orderedCount_ == appended->fromCount && appended->fromCount <= home.pages.items.size();
    // If 50 items were ordered and a page brings the list to 70, fromCount and orderedCount_ are
    // both 50 and only items 50 to 69 are read. If the stamp, view or count differs, reading
    // restarts at 0.
    const std::size_t from = appending ? appended->fromCount : 0;
    if (!appending) {
      order_.clear();
      orderedRows_.clear();
    }
    if (dated) {
      std::vector<SelectedNoteSelection::DatedRow> candidates;
      candidates.reserve(home.pages.items.size() - from);
      for (std::size_t i = from; i < home.pages.items.size(); ++i)
        if (auto reading = homeReading(home.pages.items[i]))
          candidates.push_back(std::move(*reading));
      order_.append(candidates);
      order_.assignRows(orderedRows_);
    } else {
      // Other views keep the order of the list itself, so new rows simply go to the end.
      for (std::size_t i = from; i < home.pages.items.size(); ++i) {
        const std::optional<std::string> id = textMember(home.pages.items[i], "id");
        if (!id) continue;
        if (auto row = SelectedNoteSelection::Row::make(*id, *id))
          orderedRows_.push_back(std::move(*row));
      }
    }
    orderedStamp_ = home.pages.stamp;
    orderedView_ = home.pages.view;
    // Counts items, not rows: an item skipped for lack of a usable id must not make the next page
    // look like a mismatch.
    orderedCount_ = home.pages.items.size();
    ++orderedGeneration_;
    shown = &orderedRows_;
  } else if (screen == ShellScreen::search && home.searchCoordinator) {
    const json snapshot = home.searchCoordinator->snapshot();
    const json* loading = member(snapshot, "loading");
    // The query must match too, so results still standing from an earlier query are not offered as
    // ready.
    ready = loading != nullptr && loading->is_boolean() && !loading->get<bool>() &&
            textMember(snapshot, "status") == "READY" &&
            textMember(snapshot, "query") == home.searchCommittedQuery;
    const json* items = member(snapshot, "items");
    if (items != nullptr && items->is_array()) {
      for (const json& item : *items) {
        const std::optional<std::string> id = textMember(item, "id");
        if (!id) continue;
        const std::optional<SearchResult> hit = home.searchCoordinator->result(*id);
        if (!hit) continue;
        // A search row takes the hit's id first and its meeting's id second, where list and folder
        // rows pass one id twice.
        if (auto row = SelectedNoteSelection::Row::make(*id, hit->meetingID))
          rows.push_back(std::move(*row));
      }
    }
  } else if (screen == ShellScreen::folders) {
    if (d.foldersBound()) {
      const FolderReading& reading = folderReading();
      ready = reading.settled && d.boundFoldersCanLeave();
      shown = &reading.rows;
    }
  }
  const bool editable = canSelect();
  bool canAsk = editable;
  std::string blockedReason;
  // A chat that is answering, sending or attaching holds the selection
  // still.
  if (d.chatBusy()) {
    canAsk = false;
    blockedReason = kChatBusy;
  }
  // The generation accompanies only the kept list rows, recognised by address; search and folder
  // rows have no such number and pass none.
  selection_.update(listOrigin, *shown, ready, canAsk, editable, blockedReason,
                    shown == &orderedRows_ ? std::optional(orderedGeneration_) : std::nullopt);
  if (onRefreshed) onRefreshed();
}

}  // namespace norvale
