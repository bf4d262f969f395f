#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderCommands.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderPaneIntent.h"
#include "features/folders/rules/FolderPaneRequest.h"
#include "features/folders/rules/FolderPreviewPhase.h"

namespace norvale {

class FolderMoveHost;

// Moving the folder the pane has open. The move's dialog searches the
// destinations the service offers (50 a page, 100 pages back), each listed
// under a token of its own; the user selects one, the service previews the
// move, and the preview is offered for confirmation only while the
// selection, the open folder's version and the preview's expiry still hold.
// A destination list read for another search, dialog or version of the
// folder is dropped.
//
// Main thread only. Its reads run in the pane's task scope, so they end
// with the pane. It publishes through the host, synchronously.
class FolderMove {
 public:
  using json = nlohmann::json;
  using Date = std::chrono::sys_time<std::chrono::microseconds>;

  struct Environment {
    std::string workspace;
    FolderPaneServiceCall call;
    // The wall clock previews expire by.
    std::function<Date()> now;
  };

  FolderMove(Environment environment, FolderMoveHost& host, TaskScope& scope);
  FolderMove(const FolderMove&) = delete;
  FolderMove& operator=(const FolderMove&) = delete;

  // A command of the move's dialog, once the pane found it addressed to the
  // dialog as shown and no change under way.
  void handle(const FolderMoveQueryPayload& command);
  void handle(const FolderMovePagePayload& command);
  void handle(const FolderMoveSelectPayload& command);
  void handle(const FolderMovePreviewPayload& command);
  void handle(const FolderMoveConfirmPayload& command);
  // Reads the first page of destinations.
  void start() { load(std::nullopt, std::nullopt); }
  // Forgets the search, its pages, the selection and the preview.
  void reset();
  // The destination read under way, if any, is dropped; `hidden` also
  // ends its loading state (the pane was hidden).
  void stop(bool hidden);

  // The service's reply to the preview.
  void acceptPreview(const json& reply, const FolderPaneIntent& pending);
  // The preview or the move was refused with `code`: the preview goes.
  // True when the refusal was the preview running out, which ends the
  // change.
  bool refused(const std::string& code);
  // The preview's outcome is unknown.
  void previewUnknown() { previewPhase_ = FolderPreviewPhase::unknown; }

  std::int64_t queryRevision() const { return queryRevision_; }
  std::int64_t previewRevision() const { return previewRevision_; }
  bool canPreview() const;
  bool canConfirm() const;
  // The phase as shown: a ready preview past its expiry shows as expired.
  FolderPreviewPhase shownPhase() const;
  // The "move" member of the pane's state.
  json snapshot(bool on) const;

 private:
  // No read under way, here or in the pane, and no search being composed.
  bool quiet() const;
  // The destination `token` names under the preview revision shown, while
  // quiet() and it is not the folder's own place; null otherwise.
  const json* offered(std::int64_t previewRevision, const std::string& token) const;
  void load(std::optional<std::string> cursor, std::optional<std::string> direction);
  Task<void> read(std::optional<std::string> cursor, std::optional<std::string> direction,
                  std::int64_t owner, std::int64_t modal, std::int64_t generation,
                  std::int64_t queryRevision, std::string folder, std::int64_t version,
                  std::optional<std::string> ownSpace);
  void beginPreview(const std::string& token, const json& target);
  void invalidatePreview();
  Date now() const { return now_(); }

  const std::string workspace_;
  const FolderPaneServiceCall call_;
  const std::function<Date()> now_;
  FolderMoveHost& host_;
  TaskScope& scope_;

  std::string query_;
  std::int64_t queryRevision_ = 1;
  bool composing_ = false;
  bool loading_ = false;
  std::string message_;
  std::vector<json> items_;
  // The destinations listed, by the token each is shown under.
  std::map<std::string, json> targets_;
  std::optional<std::string> selected_;
  std::optional<std::string> cursor_;
  std::optional<std::string> next_;
  std::vector<std::optional<std::string>> history_;
  std::int64_t previewRevision_ = 1;
  FolderPreviewPhase previewPhase_ = FolderPreviewPhase::none;
  std::optional<FolderHTTP::Preview> previewProof_;
  std::optional<json> previewBody_;
  std::optional<std::string> previewDestination_;
  // Which destination read may still report; a newer read or stop moves it.
  std::int64_t generation_ = 0;
};

}  // namespace norvale
