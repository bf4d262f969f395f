/*
 * Keeps a paged list of note records consistent while fetches overlap. Resets and refreshes
 * advance the generation, and a page or failure reported under another generation is turned away.
 * An accepted page is validated whole, then replaces the items or extends them with ids not yet
 * listed. Changes to the items draw a new stamp, which ties the gathered id set and the append
 * mark to one exact state of the list.
 */
#include "features/home/rules/MeetingPages.h"

#include <atomic>
#include <string_view>
#include <unordered_set>

#include "base/json/BridgeValues.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

// The result points into `object`, so it must not outlive that value or a change to the field.
const std::string* text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

void validatePage(const nlohmann::json& page) {
  const nlohmann::json* items = member(page, "items");
  const nlohmann::json* cursor = member(page, "next_cursor");
  // A null cursor is accepted and an absent one refused, so a reply that lost the field cannot
  // pass for the last page.
  bool good = items != nullptr && items->is_array() &&
              items->size() <= MeetingPages::maximumPageItems && cursor != nullptr &&
              (cursor->is_string() || cursor->is_null());
  if (good) {
    for (const nlohmann::json& item : *items) {
      if (!item.is_object() || !BridgeValues::uuid(member(item, "id"))) {
        good = false;
        break;
      }
    }
  }
  if (!good) throw HTTPFailure(0);
}

}  // namespace

void MeetingPages::restamp() {
  // Any mark is dropped here, so a caller that appended has to set it after restamping.
  appended.reset();
  // One counter for every value, so equal stamps never name different items,
  // whichever copies of a list are compared.
  static std::atomic<std::uint64_t> next{0};
  // The first stamp drawn is 1, which leaves 0 to values that were never stamped.
  stamp = ++next;
}

std::int64_t MeetingPages::reset(const std::optional<HomeListView>& nextView) {
  ++generation;
  items.clear();
  restamp();
  cursor.reset();
  scope.reset();
  stale = false;
  replacingFirstPage = false;
  if (nextView) view = *nextView;
  return generation;
}

std::int64_t MeetingPages::beginRefresh(const std::optional<HomeListView>& nextView,
                                        bool preservingItems) {
  ++generation;
  // Compared before `view` is overwritten below. Items that stay also keep their scope and stale
  // flag until a page or failure settles the refresh.
  if (!preservingItems || (nextView && *nextView != view)) {
    items.clear();
    restamp();
    stale = false;
    scope.reset();
  }
  if (nextView) view = *nextView;
  cursor.reset();
  replacingFirstPage = true;
  return generation;
}

std::int64_t MeetingPages::beginRefresh(const std::string& nextScope, HomeListView nextView,
                                        bool preservingItems) {
  ++generation;
  if (!preservingItems || scope != nextScope || view != nextView) {
    items.clear();
    restamp();
    stale = false;
  }
  cursor.reset();
  scope = nextScope;
  view = nextView;
  replacingFirstPage = true;
  return generation;
}

bool MeetingPages::accept(const nlohmann::json& page, std::int64_t fetchGeneration,
                          bool replacing) {
  // Checked ahead of the shape, so a late malformed page returns false instead of throwing.
  if (fetchGeneration != generation) return false;
  validatePage(page);
  // Appended in place: a refresh thousands of rows deep reads a hundred
  // pages, and copying every row read so far for each of them made the
  // refresh quadratic. Nothing below throws.
  const bool appending = !replacing && !replacingFirstPage;
  // Both are read before the items and the stamp change, because the append mark describes the
  // list as it was.
  const std::uint64_t previousStamp = stamp;
  const std::size_t previousCount = items.size();
  if (!appending) items.clear();
  // Copies share the set. Once one copy extends it, its stamp moves on and the other copy gathers
  // its own; a replaced list does too, since the old set still names dropped ids.
  if (!appending || !heldIDs_ || heldIDs_->stamp != stamp) {
    // Another value's, or gathered under other items: gathered again.
    auto held = std::make_shared<HeldIDs>();
    held->ids.reserve(items.size() + page.at("items").size());
    for (const nlohmann::json& item : items)
      if (const std::string* id = text(item, "id")) held->ids.insert(*id);
    heldIDs_ = std::move(held);
  }
  std::vector<const nlohmann::json*> added;
  // A failed insert covers listed ids and repeats within the page: with A and B held, a page of B,
  // C, C adds one C.
  for (const nlohmann::json& item : page.at("items"))
    if (heldIDs_->ids.insert(item.at("id").get<std::string>()).second) added.push_back(&item);
  items.reserve(items.size() + added.size());
  for (const nlohmann::json* item : added) items.push_back(*item);
  restamp();
  heldIDs_->stamp = stamp;
  if (appending) appended = Appended{previousStamp, previousCount};
  const nlohmann::json& next = page.at("next_cursor");
  cursor = next.is_string() ? std::optional<std::string>(next.get<std::string>()) : std::nullopt;
  stale = false;
  replacingFirstPage = false;
  return true;
}

