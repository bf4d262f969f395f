#include "app/composition/AppDesktopHarnessForTesting.h"

// The real program's home list against the double: what a person who leaves
// the list open sees of notes made elsewhere.

namespace norvale::desktop {
namespace home_list_refresh_desktop_test {

class HomeListRefreshDesktopTest : public AppDesktopTest {};

std::size_t listReads(servicedouble::ServiceDoubleThread& service) {
  std::size_t count = 0;
  for (const auto& request : service.service().requests())
    if (request.method == "GET" && request.path == "/v1/meetings") ++count;
  return count;
}

bool listed(const json& r, const std::string& id) {
  const json& meetings = r["projected"]["meetings"];
  if (!meetings.is_array()) return false;
  for (const json& item : meetings)
    if (item.value("id", "") == id) return true;
  return false;
}

// A note made on another device shows up on the open list within about ten
// seconds, with no click; the list is read again no more often than that,
// and a read that finds the list as shown sends the page nothing.
TEST_F(HomeListRefreshDesktopTest, ANoteMadeElsewhereShowsUpWithinTenSeconds) {
  servicedouble::ServiceDoubleThread double_;
  const servicedouble::ServiceStores stores = servicedouble::installAllRoutes(double_.service());
  seedFixtureAccount(stores);
  App app(fixtureLaunch(double_.baseURL()), "home-list-refresh");
  ASSERT_TRUE(app.waitRevealed());
  ASSERT_TRUE(app.waitFor([](const json& r) {
    return r["projected"]["screen"] == "LIST" && r["projected"]["loading"] == false &&
           r["projected"]["meetings"].is_array() && !r["projected"]["meetings"].empty();
  }));
  const std::size_t before = listReads(double_);

  const std::string made = stores.meetings->addMeeting(kWorkspace, kUser, "別の端末で作ったノート");
  const auto since = std::chrono::steady_clock::now();
  const std::optional<json> shown =
      app.waitFor([&](const json& r) { return listed(r, made); }, 30s);
  ASSERT_TRUE(shown);
  const auto waited = std::chrono::steady_clock::now() - since;
  EXPECT_LE(waited, 15s) << std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  ASSERT_TRUE(app.shellShows(".note-row[data-id=\"" + made + "\"]"));
  std::this_thread::sleep_for(700ms);
  const fs::path shot = outputDir() / "home-list-refreshed.png";
  ASSERT_TRUE(app.writeDrawnSnapshot(shot));
  std::cout << "home list: " << shot.string() << std::endl;

  // Twenty seconds more with nothing made elsewhere: the list is read again,
  // two reads at most, not one a second, and the page is sent nothing.
  const std::size_t reads = listReads(double_);
  EXPECT_LE(reads - before, 2u);
  const std::optional<json> quiet = app.report();
  ASSERT_TRUE(quiet);
  std::this_thread::sleep_for(20s);
  EXPECT_GE(listReads(double_) - reads, 1u);
  EXPECT_LE(listReads(double_) - reads, 3u);
  const std::optional<json> later = app.report();
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["shellRevision"], (*quiet)["shellRevision"]);
  EXPECT_TRUE(listed(*later, made));
  app.expectEndsOnSignal();
}

}  // namespace home_list_refresh_desktop_test
}  // namespace norvale::desktop
