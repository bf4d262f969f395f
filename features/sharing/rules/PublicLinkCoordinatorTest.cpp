/*
 * Tests the coordinator alone, with the fixture playing transport, clipboard and view. Calls are
 * parked in requests until answer() or refuse() completes the newest one and runs the executor, so
 * a test can act while an operation is in flight. Snapshots passed to onUpdate collect in
 * published, which shows when nothing was published. The requests are numbered in the order sent,
 * with the initial read at index 0, and the tests rely on those indices.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/session/http/HTTPFailure.h"
#include "features/sharing/rules/PublicLinkCoordinator.h"
#include "features/sharing/rules/PublicLinkInvalid.h"

namespace norvale {
namespace public_link_coordinator_test {

using json = nlohmann::json;
using Phase = PublicLinkSnapshot::Phase;

constexpr char kMeeting[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kOrigin[] = "http://127.0.0.1:4317";
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x";
const std::string kLinkID = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
const std::string kLink = std::string(kOrigin) + "/share#token=" + kToken;

// Builds a service reply. Version 0 stands for a note that has no link yet and so has a null id;
// "PRIVATE" has no url. Passing withURL as false gives an open audience whose link cannot be
// shown.
json link(const char* audience, std::int64_t version, bool withURL = true) {
  const bool open = std::string(audience) != "PRIVATE";
  return {{"id", version == 0 ? json(nullptr) : json(kLinkID)},
          {"audience", audience},
          {"version", version},
          {"url", open && withURL ? json(kLink) : json(nullptr)}};
}

// A coordinator on a manual executor; the test answers each call. Every
// call runs its before-dispatch check first, as the transport does.
struct Fixture {
  struct Request {
    std::string method;
    std::optional<json> body;
    std::optional<std::string> key;
    // Kept so a test can run it again later, as the transport would before a resend.
    std::function<void()> check;
    Completion<json> completion;
  };

  ManualExecutor executor;
  bool allowed = true;
  // What the clipboard write reports; the attempt is recorded in copied either way.
  bool copies = true;
  std::vector<std::string> copied;
  std::vector<Request> requests;
  std::vector<PublicLinkSnapshot> published;
  // Declared last so that it is destroyed first, while the vectors and flags its callbacks use
  // still exist.
  std::unique_ptr<PublicLinkCoordinator> coordinator;

  Fixture() {
    coordinator = std::make_unique<PublicLinkCoordinator>(
        executor, kMeeting, std::vector<std::string>{kOrigin}, [this] { return allowed; },
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string> key, std::function<void()> check) -> Task<json> {
          EXPECT_EQ(path, std::string("/v1/meetings/") + kMeeting + "/public-link");
          return call(std::move(method), std::move(body), std::move(key), std::move(check));
        },
        [this](const std::string& url) {
          copied.push_back(url);
          return copies;
        });
    coordinator->onUpdate = [this](const PublicLinkSnapshot& s) { published.push_back(s); };
  }
  Task<json> call(std::string method, std::optional<json> body, std::optional<std::string> key,
                  std::function<void()> check) {
    // A stale operation throws here, inside the coroutine, before anything is recorded: requests
    // holds only calls that would have been sent.
    check();
    co_return co_await CompletionAwaiter<json>(
        [this, method, body, key, check](Completion<json> c, const TaskContext&) {
          requests.push_back({method, body, key, check, c});
          return std::function<void()>{};
        });
  }
  const PublicLinkSnapshot& snap() const { return coordinator->snapshot(); }
  void answer(json reply) {
    // Completes the newest request, so a test must run the executor after starting an operation
    // and before answering it.
    requests.back().completion.resolve(std::move(reply));
    executor.runUntilIdle();
  }
  void refuse(std::exception_ptr error) {
    requests.back().completion.reject(error);
    executor.runUntilIdle();
  }
  // Brings the coordinator to the point after a first read. The executor runs in between so that
  // the request exists when answer() reaches for it.
  void loaded(json reply) {
    coordinator->load();
    executor.runUntilIdle();
    answer(std::move(reply));
  }
};

// The phase depends on the status alone; the code text merely feeds the suffix added to the
// message.
std::exception_ptr http(std::int64_t status) {
  return std::make_exception_ptr(HTTPFailure(status, "SOME_CODE"));
}

TEST(PublicLinkCoordinator, NothingButALoadActsBeforeTheFirstRead) {
  Fixture f;
  f.coordinator->change(PublicLinkAudience::workspace);
  f.coordinator->retry();
  f.coordinator->copyLink();
  f.executor.runUntilIdle();
  EXPECT_TRUE(f.requests.empty());
  // Refused operations return before begin(), so the view hears nothing and the initial status
  // stands.
  EXPECT_TRUE(f.published.empty());
  EXPECT_EQ(f.snap().status, "リンクの共有範囲を確認しています…");
  f.coordinator->load();
  f.coordinator->load();  // a read runs: nothing
  // Refused for two reasons: the phase is loading rather than ready, and the read holds the slot.
  f.coordinator->change(PublicLinkAudience::workspace);
  f.executor.runUntilIdle();
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].method, "GET");
  EXPECT_FALSE(f.requests[0].body);
  EXPECT_FALSE(f.requests[0].key);
}

TEST(PublicLinkCoordinator, ReadsShowTheLinksState) {
  struct Case {
    json reply;
    const char* status;
    bool canCopy;
  };
  // One case for each notice a successful read can give: off, ready to share, and open but without
  // a link to show.
  const Case cases[] = {
      {link("PRIVATE", 0), "リンクによる共有は無効です。", false},
      {link("WORKSPACE", 3), "現在の設定でリンクを共有できます。", true},
      {link("PUBLIC", 3, false), "現在のリンクを取得できません。リンクを再発行してください。",
       false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.loaded(c.reply);
    EXPECT_EQ(f.snap().phase, Phase::ready);
    EXPECT_TRUE(f.snap().loaded);
    EXPECT_EQ(f.snap().status, c.status);
    EXPECT_EQ(f.snap().canCopy, c.canCopy);
    // The link is shown exactly while it can be copied.
    EXPECT_EQ(f.snap().url, c.canCopy ? std::optional<std::string>(kLink) : std::nullopt);
    EXPECT_EQ(f.snap().version, c.reply["version"].get<std::int64_t>());
  }
}

TEST(PublicLinkCoordinator, AChangeSendsTheAudienceAndTheVersionItExpects) {
  Fixture f;
  f.loaded(link("WORKSPACE", 7));
  // Choosing the current audience again still sends a request, unlike private to private further
  // down.
  f.coordinator->change(PublicLinkAudience::workspace);  // a fresh link, same audience
  EXPECT_EQ(f.snap().phase, Phase::saving);
  EXPECT_EQ(f.snap().status, "リンクの共有範囲を更新しています…");
  EXPECT_EQ(f.snap().pendingAudience, PublicLinkAudience::workspace);
  f.coordinator->load();  // a change is being sent: nothing
  f.executor.runUntilIdle();
  // Index 0 is the read and index 1 the change; the load() above added nothing.
  ASSERT_EQ(f.requests.size(), 2u);
  EXPECT_EQ(f.requests[1].method, "PUT");
  EXPECT_EQ(*f.requests[1].body, (json{{"audience", "WORKSPACE"}, {"expected_version", 7}}));
  ASSERT_TRUE(f.requests[1].key);
  // 32 hex digits and 4 hyphens. Parsing the key and printing it again must give the same text,
  // which proves it is a lowercase UUID.
  EXPECT_EQ(f.requests[1].key->size(), 36u);
  EXPECT_EQ(*f.requests[1].key, crypto::UUID::parse(*f.requests[1].key)->lowercaseString());
  // Version 8 is the expected 7 plus one, so the change is confirmed and the pending audience is
  // cleared.
  f.answer(link("WORKSPACE", 8));
  EXPECT_EQ(f.snap().phase, Phase::ready);
  EXPECT_EQ(f.snap().version, 8);
  EXPECT_FALSE(f.snap().pendingAudience);
  EXPECT_TRUE(f.snap().canCopy);

  f.coordinator->change(PublicLinkAudience::privateOnly);
  f.executor.runUntilIdle();
  f.answer(link("PRIVATE", 9));
  EXPECT_EQ(f.snap().status, "リンクによる共有を解除しました。");
  EXPECT_FALSE(f.snap().canCopy);
  // Already private: nothing is sent, nothing published.
  const std::size_t before = f.published.size();
  f.coordinator->change(PublicLinkAudience::privateOnly);
  f.executor.runUntilIdle();
  // The read and the two changes, with no fourth request for the repeated private choice.
  EXPECT_EQ(f.requests.size(), 3u);
  EXPECT_EQ(f.published.size(), before);
}

// The change expects version 0, so only a reply with version 1 settles it. The five requests are
// the first read, the change, a read in between, a retry with a wrong answer, and the retry that
// succeeds.
TEST(PublicLinkCoordinator, AnUnknownOutcomeIsResentIdenticallyUntilConfirmed) {
  Fixture f;
  f.loaded(link("PRIVATE", 0));
  f.coordinator->change(PublicLinkAudience::publicLink);
  f.executor.runUntilIdle();
  // Not an HTTPFailure, so there is no status to show whether the service applied the change.
  f.refuse(std::make_exception_ptr(std::runtime_error("connection reset")));
  EXPECT_EQ(f.snap().phase, Phase::unknown);
  EXPECT_EQ(f.snap().status,
            "送信した操作の結果を確認できません。「結果を再確認」で同じ操作の結果を確認してく"
            "ださい。");
  EXPECT_FALSE(f.snap().canCopy);

  // A read in between keeps the change pending.
  f.coordinator->load();
  f.executor.runUntilIdle();
  // The reply still shows the old state, which does not prove that the change failed: it could yet
  // be applied.
  f.answer(link("PRIVATE", 0));
  EXPECT_EQ(f.snap().phase, Phase::unknown);
  EXPECT_EQ(f.snap().pendingAudience, PublicLinkAudience::publicLink);
  EXPECT_EQ(f.snap().status,
            "現在の設定を取得しました。送信した操作の結果は「結果を再確認」で確認してください。");

  // A reply two versions on confirms nothing.
  f.coordinator->retry();
  f.executor.runUntilIdle();
  // The audience fits, but version 2 is not 0 plus one, so something else may have changed the
  // link too.
  f.answer(link("PUBLIC", 2));
  EXPECT_EQ(f.snap().phase, Phase::unknown);
  ASSERT_TRUE(f.coordinator->pending());

  f.coordinator->retry();
  f.executor.runUntilIdle();
  ASSERT_EQ(f.requests.size(), 5u);
  // The retry carries the key and body of the first attempt, at index 1, although a read and
  // another retry came between.
  EXPECT_EQ(f.requests[4].key, f.requests[1].key);
  EXPECT_EQ(canonicalJSONData(*f.requests[4].body), canonicalJSONData(*f.requests[1].body));
  f.answer(link("PUBLIC", 1));
  EXPECT_EQ(f.snap().phase, Phase::ready);
  EXPECT_FALSE(f.coordinator->pending());
  EXPECT_TRUE(f.snap().canCopy);
}

// Each case starts from a loaded workspace link at version 4, then fails a read or a change. A 4xx
// resets the snapshot, so version becomes 0. A 500 keeps version 4, but a failed read clears
// loaded while a failed write leaves it set and the change pending.
TEST(PublicLinkCoordinator, FailuresLandInTheirPhase) {
  struct Case {
    const char* name;
    bool writing;
    std::exception_ptr error;
    Phase phase;
    std::string status;
    bool keepsPending;
    bool loaded;
    std::int64_t version;
  };
  const std::string suffix = HTTPFailure(409, "SOME_CODE").safePresentationSuffix();
  const Case cases[] = {
      {"403 read", false, http(403), Phase::denied,
       "リンク共有を管理する権限を確認できません。ノートを開き直してください。", false, false, 0},
      {"410 write", true, http(410), Phase::denied,
       "リンク共有を管理する権限を確認できません。ノートを開き直してください。", false, false, 0},
      {"409 write", true, http(409), Phase::error,
       "共有設定が変更されています。現在の設定を読み直してください。", false, false, 0},
      {"422 write", true, http(422), Phase::error,
       "共有範囲を更新できませんでした。現在の設定を読み直してください。", false, false, 0},
      {"500 read", false, http(500), Phase::error,
       "リンクの共有範囲を取得できませんでした。設定を読み直してください。", false, false, 4},
      {"500 write", true, http(500), Phase::unknown,
       "送信した操作の結果を確認できません。「結果を再確認」で同じ操作の結果を確認してください"
       "。",
       true, true, 4},
      {"malformed read", false,
       std::make_exception_ptr(PublicLinkInvalid(PublicLinkInvalid::Kind::response)), Phase::error,
       "リンクの共有範囲を取得できませんでした。設定を読み直してください。", false, false, 4},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.loaded(link("WORKSPACE", 4));
    if (c.writing)
      f.coordinator->change(PublicLinkAudience::publicLink);
    else
      f.coordinator->load();
    f.executor.runUntilIdle();
    f.refuse(c.error);
    EXPECT_EQ(f.snap().phase, c.phase) << c.name;
    const auto* failure = exceptionAs<HTTPFailure>(c.error);
    // The suffix is appended only for an HTTPFailure; the malformed read shows its message bare.
    EXPECT_EQ(f.snap().status, c.status + (failure ? failure->safePresentationSuffix() : ""))
        << c.name;
    EXPECT_EQ(f.coordinator->pending().has_value(), c.keepsPending) << c.name;
    EXPECT_EQ(f.snap().loaded, c.loaded) << c.name;
    EXPECT_EQ(f.snap().version, c.version) << c.name;
    EXPECT_FALSE(f.snap().canCopy) << c.name;
    // A failure frees the slot as well, otherwise a later load() or retry() would be refused.
    EXPECT_FALSE(f.coordinator->inFlight()) << c.name;
  }
  EXPECT_FALSE(suffix.empty());
}

TEST(PublicLinkCoordinator, CopyingTellsWhetherTheClipboardTookTheLink) {
  for (bool works : {true, false}) {
    Fixture f;
    f.copies = works;
    f.loaded(link("PUBLIC", 2));
    f.coordinator->copyLink();
    // The link reaches the clipboard callback in both rounds; only the returned flag decides the
    // message.
    ASSERT_EQ(f.copied, std::vector<std::string>{kLink});
    EXPECT_EQ(f.snap().status, works ? "リンクをコピーしました。"
                                     : "リンクをコピーできませんでした。もう一度お試しください。");
    EXPECT_EQ(f.snap().phase, Phase::ready);
  }
  // An open audience without a url has nothing to copy, so the callback is not even called.
  Fixture f;
  f.loaded(link("PUBLIC", 2, false));
  f.coordinator->copyLink();
  EXPECT_TRUE(f.copied.empty());
}

TEST(PublicLinkCoordinator, StaleOperationsNeitherSendNorShow) {
  {
    // Closed while a read is in flight: nothing more is published, every
    // operation is refused, and the stored state is the initial one.
    Fixture f;
    f.loaded(link("WORKSPACE", 2));
    f.coordinator->load();
    f.executor.runUntilIdle();
    // Taken after the second load has published its loading phase, so a further entry could come
    // only from close() or later.
    const std::size_t before = f.published.size();
    f.coordinator->close();
    f.answer(link("WORKSPACE", 3));
    f.coordinator->load();
    f.coordinator->copyLink();
    f.executor.runUntilIdle();
    EXPECT_EQ(f.published.size(), before);
    // The two loads before close(); the one after it sent nothing.
    EXPECT_EQ(f.requests.size(), 2u);
    // The default phase of a fresh snapshot, not a sign of a running read.
    EXPECT_EQ(f.snap().phase, Phase::loading);
    EXPECT_EQ(f.snap().version, 0);
    // The check of the read that was in flight now throws, so a resend of it would be stopped.
    EXPECT_THROW(f.requests[1].check(), PublicLinkInvalid);
  }
  {
    // canAct turns false during a read: the reply is dropped, the phase
    // stays loading, and the slot is free again afterwards.
    Fixture f;
    f.coordinator->load();
    f.executor.runUntilIdle();
    f.allowed = false;
    // The ticket is still current here; canAct alone makes the check fail.
    EXPECT_THROW(f.requests[0].check(), PublicLinkInvalid);
    f.answer(link("WORKSPACE", 3));
    EXPECT_EQ(f.snap().phase, Phase::loading);
    // The dropped reply still passes through finish(), which is why the load below can start a
    // second request.
    EXPECT_FALSE(f.coordinator->inFlight());
    f.allowed = true;
    f.coordinator->load();
    f.executor.runUntilIdle();
    EXPECT_EQ(f.requests.size(), 2u);
  }
}

}  // namespace public_link_coordinator_test
}  // namespace norvale
