/*
 * Keeps the lists of a folder tree filled from asynchronous reads and throws away results that no
 * longer fit. A list is begun by start(), which stamps it with a new ticket and spawns load();
 * load() goes through read(), where equal requests share one flight, and the page ends in
 * complete() or the error in adoptReadFailure(). Ticket, epoch and contains() together decide
 * whether a result may still be applied, so code that changes what a list shows must raise its
 * ticket first. Children hang on row tokens of the roots, so landing a roots page renews the
 * branches too.
 */
#include "features/folders/navigation/FolderNavigationTreeCoordinator.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "features/folders/rules/FolderOperationArbiter.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kRememberedExpansions = 9999;
constexpr char kAccessLost[] = "フォルダーへのアクセスを確認できません。一覧を読み直してください。";

// Ends a read that nobody waits for. When a list has lost its ticket, the exception travels
// through load() to adoptReadFailure(), whose own checks drop it, so the user sees no message.
[[noreturn]] void retiredRead() {
  throw FolderNavigationHTTP::Failure(FolderNavigationHTTP::Failure::Kind::retired);
}

}  // namespace

std::string FolderNavigationTreeCoordinator::token() {
  return crypto::UUID::random().lowercaseString();
}

FolderNavigationTreeCoordinator::FolderNavigationTreeCoordinator(Executor& executor,
                                                                 FolderOperationArbiter& arbiter,
                                                                 Setup setup)
    : executor_(executor),
      arbiter_(arbiter),
      setup_(std::move(setup)),
      roots_(makeConsumer(Scope::roots, std::nullopt)),
      scope_(executor) {}

// Members are destroyed in reverse order of declaration: first weakFactory_, then scope_ with its
// tasks, and only later the flights and lists. A coroutine frame that goes down with the scope can
// therefore still reach flights_ from its guards. Keep scope_ declared after the data its tasks
// use.
FolderNavigationTreeCoordinator::~FolderNavigationTreeCoordinator() = default;

FolderNavigationTreeCoordinator::ConsumerPtr FolderNavigationTreeCoordinator::makeConsumer(
    Scope scope, std::optional<std::string> parent) const {
  // The id stays the same for the list's whole life and is what unsubscribe() matches; scopeToken,
  // by contrast, is renewed with each start().
  auto consumer = std::make_shared<Consumer>();
  consumer->id = token();
  consumer->scope = scope;
  consumer->parent = std::move(parent);
  return consumer;
}

FolderNavigationTreeCoordinator::Request FolderNavigationTreeCoordinator::firstRequest(
    Scope scope, std::optional<std::string> parent, std::optional<std::string> seek) const {
  return Request{setup_.workspace, scope, std::move(parent), std::nullopt, std::move(seek)};
}

bool FolderNavigationTreeCoordinator::usable() const {
  // The owner's closure is asked on each call, so a session that ended is noticed without anyone
  // telling the coordinator. A missing closure counts as not usable.
  return alive_ && active_ && setup_.current && setup_.current();
}

void FolderNavigationTreeCoordinator::publish() {
  if (!alive_) return;
  // Both numbers move before the host is told, so a host that asks for them from inside
  // treeChanged() already gets the new ones.
  ++revision_;
  snapshotRevision_.bump();
  if (host_ != nullptr) host_->treeChanged();
}

std::uint64_t FolderNavigationTreeCoordinator::snapshotRevision() {
  // The interaction as the slot shows it: an entry under way takes it off
  // too, and not every entry publishes.
  const Outside now{usable(), setup_.canInteract && setup_.canInteract() && !entry_};
  // On the first call outside_ is empty and differs from any answer, so the number moves once.
  // After that it moves here only on a change: {true, true} followed by {true, false} bumps, a
  // second {true, false} does not.
  if (outside_ != now) {
    outside_ = now;
    snapshotRevision_.bump();
  }
  return snapshotRevision_.value();
}

void FolderNavigationTreeCoordinator::activate() {
  // The check takes a JSON value, hence the wrapped copy. A workspace that is not a UUID leaves
  // the tree inactive.
  const json workspace = setup_.workspace;
  if (!alive_ || active_ || !setup_.current || !setup_.current() ||
      !FolderNavigationHTTP::uuid(&workspace))
    return;
  // start() does nothing unless usable(), so active_ must be set first; the epoch must also move
  // before it, because load() is handed the epoch of that moment.
  active_ = true;
  ++epoch_;
  rootsOpen_ = token();
  start(roots_, firstRequest(Scope::roots, std::nullopt));
  publish();
}

