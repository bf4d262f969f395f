/*
 * Runs FeedUpdater against a fake transport, a hand-driven executor and a delegate that records
 * what it is asked. The fixture holds the state shared by the test bodies and the scripted host:
 * replies by URL, the URLs requested, the installed build, relaunch counters and reports. A test
 * arranges those fields, starts a check and drains the executor, and only then reads the results.
 * The host reads the fixture at the moment of each call, so a test can change the scene between
 * two checks of one updater. The last test needs no fixture and looks at which entries make valid
 * settings.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Ed25519SigningKeyForTesting.h"
#include "features/settings/update/FeedUpdater.h"
#include "features/settings/update/FeedUpdaterHost.h"
#include "features/settings/update/UpdaterDelegate.h"
#include "platform/net/FakeHTTPTransport.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace feed_updater_test {

using json = nlohmann::json;
using Outcome = UpdateCheckReport::Outcome;

constexpr char kFeedURL[] = "https://updates.example.jp/updates/feed.json";
constexpr char kSignatureURL[] = "https://updates.example.jp/updates/feed.json.sig";

// The extra braces around the item make "items" an array of one object. The build number is passed
// as text because the decoder refuses a JSON number there. With "1.4.2" and "210" the archive name
// becomes Zunka-1.4.2-210.zip.
std::string feedWith(const char* display, const char* version) {
  return json{{"schema_version", 1},
              {"items",
               {{{"display_version", display},
                 {"version", version},
                 {"information_only", false},
                 {"installation_type", "application"},
                 {"archive_url", std::string("https://updates.example.jp/updates/Zunka-") +
                                     display + "-" + version + ".zip"}}}}}
      .dump();
}

FakeHTTPTransport::Reply reply(int status, std::string body, HTTPHeaders headers = {}) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = std::move(headers);
  answer.body = std::move(body);
  return answer;
}

// Keeps what it was asked, whatever it answers, so a test can tell "asked and refused" from "not
// asked".
class RecordingDelegate : public UpdaterDelegate {
 public:
  bool shouldProceedWithUpdate(const UpdateItem& item) override {
    asked.push_back(item);
    return proceed;
  }
  // The callback is stored even when the answer is false. `postponed` therefore counts the
  // questions, not the relaunches that were actually held back.
  bool shouldPostponeRelaunch(std::function<void()> relaunch) override {
    postponed.push_back(std::move(relaunch));
    return postpone;
  }
  bool proceed = true;
  bool postpone = false;
  std::vector<UpdateItem> asked;
  std::vector<std::function<void()>> postponed;
};

// The updater against a scripted transport that serves whatever the test
// put at each URL (404 elsewhere), signed with a key the test made.
class FeedUpdaterTest : public ::testing::Test {
 protected:
  // The application's side: transports over the test's replies, the build
  // the test says is installed, and the relaunch and reports counted.
  class ScriptedHost final : public FeedUpdaterHost {
   public:
    explicit ScriptedHost(FeedUpdaterTest& test) : t_(test) {}

    // The handler captures the host by pointer and looks replies up when a request arrives, so the
    // host and the fixture must outlive the transport.
    std::unique_ptr<HTTPTransport> makeTransport() override {
      auto transport = std::make_unique<FakeHTTPTransport>();
      transport->setHandler([this](const HTTPRequest& request) {
        // Recorded before the request can fail, so `requested_` also lists URLs that ended in a
        // 404 or a connection error.
        t_.requested_.push_back(request.url);
        // Checked for the feed and the signature alike: both requests must carry the same 64 KiB
        // limit.
        EXPECT_EQ(request.maxResponseBytes, 64u * 1024);
        auto found = t_.replies_.find(request.url);
        // The error wins over a prepared reply, so a test can cut the connection without emptying
        // `replies_`.
        if (t_.error_) throw TransportError(TransportErrorKind::cannotConnectToHost);
        return found == t_.replies_.end() ? reply(404, "") : found->second;
      });
      return transport;
    }
    std::optional<std::uint64_t> installedVersion() override { return t_.installed_; }
    bool askToRelaunch() override {
      t_.relaunchAsked_ += 1;
      return t_.relaunchAccepted_;
    }
    void relaunch() override { t_.relaunches_ += 1; }
    void report(const UpdateCheckReport& report) override { t_.reports_.push_back(report); }

   private:
    FeedUpdaterTest& t_;
  };

  // The default scene is a correctly signed feed offering build 210, while make() runs build 200.
  // Serving comes first because signFeed() signs whatever body is stored at that moment.
  FeedUpdaterTest() {
    serve(kFeedURL, feedWith("1.4.2", "210"));
    signFeed();
  }

  // Replaces the whole reply, status and headers included, so serving a URL again also undoes an
  // earlier redirect or error status.
  void serve(const std::string& url, std::string body, int status = 200) {
    replies_[url] = reply(status, std::move(body));
  }
  // Signs the bytes now stored for the feed, so it must follow the last change to them; a later
  // change leaves a signature that no longer matches. Null means the fixture's own key, the one
  // make() hands to the updater. The line break at the end belongs to the served text, and the
  // updater has to accept it.
  void signFeed(const crypto::Ed25519SigningKeyForTesting* with = nullptr) {
    const auto& signer = with ? *with : key_;
    serve(kSignatureURL, crypto::base64(signer.sign(replies_[kFeedURL].body)) + "\n");
  }

  // Returns an updater already started. Its host refers back to this fixture, so it must not
  // outlive the test.
  std::unique_ptr<FeedUpdater> make(std::uint64_t running = 200) {
    FeedUpdater::Settings settings;
    settings.feedURL = kFeedURL;
    settings.publicKey = key_.publicKey();
    settings.runningVersion = running;
    auto updater = std::make_unique<FeedUpdater>(executor_, settings, delegate_,
                                                 std::make_shared<ScriptedHost>(*this));
    updater->start();
    return updater;
  }

  // Runs one user-requested check from start to finish with a fresh updater, and may be called
  // repeatedly in one test.
  UpdateCheckReport checkOnce(std::uint64_t running = 200) {
    auto updater = make(running);
    // Cleared so that the count of one below covers this check alone.
    reports_.clear();
    updater->checkForUpdates();
    // Asked before the executor runs, so the updater must mark itself busy within
    // checkForUpdates() itself, not in a later task.
    EXPECT_FALSE(updater->canCheckForUpdates()) << "one check at a time";
    executor_.runUntilIdle();
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_EQ(reports_.size(), 1u);
    // EXPECT_EQ does not stop the test, and back() on an empty vector is undefined, so a missing
    // report becomes a default one with outcome unavailable.
    return reports_.empty() ? UpdateCheckReport{} : reports_.back();
  }

  ManualExecutor executor_;
  crypto::Ed25519SigningKeyForTesting key_;
  RecordingDelegate delegate_;
  // Keyed by the full URL.
  std::map<std::string, FakeHTTPTransport::Reply> replies_;
  std::vector<std::string> requested_;
  bool error_ = false;
  // Empty stands for no known installed build, in which case a check goes on to read the feed.
  std::optional<std::uint64_t> installed_;
  int relaunchAsked_ = 0;
  bool relaunchAccepted_ = true;
  int relaunches_ = 0;
  std::vector<UpdateCheckReport> reports_;
};

TEST_F(FeedUpdaterTest, ASignedNewerItemIsAnnouncedAfterTheDelegateAccepts) {
  const UpdateCheckReport report = checkOnce();
  EXPECT_EQ(report.outcome, Outcome::updateAvailable);
  EXPECT_TRUE(report.userInitiated);
  // ASSERT rather than EXPECT, because the next lines index the vector.
  ASSERT_EQ(delegate_.asked.size(), 1u);
  EXPECT_EQ(delegate_.asked[0].version, "210");
  // Compares an optional with a value, so a report without an item fails here too.
  EXPECT_EQ(report.item, delegate_.asked[0]);
  EXPECT_EQ(report.message(),
            "新しいバージョン 1.4.2（210）が公開されています。パッケージマネージャーで更新して"
            "ください。");
  // Fixes the order as well as the number of requests: the feed, then its signature, each once.
  EXPECT_EQ(requested_, (std::vector<std::string>{kFeedURL, kSignatureURL}));
}

// Whatever is wrong with the feed's bytes or their signature, the delegate
// never sees an item and the user is told the update cannot be checked.
TEST_F(FeedUpdaterTest, AnythingButTheKeysSignatureOfTheExactBytesIsRefused) {
  const crypto::Ed25519SigningKeyForTesting otherKey;
  struct Case {
    const char* name;
    // Run after a good feed and signature are in place, so each case differs from a passing check
    // in one respect.
    std::function<void()> spoil;
    Outcome outcome;
  };
  // The expected outcomes form two groups. When both files arrive but the signature or the content
  // does not hold, the result is refused; when either file cannot be fetched, it is unavailable.
  const std::vector<Case> cases{
      {"a byte of the feed changed after signing", [&] { replies_[kFeedURL].body[20] ^= 0x01; },
       Outcome::refused},
      {"a byte of the signature changed",
       [&] {
         // Swapping between 'A' and 'B' guarantees a change yet keeps the text valid Base64 of the
         // same length. The case thus reaches the signature comparison instead of failing at
         // decoding.
         std::string& text = replies_[kSignatureURL].body;
         text[0] = text[0] == 'A' ? 'B' : 'A';
       },
       Outcome::refused},
      {"signed by another key", [&] { signFeed(&otherKey); }, Outcome::refused},
      {"signature not Base64", [&] { serve(kSignatureURL, "not base64!"); }, Outcome::refused},
      {"signature of 63 bytes",
       [&] { serve(kSignatureURL, crypto::base64(key_.sign("x").substr(0, 63))); },
       Outcome::refused},
      {"signed but not a feed",
       [&] {
         // The signature is correct here, so the refusal can only come from the content, which
         // lacks "schema_version".
         serve(kFeedURL, "{\"items\":[]}");
         signFeed();
       },
       Outcome::refused},
      {"no signature", [&] { replies_.erase(kSignatureURL); }, Outcome::unavailable},
      {"feed moved (a redirect is not followed)",
       [&] {
         // Stored directly because serve() has no way to set a header.
         replies_[kFeedURL] =
             reply(302, "", {{"Location", "https://updates.example.jp/other.json"}});
       },
       Outcome::unavailable},
      {"feed over 64 KiB",
       [&] {
         // One byte over the limit, 65537 in all, and signed, so size is the only thing wrong with
         // it.
         serve(kFeedURL, std::string(64 * 1024 + 1, ' '));
         signFeed();
       },
       Outcome::unavailable},
      {"no connection", [&] { error_ = true; }, Outcome::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round restores the good scene first, since the previous case's damage stays in the
    // fixture.
    serve(kFeedURL, feedWith("1.4.2", "210"));
    signFeed();
    error_ = false;
    c.spoil();
    // The delegate and the request list live across the rounds; without clearing, one case could
    // fail because of another.
    delegate_.asked.clear();
    requested_.clear();
    const UpdateCheckReport report = checkOnce();
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_TRUE(delegate_.asked.empty());
    EXPECT_FALSE(report.item);
    for (const std::string& url : requested_)
      EXPECT_NE(url, "https://updates.example.jp/other.json");
  }
  UpdateCheckReport refused;
  refused.outcome = Outcome::refused;
  EXPECT_EQ(refused.message(),
            "Zunkaの更新ファイルを確認できませんでした。配布元に確認してください。");
}

// The feed offers 210. Running 210 is not older, so the delegate is not even asked; running 200
// gets as far as the delegate, whose refusal leaves the report without an item.
TEST_F(FeedUpdaterTest, NothingNewerOrARefusedItemIsNoUpdate) {
  EXPECT_EQ(checkOnce(210).outcome, Outcome::upToDate);
  EXPECT_TRUE(delegate_.asked.empty());
  delegate_.proceed = false;
  const UpdateCheckReport refused = checkOnce(200);
  EXPECT_EQ(refused.outcome, Outcome::refused);
  EXPECT_EQ(delegate_.asked.size(), 1u);
  EXPECT_FALSE(refused.item);
}

// Walks one updater through four checks: relaunch at once, relaunch postponed, relaunch declined,
// and no other build waiting. The counters are never reset, so each expectation is a running
// total.
TEST_F(FeedUpdaterTest, AnInstalledBuildOtherThanTheRunningOneIsOfferedARelaunch) {
  installed_ = 210;
  auto updater = make(200);
  updater->checkForUpdates();
  executor_.runUntilIdle();
  EXPECT_TRUE(requested_.empty()) << "no feed is read while another build waits";
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(relaunchAsked_, 1);
  ASSERT_EQ(delegate_.postponed.size(), 1u);
  EXPECT_EQ(relaunches_, 1) << "not postponed: relaunched at once";

  delegate_.postpone = true;
  updater->checkForUpdates();
  executor_.runUntilIdle();
  EXPECT_EQ(relaunches_, 1) << "postponed: the delegate holds the relaunch";
  // Calling the stored callback performs the relaunch that was held back, which takes the total
  // from 1 to 2.
  delegate_.postponed.back()();
  EXPECT_EQ(relaunches_, 2);

  relaunchAccepted_ = false;
  updater->checkForUpdates();
  executor_.runUntilIdle();
  // The user is asked again on each check, three so far, even after an earlier relaunch was
  // postponed.
  EXPECT_EQ(relaunchAsked_, 3);
  EXPECT_EQ(delegate_.postponed.size(), 2u) << "declined: nothing to postpone";
  EXPECT_EQ(relaunches_, 2);

  // Equal to the running build, so the check goes on to the network and fetches the feed and its
  // signature, two requests.
  installed_ = 200;
  updater->checkForUpdates();
  executor_.runUntilIdle();
  EXPECT_EQ(relaunchAsked_, 3) << "the same build: a normal check";
  EXPECT_EQ(requested_.size(), 2u);
}

TEST_F(FeedUpdaterTest, ChecksWaitForTheStartAndRunOneAtATime) {
  FeedUpdater::Settings settings;
  settings.feedURL = kFeedURL;
  settings.publicKey = key_.publicKey();
  // Transports that never answer, counted; the same build installed.
  class HangingHost final : public FeedUpdaterHost {
   public:
    std::unique_ptr<HTTPTransport> makeTransport() override {
      made += 1;
      auto transport = std::make_unique<FakeHTTPTransport>();
      // The request never completes, which keeps the first check in progress for the rest of the
      // test.
      transport->enqueueHang();
      return transport;
    }
    std::optional<std::uint64_t> installedVersion() override { return std::nullopt; }
    bool askToRelaunch() override { return false; }
    void relaunch() override {}
    void report(const UpdateCheckReport&) override {}

    int made = 0;
  };
  auto host = std::make_shared<HangingHost>();
  const int& transports = host->made;
  // Built directly because make() would already have started it.
  FeedUpdater updater(executor_, settings, delegate_, host);
  EXPECT_FALSE(updater.canCheckForUpdates());
  updater.checkForUpdates();
  executor_.runUntilIdle();
  EXPECT_EQ(transports, 0) << "not started";
  updater.start();
  updater.checkForUpdatesInBackground();
  // Ignored because the background check above is still in progress, hence a single transport.
  updater.checkForUpdates();
  executor_.runUntilIdle();
  EXPECT_EQ(transports, 1);
  EXPECT_TRUE(updater.sessionInProgress());
}

// The host receives the report of a background check as well; `userInitiated` is what tells the
// two kinds apart.
TEST_F(FeedUpdaterTest, OnlyABackgroundChecksFoundUpdateIsForTheUser) {
  auto updater = make();
  updater->checkForUpdatesInBackground();
  executor_.runUntilIdle();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_FALSE(reports_[0].userInitiated);
  EXPECT_EQ(reports_[0].outcome, Outcome::updateAvailable);
}

TEST(FeedUpdaterSettings, ComeOnlyFromACompleteSetOfEntries) {
  const crypto::Ed25519SigningKeyForTesting key;
  const json complete{{"NorvaleUpdateFeedURL", kFeedURL},
                      {"NorvaleUpdatePublicKey", crypto::base64(key.publicKey())},
                      {"NorvaleUpdateAutomaticChecks", true},
                      {"CFBundleVersion", "200"}};
  struct Case {
    const char* name;
    const char* key;
    json value;  // null: the entry is removed
    bool accepted;
  };
  // Each case changes one entry of the complete set. Only the automatic-checks entry may be
  // missing, but when present it must be a real boolean. The short key is valid Base64 of 31
  // bytes, so decoding alone is not enough: an Ed25519 public key has 32.
  const std::vector<Case> cases{
      {"complete", "CFBundleVersion", "200", true},
      {"no automatic entry", "NorvaleUpdateAutomaticChecks", nullptr, true},
      {"automatic as text", "NorvaleUpdateAutomaticChecks", "true", false},
      {"plain http feed", "NorvaleUpdateFeedURL", "http://updates.example.jp/feed.json", false},
      {"feed with a query", "NorvaleUpdateFeedURL", "https://u.example/feed.json?a=1", false},
      {"feed folder", "NorvaleUpdateFeedURL", "https://u.example/updates/", false},
      {"no feed", "NorvaleUpdateFeedURL", nullptr, false},
      {"no key", "NorvaleUpdatePublicKey", nullptr, false},
      {"short key", "NorvaleUpdatePublicKey", crypto::base64(std::string(31, 'k')), false},
      {"key not Base64", "NorvaleUpdatePublicKey", "k", false},
      {"version not digits", "CFBundleVersion", "1.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy each time, so one case's change does not reach the next.
    json info = complete;
    if (c.value.is_null())
      info.erase(c.key);
    else
      info[c.key] = c.value;
    EXPECT_EQ(FeedUpdater::Settings::from(info).has_value(), c.accepted);
  }
  const auto settings = FeedUpdater::Settings::from(complete);
  ASSERT_TRUE(settings);
  // The entry holds Base64 text; the settings must hold the decoded key bytes.
  EXPECT_EQ(settings->publicKey, key.publicKey());
  EXPECT_EQ(settings->runningVersion, 200u);
  EXPECT_TRUE(settings->automaticChecks);
}

}  // namespace feed_updater_test
}  // namespace norvale
