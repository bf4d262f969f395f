#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"
#include "features/recording/transcripts/TranscriptCorrectionHost.h"
#include "features/recording/transcripts/TranscriptDraftPhase.h"
#include "features/recording/transcripts/TranscriptEditAction.h"

namespace norvale {

class Executor;

// One correction of a meeting's authoritative transcript at a time: checks
// the panel's selection against the page it shows, keeps the open draft,
// builds and sends the revision request under an idempotency key (re-sent
// byte for byte while its outcome is unknown), confirms the commit and
// publishes the draft as the panel's "transcriptAuthoring" slot. It reaches
// everything outside through its host and never talks to the
// service or the page itself.
//
// Main thread only. Commands are admitted by the panel's validator; replies
// and pages are untrusted and checked here. At most one task (a save or a
// selection refresh) runs; it touches the coordinator only while the draft
// it was started for is still the open one (owns()).
class TranscriptCorrectionCoordinator {
 public:
  struct Draft {
    std::string token;
    TranscriptEditAction action = TranscriptEditAction::replace;
    std::int64_t epoch = 0;
    std::vector<TranscriptUtterance> rows;
    std::int64_t baseRevision = 1;
    TranscriptDraftPhase phase = TranscriptDraftPhase::editing;
    std::string message;
    std::string text;
    std::string speakerKey;
    std::optional<std::int64_t> splitAtMs;
    std::vector<std::string> splitTexts;
    std::optional<std::string> latestText;

    bool operator==(const Draft&) const = default;
  };
  struct Pending {
    std::string key;
    std::string body;  // canonical JSON
  };

  // `host` outlives the correction.
  TranscriptCorrectionCoordinator(std::string meetingID, TranscriptCorrectionHost& host,
                                  Executor& executor);

  // One of the five correction commands, as the panel's validator admitted
  // it; commands that do not fit the state are ignored.
  void handle(const std::string& action, const nlohmann::json& payload);
  // Whether a correction may be begun: `allowed` and a page of at most 200
  // authoritative rows. Losing it closes an open draft with a notice.
  void updateCapability(bool allowed);
  // The "transcriptAuthoring" slot for `draft`.
  nlohmann::json projection(const std::optional<Draft>& draft) const;
  // Closes the open draft without a notice.
  void retireDraft();

  // The owner's hand-overs.
  void setPage(std::optional<AuthoritativeTranscriptPage> page) { page_ = std::move(page); }
  // The owner ended: closed for good, no draft, no page.
  void close();
  // The panel lost its read access: no draft, no page.
  void withdraw();

  const std::optional<Draft>& draft() const { return draft_; }
  const std::optional<Pending>& pending() const { return pending_; }
  const std::optional<AuthoritativeTranscriptPage>& page() const { return page_; }
  bool canEdit() const { return canEdit_; }
  bool closed() const { return closed_; }

  // The canonical JSON body of the revision request for `draft`. Throws
  // TranscriptAuthoringFailure: invalidEdit when the input cannot form the
  // edit, tooLarge for a merged text or body over its bound.
  static std::string revisionBody(const Draft& draft);

 private:
  bool owns(const std::string& token, std::int64_t generation) const;
  void begin(const nlohmann::json& payload);
  void save(const nlohmann::json& payload);
  void submit();
  Task<void> saveTask(std::string token, std::int64_t generation, std::string key,
                      std::string body);
  Task<void> refreshTask(std::string token, std::int64_t generation, std::vector<std::string> ids);
  void saveFailed(std::exception_ptr error);
  void refreshFailed(std::exception_ptr error);
  void validateCommit(const nlohmann::json& reply, const Draft& draft) const;
  void setTask(TaskHandle handle) { task_ = std::move(handle); }

  const std::string meetingID_;
  TranscriptCorrectionHost& host_;
  std::optional<AuthoritativeTranscriptPage> page_;
  bool canEdit_ = false;
  std::optional<Draft> draft_;
  std::optional<Pending> pending_;
  std::optional<TaskHandle> task_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  TaskScope scope_;
};

}  // namespace norvale