void FolderNavigationTreeCoordinator::retire() {
  if (!alive_) return;
  alive_ = false;
  active_ = false;
  ++epoch_;
  // publish() returns early once alive_ is false, so the number is bumped and the host told by
  // hand in this method.
  snapshotRevision_.bump();
  entry_.reset();
  retireConsumer(*roots_);
  for (auto& [id, branch] : branches_) retireConsumer(*branch.page);
  branches_.clear();
  popup_.reset();
  header_.reset();
  popupToken_.reset();
  rootsOpen_.reset();
  childrenOpen_.reset();
  backToken_.reset();
  detail_.reset();
  history_.clear();
  expanded_.clear();
  // The flights end by themselves; nobody takes their pages.
  for (const FlightPtr& flight : flights_) flight->subscribers.clear();
  focusKind_ = FolderNavigationFocus::none;
  focusTarget_.reset();
  // The host is unbound before it is called and no member is touched afterwards, so a call back
  // into this object finds it fully retired.
  FolderNavigationTreeHost* host = std::exchange(host_, nullptr);
  if (host != nullptr) host->treeChanged();
}

void FolderNavigationTreeCoordinator::retireConsumer(Consumer& consumer) {
  // Raising the ticket makes any load still under way for this list stale. Id, scope and parent
  // are kept, which lets authorityLost() reuse the roots list after emptying it.
  ++consumer.ticket;
  consumer.scopeToken.reset();
  consumer.label.reset();
  consumer.request.reset();
  consumer.count.reset();
  consumer.previous.reset();
  consumer.next.reset();
  consumer.phase = ListPhase::idle;
  consumer.message.clear();
  consumer.rows.clear();
  ++consumer.revision;
}

void FolderNavigationTreeCoordinator::unsubscribe(const Consumer& consumer) {
  // A flight left without subscribers is not removed here: its wanted check turns false, and it
  // leaves flights_ when its task ends.
  for (const FlightPtr& flight : flights_) {
    std::erase_if(flight->subscribers,
                  [&](const auto& entry) { return entry.second.consumerID == consumer.id; });
  }
}

void FolderNavigationTreeCoordinator::start(const ConsumerPtr& consumer, Request request) {
  if (!usable()) return;
  unsubscribe(*consumer);
  // The old load, if any, now fails its ticket check. With ticket 4 in flight, a second start
  // makes it 5, and the page for 4 is dropped even if it arrives last. Count and label are left as
  // they were, so they stay available while the new page loads.
  ++consumer->ticket;
  ++consumer->revision;
  consumer->scopeToken = token();
  consumer->phase = ListPhase::loading;
  consumer->rows.clear();
  consumer->previous.reset();
  consumer->next.reset();
  consumer->message.clear();
  // load() dereferences the request, so it has to be in place before the task is spawned.
  consumer->request = std::move(request);
  consumer->resetFirst = false;
  scope_.spawn(load(consumer, consumer->ticket, epoch_));
}

Task<void> FolderNavigationTreeCoordinator::load(std::weak_ptr<Consumer> weak, std::int64_t ticket,
                                                 std::int64_t owner) {
  // The frame lives in this coordinator's scope, so `this` outlives it; the
  // consumer may go.
  const auto stillWanted = [this, &weak, ticket, owner] {
    const ConsumerPtr consumer = weak.lock();
    return consumer && usable() && epoch_ == owner && consumer->ticket == ticket &&
           contains(*consumer);
  };
  // This also guards the request read below: where a pending list has its request cleared, its
  // ticket is raised as well, so a matching ticket means there is a request.
  if (!stillWanted()) co_return;
  const ConsumerPtr consumer = weak.lock();
  const Request request = *consumer->request;
  std::optional<Page> page;
  std::exception_ptr failure;
  try {
    page = co_await read(request, consumer, ticket, owner, [] { return true; });
  } catch (...) {
    failure = std::current_exception();
  }
  const ConsumerPtr now = weak.lock();
  if (!now) co_return;
  if (failure) {
    adoptReadFailure(failure, now, ticket, owner);
    co_return;
  }
  // Checked again because the list may have been restarted, closed or retired while the read was
  // suspended.
  if (!stillWanted()) co_return;
  complete(*page, now);
}

