#include "features/notes/editor/host/EditorHostRewriteEditor.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/Executor.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteCoordinator.h"
#include "platform/web/WebView.h"

namespace norvale {

EditorHostRewriteEditor::EditorHostRewriteEditor(WeakPtr<EditorHost> host, Executor& executor,
                                                 std::uint64_t serial)
    : host_(std::move(host)), executor_(executor), serial_(serial) {}

std::string_view EditorHostRewriteEditor::initializationStage() const {
  const EditorHost* host = host_.get();
  return host != nullptr ? host->initializationStage() : "STARTING";
}

const std::optional<Binding>& EditorHostRewriteEditor::binding() const {
  static const std::optional<Binding> none;
  const EditorHost* host = host_.get();
  return host != nullptr ? host->binding() : none;
}

std::shared_ptr<NoteRewriteCoordinator> EditorHostRewriteEditor::activeRewriteHistory() const {
  const EditorHost* host = host_.get();
  return host != nullptr ? host->activeRewriteHistory() : nullptr;
}

void EditorHostRewriteEditor::setRewriteHistoryAttention(HistoryAttention attention) {
  if (EditorHost* host = host_.get()) host->onRewriteHistoryAttention = std::move(attention);
}

void EditorHostRewriteEditor::showRewriteReview(const nlohmann::json& candidate,
                                                const nlohmann::json& witness,
                                                std::int64_t remainingMS,
                                                ReviewCompletion completion) {
  if (EditorHost* host = host_.get()) {
    host->showRewriteReview(candidate, witness, remainingMS, std::move(completion));
    return;
  }
  executor_.post([completion = std::move(completion)] { completion(std::nullopt); });
}

void EditorHostRewriteEditor::focusRewriteReview() {
  if (EditorHost* host = host_.get()) host->focusRewriteReview();
}

void EditorHostRewriteEditor::closeRewriteReview() {
  if (EditorHost* host = host_.get()) host->closeRewriteReview();
}

void EditorHostRewriteEditor::focusEditor() {
  EditorHost* host = host_.get();
  if (WebView* web = host != nullptr ? host->web() : nullptr) web->focus();
}

Task<nlohmann::json> EditorHostRewriteEditor::rewriteStatus() {
  EditorHost* host = host_.get();
  if (host == nullptr) throw SummaryInputFailure(SummaryInputFailure::Kind::blocked);
  Task<nlohmann::json> status = host->rewriteStatus();
  co_return co_await std::move(status);
}

Task<bool> EditorHostRewriteEditor::waitForInitialAdmission(std::string session,
                                                            std::function<bool()> isCurrent) {
  EditorHost* host = host_.get();
  if (host == nullptr) co_return false;
  Task<bool> admitted = host->waitForInitialAdmission(std::move(session), std::move(isCurrent));
  co_return co_await std::move(admitted);
}

}  // namespace norvale
