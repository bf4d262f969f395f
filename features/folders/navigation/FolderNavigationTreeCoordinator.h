#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/SharedTask.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/SlotRevision.h"
#include "base/check/WeakPtr.h"
#include "features/folders/navigation/FolderNavigationCommands.h"
#include "features/folders/navigation/FolderNavigationCoordinator.h"
#include "features/folders/navigation/FolderNavigationFocus.h"
#include "features/folders/navigation/FolderNavigationHTTP.h"
#include "features/folders/navigation/FolderNavigationRoute.h"
#include "features/folders/navigation/FolderNavigationTreeHost.h"

namespace norvale {

class Executor;
class FolderOperationArbiter;

// The folder tree of one workspace behind the shell page's navigation column
// and its popup: the top-level folders, the children of every top-level
// folder the user expanded, the popup's list, the folder the folders pane
// shows, the way back, and a focus request. Each list is read in pages of
// at most 25 through the given call, queued on the folder operation arbiter
// at background priority; identical reads of one epoch share one call. The
// page sees only tokens minted here (lists, rows, pages, openers, the way
// back), never folder ids or service cursors, and each token is good until
// what it stands for is renewed.
//
// Commands come from the page and are untrusted: each is checked against
// FolderNavigationWire::command, the epoch and projection revision it
// echoes, and the tokens it names; one that does not fit is ignored without
// a trace. Service replies go through FolderNavigationHTTP::decode.
//
// Main thread only. It owns every task it starts (destroying it cancels
// them); a read's result is applied only while the coordinator is alive,
// active and current, in the epoch the read began, to a list that still
// waits for it under the same ticket. Its host hears of each published
// change and carries out the opens and ways back.
class FolderNavigationTreeCoordinator final : public FolderNavigationCoordinator {
 public:
  using json = nlohmann::json;
  using Query = std::vector<std::pair<std::string, std::string>>;
  // One read of the catalogue with its query; `isCurrent` tells whether
  // anybody still wants it (checked again right before it leaves).
  using ServiceCall = std::function<Task<json>(Query query, std::function<bool()> isCurrent)>;
  using Route = FolderNavigationRoute;
  using ReturnOutcome = FolderNavigationReturnOutcome;

  struct Setup {
    std::string workspace;
    // Whether the owner (client, user, workspace and sign-in lifetime) is
    // still the live one.
    std::function<bool()> current;
    // Whether the user may act on the navigation now.
    std::function<bool()> canInteract;
    ServiceCall call;
  };

  FolderNavigationTreeCoordinator(Executor& executor, FolderOperationArbiter& arbiter, Setup setup);
  ~FolderNavigationTreeCoordinator() override;
  FolderNavigationTreeCoordinator(const FolderNavigationTreeCoordinator&) = delete;
  FolderNavigationTreeCoordinator& operator=(const FolderNavigationTreeCoordinator&) = delete;

  // The application the tree reports to, which outlives it; none while
  // unbound (nothing is opened or gone back to then), and retire() unbinds
  // it.
  void setHost(FolderNavigationTreeHost* host) { host_ = host; }

  // Lifecycle: activation starts reading the roots; retirement is final.
  void activate();
  void retire();
  bool alive() const { return alive_; }
  bool active() const { return active_; }
  bool hasScopedDetail() const { return scopedDetail_; }

  // A "FOLDER_NAV_" command of the shell page, or of the popup's page when
  // `popupOnly`.
  void handle(const FolderNavigationCommand& command, bool popupOnly);
  // The same for a payload not read yet: nothing unless it reads.
  void handle(std::string_view action, const json& payload, bool popupOnly);
  // The host closed the popup `openToken` of `revision` itself.
  void popupClosedByHost(const std::string& openToken, std::int64_t revision);
  // The surface presenting the popup went away.
  void presentationDeparted();
  // Reads the first root page again for a way back to the roots; throws
  // FolderNavigationHTTP::Failure(retired) once the ticket lost its place,
  // or the read's failure.
  Task<void> prepareRootsReturn(std::string ticket);
  bool isEntering() const { return entry_.has_value(); }
  bool ownsEntry(const std::string& ticket) const;

  // The "folderNavigationState" slot; none unless alive, active and
  // current.
  std::optional<json> snapshot(std::int64_t contextEpoch) const;
  // A number that stands for snapshot() at one context epoch, so a
  // publication need not build the tree to see that it stood still. It moves
  // with each change published, when the coordinator retires and when the
  // session or interaction closure answers otherwise than it did at the last
  // asking; another coordinator never repeats it.
  std::uint64_t snapshotRevision();

  // FolderNavigationCoordinator.
  void attachCurrent(const std::optional<FolderNavigationCurrent>& current,
                     std::optional<bool> scoped) override;
  void enterGlobalCatalog() override;
  void knownWrite(const std::string& kind, const std::optional<std::string>& oldParent,
                  const std::optional<std::string>& newParent, const std::string& id) override;
  void deletedSubtree(const std::set<std::string>& ids) override;

  std::size_t flightCountForTesting() const { return flights_.size(); }
  std::size_t historySizeForTesting() const { return history_.size(); }
  // Goes back to `route` as the back command would, under a new ticket,
  // whatever the tree shows.
  void backForTesting(Route route);