void FolderNavigationTreeCoordinator::install(const Page& page, Consumer& consumer) {
  const std::optional<std::string> label =
      page.container ? std::optional(page.container->name) : std::nullopt;
  if (header_ && header_.get() != &consumer && consumer.scope == Scope::children &&
      header_->parent == consumer.parent) {
    // Another children list of the current folder landed first: the header
    // takes its count and label and needs no read of its own.
    unsubscribe(*header_);
    // A header read still under way would otherwise overwrite this with its own result; the new
    // ticket makes it stale. For example, when the branch of the current folder lands with a count
    // of 12, the header shows 12 at once.
    ++header_->ticket;
    ++header_->revision;
    header_->phase = ListPhase::ready;
    header_->count = page.count;
    header_->label = label;
    header_->request.reset();
    header_->rows.clear();
    header_->previous.reset();
    header_->next.reset();
    header_->message.clear();
  }
  consumer.phase = ListPhase::ready;
  ++consumer.revision;
  consumer.label = label;
  consumer.count = page.count;
  consumer.message.clear();
  consumer.resetFirst = false;
  if (header_.get() == &consumer) {
    // The header keeps a count and a label only.
    consumer.scopeToken.reset();
    consumer.request.reset();
    consumer.rows.clear();
    consumer.previous.reset();
    consumer.next.reset();
    return;
  }
  consumer.rows.clear();
  // Rows get new tokens even when the same folders come back, so a token from the earlier page no
  // longer names a row.
  for (const Node& node : page.items) consumer.rows.emplace_back(token(), node);
  consumer.previous.reset();
  consumer.next.reset();
  // The first half is the token that stands for the page step, the second the value the service
  // gave for it.
  if (page.previous) consumer.previous.emplace(token(), *page.previous);
  if (page.next) consumer.next.emplace(token(), *page.next);
}

void FolderNavigationTreeCoordinator::complete(const Page& page, const ConsumerPtr& consumer) {
  install(page, *consumer);
  if (consumer == roots_) {
    // Branches whose root is not on the new page are dropped, but expanded_ keeps their ids. Going
    // from roots page 1 to page 2 removes the branch of folder A; back on page 1, A is expanded
    // again.
    std::set<std::string> shown;
    for (const auto& [token, node] : roots_->rows) shown.insert(node.id);
    for (auto it = branches_.begin(); it != branches_.end();) {
      if (shown.contains(it->first)) {
        ++it;
        continue;
      }
      retireConsumer(*it->second.page);
      it = branches_.erase(it);
    }
    // Every row carries a new token, so each remembered expansion gets a
    // new branch whose children are read again. A branch still reading
    // after a known write keeps that read's request: its seek would be lost
    // otherwise, as the roots always land first.
    const auto rows = roots_->rows;
    // Walks a copy, so the loop does not depend on roots_->rows staying untouched while expand()
    // starts further reads.
    for (const auto& [token, node] : rows) {
      if (!expanded_.contains(node.id)) continue;
      std::optional<Request> reading;
      if (const auto found = branches_.find(node.id);
          found != branches_.end() && found->second.page->phase == ListPhase::loading)
        reading = found->second.page->request;
      expand(token, node, std::move(reading));
    }
  }
  publish();
}

void FolderNavigationTreeCoordinator::expand(const std::string& rootToken, const Node& node,
                                             std::optional<Request> request) {
  if (const auto found = branches_.find(node.id); found != branches_.end()) {
    // The same row already open is left alone, so repeating the expansion does not read again. A
    // branch under an older row token is retired and replaced by a new list.
    if (found->second.rootToken == rootToken && found->second.expanded) return;
    retireConsumer(*found->second.page);
  }
  ConsumerPtr page = makeConsumer(Scope::children, node.id);
  branches_[node.id] = Branch{node.id, rootToken, true, page};
  if (expanded_.size() <= kRememberedExpansions) expanded_.insert(node.id);
  start(page, request ? std::move(*request) : firstRequest(Scope::children, node.id));
}

