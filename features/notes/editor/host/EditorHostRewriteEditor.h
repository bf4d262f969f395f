#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/check/WeakPtr.h"
#include "features/notes/rewrite/RewriteEditor.h"

namespace norvale {

class EditorHost;
class Executor;

// The note editor host as the note rewrite binding sees it: each member
// hands the request to the host. The host makes one for itself and keeps it
// for its whole life (EditorHost::rewriteEditor), so the binding's weak
// reference ends with the host. Should one outlive its host, it answers as
// an editor without a document: no binding, every review unavailable,
// every status refused.
//
// Main thread only.
class EditorHostRewriteEditor final : public RewriteEditor {
 public:
  EditorHostRewriteEditor(WeakPtr<EditorHost> host, Executor& executor, std::uint64_t serial);

  std::uint64_t serial() const override { return serial_; }
  std::string_view initializationStage() const override;
  const std::optional<Binding>& binding() const override;
  std::shared_ptr<NoteRewriteCoordinator> activeRewriteHistory() const override;
  void setRewriteHistoryAttention(HistoryAttention attention) override;
  void showRewriteReview(const nlohmann::json& candidate, const nlohmann::json& witness,
                         std::int64_t remainingMS, ReviewCompletion completion) override;
  void focusRewriteReview() override;
  void closeRewriteReview() override;
  void focusEditor() override;
  Task<nlohmann::json> rewriteStatus() override;
  Task<bool> waitForInitialAdmission(std::string session, std::function<bool()> isCurrent) override;
  Task<nlohmann::json> rewriteTarget(std::string operation,
                                     std::function<bool()> isCurrent) override;
  Task<void> prepareRewrite(nlohmann::json identity, nlohmann::json candidate,
                            nlohmann::json target) override;
  Task<bool> publishRewrite(nlohmann::json note, std::string applyHash) override;
  Task<bool> publishRewriteHistory(nlohmann::json note, nlohmann::json metadata,
                                   std::string applyHash) override;
  Task<bool> releaseRewrite(std::string reason) override;
  Task<bool> abandonUnpreparedRewrite() override;
  bool canUndoRewrite(const NoteRewriteUndoTarget& target) const override;
  void undoRewrite(const NoteRewriteUndoTarget& target) override;
  void registerRewriteHistoryOwner(const std::string& candidateID,
                                   std::weak_ptr<NoteRewriteCoordinator> owner) override;
  void requestRewriteHistoryAttention(
      const std::shared_ptr<NoteRewriteCoordinator>& owner) override;

 private:
  WeakPtr<EditorHost> host_;
  Executor& executor_;
  std::uint64_t serial_;
};

}  // namespace norvale
