#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Which notes the home meeting list shows. Native code keeps and compares
// this value; the page's command, the published state and the service's list
// query carry its wire name ("ALL", "MINE", "SHARED", "TRASH"), converted only
// where the view leaves or enters as text. Kept beside the shell screen since
// readers in several features (the list, its chats, the calendar card, the
// editor's cursor mirrors) depend on it and none of them on each other.
enum class HomeListView {
  all,     // every note of the workspace (the initial view)
  mine,    // the user's own notes
  shared,  // notes others shared with the user
  trash,   // trashed notes
};

// The text the page, the shell state and the service use.
std::string_view wireName(HomeListView view);

// The view whose wire name is `wire`, exactly; none for any other text.
std::optional<HomeListView> homeListViewFromWire(std::string_view wire);

}  // namespace norvale
