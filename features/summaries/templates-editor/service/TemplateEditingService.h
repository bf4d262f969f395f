#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftStoreRefusal.h"
#include "features/drafts/rules/IssuedDraftSelection.h"
#include "features/drafts/rules/SealedDraftService.h"
#include "features/summaries/templates-editor/PanelTemplateEditing.h"
#include "features/summaries/templates-editor/TemplateDraftStore.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"
#include "features/summaries/templates-editor/TemplateEditorTraits.h"
#include "features/summaries/templates-editor/TemplateItem.h"
#include "features/summaries/templates-editor/service/TemplateEditingHost.h"
#include "features/summaries/templates-editor/service/TemplateEditingSelection.h"

namespace norvale {

class Executor;

// The one authority, for a signed-in scope, over editing summary templates:
// every editor that exists for a local draft (presented or still finishing
// a save, a deletion or a selection), the one the recording panel shows,
// its part of the panel state, the close handshake that lets the panel,
// navigation or quitting wait until the shown draft is durable, the drafts
// kept on this machine, and the hand-over of a saved template to the
// summary template catalogue.
//
// Main thread only. Once invalidateAuthority ran, or while `current` says
// the session moved on, every entry point refuses or does nothing and the
// projection is empty; a reply or an open overtaken by either is dropped.
// Engines and tasks are owned here; the hooks may re-enter.
class TemplateEditingService final : public PanelTemplateEditing {
 public:
  using Core = SealedDraftService<TemplateEditorTraits>;
  using QueryItems = Core::QueryItems;
  // The signed-in client's service call; `beforeDispatch` runs on the main
  // thread just before the request leaves and throws to stop it.
  using Call = Core::Call;

  using Selection = TemplateEditingSelection;
  // Proof that the page flushed the presented draft for closing.
  using CloseTicket = Core::CloseTicket;
  using CloseCompletion = Core::CloseDone;

  TemplateEditingService(Executor& executor, TemplateDraftScope scope, TemplateDraftStore& store,
                         Call call, std::function<bool()> current);
  ~TemplateEditingService() override;
  TemplateEditingService(const TemplateEditingService&) = delete;
  TemplateEditingService& operator=(const TemplateEditingService&) = delete;

  // Set by the creator, cleared at teardown; while there is none, or it is
  // gone, nothing is told and no selection is taken.
  void setHost(WeakPtr<TemplateEditingHost> host) { host_ = std::move(host); }

  // PanelTemplateEditing
  void handle(const AudioCommand& command, std::function<bool(const AudioCommand&)> catalogueAllows,
              std::function<bool()> presentationCurrent) override;
  void refreshInventory() override;
  nlohmann::json projection() const override;
  bool invalid() const override { return core_.invalid(); }
  bool current() const override { return core_.sessionCurrent(); }
  std::string status() const override { return status_; }
  std::int64_t entryFailureRevision() const override { return entryFailureRevision_; }
  bool isOpening() const override { return core_.opening(); }
  void suspendPresentation() override;

  // The close handshake: ask, let the page flush (TEMPLATE_CLOSE_READY
  // calls `completion` with a ticket, or with none when the editor
  // refuses), then finish with that ticket. A cancelled close drops the
  // completion without calling it.
  bool requestClose(CloseCompletion completion);
  // Why the close just refused could not store the draft; none when it was
  // refused for another reason (or not refused).
  const std::optional<DraftStoreRefusal>& closeRefusal() const { return closeRefusal_; }
  // The person chose to close the shown editor although its draft cannot
  // be stored: the close is confirmed without storing (`completion` gets
  // the ticket), and finishClose then retires the editor with the changes
  // that were not stored; the draft on disk stays as last stored. False
  // when no close can start.
  bool abandonClose(CloseCompletion completion);
  bool finishClose(const CloseTicket& ticket);
  void cancelClose();
  // The shown editor was let go of without a close (its page gave no
  // answer in time, or the close was given up): the panel says so, and
  // where the draft is.
  void editorLetGo();

  bool validatesSelection(const Selection& selection) const;
  bool consumeSelection(const Selection& selection);

  // Ends this service's authority for good; `purge` also removes every
  // local draft of the user. A second call does nothing.
  void invalidateAuthority(bool purge);

  const crypto::UUID& generation() const { return core_.generation(); }
  TemplateEditorCoordinator* editor() const { return core_.shown(); }
  TemplateEditorCoordinator* engineFor(const crypto::UUID& draft) const;
  std::size_t engineCount() const { return core_.editorCount(); }

 private:
  bool live() const { return core_.live(); }
  TemplateEditorCoordinator* offeredFrom(const Selection& selection) const;
  void changed();

  Task<TemplateItem> read(std::string id);
  TemplateItem parse(const nlohmann::json& reply) const;

  void open(const AudioCommand& command, std::function<bool()> presentation);
  Task<void> openSteps(AudioCommand command, crypto::UUID request,
                       std::function<bool()> presentation);
  Task<TemplateEditorCoordinator*> recover(const nlohmann::json& payload);
  void mount(TemplateEditorCoordinator& engine, const crypto::UUID& ticket,
             const std::function<bool()>& presentation);

  // The service's side of one of its engines.
  class EngineHost;
  TemplateEditorCoordinator& makeEngine(TemplateDraftRecord record, bool disclose);
  Task<TemplateEditorCoordinator::Acknowledgement> send(crypto::UUID draft,
                                                        TemplateDraftFields builtWith,
                                                        TemplateDraftRequest request,
                                                        std::function<bool()> isCurrent);
  void observeEngine(const crypto::UUID& draft);
  void observeCloseInvalidation(const crypto::UUID& draft);
  void cleanup(TemplateEditorCoordinator& engine);
  void endRefusedCopy(const crypto::UUID& draft);
  // Unregisters and invalidates an engine; it is destroyed once the current
  // turn is over, since one of its own callbacks may be on the stack.
  void retire(const crypto::UUID& draft);

  void command(const AudioCommand& command, const std::function<bool()>& presentationCurrent);
  void failCommand(std::optional<DraftStoreRefusal> refusal);
  Task<void> select(crypto::UUID draft, std::string itemId, std::int64_t sequence,
                    std::function<bool()> presentationCurrent);
  Task<void> retryEngine(crypto::UUID draft);

  Executor& executor_;
  const TemplateDraftScope scope_;
  TemplateDraftStore& store_;

  std::vector<crypto::UUID> inventory_;
  std::optional<nlohmann::json> deleteConfirmation_;
  std::optional<DraftStoreRefusal> closeRefusal_;
  std::set<std::string> notifiedDeletions_;
  IssuedDraftSelection<Selection> issuedSelection_;
  std::set<std::string> cleaning_;
  std::function<bool()> presentationCurrent_ = [] { return false; };
  std::string status_;
  std::int64_t entryFailureRevision_ = 0;
  WeakPtr<TemplateEditingHost> host_;
  // Last: the engines and the tasks that use them, and the weak pointers
  // the continuations test, go before any other member.
  Core core_;
};

}  // namespace norvale
