#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "features/session/http/ServiceCall.h"
#include "features/summaries/rules/SummaryTemplateChoice.h"
#include "features/summaries/rules/SummaryTemplateHost.h"
#include "features/summaries/rules/SummaryTemplateItem.h"

namespace norvale {

class CaptureSummaryChoice;
class Executor;
class TaskScope;

// The template side of one recording panel: which template the next summary
// is made with (the user's explicit choice, or the service's standard
// template), its confirmation against the service right before a job is
// created (the preflight, which issues a Ticket), the re-check of that
// ticket before each generation step, and the summary choice an END
// carries. It holds no HTTP client: every request, the recording
// coordinator's validity and epoch, and each new publication go through its
// host, which outlives it. A change of epoch drops the choice. Main thread
// only.
class SummaryTemplateCoordinator {
 public:
  using Query = ServiceQuery;

  // The proof of a confirmed choice a generation carries.
  struct Ticket {
    std::int64_t generation = 0;
    std::int64_t selectionRevision = 0;
    std::int64_t epoch = 0;
    SummaryTemplateChoice choice;
  };

  enum class PageDirection { first, next, previous };

  // The keeping of a curated template among the user's own, or its taking
  // out, while its outcome is not settled; repeated unchanged by the user.
  struct SavedIntent {
    std::string id;
    bool desired = false;
    std::int64_t version = 0;
    std::string key;

    // {"itemId", "desired", "state"}.
    nlohmann::json wire(const char* state) const;
  };

  // Catalogue reads and saves run as tasks on `executor` (none: nothing is
  // read or saved).
  SummaryTemplateCoordinator(std::string workspace, std::optional<std::string> actor,
                             SummaryTemplateHost& host, Executor* executor = nullptr);
  ~SummaryTemplateCoordinator();
  SummaryTemplateCoordinator(const SummaryTemplateCoordinator&) = delete;
  SummaryTemplateCoordinator& operator=(const SummaryTemplateCoordinator&) = delete;

  // --- The catalogue ---------------------------------------------------------
  // The panel's "templates" slot (after a rebind to a new epoch).
  nlohmann::json snapshot();
  // The panel's catalogue commands ("LOAD_SUMMARY_TEMPLATES",
  // "MORE_SUMMARY_TEMPLATES", "PREVIOUS_SUMMARY_TEMPLATES",
  // "PREVIEW_SUMMARY_TEMPLATE", "SELECT_SUMMARY_TEMPLATE",
  // "SET_SUMMARY_TEMPLATE_SAVED"); anything that fails its conditions is
  // dropped, and nothing is taken while a save runs. `presentationCurrent`: the panel
  // presentation that sent it is still the one on screen.
  void handle(std::int64_t contextEpoch, const std::string& action, const nlohmann::json& payload,
              std::function<bool()> presentationCurrent);
  // Starts reading a page of the catalogue and returns at once.
  void load(std::string query, std::optional<std::string> category, std::string tab,
            PageDirection direction, std::function<bool()> presentationCurrent,
            std::string completionStatus);
  // Reads the current full template of a listed row into the detail pane.
  void preview(const SummaryTemplateItem& item);
  // Reads the first page again when the catalogue is stale, at most once
  // per template change and presentation.
  void refreshIfNeeded(std::int64_t presentation, std::function<bool()> current);
  // Empties the catalogue after templates changed under it (no onChange).
  void staleCatalogue();
  // The ticket of a new read, or none when no read may start.
  std::optional<std::pair<std::int64_t, std::int64_t>> begin();
  // Reports a failed read that is still current.
  void failed(std::exception_ptr error, std::int64_t generation, std::int64_t epoch);
  bool catalogueStale() const { return catalogueStale_; }

  // The eleven base keys of the "templates" slot at their initial values.
  static nlohmann::json empty();

