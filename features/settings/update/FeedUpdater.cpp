/*
 * Runs an update check as a coroutine on the executor, from the public calls through begin() to
 * check(). The check stops early if a different build is installed; otherwise it fetches feed and
 * signature, verifies, decodes, picks an item and asks the delegate, and the first step that fails
 * decides the reported outcome. inProgress_ is set in begin() and cleared on each way out of a
 * finished check, which keeps checks from overlapping. Refused stands for content that arrived but
 * was not accepted, unavailable for content that could not be fetched.
 */
#include "features/settings/update/FeedUpdater.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/Base64.h"
#include "base/crypto/Ed25519.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/URLParts.h"
#include "features/settings/update/UpdateFeedDocument.h"
#include "features/settings/update/UpdaterDelegate.h"
#include "platform/net/HTTPTransport.h"
#include "platform/net/ResponseTooLargeError.h"
#include "platform/net/TransportError.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Outcome = UpdateCheckReport::Outcome;

constexpr char kSignatureSuffix[] = ".sig";

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::updateAvailable:
      return "update available";
    case Outcome::upToDate:
      return "up to date";
    case Outcome::refused:
      return "refused";
    case Outcome::unavailable:
      return "unavailable";
  }
  // Reached only by a value outside the four enumerators; the switch has no default, so a compiler
  // can warn when a new outcome lacks a name.
  return "";
}

// The body of a 200 reply, or nothing for any other status: a redirect is
// not followed, it fails the check.
Task<std::optional<std::string>> fetch(HTTPTransport& transport, std::string url) {
  HTTPRequest request;
  request.url = std::move(url);
  request.maxResponseBytes = UpdateFeedDocument::kMaxBytes;
  // The limits hold for each request, so the two fetches of one check may take up to 120 seconds
  // together.
  request.idleTimeout = std::chrono::seconds(30);
  request.totalTimeout = std::chrono::seconds(60);
  HTTPResponse response = co_await transport.send(std::move(request));
  if (response.status != 200) co_return std::nullopt;
  co_return std::move(response.body);
}

