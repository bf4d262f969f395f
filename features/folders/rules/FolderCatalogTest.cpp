/*
 * Drives the catalog against a pane and a service held in memory, with an executor the test steps
 * by hand. The fixture splits a read into a part before and a part after the service's reply, so a
 * case can change the pane or the caller in between. The tests follow a page in order: when a read
 * may begin, when its result is kept, and when the receipt may be installed. The pane's read
 * counter and its shown page reveal what a refused step touched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/folders/rules/FolderCatalog.h"
#include "features/folders/rules/FolderCatalogHost.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/QueuedFolderServiceForTesting.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = FolderConfirmationFailure::Kind;

constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000c001";

// Built anew on each call, so the tests use it both as the reply and as the source of the expected
// rows.
json listedPage() {
  return {{"items",
           json::array({{{"id", "f1"}, {"kind", "FOLDER"}}, {{"id", "f2"}, {"kind", "FOLDER"}}})},
          {"next_cursor", "cursor-2"}};
}

// The pane the navigation returns to: it may be left, and reads a page as
// {"items", "next_cursor"}, each item shown as its id.
class ReturningPane final : public FolderCatalogHost {
 public:
  bool mayLeave() const override { return leavable; }
  bool loading() const override { return reading; }
  std::int64_t epoch() const override { return paneEpoch; }
  // The counter is raised first and then returned, so a fresh pane at 10 gives ticket 11, and
  // newestRead() matches it until the next read begins.
  std::int64_t beginRead() override { return ++reads; }
  std::int64_t newestRead() const override { return reads; }
  bool stillReading(std::int64_t owner, std::int64_t ticket) const override {
    return owner == paneEpoch && ticket == reads;
  }
  FolderListPage readPage(const json& reply,
                          const std::exception_ptr& shapeFailure) const override {
    // Throws the failure the catalog passed in, so a reply without items shows which kind the
    // catalog chose for a bad shape.
    if (!reply.contains("items")) std::rethrow_exception(shapeFailure);
    FolderListPage page;
    for (const json& item : reply["items"]) {
      page.records.push_back(item);
      page.rows.push_back({{"row", item["id"]}});
    }
    // A cursor that is not a string leaves next empty, which stands for the last page.
    if (reply["next_cursor"].is_string()) page.next = reply["next_cursor"];
    return page;
  }
  void showList(FolderListPage page, std::optional<std::string> cursor) override {
    shown = std::move(page);
    shownCursor = std::move(cursor);
  }

  bool leavable = true;
  bool reading = false;
  // Epoch and counter start at different values, so a receipt that swapped the two would not
  // match.
  std::int64_t paneEpoch = 3;
  std::int64_t reads = 10;
  std::optional<FolderListPage> shown;
  std::optional<std::string> shownCursor;
};

// Public: the cases' lambdas drive the fixture.
class FolderCatalogTest : public ::testing::Test {
 public:
  // Prepares the page at `cursor`, lets `during` happen while it is read,
  // and gives the receipt or the failure's kind.
  void prepare(std::optional<std::string> cursor,
               const std::function<void(FolderCatalogTest&)>& during = {}) {
    // Both results are cleared first, so one left by an earlier call cannot pass for this one.
    receipt.reset();
    failure.reset();
    // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
    // parameters in its own frame, while captures would stay in the closure, a temporary that is
    // gone before the coroutine resumes.
    scope.spawn([](FolderCatalogTest& t, std::optional<std::string> at) -> Task<void> {
      try {
        // The flag is read through the fixture at each check, so a change made while the page is
        // read is seen after the reply.
        t.receipt = co_await t.catalog.prepare(std::move(at), [&t] { return t.callerCurrent; });
      } catch (const FolderConfirmationFailure& error) {
        t.failure = error.kind();
      }
    }(*this, std::move(cursor)));
    // The order matters: the first run takes the read as far as its wait for the service, `during`
    // then changes things, and the advance lets the reply through. Were `during` run earlier, a
    // beginRead() in it would only come before this read's ticket and make nothing stale.
    executor.runUntilIdle();
    if (during) during(*this);
    executor.advance(10ms);
  }

  // The kind of failure committing `receipt` throws, if any.
  std::optional<Kind> commit(const json& at) {
    // Committing is a plain call, so its outcome is known here without stepping the executor.
    try {
      catalog.commit(at, [this] { return callerCurrent; });
    } catch (const FolderConfirmationFailure& error) {
      return error.kind();
    }
    return std::nullopt;
  }

  ManualExecutor executor;
  TaskScope scope{executor};
  ReturningPane pane;
  QueuedFolderService service;
  // Declared after the service, pane and scope because members are built in declaration order and
  // the catalog is given all three.
  FolderCatalog catalog{{kWorkspace, service.call()}, pane, scope};
  bool callerCurrent = true;
  std::optional<json> receipt;
  std::optional<Kind> failure;
};

TEST_F(FolderCatalogTest, ReadsAPageOnlyWhileThePaneMayBeLeftAndItsCallerIsCurrent) {
  struct Case {
    const char* what;
    std::function<void(FolderCatalogTest&)> before;
  };
  const std::vector<Case> refused = {
      {"something to lose", [](FolderCatalogTest& t) { t.pane.leavable = false; }},
      {"the pane reading", [](FolderCatalogTest& t) { t.pane.reading = true; }},
      {"the caller gone", [](FolderCatalogTest& t) { t.callerCurrent = false; }},
  };
  for (const Case& c : refused) {
    // The pane is assigned over rather than replaced by another object, because the catalog holds
    // a reference to this one.
    pane = ReturningPane();
    callerCurrent = true;
    service = QueuedFolderService();
    // A reply stands ready: a read begun in spite of the case is seen.
    service.replies = {listedPage()};
    c.before(*this);
    prepare(std::nullopt);
    EXPECT_EQ(failure, Kind::contextChanged) << c.what;
    EXPECT_TRUE(service.requests.empty()) << c.what;
    // The counter still at its starting 10 shows that a refusal does not make an older read stale.
    EXPECT_EQ(pane.reads, 10) << c.what << ": no read begun";
  }

  pane = ReturningPane();
  callerCurrent = true;
  service = QueuedFolderService();
  // One reply for each of the two reads below.
  service.replies = {listedPage(), listedPage()};
  prepare(std::nullopt);
  ASSERT_TRUE(receipt) << static_cast<int>(failure.value_or(Kind::responseInvalid));
  prepare("cursor-1");
  ASSERT_TRUE(receipt);
  ASSERT_EQ(service.requests.size(), 2u);
  using Query = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(service.requests[0],
            (FolderPaneRequest{"/v1/containers", "GET", std::nullopt, std::nullopt,
                               Query{{"workspace_id", kWorkspace}, {"limit", "100"}}}));
  EXPECT_EQ(service.requests[1].query,
            (Query{{"workspace_id", kWorkspace}, {"limit", "100"}, {"cursor", "cursor-1"}}));
  // The ticket is 12 because the counter starts at 10 and each of the two reads took one. "cursor"
  // is where this page was read and "next" is where the following one starts.
  EXPECT_EQ(*receipt, (json{{"epoch", 3},
                            {"ticket", 12},
                            {"rows", listedPage()["items"]},
                            {"projected", json::array({{{"row", "f1"}}, {{"row", "f2"}}})},
                            {"cursor", "cursor-1"},
                            {"next", "cursor-2"}}));
  EXPECT_FALSE(pane.shown) << "reading touches nothing of the pane";
}

TEST_F(FolderCatalogTest, APageReadIsKeptOnlyWhileNothingMovedOnMeanwhile) {
  struct Case {
    const char* what;
    std::function<void(FolderCatalogTest&)> during;
    json reply;
    std::optional<Kind> failure;
  };
  // A caller gone during the read gives responseInvalid, while one gone before it gives
  // contextChanged: after the reply the unchanged pane passes its check, and only then is the
  // caller asked.
  const std::vector<Case> cases = {
      {"nothing", {}, listedPage(), std::nullopt},
      {"another read", [](FolderCatalogTest& t) { t.pane.beginRead(); }, listedPage(),
       Kind::contextChanged},
      {"the pane shown anew", [](FolderCatalogTest& t) { ++t.pane.paneEpoch; }, listedPage(),
       Kind::contextChanged},
      {"the caller gone", [](FolderCatalogTest& t) { t.callerCurrent = false; }, listedPage(),
       Kind::responseInvalid},
      {"a reply of another shape", {}, json{{"folders", json::array()}}, Kind::responseInvalid},
  };
  for (const Case& c : cases) {
    pane = ReturningPane();
    callerCurrent = true;
    service.replies = {c.reply};
    prepare(std::nullopt, c.during);
    EXPECT_EQ(failure, c.failure) << c.what;
    // Either a receipt or a failure comes out, never both.
    EXPECT_EQ(receipt.has_value(), !c.failure) << c.what;
    EXPECT_FALSE(pane.shown) << c.what;
  }
}

TEST_F(FolderCatalogTest, ThePageIsInstalledOnlyAsTheNewestReadOfTheSamePane) {
  struct Case {
    const char* what;
    std::function<void(FolderCatalogTest&)> before;
    std::optional<Kind> failure;
  };
  // Here a caller that is gone gives contextChanged, unlike during the read, because commit()
  // makes all its checks in one condition with one failure.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"something to lose", [](FolderCatalogTest& t) { t.pane.leavable = false; },
       Kind::contextChanged},
      {"the caller gone", [](FolderCatalogTest& t) { t.callerCurrent = false; },
       Kind::contextChanged},
      {"the pane shown anew", [](FolderCatalogTest& t) { ++t.pane.paneEpoch; },
       Kind::contextChanged},
      {"another read", [](FolderCatalogTest& t) { t.pane.beginRead(); }, Kind::contextChanged},
  };
  for (const Case& c : cases) {
    pane = ReturningPane();
    callerCurrent = true;
    service.replies = {listedPage()};
    prepare("cursor-1");
    ASSERT_TRUE(receipt) << c.what;
    // The change comes after the receipt was made, so the refusal is commit()'s own.
    if (c.before) c.before(*this);
    EXPECT_EQ(commit(*receipt), c.failure) << c.what;
    ASSERT_EQ(pane.shown.has_value(), !c.failure) << c.what;
    // After a refusal nothing was shown, so there is no page to compare.
    if (c.failure) continue;
    EXPECT_EQ(pane.shown->records, listedPage()["items"].get<std::vector<json>>());
    EXPECT_EQ(pane.shown->rows, (std::vector<json>{{{"row", "f1"}}, {{"row", "f2"}}}));
    EXPECT_EQ(pane.shown->next, "cursor-2");
    // The cursor shown is the one the page was read at, not the "cursor-2" it leads to.
    EXPECT_EQ(pane.shownCursor, "cursor-1");
  }
  // A receipt without its numbers is not one of this pane's.
  pane = ReturningPane();
  // The arrays are present, so the absent epoch and ticket alone cause the refusal.
  EXPECT_EQ(commit(json{{"rows", json::array()}, {"projected", json::array()}}),
            Kind::contextChanged);
  EXPECT_FALSE(pane.shown);
}

}  // namespace
}  // namespace norvale
