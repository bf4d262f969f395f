#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/folders/rules/FolderMembershipMode.h"
#include "features/folders/rules/FolderPaneRequest.h"

namespace norvale {

class FolderOpenNotesHost;

// The notes of the folder the pane has open, read from the service 50 at a
// time. With the notes of its subfolders included (the descendants
// membership) the list is paged, 100 pages back at the most; otherwise each
// read adds to what is shown, 1,000 notes at the most. Every note is read
// strictly (an active note with a title and a canonical id, once); its row
// says whether it may be removed from the open folder, and when and by whom
// it was written. A reply is taken only while the same folder is open and
// no newer read began.
//
// Main thread only. Its reads run in the pane's task scope, so they end
// with the pane. It publishes through the host, synchronously.
class FolderOpenNotes {
 public:
  using json = nlohmann::json;

  struct Environment {
    std::string workspace;
    // The signed-in user: their notes say "自分" as the author.
    std::string actor;
    FolderMembershipMode membershipMode = FolderMembershipMode::descendants;
    FolderPaneServiceCall call;
  };

  FolderOpenNotes(Environment environment, FolderOpenNotesHost& host, TaskScope& scope);
  FolderOpenNotes(const FolderOpenNotes&) = delete;
  FolderOpenNotes& operator=(const FolderOpenNotes&) = delete;

  // Reads the first page (`more` false) or the page at `requested`, or,
  // without paging, the notes after those shown. `direction` ("NEXT" or
  // "PREVIOUS") moves through the pages.
  void load(bool more, std::optional<std::string> requested, std::optional<std::string> direction);
  // "NEXT", "PREVIOUS" or "FIRST" page, when there is one.
  void page(std::string_view direction);
  // Another folder opens: everything read goes, the read under way too.
  void reset();
  // The read under way, if any, is dropped.
  void stop();
  // The rows shown go (the pages read before them stay).
  void clearPage();
  // The pane was invalidated: the rows go, the read with them.
  void drop();

  bool loading() const { return loading_; }
  bool hasNext() const { return next_.has_value(); }
  // The shown row of note `id`; null when none.
  const json* row(const std::optional<std::string>& id) const;
  // Whether the open folder holds a note, once its first page was read.
  std::optional<bool> chatHasNotes() const { return chatHasNotes_; }
  const std::vector<json>& rows() const { return notes_; }
  // {"hasPrevious", "canReturnToFirst"} of the paged list.
  json paging() const;

 private:
  Task<void> read(bool more, std::optional<std::string> sent, std::optional<std::string> direction,
                  std::int64_t owner, std::int64_t generation, std::string folder);
  json noteRow(const json& note, std::set<std::string>& seen) const;

  const std::string workspace_;
  const std::string actor_;
  const FolderMembershipMode membershipMode_;
  const FolderPaneServiceCall call_;
  FolderOpenNotesHost& host_;
  TaskScope& scope_;

  std::vector<json> notes_;
  std::optional<std::string> next_;
  std::optional<std::string> cursor_;
  std::vector<std::optional<std::string>> history_;
  bool nonFirst_ = false;
  bool loading_ = false;
  std::optional<bool> chatHasNotes_;
  // Which read may still report; a newer read, stop or reset moves it.
  std::int64_t generation_ = 0;
};

}  // namespace norvale
