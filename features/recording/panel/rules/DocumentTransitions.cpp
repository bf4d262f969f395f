/*
 * Asks up to two documents to change their inert state and joins their answers in a shared Join,
 * which the answer callbacks keep alive after the transition is replaced. The token decides
 * whether an answer still belongs to the current transition, and the outstanding count whether its
 * join is still open. Calls into the environment, a document or a completion may re-enter or
 * destroy this object, so a weak pointer is checked before members are used again.
 */
#include "features/recording/panel/rules/DocumentTransitions.h"

#include <utility>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/recording/panel/rules/DocumentTransitionEnvironment.h"
#include "features/recording/panel/rules/ModalityDocument.h"

namespace norvale {

// An outstanding count of zero marks the join as settled. The completion is moved out before it is
// called, so it cannot run twice.
struct DocumentTransitions::Join {
  std::string token;
  std::string context;
  int outstanding = 0;
  bool allConfirmed = true;
  std::function<void(bool)> completion;
};

DocumentTransitions::DocumentTransitions(DocumentTransitionEnvironment& environment)
    : environment_(environment) {}

DocumentTransitions::~DocumentTransitions() = default;

void DocumentTransitions::transition(std::optional<bool> shellInert,
                                     std::optional<bool> editorInert, std::uint64_t ownerPanel,
                                     std::function<void(bool)> completion) {
  WeakPtr<DocumentTransitions> alive = weak_.weakPtr();
  // A transition replaced before its last answer ends as not confirmed: its
  // caller is never left waiting.
  if (std::shared_ptr<Join> replaced = std::exchange(current_, nullptr);
      replaced && replaced->outstanding > 0) {
    replaced->outstanding = 0;
    if (auto superseded = std::move(replaced->completion)) superseded(false);
    if (!alive) return;
  }
  auto join = std::make_shared<Join>();
  join->token = crypto::UUID::random().lowercaseString();
  join->context = environment_.context();
  join->completion = std::move(completion);
  std::vector<std::pair<ModalityDocument*, bool>> asked;
  // Tests whether a state was given, not its value: a request for false is still sent.
  if (ModalityDocument* shell = shellInert ? environment_.shellDocument() : nullptr)
    asked.emplace_back(shell, *shellInert);
  if (ModalityDocument* editor = editorInert ? environment_.editorDocument() : nullptr)
    asked.emplace_back(editor, *editorInert);
  // Set to the full number before the first request, so a document that answers inside setInert
  // cannot settle the join before the other is asked.
  join->outstanding = static_cast<int>(asked.size());
  current_ = join;
  token_ = join->token;
  owner_ = ownerPanel;
  environment_.transitionChanged(token_);
  if (asked.empty()) {
    // Nothing to confirm: the same ending as a last, confirming answer.
    join->outstanding = 1;
    answered(join, true);
    return;
  }
  for (auto& [document, inert] : asked) {
    document->setInert(inert, [this, alive, join](bool confirmed) {
      if (alive) answered(join, confirmed);
    });
    // An answer given inside setInert may already have ended, replaced or destroyed this
    // transition.
    if (!alive || token_ != join->token) return;
  }
}

void DocumentTransitions::answered(const std::shared_ptr<Join>& join, bool confirmed) {
  if (token_ != join->token || join->outstanding <= 0) return;
  WeakPtr<DocumentTransitions> alive = weak_.weakPtr();
  auto still = [&alive] { return static_cast<bool>(alive); };
  // Checked before the answer is counted, so even a confirming answer ends a stale transition as
  // false.
  if (environment_.context() != join->context) {
    join->outstanding = 0;
    end();
    if (!still()) return;
    if (auto completion = std::move(join->completion)) completion(false);
    return;
  }
  join->allConfirmed = join->allConfirmed && confirmed;
  if (--join->outstanding > 0) return;
  auto completion = std::move(join->completion);
  // On success the completion runs while the token is still set, and end follows only if the
  // completion did not start another transition. On failure end comes first, so the
  // synchronisation precedes the message and the completion.
  if (join->allConfirmed) {
    environment_.setPanelModalityStatus(std::nullopt);
    if (!still()) return;
    if (completion) completion(true);
    if (!still()) return;
    if (token_ == join->token) end();
  } else {
    end();
    if (!still()) return;
    environment_.setPanelModalityStatus(std::string(kModalityFailureText));
    if (!still()) return;
    if (completion) completion(false);
  }
  if (still()) environment_.refreshVisibleTemplateCatalogue();
}

// State is cleared before the environment is told, so a callback that asks for the token finds
// none.
void DocumentTransitions::end() {
  token_.reset();
  owner_.reset();
  current_.reset();
  WeakPtr<DocumentTransitions> alive = weak_.weakPtr();
  environment_.transitionChanged(token_);
  if (alive) environment_.synchronizeDocumentModality();
}

void DocumentTransitions::abandon() {
  std::shared_ptr<Join> join = std::exchange(current_, nullptr);
  const bool running = token_.has_value();
  token_.reset();
  owner_.reset();
  WeakPtr<DocumentTransitions> alive = weak_.weakPtr();
  if (running) environment_.transitionChanged(token_);
  // A join that was already settled has used its completion; only an open one still owes an
  // answer.
  if (!alive || !join || join->outstanding <= 0) return;
  join->outstanding = 0;
  if (auto completion = std::move(join->completion)) completion(false);
}

void DocumentTransitions::modalityFailed() {
  environment_.setPanelModalityStatus(std::string(kModalityFailureText));
}

}  // namespace norvale
