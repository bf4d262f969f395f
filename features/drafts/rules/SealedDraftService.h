#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "base/json/StrictJSON.h"
#include "features/drafts/rules/DraftAcknowledgement.h"
#include "features/drafts/rules/DraftMutationReply.h"
#include "features/drafts/rules/SealedDraftCloseTicket.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

// What both sealed-draft editing services (recipes, summary templates) do
// alike with the service behind their editors: whether they still hold
// their authority, the one weak pointer their continuations test, and the
// two exchanges an editor needs, a read and the send of its pending
// request, each checked before it leaves and again once its answer is
// back; the editors of the drafts opened in this run and the tasks that
// use them; the one open under way and the one editor shown; the version
// of its item each draft was last seen at, which the catalogue is told of
// when it moves; and the close of the shown editor, from its request to
// the editor no longer shown (with the one exit for a draft that cannot be
// stored). A service
// holds one, declared last, and keeps what is its own: what a reply says,
// the refusals it settles itself, the steps of an open, what it shows
// beside the editor.
//
// `Traits` is the editors' (SealedDraftEditor's) and also says:
//   using Editor;  // record().id, record().baseVersion, invalidate()
//   static constexpr std::size_t requestBodyLimit;
//   static constexpr std::string_view editingPath;  // the collection deletions name
//   static bool deletes(const Request&);
// and its Editor, for the close: requestClose(), closeRequest(),
// abandonClose(request), closeAbandoned(), cancelClose(notify),
// validatesClose(ticket).
//
// Main thread only.
template <class Traits>
class SealedDraftService {
 public:
  using Editor = typename Traits::Editor;
  using Request = typename Traits::Request;
  using Fields = typename Traits::Fields;
  using Acknowledgement = DraftAcknowledgement<Fields>;
  using QueryItems = std::vector<std::pair<std::string, std::string>>;
  // The signed-in client's service call; `beforeDispatch` runs on the main
  // thread just before the request leaves and throws to stop it.
  using Call = std::function<Task<nlohmann::json>(
      std::string path, std::string method, std::optional<nlohmann::json> body,
      std::optional<std::string> key, QueryItems query, std::function<void()> beforeDispatch)>;
  // The item a save or copy reply describes, and whether the signed-in
  // user may still edit it.
  struct ItemReply {
    Acknowledgement item;
    bool editable = false;
  };
  // Reads a save or copy reply; throws for one of the wrong shape.
  using ReadReply = std::function<ItemReply(const nlohmann::json& reply)>;
  // A refusal the service settles on its own terms (`wanted`: the service
  // and the request both still hold): an acknowledgement, or none for the
  // usual reading of the status. It may throw instead.
  using Refused = std::function<std::optional<Acknowledgement>(std::int64_t status, bool wanted)>;

  SealedDraftService(Executor& executor, Call call, std::function<bool()> current)
      : call_(std::move(call)), current_(std::move(current)), tasks_(executor) {}
  SealedDraftService(const SealedDraftService&) = delete;
  SealedDraftService& operator=(const SealedDraftService&) = delete;

  bool invalid() const { return invalid_; }
  // The session it was made for still holds, invalidated or not.
  bool sessionCurrent() const { return current_(); }
  // Not invalidated, and the session it was made for still holds.
  bool live() const { return !invalid_ && current_(); }
  // For good: nothing turns it live again.
  void invalidate() { invalid_ = true; }

  [[noreturn]] static void stale() { throw typename Traits::Failure(Traits::Failure::Kind::stale); }
  void checkLive() const {
    if (!live()) stale();
  }
  // Null once the service holding this goes.
  WeakPtr<SealedDraftService> weakPtr() const { return weakFactory_.weakPtr(); }
  // A check for a request about to leave: stale once the service went or
  // no longer holds.
  std::function<void()> liveCheck() const {
    const WeakPtr<SealedDraftService> lifetime = weakPtr();
    return [this, lifetime] {
      if (!lifetime || !live()) stale();
    };
  }

  Editor* editorFor(const crypto::UUID& draft) const {
    const auto found = editors_.find(draft.lowercaseString());
    return found == editors_.end() ? nullptr : found->second.get();
  }
  std::size_t editorCount() const { return editors_.size(); }
  // Registers the editor of its record's draft, its item seen at the
  // record's version.
  Editor& adopt(std::unique_ptr<Editor> editor) {
    Editor& adopted = *editor;
    const std::string key = adopted.record().id.lowercaseString();
    seenVersions_[key] = adopted.record().baseVersion;
    editors_[key] = std::move(editor);
    return adopted;
  }
  // True, once, when the draft's item is now at another `version` than it
  // was last seen at: the catalogue has an item to read again.
  bool itemMoved(const crypto::UUID& draft, std::int64_t version) {
    const auto [seen, first] = seenVersions_.try_emplace(draft.lowercaseString(), version);
    if (!first && seen->second == version) return false;
    seen->second = version;
    return true;
  }
  // Unregisters the draft's editor and invalidates it; it is freed once the
  // current turn is over, since a task or callback of its own may be on the
  // stack. A retired editor is no longer shown. False when the draft has
  // none.
  bool retire(const crypto::UUID& draft) {
    const auto found = editors_.find(draft.lowercaseString());
    if (found == editors_.end()) return false;
    std::unique_ptr<Editor> retired = std::move(found->second);
    editors_.erase(found);
    seenVersions_.erase(draft.lowercaseString());
    if (shown_ == retired.get()) hide();
    retired->invalidate();
    tasks_.spawn([](std::unique_ptr<Editor>) -> Task<void> { co_return; }(std::move(retired)));
    return true;
  }
  void retireAll() {
    while (!editors_.empty()) retire(*crypto::UUID::parse(editors_.begin()->first));
  }
  // Invalidates every editor and ends them now, with every task.
  void endAll() {
    for (auto& [draft, editor] : editors_) editor->invalidate();
    hide();
    opening_.reset();
    tasks_.cancelAll();
    editors_.clear();
    seenVersions_.clear();
  }
  void spawn(Task<void> task) { tasks_.spawn(std::move(task)); }