 private:
  using Request = FolderNavigationHTTP::Request;
  using Scope = FolderNavigationHTTP::Scope;
  using Node = FolderNavigationHTTP::Node;
  using Page = FolderNavigationHTTP::Page;

  // Where a paged list stands: not read yet, being read, shown, or its read
  // failed.
  enum class ListPhase { idle, loading, ready, failed };
  // The phase as the shell page names it.
  static const char* phaseText(ListPhase phase);

  // One paged list.
  struct Consumer {
    std::string id;
    Scope scope = Scope::roots;
    std::optional<std::string> parent;
    std::int64_t ticket = 0;
    std::int64_t revision = 1;
    std::optional<std::string> scopeToken;
    ListPhase phase = ListPhase::idle;
    std::optional<std::string> label;
    std::string message;
    std::optional<Request> request;
    bool resetFirst = false;
    std::vector<std::pair<std::string, Node>> rows;
    std::optional<std::int64_t> count;
    std::optional<std::pair<std::string, std::string>> previous;
    std::optional<std::pair<std::string, std::string>> next;
  };
  using ConsumerPtr = std::shared_ptr<Consumer>;
  struct Branch {
    std::string rootID;
    std::string rootToken;
    bool expanded = true;
    ConsumerPtr page;
  };
  struct Subscriber {
    std::string consumerID;
    std::function<bool()> current;
  };
  // One service read shared by every list that asks for an equal request
  // in the same epoch.
  struct Flight {
    std::string id;
    Request request;
    std::int64_t epoch = 0;
    std::map<std::string, Subscriber> subscribers;
    std::optional<SharedTask<Page>> task;
  };
  using FlightPtr = std::shared_ptr<Flight>;

  // A fresh token: a random UUID in lower case.
  static std::string token();
  ConsumerPtr makeConsumer(Scope scope, std::optional<std::string> parent) const;
  Request firstRequest(Scope scope, std::optional<std::string> parent,
                       std::optional<std::string> seek = std::nullopt) const;
  bool usable() const;
  void publish();
  void retireConsumer(Consumer& consumer);
  void start(const ConsumerPtr& consumer, Request request);
  Task<void> load(std::weak_ptr<Consumer> consumer, std::int64_t ticket, std::int64_t owner);
  void install(const Page& page, Consumer& consumer);
  void complete(const Page& page, const ConsumerPtr& consumer);
  void adoptReadFailure(std::exception_ptr error, const ConsumerPtr& consumer, std::int64_t ticket,
                        std::int64_t owner);
  // Reads the root's children with `request`, the first page without it.
  void expand(const std::string& rootToken, const Node& node,
              std::optional<Request> request = std::nullopt);
  void authorityLost(const ConsumerPtr& consumer);
  bool contains(const Consumer& consumer) const;
  std::vector<ConsumerPtr> consumers() const;
  void unsubscribe(const Consumer& consumer);
  void closePopup(bool restoreFocus, bool publishChange);
  void requestFocus(FolderNavigationFocus kind, std::optional<std::string> target);

  // The shared read.
  Task<Page> read(Request request, ConsumerPtr consumer, std::int64_t ticket, std::int64_t owner,
                  std::function<bool()> additionalCurrent);
  Task<Page> fly(std::weak_ptr<Flight> flight);
  bool subscriberCurrent(const std::weak_ptr<Consumer>& consumer, std::int64_t ticket,
                         std::int64_t owner) const;

  // Commands.
  bool pageStep(const ConsumerPtr& list, const std::string& scopeToken, const std::string& page);
  void open(const std::vector<ConsumerPtr>& candidates, const std::string& row);
  void back(const std::string& backToken);
  Task<void> runOpen(std::string folderID, std::string ticket, Route origin);
  Task<void> runBack(Route route, std::string ticket);
  void openPopup(const std::string& openToken);

  json projection(const Consumer& consumer) const;
  json countEntry(const Consumer& consumer) const;

  Executor& executor_;
  FolderOperationArbiter& arbiter_;
  Setup setup_;
  FolderNavigationTreeHost* host_ = nullptr;
  bool alive_ = true;
  bool active_ = false;
  std::int64_t epoch_ = 1;
  std::int64_t revision_ = 1;
  SlotRevision snapshotRevision_;
  // What the two outside closures answered, the interaction as the slot
  // shows it, when the number was last asked for.
  struct Outside {
    bool usable = false;
    bool canInteract = false;
    bool operator==(const Outside&) const = default;
  };
  std::optional<Outside> outside_;
  std::optional<std::string> entry_;
  ConsumerPtr roots_;
  std::map<std::string, Branch> branches_;
  std::vector<FlightPtr> flights_;
  std::set<std::string> expanded_;
  ConsumerPtr popup_;
  std::optional<std::string> popupToken_;
  std::int64_t popupRevision_ = 1;
  std::optional<std::string> rootsOpen_;
  std::optional<std::string> childrenOpen_;
  std::optional<std::string> backToken_;
  bool scopedDetail_ = false;
  ConsumerPtr header_;
  std::optional<FolderNavigationCurrent> detail_;
  std::vector<Route> history_;
  std::int64_t focusRevision_ = 1;
  FolderNavigationFocus focusKind_ = FolderNavigationFocus::none;
  std::optional<std::string> focusTarget_;
  TaskScope scope_;
  WeakPtrFactory<FolderNavigationTreeCoordinator> weakFactory_{this};
};

}  // namespace norvale
