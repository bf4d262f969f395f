#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderPaneRequest.h"

namespace norvale {

class FolderNoteCandidatesHost;

// The notes the add-notes dialog offers for its folder: a search read page
// by page from the service (at most 50 rows a page, 49 pages back), and the
// user's ticks on the rows that are not members yet. A reply is taken only
// while the dialog is still open on the folder it was read for and no newer
// read began; a reply of the wrong shape is a failure shown in the list.
//
// Main thread only. Its reads run in the pane's task scope, so they end
// with the pane. It publishes through the host, synchronously.
class FolderNoteCandidates {
 public:
  using json = nlohmann::json;

  struct Environment {
    std::string workspace;
    FolderPaneServiceCall call;
  };

  FolderNoteCandidates(Environment environment, FolderNoteCandidatesHost& host, TaskScope& scope);
  FolderNoteCandidates(const FolderNoteCandidates&) = delete;
  FolderNoteCandidates& operator=(const FolderNoteCandidates&) = delete;

  // Forgets the search, its pages and the ticks (a dialog opens).
  void clear();
  // Reads the first page of the current search.
  void start() { load(std::nullopt, std::nullopt); }
  // A new search from its first page; the ticks go.
  void search(std::string query);
  // Ticks or unticks row `id`; only a listed row that is not a member.
  void tick(const std::string& id, bool ticked);
  // Ticks every row of the page that is not a member, or none.
  void tickPage(bool ticked);
  // Reads the next or the previous page ("NEXT" or "PREVIOUS").
  void page(std::string_view direction);
  // The read under way, if any, is dropped.
  void stop();
  // The dialog closed: the list is emptied and the read under way dropped.
  void close();
  // The pane was invalidated: the rows and ticks go, the read with them.
  void drop();
  // Note `meeting` was added to the folder: its row is a member now.
  void added(const std::string& meeting);

  bool loading() const { return loading_; }
  const std::vector<std::string>& ticked() const { return selected_; }
  // The "candidates" member of the pane's state; all empty unless `on`.
  json snapshot(bool on) const;

 private:
  void load(std::optional<std::string> cursor, std::optional<std::string> direction);
  Task<void> read(std::optional<std::string> cursor, std::optional<std::string> direction,
                  std::int64_t owner, std::int64_t generation, std::string folder);

  const std::string workspace_;
  const FolderPaneServiceCall call_;
  FolderNoteCandidatesHost& host_;
  TaskScope& scope_;

  std::string query_;
  std::vector<json> rows_;
  std::vector<std::string> selected_;
  std::optional<std::string> cursor_;
  std::optional<std::string> next_;
  std::vector<std::optional<std::string>> history_;
  std::string message_;
  bool loading_ = false;
  // Which read may still report; a newer read, stop or close moves it.
  std::int64_t generation_ = 0;
};

}  // namespace norvale