  // The one open under way and the one editor shown: an open starts only
  // while the service holds, nothing is shown or opening and its
  // presentation holds, and shows its editor only while it is still the
  // open under way; a later open, an invalidation or a presentation that
  // moved on overtakes it without a word.
  bool opening() const { return opening_.has_value(); }
  bool stillOpening(const crypto::UUID& request) const { return opening_ == request; }
  Editor* shown() const { return shown_; }
  // The started open's token, or none when it may not start.
  std::optional<crypto::UUID> beginOpen(const std::function<bool()>& presentation) {
    if (!live() || shown_ != nullptr || opening_ || !presentation()) return std::nullopt;
    opening_ = crypto::UUID::random();
    return opening_;
  }
  // Whatever open was under way is given up.
  void dropOpen() { opening_.reset(); }
  bool show(Editor& editor, const crypto::UUID& request,
            const std::function<bool()>& presentation) {
    if (!live() || !stillOpening(request) || !presentation()) return false;
    opening_.reset();
    shown_ = &editor;
    return true;
  }
  // No editor is shown, and a close held for it is dropped uncalled; the
  // one that was shown, if any.
  Editor* hide() {
    closeDone_ = nullptr;
    return std::exchange(shown_, nullptr);
  }
  // Names this service in its close tickets; made afresh for each service.
  const crypto::UUID& generation() const { return generation_; }
  // A close ticket (this service's `generation` and the shown editor's own
  // `ticket`) still confirms the shown editor's close.
  template <class EditorTicket>
  bool confirmsClose(const crypto::UUID& generation, const EditorTicket& ticket) const {
    return live() && generation == generation_ && shown_ != nullptr &&
           shown_->validatesClose(ticket);
  }
  // The close of the shown editor. Its completion is held here while the
  // page flushes: it hears the ticket once the editor grants it, and is
  // dropped uncalled when the close is given up or the editor no longer
  // shown.
  using CloseTicket = SealedDraftCloseTicket;
  using CloseDone = std::function<void(std::optional<CloseTicket>)>;
  // What a finished close let go of: the editor no longer shown, and
  // whether the person closed it on a draft that could not be stored (it
  // is then retired, with the changes not stored).
  struct Closed {
    Editor* editor = nullptr;
    bool abandoned = false;
  };

  bool closeHeld() const { return static_cast<bool>(closeDone_); }
  // Asks the shown editor to close and holds `done` for its ticket: the
  // close request to answer, or none (nothing held) while the service no
  // longer holds, an open is under way, nothing is shown, a close is held
  // already or the editor refuses the request.
  std::optional<crypto::UUID> beginClose(CloseDone done) {
    if (!live() || opening_ || shown_ == nullptr || closeDone_) return std::nullopt;
    closeDone_ = std::move(done);
    std::optional<crypto::UUID> request = shown_->requestClose();
    if (!request) closeDone_ = nullptr;
    return request;
  }
  // The shown editor granted `ticket`: the held completion hears it, once,
  // while the ticket still confirms the close; otherwise it stays held.
  template <class EditorTicket>
  void grantClose(const EditorTicket& ticket) {
    if (!closeDone_ || !confirmsClose(generation_, ticket)) return;
    CloseDone done = std::exchange(closeDone_, nullptr);
    done(CloseTicket{generation_, ticket});
  }
  // Lets go of the held completion uncalled and hands it back, for a
  // caller that has its own word to give it.
  CloseDone dropClose() { return std::exchange(closeDone_, nullptr); }
  // Gives the close up: the held completion is dropped uncalled and the
  // shown editor's request withdrawn (`notify`: its close observer hears).
  void cancelClose(bool notify) {
    closeDone_ = nullptr;
    if (shown_ != nullptr) shown_->cancelClose(notify);
  }
  // The person chose to close the shown editor although its draft cannot
  // be stored: its close is confirmed on the draft as it stands, without
  // storing, and `done` gets the ticket (in place of a close held for the
  // failed attempt). False, with the editor's request withdrawn, when no
  // close can start or the editor refuses.
  bool abandonClose(CloseDone done) {
    if (!live() || opening_ || shown_ == nullptr) return false;
    const std::optional<crypto::UUID> request = shown_->requestClose();
    if (!request) return false;
    std::optional<typename Editor::CloseTicket> ticket;
    try {
      ticket = shown_->abandonClose(*request);
    } catch (const std::exception&) {
      shown_->cancelClose(false);
      return false;
    }
    closeDone_ = std::move(done);
    grantClose(*ticket);
    return true;
  }
  // Ends the close `ticket` confirms: the editor is no longer shown and its
  // request is withdrawn quietly; one closed on a draft that could not be
  // stored is retired. None when the ticket does not confirm the close.
  std::optional<Closed> finishClose(const CloseTicket& ticket) {
    if (!confirmsClose(ticket.service, ticket.editor)) return std::nullopt;
    Editor* closed = hide();
    const bool abandoned = closed->closeAbandoned();
    closed->cancelClose(false);
    if (abandoned) retire(closed->record().id);
    return Closed{closed, abandoned};
  }

