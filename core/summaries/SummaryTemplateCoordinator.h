#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/Task.h"
#include "core/summaries/SummaryTemplateChoice.h"

namespace norvale {

class CaptureSummaryChoice;

// The template side of one recording panel: which template the next summary
// is made with (the user's explicit choice, or the service's standard
// template), its confirmation against the service right before a job is
// created (the preflight, which issues a Ticket), the re-check of that
// ticket before each generation step, and the summary choice an END
// carries. It holds no HTTP client: every request goes through `call`, and
// the recording coordinator's validity and epoch through `current` and
// `epoch`. A change of epoch drops the choice. Main thread only.
class SummaryTemplateCoordinator {
 public:
  using Query = std::vector<std::pair<std::string, std::string>>;
  using Call = std::function<Task<nlohmann::json>(std::string path, std::string method,
                                                  std::optional<nlohmann::json> body,
                                                  std::optional<std::string> key, Query query)>;

  // The proof of a confirmed choice a generation carries.
  struct Ticket {
    std::int64_t generation = 0;
    std::int64_t selectionRevision = 0;
    std::int64_t epoch = 0;
    SummaryTemplateChoice choice;
  };

  SummaryTemplateCoordinator(std::string workspace, std::optional<std::string> actor, Call call,
                             std::function<bool()> current, std::function<std::int64_t()> epoch);

  // Asked to publish the recording panel's state again.
  std::function<void()> onChange;

  // Fixes the choice for the next generation (none: the standard template).
  bool prepareGenerationChoice(const std::optional<SummaryTemplateChoice>& choice);
  // May a generation start with the selection the panel saw?
  bool acceptsGeneration(std::optional<std::int64_t> selectionRevision);
  // Confirms the choice with the service. Throws SummaryTemplateFailure.
  Task<Ticket> preflight(std::optional<std::int64_t> selectionRevision,
                         std::function<bool()> canGenerate);
  // Throws SummaryTemplateFailure(stale) unless the ticket still holds.
  void validate(const Ticket& ticket);
  // The END's summary choice; nothing when none can be made now.
  std::optional<CaptureSummaryChoice> endChoice(const std::optional<std::string>& modelID);
  // Ends the coordinator for good.
  void close();

  // "selection", "selectionRevision", "loading" and "status" as published.
  const nlohmann::json& value() const { return value_; }
  const std::optional<SummaryTemplateChoice>& selected() const { return selected_; }

 private:
  void synchronize();
  bool valid(std::int64_t generation, std::int64_t epoch, bool cancelled) const;
  void mark(const SummaryTemplateChoice& choice, const char* availability);
  std::int64_t selectionRevision() const;
  SummaryTemplateChoice standardReply(const nlohmann::json& reply) const;

  const std::string workspace_;
  const std::optional<std::string> actor_;
  const Call call_;
  const std::function<bool()> current_;
  const std::function<std::int64_t()> epoch_;
  std::int64_t boundEpoch_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  std::optional<SummaryTemplateChoice> selected_;
  bool explicitlySelected_ = false;
  nlohmann::json value_;
};

}  // namespace norvale