// The signature file holds Base64 text; one final line break is allowed
// (what `base64` writes), nothing else.
std::optional<std::string> signatureBytes(std::string_view text) {
  // A 64-byte signature is 88 Base64 characters, so a file of 89 with its line break is cut to 88
  // before strict decoding. A second line break would stay in the text.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::optional<std::vector<std::uint8_t>> bytes = crypto::base64DecodeStrict(text);
  if (!bytes || bytes->size() != crypto::kEd25519SignatureBytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<FeedUpdater::Settings> FeedUpdater::Settings::from(const json& bundleInfo) {
  const std::string* feedURL = stringAt(bundleInfo, "NorvaleUpdateFeedURL");
  const std::string* publicKey = stringAt(bundleInfo, "NorvaleUpdatePublicKey");
  const std::string* version = stringAt(bundleInfo, "CFBundleVersion");
  if (!feedURL || !publicKey || !version) return std::nullopt;
  // A path ending in a slash is turned down too: "/updates/" plus the suffix would ask for
  // "/updates/.sig", which names no feed.
  const std::optional<URLParts> parts = splitURL(*feedURL);
  // The signature lies at the feed's URL plus a suffix: no query or
  // fragment may come after the path.
  if (!parts || parts->scheme != "https" || parts->host.empty() || parts->userInfo ||
      parts->query || parts->fragment || parts->path.empty() || parts->path.back() == '/')
    return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> key = crypto::base64DecodeStrict(*publicKey);
  const std::optional<std::uint64_t> running = decimalDigits(*version);
  if (!key || key->size() != crypto::kEd25519PublicKeyBytes || !running) return std::nullopt;
  // An absent entry means no automatic checks, but one that is present and not a boolean rejects
  // the settings as a whole.
  const json* automatic = member(bundleInfo, "NorvaleUpdateAutomaticChecks");
  if (automatic && !automatic->is_boolean()) return std::nullopt;
  Settings settings;
  settings.feedURL = *feedURL;
  settings.publicKey.assign(key->begin(), key->end());
  settings.runningVersion = *running;
  settings.automaticChecks = automatic && automatic->get<bool>();
  return settings;
}

// The delegate is kept by reference and must outlive the updater. AppUpdateController ensures this
// by owning the updater in its last field, which is destroyed first.
FeedUpdater::FeedUpdater(Executor& executor, Settings settings, UpdaterDelegate& delegate,
                         std::shared_ptr<FeedUpdaterHost> host)
    : settings_(std::move(settings)),
      delegate_(delegate),
      host_(std::move(host)),
      scope_(executor) {}

FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::start() {
  started_ = true;
}

bool FeedUpdater::canCheckForUpdates() const {
  return started_ && !inProgress_;
}

void FeedUpdater::checkForUpdates() {
  begin(true);
}

void FeedUpdater::checkForUpdatesInBackground() {
  begin(false);
}

void FeedUpdater::begin(bool userInitiated) {
  if (!canCheckForUpdates()) return;
  // Set before the spawn, so that another request made while this check is pending or running
  // returns at the test above.
  inProgress_ = true;
  scope_.spawn(check(userInitiated), [this](std::exception_ptr) {
    // Only a library failure inside the signature check gets here; the
    // check is over either way.
    inProgress_ = false;
    log::error(log::Domain::app, "update check failed unexpectedly");
  });
}

// Returns true when the check should end here, even if the user declined. Any difference counts,
// not only a higher number: with 200 running, both 210 and 190 lead to the question, while an
// unknown installed build lets the check go on.
bool FeedUpdater::offerRelaunch() {
  const std::optional<std::uint64_t> installed = host_->installedVersion();
  if (!installed || *installed == settings_.runningVersion) return false;
  log::info(log::Domain::app, "another build is installed: relaunch offered");
  // The question comes first, so a declined relaunch never reaches the delegate. The callback
  // captures the host pointer by value and not this, because it may run after the updater is gone.
  if (host_->askToRelaunch() &&
      !delegate_.shouldPostponeRelaunch([host = host_] { host->relaunch(); }))
    host_->relaunch();
  return true;
}

// Returns nothing on success and the outcome to report otherwise. `feed` refers to a local of
// check(), which stays alive in its suspended frame while it awaits this task.
Task<std::optional<UpdateCheckReport::Outcome>> FeedUpdater::fetchVerified(std::string& feed) {
  std::unique_ptr<HTTPTransport> transport;
  std::optional<std::string> body;
  std::optional<std::string> signature;
  try {
    transport = host_->makeTransport();
    body = co_await fetch(*transport, settings_.feedURL);
    // Without a feed there is nothing to verify, so the signature is not requested.
    if (body) signature = co_await fetch(*transport, settings_.feedURL + kSignatureSuffix);
  } catch (const TransportError&) {
    co_return Outcome::unavailable;
  } catch (const ResponseTooLargeError&) {
    co_return Outcome::unavailable;
  }
  if (!body || !signature) co_return Outcome::unavailable;
  const std::optional<std::string> signed_ = signatureBytes(*signature);
  // The signature covers the body exactly as received, so it is verified before any parsing. A
  // malformed signature counts as refused, just like a wrong one.
  if (!signed_ || !crypto::verifyEd25519(settings_.publicKey, *body, *signed_))
    co_return Outcome::refused;
  // Filled only after verification, so the caller never holds unverified bytes.
  feed = std::move(*body);
  co_return std::nullopt;
}

Task<void> FeedUpdater::check(bool userInitiated) {
  if (offerRelaunch()) {
    inProgress_ = false;
    co_return;
  }
  UpdateCheckReport report;
  report.userInitiated = userInitiated;
  std::string feed;
  // Each branch runs only if those before it passed. With build 200 running, an item of build 210
  // goes on to the delegate, while a feed with nothing above 200 ends as up to date.
  if (const std::optional<Outcome> failure = co_await fetchVerified(feed)) {
    report.outcome = *failure;
  } else if (const auto items = UpdateFeedDocument::decode(feed); !items) {
    report.outcome = Outcome::refused;
  } else if (auto newest = UpdateFeedDocument::newestAfter(*items, settings_.runningVersion);
             !newest) {
    report.outcome = Outcome::upToDate;
  } else if (!delegate_.shouldProceedWithUpdate(*newest)) {
    report.outcome = Outcome::refused;
  } else {
    report.outcome = Outcome::updateAvailable;
    report.item = std::move(newest);
  }
  // Cleared before the report, so the host already sees an updater that can check again when
  // report() is called.
  inProgress_ = false;
  log::info(log::Domain::app, std::string("update check: ") + outcomeName(report.outcome));
  host_->report(report);
}

}  // namespace norvale
