/*
 * Runs a single web page as a display for its owner's state. The constructor builds the view with
 * its files, message handler and script; load() then starts the navigation. State waits in
 * projected_ until the page has loaded, then goes out through push() under a rising revision, and
 * the page's replies and messages come back through weak pointers. Every callback checks stopped_,
 * which is never cleared, so a stopped host stays silent and a new one is needed to show the page
 * again.
 */
#include "features/meetings/host/MetadataHost.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/bridge/Binding.h"
#include "base/json/BridgeFailure.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/meetings/rules/MetadataWireChecks.h"
#include "platform/web/FixedFileScheme.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

constexpr std::size_t kFileLimit = 1 << 20;

// An empty file yields an empty string, not an exception: only a failed open or a read error on
// the file throws.
std::string readScript(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("the metadata page script cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("the metadata page script cannot be read");
  return text.str();
}

}  // namespace

MetadataHost::MetadataHost(WebViewFactory& factory, const std::filesystem::path& root,
                           std::string panelInstance)
    : validator_(Binding().nonce(), std::move(panelInstance)) {
  // Read before the view is made, so a missing script throws with no view created.
  const std::string script = readScript(root / "metadata.js");
  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  configuration.schemes.push_back(
      FixedFileScheme(
          kScheme, root,
          {{kIndexURL, "text/html", "index.html", {}},
           {"norvale-jp-metadata://bundle/metadata.css", "text/css", "metadata.css", {}}},
          kFileLimit)
          .registration());
  web_ = factory.makeWebView(std::move(configuration));
  const WeakPtr<MetadataHost> weak = weakFactory_.weakPtr();
  web_->setListener(listenerFactory_.weakPtr());
  web_->addScriptMessageHandler(kHandler, [weak](const ScriptMessage& message) {
    if (MetadataHost* self = weak.get()) self->receive(message.body, message.pageURL);
  });
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
}

MetadataHost::~MetadataHost() = default;

void MetadataHost::load() {
  if (!stopped_) web_->load(kIndexURL);
}

// Once loaded_ is set even the index page is refused, so a reload cannot replace the document that
// holds the pushed state.
NavigationDecision MetadataHost::decideNavigation(const NavigationAction& action) {
  return !loaded_ && !stopped_ && action.frame == NavigationFrame::main &&
                 metadataURL(action.url, false)
             ? NavigationDecision::allow
             : NavigationDecision::refuse;
}

void MetadataHost::loadCommitted(const std::string& url) {
  if (!metadataURL(url, false)) fail();
}

void MetadataHost::loadFinished(const std::string& url) {
  if (loaded_ || stopped_ || !metadataURL(url, false)) return;
  // Set before push() so that later publishes go out directly. With no state published yet push()
  // returns at once, and the first publish does the bootstrap.
  loaded_ = true;
  push();
}

void MetadataHost::fail() {
  if (stopped_) return;
  // Taken first: stopping lets the owner go.
  const WeakPtr<MetadataHostOwner> owner = std::exchange(owner_, {});
  stop();
  if (MetadataHostOwner* told = owner.get()) told->metadataFailed();
}

// Before the load only the latest state is kept: publishing A, then B, sends just B as revision 1.
// A state that cannot be serialized, or exceeds kStateLimit bytes, stops the host.
void MetadataHost::publish(const nlohmann::json& state) {
  if (stopped_) return;
  std::string bytes;
  try {
    bytes = canonicalJSONData(state);
  } catch (const std::exception&) {
    return fail();
  }
  if (bytes.size() > kStateLimit) return fail();
  if (lastData_ && *lastData_ == bytes) return;
  lastData_ = std::move(bytes);
  projected_ = state;
  if (loaded_) push();
}

void MetadataHost::push() {
  // Revisions end at 2^53 - 1, the last value up to which a JavaScript number holds every integer
  // exactly.
  if (stopped_ || !projected_ || revision_ >= kMaxRevision) return;
  const std::int64_t pushed = ++revision_;
  PageFunctionCall call;
  call.body = bootstrapped_ ? "return window.norvaleMetadataReceive(value)"
                            : "return window.norvaleMetadataBootstrap(value)";
  call.function = bootstrapped_ ? "norvaleMetadataReceive" : "norvaleMetadataBootstrap";
  // Set when the call is issued, not when it returns, so a push made while the bootstrap is
  // pending already uses the receive function.
  bootstrapped_ = true;
  call.arguments = {{"value",
                     {{"nonce", validator_.nonce()},
                      {"panelInstance", validator_.panelInstance()},
                      {"state", *projected_},
                      {"revision", pushed}}}};
  const WeakPtr<MetadataHost> weak = weakFactory_.weakPtr();
  web_->callPageFunction(std::move(call), [weak, pushed](PageCallResult result) {
    MetadataHost* self = weak.get();
    if (self == nullptr || self->stopped_) return;
    // Checked before the revision, so a bad reply to an outdated push also stops the host.
    if (!result.isTrue()) return self->fail();
    // Nothing of this host is touched after the call: the owner may stop or
    // drop it from inside.
    if (pushed == self->revision_)
      if (MetadataHostOwner* owner = self->owner_.get()) owner->metadataRendered();
  });
  if (MetadataHostOwner* owner = owner_.get()) owner->metadataPushed();
}

void MetadataHost::receive(const std::string& body, const std::string& pageURL) {
  // The engine names no frame or origin: the view's own document must be
  // the index page.
  if (stopped_ || !loaded_ || !bootstrapped_ || !metadataURL(pageURL, false)) return;
  MetadataCommand command;
  try {
    command = validator_.admit(body);
  } catch (const BridgeFailure& failure) {
    // A refused message is logged and dropped; the host keeps running.
    log::reportBadMessage("metadata", failure.code());
    return;
  } catch (const std::exception&) {
    log::reportBadMessage("metadata", "BAD_FRAME");
    return;
  }
  // Nothing of this host is touched after the call: the owner may stop or
  // drop it from inside.
  if (MetadataHostOwner* owner = owner_.get()) owner->metadataCommand(command);
}

void MetadataHost::stop() {
  if (stopped_) return;
  // Set before the view is touched, so any callback these calls set off finds the host already
  // stopped. web_ itself is kept, so web() stays valid.
  stopped_ = true;
  projected_.reset();
  lastData_.reset();
  web_->setVisible(false);
  web_->stopLoading();
  web_->removeScriptMessageHandler(kHandler);
  owner_ = {};
}

}  // namespace norvale
