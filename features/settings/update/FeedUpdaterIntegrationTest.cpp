/*
 * Drives whole update checks through the controller, the feed updater and a real libsoup transport
 * against a local TLS server. A test publishes a feed with its signature, calls check(), which
 * starts a check by the menu path and runs the GLib loop until the host stores a report, and then
 * compares the outcome and the requests the server saw. The running build is 200 and the offered
 * one 210, so an accepted feed announces an update. The served replies are shared with the route
 * handlers under mutex_.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/Base64.h"
#include "base/crypto/Ed25519SigningKeyForTesting.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/settings/update/AppUpdateController.h"
#include "features/settings/update/FeedUpdater.h"
#include "features/settings/update/FeedUpdaterHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/Reply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/TestCertificate.h"

namespace norvale {
namespace feed_updater_integration_test {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Outcome = UpdateCheckReport::Outcome;
using servicedouble::Reply;

// The update controller and its updater as the application makes them, over
// libsoup, against the service double serving a feed over TLS with a test
// certificate the transport alone trusts, signed with a key made here.
class FeedUpdaterIntegrationTest : public ::testing::Test {
 protected:
  // The application's side: real transports trusting only the double's
  // authority; the installed build unknown, so every check fetches.
  class DoubleHost final : public FeedUpdaterHost {
   public:
    explicit DoubleHost(FeedUpdaterIntegrationTest& test) : t_(test) {}

    std::unique_ptr<HTTPTransport> makeTransport() override {
      auto transport = std::make_unique<SoupHTTPTransport>(t_.executor_);
      // Without this the transport would turn down the test certificate, and each check would end
      // as unavailable.
      transport->trustOnlyAuthoritiesForTesting(t_.tls_.certificate);
      return transport;
    }
    // An unknown build makes offerRelaunch() return false at once, so askToRelaunch() and
    // relaunch() below are not reached.
    std::optional<std::uint64_t> installedVersion() override { return std::nullopt; }
    bool askToRelaunch() override { return false; }
    void relaunch() override {}
    void report(const UpdateCheckReport& report) override { t_.reports_.push_back(report); }

   private:
    FeedUpdaterIntegrationTest& t_;
  };

  // The certificate files are written into folder_ and then read by double_, so those three fields
  // must be declared in this order. The body publishes last, because the archive URL needs the
  // running server's base URL.
  FeedUpdaterIntegrationTest()
      : tls_(servicedouble::TestCertificate::make().writeTo(folder_.path())), double_(0, tls_) {
    double_.service().route("GET", "/updates/feed.json", [this](const servicedouble::Request&) {
      std::lock_guard lock(mutex_);
      return feedReply_;
    });
    double_.service().route("GET", "/updates/feed.json.sig", [this](const servicedouble::Request&) {
      std::lock_guard lock(mutex_);
      return Reply::bytes(200, signature_, "text/plain");
    });
    publish(feedWith(archiveURL("/updates/Zunka-1.4.2-210.zip")));
  }
  // The controller goes first, which cancels a check still running; the loop is then drained while
  // the executor and the other fields still exist.
  ~FeedUpdaterIntegrationTest() override {
    controller_.reset();
    loop_.drain(100);
  }

  std::string archiveURL(const std::string& path) const { return double_.baseURL() + path; }
  // The nested braces make "items" an array with one object. Its version and build match the
  // archive name used by the tests, 1.4.2-210, so only the archive's location decides whether the
  // item is accepted.
  static std::string feedWith(const std::string& archive) {
    return json{{"schema_version", 1},
                {"items",
                 {{{"display_version", "1.4.2"},
                   {"version", "210"},
                   {"information_only", false},
                   {"installation_type", "application"},
                   {"archive_url", archive}}}}}
        .dump();
  }
  // Serves `feed` with a signature of `signedBytes` (the feed itself unless
  // given) by `signer` (the shipped key's pair unless given).
  void publish(const std::string& feed, std::optional<std::string> signedBytes = std::nullopt,
               const crypto::Ed25519SigningKeyForTesting* signer = nullptr) {
    // Feed and signature change under one lock, so no request can be answered between the two
    // writes.
    std::lock_guard lock(mutex_);
    feedReply_ = Reply::bytes(200, feed, "application/json");
    // The line break imitates a signature file written by a command line tool and is what
    // signatureBytes() strips.
    signature_ = crypto::base64((signer ? *signer : key_).sign(signedBytes.value_or(feed))) + "\n";
  }
  // Replaces the feed's reply only; the signature of the last publish() stays in place.
  void serveFeed(Reply reply) {
    std::lock_guard lock(mutex_);
    feedReply_ = std::move(reply);
  }

  // Made on first use and then kept, so all checks of one test go through the same updater. The
  // public key belongs to key_, the default signer in publish().
  AppUpdateController& controller() {
    if (controller_) return *controller_;
    const json info{{"NorvaleUpdateFeedURL", double_.baseURL() + "/updates/feed.json"},
                    {"NorvaleUpdateRequireSignedFeed", true},
                    {"NorvaleUpdatePublicKey", crypto::base64(key_.publicKey())},
                    {"CFBundleVersion", "200"}};
    const std::optional<FeedUpdater::Settings> settings = FeedUpdater::Settings::from(info);
    EXPECT_TRUE(settings);
    controller_ = AppUpdateController::make(
        info, [this] { return recording_; }, executor_,
        [this, settings](UpdaterDelegate& delegate) {
          // The settings are captured by copy, because the controller keeps the factory after this
          // function and its local have gone.
          return std::make_unique<FeedUpdater>(executor_, *settings, delegate,
                                               std::make_shared<DoubleHost>(*this));
        });
    controller_->startUpdater();
    return *controller_;
  }

  UpdateCheckReport check() {
    // Old reports are dropped first; otherwise the wait below would end at once with the result of
    // the previous check.
    reports_.clear();
    EXPECT_TRUE(controller().validateMenuItem());
    controller().checkForUpdates();
    // Runs the loop until the report arrives, for at most 10 seconds. On a timeout the expectation
    // fails and a default report is returned, so that back() is not called on an empty vector.
    EXPECT_TRUE(loop_.iterateUntil([&] { return !reports_.empty(); }, 10s));
    return reports_.empty() ? UpdateCheckReport{} : reports_.back();
  }
  int requestsFor(const std::string& path) {
    int count = 0;
    // The comparison adds 1 for a matching path and 0 for another.
    for (const auto& request : double_.service().requests()) count += request.path == path;
    return count;
  }

  files::TemporaryDirectoryForTesting folder_;
  servicedouble::TLSFiles tls_;
  servicedouble::ServiceDoubleThread double_;
  GLibTestLoop loop_;
  GLibExecutor executor_{loop_.context()};
  crypto::Ed25519SigningKeyForTesting key_;
  std::mutex mutex_;
  Reply feedReply_;
  std::string signature_;
  bool recording_ = false;
  std::vector<UpdateCheckReport> reports_;
  std::unique_ptr<AppUpdateController> controller_;
};

TEST_F(FeedUpdaterIntegrationTest, ASignedItemBesideTheFeedIsAnnounced) {
  const UpdateCheckReport report = check();
  EXPECT_EQ(report.outcome, Outcome::updateAvailable);
  EXPECT_EQ(report.message(),
            "新しいバージョン 1.4.2（210）が公開されています。パッケージマネージャーで更新して"
            "ください。");
  // One check costs exactly one request for the feed and one for its signature.
  EXPECT_EQ(requestsFor("/updates/feed.json"), 1);
  EXPECT_EQ(requestsFor("/updates/feed.json.sig"), 1);
  EXPECT_EQ(requestsFor("/updates/Zunka-1.4.2-210.zip"), 0) << "nothing is downloaded";
}

TEST_F(FeedUpdaterIntegrationTest, WhatTheShippedKeyDidNotSignOrTheRulesRejectIsRefused) {
  const crypto::Ed25519SigningKeyForTesting otherKey;
  const std::string good = feedWith(archiveURL("/updates/Zunka-1.4.2-210.zip"));
  std::string tampered = good;
  // Turns 210 into 910 with the length unchanged. dump() writes keys in sorted order, so the first
  // match lies in the archive URL. Served with the signature of the unchanged text, it must fail
  // verification.
  tampered[tampered.find("210")] = '9';
  struct Case {
    const char* name;
    std::function<void()> serve;
    Outcome outcome;
  };
  // A bad signature or a rejected archive gives refused; a reply that is too large or not a 200
  // gives unavailable. The 65 KiB case puts spaces before the closing brace, so it stays valid
  // JSON with a valid signature and only its size can fail it. The good feed comes last and shows
  // that earlier failures leave the updater able to check again.
  const std::vector<Case> cases{
      {"a tampered byte", [&] { publish(tampered, good); }, Outcome::refused},
      {"another key", [&] { publish(good, std::nullopt, &otherKey); }, Outcome::refused},
      {"archive on another port",
       [&] { publish(feedWith("https://127.0.0.1:8443/updates/Zunka-1.4.2-210.zip")); },
       Outcome::refused},
      {"archive in another folder",
       [&] { publish(feedWith(archiveURL("/updates/old/Zunka-1.4.2-210.zip"))); },
       Outcome::refused},
      {"archive over http",
       [&] {
         std::string url = archiveURL("/updates/Zunka-1.4.2-210.zip");
         // Replaces the five letters "https" with "http", so scheme aside the URL stays the same,
         // port included.
         url.replace(0, 5, "http");
         publish(feedWith(url));
       },
       Outcome::refused},
      {"archive with a query",
       [&] { publish(feedWith(archiveURL("/updates/Zunka-1.4.2-210.zip?v=1"))); },
       Outcome::refused},
      {"a feed of 65 KiB",
       [&] { publish(good.substr(0, good.size() - 1) + std::string(65 * 1024, ' ') + "}"); },
       Outcome::unavailable},
      {"a redirect",
       [&] {
         // The body is empty and the signature is left over from the case before, which does not
         // matter: a status other than 200 ends the check before the signature is requested.
         Reply moved = Reply::bytes(302, "", "");
         moved.headers.emplace_back("Location", archiveURL("/updates/moved.json"));
         serveFeed(moved);
       },
       Outcome::unavailable},
      {"signed as served", [&] { publish(good); }, Outcome::updateAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    const UpdateCheckReport report = check();
    EXPECT_EQ(report.outcome, c.outcome);
    // The message is compared for refusals only, and it is the same whether the signature or the
    // archive rule failed.
    if (c.outcome == Outcome::refused)
      EXPECT_EQ(report.message(),
                "Zunkaの更新ファイルを確認できませんでした。配布元に確認してください。");
  }
  EXPECT_EQ(requestsFor("/updates/moved.json"), 0) << "the redirect was not followed";
}

TEST_F(FeedUpdaterIntegrationTest, WhileRecordingTheMenuItemIsOffAndFetchesNothing) {
  // Makes and starts the updater before recording begins, so that the disabled menu item below is
  // due to recording and not to an updater that was not started.
  controller();
  recording_ = true;
  EXPECT_FALSE(controller().validateMenuItem());
  controller().checkForUpdates();
  // The condition is never true, so the loop runs for the full 300 ms and a fetch started by
  // mistake would have time to show up.
  loop_.iterateUntil([] { return false; }, 300ms);
  EXPECT_EQ(requestsFor("/updates/feed.json"), 0);
  EXPECT_TRUE(reports_.empty());

  recording_ = false;
  // The same controller checks normally once recording has ended, so the skipped click left no
  // lasting state behind.
  EXPECT_EQ(check().outcome, Outcome::updateAvailable);
}

}  // namespace feed_updater_integration_test
}  // namespace norvale
