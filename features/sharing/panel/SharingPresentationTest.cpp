/*
 * Drives one panel opening from the controls to the service requests and back, with the fixture
 * answering as the service. A call made through either service function is parked in requests with
 * its open completion until answer() resolves it and runs the executor. Time moves only when a
 * test advances the manual executor, so the pause before a search is stepped over explicitly. A
 * test therefore acts on the fake controls, lets the executor run or advance, answers the request,
 * and then reads the controls' text and state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "features/sharing/panel/SharedPeopleView.h"
#include "features/sharing/panel/SharingPresentation.h"
#include "platform/ui/FakeSharingPanelControls.h"

namespace norvale {
namespace sharing_presentation_test {

using json = nlohmann::json;
using C = SharingControl;
using namespace std::chrono_literals;

constexpr char kMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kOrigin[] = "http://127.0.0.1:4317";
constexpr char kSato[] = "00000000-0000-4000-8000-0000000d0001";
const std::string kLink =
    std::string(kOrigin) + "/share#token=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x";

// One opening over fake controls; the test answers every service call.
struct Fixture {
  // A recorded call. The completion stays open until answer() resolves it, so a test decides when,
  // and in what order, replies arrive.
  struct Request {
    std::string path;
    std::string method;
    std::optional<json> body;
    std::optional<std::string> key;
    Completion<json> completion;
  };
  ManualExecutor executor;
  FakeSharingPanelControls* controls = nullptr;
  std::vector<Request> requests;
  std::vector<std::string> clipboard;
  bool allowed = true;
  // Declared last and so destroyed first: the presentation holds callbacks that use the executor,
  // requests and clipboard above, which must outlive it.
  std::unique_ptr<SharingPresentation> presentation;

  Fixture() {
    auto made = std::make_unique<FakeSharingPanelControls>();
    // Taken before ownership moves into the presentation. The raw pointer is valid for as long as
    // the presentation lives, which includes the time after close().
    controls = made.get();
    SharingPresentation::Parameters p;
    p.meetingID = kMeeting;
    p.linkOrigins = {kOrigin};
    p.peopleCanAct = [this] { return allowed; };
    p.linkCanAct = [this] { return allowed; };
    p.peopleCall = [this](std::string path, std::string method, std::optional<json> body,
                          std::optional<std::string> key, ServiceQuery) {
      return call(std::move(path), std::move(method), std::move(body), std::move(key));
    };
    p.linkCall = [this](std::string path, std::string method, std::optional<json> body,
                        std::optional<std::string> key, std::function<void()> check) {
      // Runs before the call is recorded, as the transport would do it. A stale link operation
      // throws here and leaves no entry in requests.
      check();
      return call(std::move(path), std::move(method), std::move(body), std::move(key));
    };
    p.copy = [this](const std::string& url) {
      clipboard.push_back(url);
      return true;
    };
    presentation = std::make_unique<SharingPresentation>(executor, std::move(made), std::move(p));
  }
  Task<json> call(std::string path, std::string method, std::optional<json> body,
                  std::optional<std::string> key) {
    // Suspends the coordinator's coroutine until the test resolves the completion. The arguments
    // are captured by value because the request is recorded from inside the awaiter.
    co_return co_await CompletionAwaiter<json>(
        [this, path, method, body, key](Completion<json> c, const TaskContext&) {
          requests.push_back({path, method, body, key, c});
          return std::function<void()>{};
        });
  }
  // Answers the first unanswered request for `path` and method.
  void answer(const std::string& method, const std::string& suffix, json reply) {
    // Takes the oldest open request that fits, so a second GET of the same path is reached once
    // the first is answered. The method matters too: "/grants" also ends the path of the PUT to
    // "/v1/grants".
    for (Request& r : requests)
      if (r.method == method && r.path.ends_with(suffix) && !r.completion.isCompleted()) {
        r.completion.resolve(std::move(reply));
        // Lets the resumed coroutine finish, so the caller can check the controls right after
        // answer() returns.
        executor.runUntilIdle();
        return;
      }
    ADD_FAILURE() << "no open " << method << " " << suffix;
  }
  std::size_t count(const std::string& method, const std::string& suffix) const {
    std::size_t n = 0;
    // Answered requests count as well, so the totals grow over a whole test. The comparison adds 0
    // or 1 per request.
    for (const Request& r : requests) n += r.method == method && r.path.ends_with(suffix);
    return n;
  }
};

json people() {
  return {{"items", {{{"kind", "USER"}, {"id", kSato}, {"label", "佐藤 花子"}}}},
          {"next_cursor", nullptr}};
}

TEST(SharingPresentation, TheUsersInputReachesTheServiceAndTheAnswersReachTheControls) {
  Fixture f;
  f.presentation->start();
  f.executor.runUntilIdle();
  // The link is read at once, the shares after the search's pause.
  EXPECT_EQ(f.count("GET", "/public-link"), 1u);
  EXPECT_EQ(f.count("GET", "/grants"), 0u);
  EXPECT_EQ(f.controls->text(C::status), "共有相手を確認中…");
  // Steps over the search's pause. Until this point the link's GET is the one request that has
  // gone out.
  f.executor.advance(300ms);
  f.answer("GET", "/grants", {{"grants", json::array()}});
  f.answer("POST", "/query", {{"items", json::array()}, {"next_cursor", nullptr}});
  EXPECT_EQ(f.controls->text(C::status),
            "まだ直接共有している相手はいません。名前を入力して探せます。");
  EXPECT_TRUE(f.controls->usable(C::search));
  f.answer("GET", "/public-link",
           {{"id", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"},
            {"audience", "PRIVATE"},
            {"version", 1},
            {"url", nullptr}});
  EXPECT_EQ(f.controls->text(C::publicStatus), "リンクによる共有は無効です。");

  f.controls->type("sato");
  f.executor.advance(300ms);
  f.answer("GET", "/grants", {{"grants", json::array()}});
  // Two in total: the unfiltered query at the start and the one for "sato".
  ASSERT_EQ(f.count("POST", "/query"), 2u);
  EXPECT_EQ((*f.requests.back().body)["query"], "sato");
  f.answer("POST", "/query", people());
  ASSERT_EQ(f.controls->rows().size(), 1u);
  f.controls->clickRow(0);
  EXPECT_TRUE(f.controls->usable(C::save));
  // Index 1 of the role choice is what arrives in the body as "COLLABORATOR".
  f.controls->choose(C::role, 1);
  f.controls->toggle(C::transcriptRead);
  f.controls->press(C::save);
  f.executor.runUntilIdle();
  ASSERT_EQ(f.count("PUT", "/v1/grants"), 1u);
  // The save is the newest request. This reference points into requests, so it has to be read
  // before another call can grow the vector.
  const json& body = *f.requests.back().body;
  EXPECT_EQ(body["role"], "COLLABORATOR");
  EXPECT_EQ(body["capabilities"]["transcript_read"], true);
  EXPECT_EQ(body["capabilities"]["edit_note"], true);
  EXPECT_EQ(body["principal"]["id"], kSato);
  EXPECT_FALSE(f.controls->usable(C::search));  // busy while saving

  // Closed with the save in flight: its answer reaches nothing.
  const std::string before = f.controls->text(C::status);
  f.presentation->close();
  f.answer("PUT", "/v1/grants",
           {{"id", kSato}, {"version", 1}, {"effective_access", SharingCoordinator::defaults()}});
  EXPECT_EQ(f.controls->text(C::status), before);
  // Still two, one from the start and one from the typed search: the dropped save reply did not
  // cause the shares to be listed again.
  EXPECT_EQ(f.count("GET", "/grants"), 2u);
}

// The clock is not advanced here, so the people search stays in its pause and requests.back() is
// the link's own request.
TEST(SharingPresentation, TheLinkSectionChangesAndCopiesTheLink) {
  Fixture f;
  f.presentation->start();
  f.executor.runUntilIdle();
  f.answer("GET", "/public-link",
           {{"id", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"},
            {"audience", "PRIVATE"},
            {"version", 1},
            {"url", nullptr}});
  // Index 1 follows the order of kPublicLinkAudiences: private, workspace, public. It is sent as
  // "WORKSPACE", with version 1 from the reply above as the expected version.
  f.controls->choose(C::publicAudience, 1);
  f.controls->press(C::publicApply);
  f.executor.runUntilIdle();
  ASSERT_EQ(f.count("PUT", "/public-link"), 1u);
  EXPECT_EQ(*f.requests.back().body, (json{{"audience", "WORKSPACE"}, {"expected_version", 1}}));
  // The reply carries version 2, one above the expected 1, which is what confirms the change.
  f.answer("PUT", "/public-link",
           {{"id", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"},
            {"audience", "WORKSPACE"},
            {"version", 2},
            {"url", kLink}});
  EXPECT_EQ(f.controls->text(C::publicCurrent), "現在の範囲\u3000ワークスペース内");
  f.controls->press(C::publicCopy);
  EXPECT_EQ(f.clipboard, std::vector<std::string>{kLink});
  EXPECT_EQ(f.controls->text(C::publicStatus), "リンクをコピーしました。");
}

}  // namespace sharing_presentation_test
}  // namespace norvale
