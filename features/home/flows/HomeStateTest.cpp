#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/home/flows/HomeState.h"

namespace norvale {
namespace {

// What the shell's list group shows of the home state's own list values.
struct ListShown {
  std::string status;
  bool busy = false;
  bool loaded = false;
  bool failed = false;
  bool canRetry = false;

  bool operator==(const ListShown&) const = default;
};

ListShown shownOf(const HomeState& home) {
  return {home.listStatus(), home.listBusy(), home.listHasLoaded(), home.listLoadFailed(),
          home.listCanRetryLoad()};
}

// The shell rebuilds the list's group only when the list number moves: a
// change it missed would leave the page showing the old status line, and a
// number that moved for nothing would rebuild the group on every read.
TEST(HomeState, TheListNumberMovesExactlyWhenTheListsStatusOrFlagsChange) {
  struct Step {
    const char* name;
    std::function<void(HomeState&)> change;
  };
  const std::vector<Step> walk = {
      {"a read starts", [](HomeState& h) { h.setListBusy(true); }},
      {"still reading", [](HomeState& h) { h.setListBusy(true); }},
      {"its status line", [](HomeState& h) { h.setListStatus("読み込んでいます"); }},
      {"the same line", [](HomeState& h) { h.setListStatus("読み込んでいます"); }},
      {"the read failed", [](HomeState& h) { h.setListLoadFailed(true); }},
      {"a retry offered", [](HomeState& h) { h.setListCanRetryLoad(true); }},
      {"offered again", [](HomeState& h) { h.setListCanRetryLoad(true); }},
      {"the read done", [](HomeState& h) { h.setListBusy(false); }},
      {"the list loaded", [](HomeState& h) { h.setListHasLoaded(true); }},
      {"loaded again", [](HomeState& h) { h.setListHasLoaded(true); }},
      {"the search moved", [](HomeState& h) { h.searchCommittedQuery = "議事録"; }},
      {"a read token", [](HomeState& h) { h.listReadToken = "t"; }},
      {"the line emptied", [](HomeState& h) { h.setListStatus(""); }},
  };
  HomeState home("Asia/Tokyo");
  for (const Step& step : walk) {
    const ListShown before = shownOf(home);
    const std::uint64_t revision = home.listRevision();
    step.change(home);
    EXPECT_EQ(home.listRevision() != revision, shownOf(home) != before) << step.name;
  }
}

}  // namespace
}  // namespace norvale
