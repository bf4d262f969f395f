#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/HomeListView.h"
#include "base/check/WeakPtr.h"
#include "features/home/rules/HomeCacheLifetime.h"
#include "features/session/rules/NativeSessionClient.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;
class MeetingListEnvironment;
struct HomeState;

// The paged home meeting list: which view is selected, whose list is shown,
// the one read in flight (a refresh that re-reads as many pages as the home
// view showed, or the next page), the home cache of the "ALL" view, the
// status line and its failures. The list itself lives in the home owner's
// HomeState, which the publication reads through the owner.
//
// Main thread only. The read is a task of this object's scope that holds
// the client weakly; after every suspension it checks that the client,
// user, workspace, owner, view, generation and read token are unchanged,
// and a read that is no longer current ends without changing anything.
// Service replies are untrusted and pass MeetingPages::accept. The list
// never grows past `stateLimit` bytes of projected rows: the shell host
// refuses a state much larger than that, so "more" stops there.
class MeetingListFlow {
 public:
  // About three quarters of the largest state the shell host accepts.
  static constexpr std::size_t kStateLimit = 6 * 1024 * 1024;

  // `home` is the owner's state, which outlives this flow.
  MeetingListFlow(HomeState& home, std::unique_ptr<MeetingListEnvironment> environment);
  ~MeetingListFlow();
  MeetingListFlow(const MeetingListFlow&) = delete;
  MeetingListFlow& operator=(const MeetingListFlow&) = delete;

  // The list's failures drop the multi-note selection through this.
  std::function<void()> onSelectionInvalid;
  // The home owner changed: the home chat kept for it goes.
  std::function<void()> onHomeOwnerChanged;

  // Chooses the view the next refresh reads (the view popup's selection).
  void selectView(HomeListView view);
  HomeListView selectedView() const { return selectedView_; }
  void refreshList();
  // Reads the list again to the depth a refresh would, without showing it
  // busy or publishing: only rows or a cursor that differ from those shown
  // are committed (and published) as a refresh's. Rows that never loaded,
  // or were kept after a failure, or belong to another owner or view, are
  // refreshed as usual. Nothing while a read is in flight.
  void recheckList();
  void moreMeetings();
  void clearMeetingList(std::optional<HomeListView> view, bool homeDenied);
  void synchronizeHomeOwner();
  std::optional<HomeCacheOwner> currentHomeOwner() const;
  // A read is in flight (its task has not ended).
  bool reading() const;

 private:
  struct Owner {
    std::uint64_t client = 0;
    std::string actor;
    std::string workspace;
    HomeListView view = HomeListView::all;
    bool operator==(const Owner&) const = default;
  };
  struct Read {
    Owner owner;
    std::weak_ptr<APIClient> client;
    SignedInScope scope;
    std::string token;
    std::int64_t generation = 0;
    std::optional<std::string> cursor;
    std::size_t depth = 1;
    // A recheck: read under the list's own generation, and changes
    // nothing when it reads what is shown.
    bool quiet = false;
  };

  void fetchMeetings(std::int64_t generation, std::optional<std::string> cursor, std::size_t depth);
  Task<void> read(Read read);
  Task<nlohmann::json> request(const Read& read, NativeSessionClient::Query query);
  bool current(const Read& read) const;
  void succeeded(const Read& read);
  void readUnchanged();
  void failed(const Read& read, std::exception_ptr error);
  void renderList();
  void forgetRetainedHome();
  std::string scopeKey(const APIClient& client) const;
  // How many rows a refresh of `view` reads again.
  std::size_t refreshDepth(HomeListView view, bool sameOwner) const;

  HomeState& home_;
  std::unique_ptr<MeetingListEnvironment> environment_;
  HomeListView selectedView_ = HomeListView::all;
  std::optional<Owner> listOwner_;
  TaskHandle readTask_;
  bool homeListHasLoaded_ = false;
  // Whether the list stopped growing at kStateLimit.
  bool capped_ = false;
  // The projected size of the list last measured, kept so that a page more
  // is measured by its own rows.
  struct Measured {
    std::uint64_t stamp = 0;
    std::size_t count = 0;
    std::string userID;
    std::size_t bytes = 0;
  };
  std::optional<Measured> measured_;
  std::size_t projectedListBytes();
  TaskScope scope_;
  // Turns null with this object, for closures the session client may keep.
  WeakPtrFactory<MeetingListFlow> weak_{this};
};

}  // namespace norvale
