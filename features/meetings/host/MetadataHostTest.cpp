/*
 * Drives a MetadataHost through a fake web view, with HostFixture standing in as the host's owner
 * and recording what it is told. A test publishes states, plays the page's load by hand, then
 * reads the calls waiting for the page or answers them as the page would. Messages travel the
 * other way as JSON envelopes that must carry the nonce from a push. The tests cover which states
 * go out, which page failures stop the host, which messages reach the owner, and which URLs may be
 * navigated to or served.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/meetings/host/MetadataHost.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"

namespace norvale {
namespace {

using json = nlohmann::json;
constexpr char kPanel[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

struct HostFixture final : MetadataHostOwner {
  void metadataCommand(const MetadataCommand& command) override { commands.push_back(command); }
  void metadataFailed() override { ++failures; }
  void metadataPushed() override {}
  void metadataRendered() override { ++rendered; }

  // The folder and the factory are declared before the host, so they outlive it: members are
  // destroyed in reverse order.
  files::TemporaryDirectoryForTesting root;
  FakeWebViewFactory factory;
  std::unique_ptr<MetadataHost> host;
  FakeWebView* view = nullptr;
  std::vector<MetadataCommand> commands;
  int failures = 0;
  int rendered = 0;
  std::int64_t seq = 0;

  HostFixture() {
    // The script must be in the folder before the host is built, since the constructor throws
    // without it. The stream is a temporary, so the file is written and closed by the end of this
    // statement.
    std::ofstream(root.path() / "metadata.js") << "window.norvaleMetadataBootstrap = () => true;";
    host = std::make_unique<MetadataHost>(factory, root.path(), kPanel);
    view = factory.lastView();
    host->setOwner(weakFactory.weakPtr());
  }
  void loadPage() {
    host->load();
    view->commitLoadForTesting(MetadataHost::kIndexURL);
    view->finishLoadForTesting();
  }
  // The nonce the page was given in its last push.
  std::string nonce() const {
    // Needs at least one push still unanswered: answering a call takes it off this list, and
    // back() on an empty list is undefined.
    return view->pendingPageCalls().back().call.arguments["value"]["nonce"];
  }
  // The result does not tell whether the host admitted the message: a wrong nonce returns true as
  // well. Look at `commands` for that. An empty `nonceText` means the current nonce.
  bool post(const std::string& action, std::string nonceText = {}, json payload = json::object()) {
    const json envelope = {
        {"protocol_version", 1}, {"nonce", nonceText.empty() ? nonce() : nonceText},
        {"seq", ++seq},          {"panel_instance", kPanel},
        {"state_revision", 1},   {"fields_revision", 1},
        {"action", action},      {"payload", payload}};
    return view->postMessageForTesting("metadata", envelope.dump());
  }

  // Last: the host's calls find no one once the fixture starts to go.
  WeakPtrFactory<MetadataHostOwner> weakFactory{this};
};

TEST(MetadataHost, PushesTheBootstrapOnceLoadedAndThenOnlyChangedStates) {
  HostFixture f;
  EXPECT_EQ(f.view->contentWorldName(), "NorvaleJPMetadata");
  ASSERT_EQ(f.view->userScripts().size(), 1u);
  EXPECT_EQ(f.view->userScripts()[0].time, UserScriptInjectionTime::documentEnd);
  f.host->publish({{"phase", "READY"}});
  EXPECT_TRUE(f.view->pendingPageCalls().empty());  // not loaded yet
  f.loadPage();
  ASSERT_EQ(f.view->pendingPageCalls().size(), 1u);
  const json first = f.view->pendingPageCalls()[0].call.arguments["value"];
  EXPECT_EQ(f.view->pendingPageCalls()[0].call.body,
            "return window.norvaleMetadataBootstrap(value)");
  EXPECT_EQ(first["revision"], 1);
  EXPECT_EQ(first["panelInstance"], kPanel);
  EXPECT_EQ(first["state"], (json{{"phase", "READY"}}));
  EXPECT_EQ(first["nonce"].get<std::string>().size(), 64u);
  // An equal state, even newly built, goes out no second time.
  f.host->publish(json::parse(R"({"phase":"READY"})"));
  EXPECT_EQ(f.view->pendingPageCalls().size(), 1u);
  f.host->publish({{"phase", "SAVING"}});
  ASSERT_EQ(f.view->pendingPageCalls().size(), 2u);
  EXPECT_EQ(f.view->pendingPageCalls()[1].call.body, "return window.norvaleMetadataReceive(value)");
  // Three publishes make two revisions: the first READY took 1, its equal repeat took none, and
  // SAVING took 2.
  EXPECT_EQ(f.host->revision(), 2);
  // The older push's confirmation renders nothing; the latest one does.
  f.view->answerPageCallForTesting(0, true);
  EXPECT_EQ(f.rendered, 0);
  f.view->answerPageCallForTesting(0, true);  // answered calls leave the list
  EXPECT_EQ(f.rendered, 1);
  EXPECT_EQ(f.failures, 0);
}

TEST(MetadataHost, StopsAndTellsOnceForEachPageFailure) {
  // `fail` gets a fixture whose page has loaded and whose bootstrap waits unanswered as call 0.
  struct Case {
    const char* name;
    std::function<void(HostFixture&)> fail;
  };
  const Case cases[] = {
      {"a bootstrap answering false",
       [](HostFixture& f) { f.view->answerPageCallForTesting(0, false); }},
      {"a bootstrap answering a number",
       [](HostFixture& f) { f.view->answerPageCallForTesting(0, 1); }},
      {"a state over 2 MiB",
       [](HostFixture& f) {
         // The text alone fills the limit; the key, quotes and braces around it add 10 more bytes
         // and push the state over.
         f.host->publish({{"big", std::string(MetadataHost::kStateLimit, 'a')}});
       }},
      {"the web process gone", [](HostFixture& f) { f.view->terminateWebProcessForTesting(); }},
      {"a commit of another page",
       [](HostFixture& f) { f.view->commitLoadForTesting("norvale-jp-metadata://bundle/x.html"); }},
  };
  for (const Case& c : cases) {
    HostFixture f;
    f.host->publish({{"phase", "READY"}});
    f.loadPage();
    c.fail(f);
    EXPECT_EQ(f.failures, 1) << c.name;
    EXPECT_TRUE(f.host->stopped()) << c.name;
    EXPECT_FALSE(f.view->visible()) << c.name;
    // Stopped for good: nothing more goes out or is told.
    const std::size_t calls = f.view->pendingPageCalls().size();
    f.host->publish({{"phase", "ERROR"}});
    f.view->terminateWebProcessForTesting();
    // Compared with the count taken after the failure, not with zero, because the cases differ: an
    // answered bootstrap has already left the list.
    EXPECT_EQ(f.view->pendingPageCalls().size(), calls) << c.name;
    EXPECT_EQ(f.failures, 1) << c.name;
  }
}

TEST(MetadataHost, AdmitsOnlyValidMessagesOfTheLoadedIndexAfterTheBootstrap) {
  HostFixture f;
  f.host->publish({{"phase", "READY"}});
  // Before the load (and so before the bootstrap): dropped.
  f.view->commitLoadForTesting(MetadataHost::kIndexURL);
  // Built by hand because post() would read the nonce of the last push, and nothing has been
  // pushed yet.
  EXPECT_TRUE(f.view->postMessageForTesting(
      "metadata", json{{"protocol_version", 1}, {"action", "READY"}}.dump()));
  f.view->finishLoadForTesting();
  // As long as a real nonce, so its length alone cannot give it away.
  EXPECT_TRUE(f.post("READY", std::string(64, '0')));  // a wrong nonce
  // The nonce is right here; the blank label is what gets the message dropped.
  EXPECT_TRUE(f.post("SAVE_ATTENDEES", {}, {{"participantLabels", json::array({" "})}}));
  EXPECT_TRUE(f.commands.empty());
  // This goes out with seq 3, after two dropped messages, and is still admitted.
  EXPECT_TRUE(f.post("SAVE_ATTENDEES", {}, {{"participantLabels", json::array({"佐藤"})}}));
  ASSERT_EQ(f.commands.size(), 1u);
  EXPECT_EQ(f.commands[0].action, "SAVE_ATTENDEES");
  EXPECT_EQ(f.commands[0].payload["participantLabels"][0], "佐藤");
  // Dropped messages are not page failures: the host keeps running.
  EXPECT_EQ(f.failures, 0);
}

TEST(MetadataHost, AllowsOnlyTheIndexPageInTheMainFrameAndNothingOnceLoaded) {
  HostFixture f;
  const auto decide = [&](const std::string& url, NavigationFrame frame) {
    return f.view->requestNavigationForTesting(NavigationAction{url, frame});
  };
  EXPECT_EQ(decide(MetadataHost::kIndexURL, NavigationFrame::main), NavigationDecision::allow);
  EXPECT_EQ(decide(MetadataHost::kIndexURL, NavigationFrame::sub), NavigationDecision::refuse);
  // The style sheet may be served to the page, as checked below, but not navigated to.
  EXPECT_EQ(decide("norvale-jp-metadata://bundle/metadata.css", NavigationFrame::main),
            NavigationDecision::refuse);
  EXPECT_EQ(decide("https://example.jp/", NavigationFrame::main), NavigationDecision::refuse);
  f.loadPage();
  // The same request was allowed before the load.
  EXPECT_EQ(decide(MetadataHost::kIndexURL, NavigationFrame::main), NavigationDecision::refuse);
  // The scheme serves the page and its style sheet only.
  const URLSchemeRegistration& scheme = f.view->configuration().schemes.at(0);
  EXPECT_EQ(scheme.scheme, "norvale-jp-metadata");
  // The fixture's folder holds only the script, so the two files to be served are added before the
  // handler is asked.
  std::ofstream(f.root.path() / "index.html") << "<html></html>";
  std::ofstream(f.root.path() / "metadata.css") << "body{}";
  EXPECT_TRUE(scheme.handler({MetadataHost::kIndexURL}));
  EXPECT_TRUE(scheme.handler({"norvale-jp-metadata://bundle/metadata.css"}));
  // The script does exist in the folder, so it is refused for its URL and not because the file is
  // absent.
  EXPECT_FALSE(scheme.handler({"norvale-jp-metadata://bundle/metadata.js"}));
  // Only the query differs from the index URL served above, and that is enough to refuse it.
  EXPECT_FALSE(scheme.handler({"norvale-jp-metadata://bundle/index.html?x=1"}));
}

TEST(MetadataHost, AMissingScriptMakesNoHost) {
  files::TemporaryDirectoryForTesting root;
  FakeWebViewFactory factory;
  // Unlike the fixture, this leaves the folder empty, so the constructor finds no metadata.js.
  EXPECT_ANY_THROW(MetadataHost(factory, root.path(), kPanel));
}

}  // namespace
}  // namespace norvale