  // --- The template editor ----------------------------------------------------
  // The catalogue's consent to a template editor command (new, edit, copy,
  // recover a draft): only with an account, editing available, the current
  // epoch, no save running and, except for a draft's recovery, nothing
  // loading; edits and copies name a listed row at its listed version.
  bool admitsEditor(std::int64_t contextEpoch, const std::string& action,
                    const nlohmann::json& payload);
  // The template editor could not be entered: its status is shown here and
  // any read in flight is dropped.
  void editorEntryFailed(const std::string& status);
  // A template was saved or deleted in the editor: the catalogue is read
  // again, and a selection of that template is marked changed or gone.
  void invalidateEdited(const std::string& id, bool deleted);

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

  // The published state as it stands (snapshot() adds the editing flag).
  const nlohmann::json& value() const { return value_; }
  const std::optional<SummaryTemplateChoice>& selected() const { return selected_; }

 private:
  struct ListRead {
    std::int64_t ticket = 0;
    std::int64_t mutation = 0;
    std::string query;
    std::optional<std::string> category;
    std::string tab;
    bool first = false;
    std::function<bool()> current;
  };
  struct ReadArguments {
    std::int64_t generation = 0;
    std::int64_t epoch = 0;
    std::int64_t mutation = 0;
    std::string query;
    std::optional<std::string> category;
    std::string tab;
    PageDirection direction = PageDirection::first;
    std::function<bool()> presentationCurrent;
    std::string completionStatus;
    std::optional<std::string> requestCursor;
  };

  nlohmann::json freshValue() const;
  void publishPaging();
  Task<void> read(ReadArguments arguments);
  Task<void> previewRead(std::int64_t generation, std::int64_t epoch, SummaryTemplateItem item);
  void save(const nlohmann::json& payload, std::function<bool()> presentationCurrent);
  Task<void> saveRequest(std::int64_t generation, std::int64_t epoch, SavedIntent intent,
                         SummaryTemplateItem item, std::function<bool()> presentationCurrent);
  void dropSavedIntent();
  void reloadAfterSave(std::function<bool()> presentationCurrent, std::string completion);
  const SummaryTemplateItem* row(const nlohmann::json& payload, std::string_view idKey,
                                 std::string_view versionKey) const;
  void finish(const ReadArguments& arguments);
  bool idle() const;
  std::optional<std::int64_t> catalogRevision(const nlohmann::json& payload) const;
  void synchronize();
  bool valid(std::int64_t generation, std::int64_t epoch, bool cancelled) const;
  void mark(const SummaryTemplateChoice& choice, const char* availability);
  std::int64_t selectionRevision() const;
  SummaryTemplateChoice standardReply(const nlohmann::json& reply) const;
  // Asks the host to publish again; nothing once closed.
  void changed();

  const std::string workspace_;
  const std::optional<std::string> actor_;
  SummaryTemplateHost& host_;
  std::int64_t boundEpoch_;
  std::int64_t generation_ = 0;
  bool closed_ = false;
  std::optional<SummaryTemplateChoice> selected_;
  bool explicitlySelected_ = false;
  nlohmann::json value_;

  // The catalogue.
  std::optional<std::string> cursor_;
  std::vector<SummaryTemplateItem> rows_;
  std::optional<SummaryTemplateItem> detail_;
  bool capabilityProbe_ = true;
  std::optional<std::string> currentRequestCursor_;
  std::vector<std::optional<std::string>> previousRequestCursors_;
  bool catalogueStale_ = true;
  std::int64_t mutationRevision_ = 0;
  std::optional<ListRead> listRead_;
  std::optional<std::pair<std::int64_t, std::function<bool()>>> pendingRefresh_;
  std::optional<std::pair<std::int64_t, std::int64_t>> attemptedRefresh_;
  std::optional<SavedIntent> savedIntent_;
  bool saving_ = false;
  std::optional<std::string> activeSaveKey_;
  // Last: the reads go first.
  std::unique_ptr<TaskScope> reads_;
};

}  // namespace norvale