  // Runs the steps of the open `request`. Their failure goes to `failed`
  // (with what it says) while that open is still under way and the
  // service holds; then the open ends, and `ended` is told when it had
  // not ended already. Either call may let go of the service: nothing of
  // it is touched after that.
  Task<void> runOpen(crypto::UUID request, Task<void> steps,
                     std::function<void(const std::string& reason)> failed,
                     std::function<void()> ended) {
    const WeakPtr<SealedDraftService> lifetime = weakPtr();
    std::optional<std::string> failure;
    try {
      co_await std::move(steps);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (!lifetime) co_return;
    if (failure && live() && stillOpening(request)) {
      failed(*failure);
      if (!lifetime) co_return;
    }
    if (!stillOpening(request)) co_return;
    opening_.reset();
    ended();
  }

  // GET `path`; stale when the service no longer holds, before it leaves or
  // once the reply is back.
  Task<nlohmann::json> fetch(std::string path, QueryItems query) {
    const WeakPtr<SealedDraftService> lifetime = weakPtr();
    checkLive();
    nlohmann::json reply = co_await call_(std::move(path), "GET", std::nullopt, std::nullopt,
                                          std::move(query), liveCheck());
    if (!lifetime || !live()) stale();
    co_return reply;
  }

  // Sends an editor's pending request as stored, while the service holds
  // and the editor still wants it (`wanted`), checked again before it
  // leaves and once its answer is back. A refusal reads as the editor's
  // mutation failure its status means unless `refused` settles it; a
  // deletion's reply must name the deleted item (its fields then
  // `deletedFields`); any other reply is read by `readReply` and must leave
  // the item editable. Otherwise the outcome is unknown.
  Task<Acknowledgement> send(Request request, std::function<bool()> wanted, Fields deletedFields,
                             ReadReply readReply, Refused refused = {}) {
    using MutationFailure = typename Traits::MutationFailure;
    const WeakPtr<SealedDraftService> lifetime = weakPtr();
    const auto holds = [this, lifetime, wanted] { return lifetime && live() && wanted(); };
    const auto check = [holds] {
      if (!holds()) stale();
    };
    check();
    const nlohmann::json body = StrictJSON::parse(request.body, Traits::requestBodyLimit);
    // The stored request itself is broken: no send can mend it.
    if (!body.is_object()) throw typename Traits::Failure(Traits::Failure::Kind::invalid);
    nlohmann::json reply;
    std::optional<std::int64_t> refusal;
    try {
      reply = co_await call_(request.path, request.method, body, request.key, {}, check);
    } catch (const HTTPFailure& failure) {
      refusal = failure.status();
    }
    if (refusal) {
      if (refused) {
        if (std::optional<Acknowledgement> settled = refused(*refusal, holds())) co_return *settled;
      }
      throw DraftMutationReply::refusal<MutationFailure>(*refusal);
    }
    check();
    if (Traits::deletes(request)) {
      const std::optional<std::string> id = DraftMutationReply::deletedItem(
          reply, Traits::editingPath, request.path, request.baseVersion);
      if (!id) throw MutationFailure(MutationFailure::Kind::unknown);
      co_return Acknowledgement{*id, request.baseVersion + 1, std::move(deletedFields), true};
    }
    ItemReply read = readReply(reply);
    if (!read.editable) throw MutationFailure(MutationFailure::Kind::unknown);
    co_return std::move(read.item);
  }

 private:
  const Call call_;
  const std::function<bool()> current_;
  bool invalid_ = false;
  const crypto::UUID generation_ = crypto::UUID::random();
  std::optional<crypto::UUID> opening_;
  Editor* shown_ = nullptr;
  CloseDone closeDone_;
  std::map<std::string, std::unique_ptr<Editor>> editors_;
  std::map<std::string, std::int64_t> seenVersions_;
  // After the editors: its tasks end before the editors they use go.
  TaskScope tasks_;
  // Last: the weak pointers turn null before any other member goes.
  WeakPtrFactory<SealedDraftService> weakFactory_{this};
};

}  // namespace norvale
