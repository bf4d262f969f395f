#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/bridge/HomeListView.h"

namespace norvale {

// The paged home meeting list as the application holds it: the note records
// read so far (untrusted service data), the cursor of the next page, the
// view and scope they were read for and whether they are an old list kept
// after a failure. Every fetch carries the generation it started under; a
// reset or refresh advances it, so late pages of an older fetch are dropped.
// A refresh may be assembled in a copy and committed while the visible value
// still shows the old items. A plain value; main thread.
struct MeetingPages {
  // The most items one page may carry.
  static constexpr std::size_t maximumPageItems = 100;

  std::int64_t generation = 0;
  std::vector<nlohmann::json> items;
  // Changes whenever the methods below change `items`, drawn from one
  // process-wide counter: two values with one stamp hold the same items, so
  // readers that keep something derived from the list compare stamps, not
  // items. Code outside these methods must not change `items`.
  std::uint64_t stamp = 0;
  // Set when the last change of `items` only appended to them: the stamp
  // they had before, and how many they were. Whatever was derived from the
  // list under that stamp is brought up to date from the new items alone.
  struct Appended {
    std::uint64_t fromStamp = 0;
    std::size_t fromCount = 0;
  };
  std::optional<Appended> appended;
  std::optional<std::string> cursor;
  HomeListView view = HomeListView::all;
  bool stale = false;
  std::optional<std::string> scope;
  bool replacingFirstPage = false;

  // Empties the list (and its cursor and scope), sets `nextView` when given;
  // returns the new generation.
  std::int64_t reset(const std::optional<HomeListView>& nextView = std::nullopt);
  // Starts a refresh: the next accepted page replaces the items. They stay
  // until then only when `preservingItems` and the view does not change.
  std::int64_t beginRefresh(const std::optional<HomeListView>& nextView, bool preservingItems);
  // The same for a scoped list: the items stay only when preserving and both
  // scope and view are unchanged.
  std::int64_t beginRefresh(const std::string& nextScope, HomeListView nextView,
                            bool preservingItems);
  // Takes one page {"items", "next_cursor"} fetched under `fetchGeneration`.
  // False, unread, for an older generation. A page off its shape throws the
  // status-0 HTTPFailure and changes nothing; ids must be canonical
  // lower-case UUIDs, since every later reader of the list requires them.
  // Items whose id is already listed are skipped (the first one wins).
  bool accept(const nlohmann::json& page, std::int64_t fetchGeneration, bool replacing);
  // A failed fetch: keeps the items as stale when `retain` and there are
  // some, else empties the list. False for an older generation.
  bool failed(std::int64_t fetchGeneration, bool retain);
  // Takes the items, cursor and stale flag of a refresh made in `copy` when
  // this value is still at `refreshGeneration` with the copy's view and
  // scope.
  bool commitRefresh(const MeetingPages& copy, std::int64_t refreshGeneration);
  // Puts `committed` back (items, cursor, view, scope, stale); returns the
  // new generation so fetches of the replaced list are dropped.
  std::int64_t restoreCommitted(const MeetingPages& committed);
  // Makes this earlier copy of `source` equal to it by copying only the
  // items `source` appended since; false, with nothing changed, when this
  // copy is not the list `source` appended to (the caller then copies).
  bool followAppend(const MeetingPages& source);

  // Copies the "title" of a note record (untrusted: it needs text "id",
  // "workspace_id" and "title" and a "version" 1 ... 2^53 - 1) into the first
  // listed item with the same id and workspace, unless that item holds a
  // newer version. True when an item changed.
  bool updateVisibleTitle(const nlohmann::json& note);
  // True for a listed, active item outside the trash view.
  bool canOpen(std::size_t index) const;

 private:
  void restamp();

  // The ids of `items` as they were under `stamp`, so a page appended to a
  // long list is checked against them without gathering them again. Copies
  // share it: it is extended only while its stamp is the value's own, and
  // gathered anew otherwise.
  struct HeldIDs {
    std::uint64_t stamp = 0;
    std::unordered_set<std::string> ids;
  };
  std::shared_ptr<HeldIDs> heldIDs_;
};

}  // namespace norvale