void FolderNavigationTreeCoordinator::adoptReadFailure(std::exception_ptr error,
                                                       const ConsumerPtr& consumer,
                                                       std::int64_t ticket, std::int64_t owner) {
  // A failure is held to the same test as a page: an error from a superseded read must not mark
  // the newer one as failed.
  if (!usable() || epoch_ != owner || consumer->ticket != ticket || !contains(*consumer)) return;
  const HTTPFailure* http = exceptionAs<HTTPFailure>(error);
  // These three statuses cost more than the one list, see authorityLost(). Another failure, say a
  // 500, marks only this list as failed and keeps its request.
  if (http != nullptr &&
      (http->status() == 401 || http->status() == 403 || http->status() == 404)) {
    authorityLost(consumer);
    return;
  }
  ++consumer->ticket;
  ++consumer->revision;
  consumer->scopeToken = token();
  consumer->phase = ListPhase::failed;
  consumer->rows.clear();
  consumer->previous.reset();
  consumer->next.reset();
  const bool reset =
      http != nullptr && http->status() == 400 && http->safeCode() == "CURSOR_INVALID";
  consumer->resetFirst = reset;
  consumer->message = FolderNavigationHTTP::message(error, reset);
  publish();
}

void FolderNavigationTreeCoordinator::authorityLost(const ConsumerPtr& consumer) {
  // Compares the list itself, not its scope. Losing the roots ends the whole coordinator for good,
  // as retire() cannot be undone.
  if (consumer == roots_) {
    retire();
    return;
  }
  if (consumer->scope == Scope::children && consumer->parent) {
    const std::string parent = *consumer->parent;
    if (const auto found = branches_.find(parent); found != branches_.end()) {
      retireConsumer(*found->second.page);
      branches_.erase(found);
    }
    expanded_.erase(parent);
    if (detail_ && (detail_->id == parent || detail_->parent == parent)) {
      detail_.reset();
      backToken_.reset();
    }
  }
  popup_.reset();
  popupToken_.reset();
  ++popupRevision_;
  header_.reset();
  childrenOpen_.reset();
  retireConsumer(*roots_);
  roots_->scopeToken = token();
  // With the roots not ready, contains() is false for the branches still in the map, so their
  // pending results are dropped and consumers() leaves them out until the roots land again.
  roots_->phase = ListPhase::failed;
  roots_->request = firstRequest(Scope::roots, std::nullopt);
  roots_->resetFirst = true;
  roots_->message = kAccessLost;
  publish();
}

bool FolderNavigationTreeCoordinator::contains(const Consumer& consumer) const {
  if (&consumer == roots_.get() || &consumer == popup_.get() || &consumer == header_.get())
    return true;
  // Roots, popup and header count by identity alone. A branch counts only while it is expanded and
  // its root token is among the rows shown, so a children page that arrives during a roots reload
  // is not applied.
  if (roots_->phase != ListPhase::ready) return false;
  for (const auto& [id, branch] : branches_) {
    if (branch.page.get() != &consumer || !branch.expanded) continue;
    return std::any_of(roots_->rows.begin(), roots_->rows.end(),
                       [&](const auto& row) { return row.first == branch.rootToken; });
  }
  return false;
}

std::vector<FolderNavigationTreeCoordinator::ConsumerPtr>
FolderNavigationTreeCoordinator::consumers() const {
  // The roots come first, then the visible branches in the order of their folder ids, then the
  // popup. The header is left out.
  std::vector<ConsumerPtr> lists = {roots_};
  for (const auto& [id, branch] : branches_)
    if (contains(*branch.page)) lists.push_back(branch.page);
  if (popup_) lists.push_back(popup_);
  return lists;
}

// ---- The shared read.

bool FolderNavigationTreeCoordinator::subscriberCurrent(const std::weak_ptr<Consumer>& weak,
                                                        std::int64_t ticket,
                                                        std::int64_t owner) const {
  // The ticket catches a later start of the same list, the epoch an activation or retirement of
  // the coordinator, and contains() a list that is no longer shown.
  const ConsumerPtr consumer = weak.lock();
  return consumer && usable() && epoch_ == owner && consumer->ticket == ticket &&
         contains(*consumer);
}

