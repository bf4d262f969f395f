#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/bridge/HomeListView.h"
#include "features/home/rules/HomeDisplayOrder.h"
#include "features/home/rules/SelectedNoteSelection.h"

namespace norvale {

class HomeNoteSelectionEnvironment;

// The application's side of the multi-note selection: on every publication it
// feeds the one SelectedNoteSelection the rows the shell shows, whether the
// list behind them is settled, whether the user may change the selection,
// and the origin (the identity of the list looked at) the selection lives
// under. A new origin starts a fresh selection.
//
// Main thread only; reads what its environment hands out and never talks
// to the service. Rows come from service data: ids that are not canonical
// lower-case UUIDs give no row, and nothing here fails.
class HomeNoteSelection {
 public:
  explicit HomeNoteSelection(std::unique_ptr<HomeNoteSelectionEnvironment> environment);
  ~HomeNoteSelection();
  HomeNoteSelection(const HomeNoteSelection&) = delete;
  HomeNoteSelection& operator=(const HomeNoteSelection&) = delete;

  void refresh();
  // Runs after every refresh, once the selection holds the list shown.
  std::function<void()> onRefreshed;
  // The origin of the list shown, or none when nothing may be selected.
  std::optional<std::string> origin() const;
  SelectedNoteSelection& selection() { return selection_; }
  const SelectedNoteSelection& selection() const { return selection_; }

 private:
  bool canSelect() const;
  // What the selection reads of the open folder's state.
  struct FolderReading {
    std::optional<std::uint64_t> revision;
    std::optional<std::string> currentID;
    // Neither the folder nor its notes loading, and no dialog open.
    bool settled = false;
    std::vector<SelectedNoteSelection::Row> rows;
  };
  // Only while a folder's coordinator is bound.
  const FolderReading& folderReading() const;

  std::unique_ptr<HomeNoteSelectionEnvironment> environment_;
  SelectedNoteSelection selection_;
  // The home list's rows and the items and view they were ordered from:
  // reading each item's day in its zone is costly, ten times a second. A
  // page more is ordered in from its own items.
  std::optional<std::uint64_t> orderedStamp_;
  std::optional<HomeListView> orderedView_;
  std::size_t orderedCount_ = 0;
  HomeDisplayOrder order_;
  std::vector<SelectedNoteSelection::Row> orderedRows_;
  // Moves whenever orderedRows_ is worked out again.
  std::uint64_t orderedGeneration_ = 0;
  // Kept while the folder slot's revision stays: building the folder's
  // state is most of what a publication of the folders screen costs.
  mutable std::optional<FolderReading> folderReading_;
};

}  // namespace norvale