bool MeetingPages::failed(std::int64_t fetchGeneration, bool retain) {
  if (fetchGeneration != generation) return false;
  cursor.reset();
  replacingFirstPage = false;
  // With nothing to retain, the list ends up empty and not stale.
  if (retain && !items.empty()) {
    stale = true;
  } else {
    items.clear();
    restamp();
    stale = false;
  }
  return true;
}

bool MeetingPages::commitRefresh(const MeetingPages& copy, std::int64_t refreshGeneration) {
  // The copy's own generation is not compared, since it counts separately; `refreshGeneration`
  // belongs to this value.
  if (refreshGeneration != generation || copy.view != view || copy.scope != scope) return false;
  items = copy.items;
  restamp();
  cursor = copy.cursor;
  stale = copy.stale;
  replacingFirstPage = false;
  return true;
}

std::int64_t MeetingPages::restoreCommitted(const MeetingPages& committed) {
  // Counts on from this value's own generation instead of taking the committed one, which could
  // match a fetch still under way.
  ++generation;
  items = committed.items;
  restamp();
  cursor = committed.cursor;
  view = committed.view;
  scope = committed.scope;
  stale = committed.stale;
  replacingFirstPage = false;
  return generation;
}

bool MeetingPages::updateVisibleTitle(const nlohmann::json& note) {
  const std::string* id = text(note, "id");
  const std::string* workspace = text(note, "workspace_id");
  const std::string* title = text(note, "title");
  const auto version = integer(member(note, "version"), 1, kMaxSafeInteger);
  if (id == nullptr || workspace == nullptr || title == nullptr || !version) return false;
  for (nlohmann::json& item : items) {
    const std::string* itemID = text(item, "id");
    const std::string* itemWorkspace = text(item, "workspace_id");
    if (itemID == nullptr || *itemID != *id || itemWorkspace == nullptr ||
        *itemWorkspace != *workspace) {
      continue;
    }
    const auto listed = integer(member(item, "version"), 0, kMaxSafeInteger);
    // The first match decides. A listed version 5 refuses a note at 4 and takes one at 5; an item
    // without a readable version yields to any valid note.
    if (listed && *listed > *version) return false;
    item["title"] = *title;
    restamp();
    return true;
  }
  return false;
}

bool MeetingPages::canOpen(std::size_t index) const {
  if (index >= items.size() || view == HomeListView::trash) return false;
  const std::string* lifecycle = text(items[index], "lifecycle");
  return lifecycle != nullptr && *lifecycle == "ACTIVE";
}

bool MeetingPages::followAppend(const MeetingPages& source) {
  // Equal stamps mean equal items, so with one item under stamp 7 and a mark of {7, 1}, only the
  // source's items from index 1 on are copied.
  if (!source.appended || source.appended->fromStamp != stamp ||
      source.appended->fromCount != items.size() || source.items.size() < items.size())
    return false;
  items.insert(items.end(), source.items.begin() + static_cast<std::ptrdiff_t>(items.size()),
               source.items.end());
  generation = source.generation;
  // The source's stamp is taken over, not a new one drawn, because both lists now hold the same
  // items.
  stamp = source.stamp;
  appended = source.appended;
  cursor = source.cursor;
  view = source.view;
  stale = source.stale;
  scope = source.scope;
  replacingFirstPage = source.replacingFirstPage;
  return true;
}

}  // namespace norvale