Task<FolderNavigationHTTP::Page> FolderNavigationTreeCoordinator::read(
    Request request, ConsumerPtr consumer, std::int64_t ticket, std::int64_t owner,
    std::function<bool()> additionalCurrent) {
  WeakPtr<FolderNavigationTreeCoordinator> self = weakFactory_.weakPtr();
  std::weak_ptr<Consumer> weak = consumer;
  consumer.reset();
  // This closure is stored in the flight and consulted from the service call, so it holds the
  // coordinator and the list weakly and tests `self` before anything else.
  const std::function<bool()> wanted = [self, weak, ticket, owner, additionalCurrent] {
    return self && self->subscriberCurrent(weak, ticket, owner) && additionalCurrent();
  };
  if (!wanted()) retiredRead();
  // One key per read, not per list, so a finishing older read removes only its own subscription
  // and not that of a newer read by the same list.
  const std::string key = token();
  const ConsumerPtr subscriberOf = weak.lock();
  FlightPtr flight;
  for (const FlightPtr& candidate : flights_) {
    // If the popup and a branch ask for the same children page in one epoch, the second joins the
    // first's flight: one service call, two subscribers.
    if (candidate->epoch == epoch_ && candidate->request == request) {
      flight = candidate;
      break;
    }
  }
  if (flight) {
    flight->subscribers[key] = Subscriber{subscriberOf->id, wanted};
  } else {
    flight = std::make_shared<Flight>();
    flight->id = token();
    flight->request = request;
    flight->epoch = epoch_;
    flight->subscribers[key] = Subscriber{subscriberOf->id, wanted};
    // Listed before its task is created, so that Land finds the entry to remove even if the task
    // should end at once.
    flights_.push_back(flight);
    flight->task.emplace(scope_, fly(flight));
  }
  // The subscription ends with this read, however it ends.
  struct Leave {
    std::weak_ptr<Flight> flight;
    std::string key;
    ~Leave() {
      if (const FlightPtr f = flight.lock()) f->subscribers.erase(key);
    }
  } leave{flight, key};
  if (!flight->task || !flight->task->isValid()) retiredRead();
  const SharedTask<Page> task = *flight->task;
  flight.reset();
  Page page = co_await task;
  // The flight goes on as long as one subscriber wants it, so the page can arrive for a list that
  // has since moved on; each reader checks for itself.
  if (!wanted()) retiredRead();
  co_return page;
}

Task<FolderNavigationHTTP::Page> FolderNavigationTreeCoordinator::fly(std::weak_ptr<Flight> weak) {
  const FlightPtr started = weak.lock();
  if (!started) retiredRead();
  const std::string id = started->id;
  const Request request = started->request;
  // The flight leaves the list when its task ends, however it ends.
  struct Land {
    FolderNavigationTreeCoordinator* self;
    std::string id;
    ~Land() {
      std::erase_if(self->flights_, [&](const FlightPtr& f) { return f->id == id; });
    }
  } land{this, id};
  const std::function<bool()> wanted = [this, weak] {
    const FlightPtr flight = weak.lock();
    // One interested subscriber is enough to keep the read going; with none left, or in another
    // epoch, it is no longer wanted.
    if (!flight || !usable() || epoch_ != flight->epoch) return false;
    return std::any_of(flight->subscribers.begin(), flight->subscribers.end(),
                       [](const auto& entry) { return entry.second.current(); });
  };
  WeakPtr<FolderNavigationTreeCoordinator> self = weakFactory_.weakPtr();
  const ServiceCall call = setup_.call;
  const Query query = request.query();
  // The same wanted check goes to the arbiter and, through the last closure, to the service call,
  // so a read can be given up while queued as well as just before it leaves.
  const json reply = co_await arbiter_.perform(
      FolderOperationArbiter::Priority::background, wanted,
      [self] { return self && self->setup_.canInteract && self->setup_.canInteract(); },
      [call, query, wanted]() { return call(query, wanted); });
  // The last subscriber may have left while the reply was on its way; the reply is then not
  // decoded.
  if (!wanted()) retiredRead();
  co_return FolderNavigationHTTP::decode(reply, request);
}

}  // namespace norvale
