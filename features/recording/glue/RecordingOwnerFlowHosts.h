#pragma once

// The recording owner's flow and the adapters through which its flow sees
// the application; private to the owner's files. Each adapter holds what it
// reads weakly, as the owner may go first.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/recording/coordinator/EndSummaryCandidate.h"
#include "features/recording/coordinator/RecordingAdmissionHost.h"
#include "features/recording/coordinator/RecordingNoteHost.h"
#include "features/recording/coordinator/RecordingSummaryHost.h"
#include "features/recording/glue/EndedSummaryGlue.h"
#include "features/recording/glue/RecordingOwner.h"
#include "features/recording/panel/rules/CapturePreferences.h"

namespace norvale {

class APIClient;
class AudioDeviceHost;
class AudioFlowCapture;
class NativeAudioFlowCoordinator;
class NoteGenerationEntry;
class RecordingEnvironment;

struct RecordingOwner::Flow {
  // The capture and the devices outlive the coordinator that uses them.
  std::unique_ptr<AudioFlowCapture> capture;
  std::unique_ptr<AudioDeviceHost> devices;
  std::shared_ptr<NativeAudioFlowCoordinator> coordinator;
  std::string binding;
};

// What the application decides for one flow. Shared with the checks the
// flow hands its summary and template parts; it holds the environment, the
// owner and the client weakly and refuses once any of them is gone.
class RecordingOwner::FlowAdmission final : public RecordingAdmissionHost {
 public:
  struct Binding {
    WeakPtr<RecordingEnvironment> environment;
    WeakPtr<RecordingOwner> owner;
    std::weak_ptr<APIClient> client;
    SignedInScope scope;
    std::string binding;
    std::string workspaceID;
    std::string meetingID;
    std::int64_t generation = 0;
  };

  explicit FlowAdmission(Binding binding) : b_(std::move(binding)) {}

  // The flow acts only for the session, workspace, note load and meeting it
  // was built for; after a shell failure its fallback controls keep it.
  bool canAct() const override;
  bool canApply() const override;
  std::optional<CapturePreferences> capturePreferences() const override;

 private:
  const Binding b_;
};

// The note's side of one flow. The flow keeps it for its life; it holds the
// environment, the owner, the flow and the generation entry weakly.
class RecordingOwner::FlowNote final : public RecordingNoteHost {
 public:
  struct Binding {
    WeakPtr<RecordingEnvironment> environment;
    WeakPtr<RecordingOwner> owner;
    std::weak_ptr<NativeAudioFlowCoordinator> flow;
    WeakPtr<NoteGenerationEntry> entry;
    std::string binding;
  };

  explicit FlowNote(Binding binding) : b_(std::move(binding)) {}

  void statePublished(nlohmann::json state) override;
  // The panel's language control answers while its session owner is current.
  std::optional<nlohmann::json> transcriptLanguageBlock() override;
  Task<std::optional<std::function<void()>>> suspendTitleAutosave() override;
  bool canPrepareEnhance() const override;

 private:
  const Binding b_;
};

// The application's side of one flow's summaries. The flow keeps it for its
// life; it holds the environment, the owner, the client and the flow weakly
// and acts only while the flow, its client, its user, workspace and note
// load are still the environment's.
class RecordingOwner::FlowSummaries final : public RecordingSummaryHost {
 public:
  struct Binding {
    WeakPtr<RecordingEnvironment> environment;
    WeakPtr<RecordingOwner> owner;
    std::weak_ptr<APIClient> client;
    std::weak_ptr<NativeAudioFlowCoordinator> flow;
    SignedInScope scope;
    std::string meetingID;
    std::int64_t generation = 0;
    EndedSummaryGlue::Target target;
  };

  explicit FlowSummaries(Binding binding) : b_(std::move(binding)) {}

  void summaryJobStarted(const std::string& job) override;
  Task<void> applyEndSummary(EndSummaryCandidate candidate) override;
  void summaryApplied(std::optional<std::int64_t> revision) override;

 private:
  bool flowCurrent() const;

  const Binding b_;
};

}  // namespace norvale
