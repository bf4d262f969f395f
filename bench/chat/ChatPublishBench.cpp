// The chat pane host's publication of a state it already shows, as a poll
// does once a second while an answer is awaited: 100 messages, each with a
// body of 400 characters, two citations and an attachment. The host checks
// the state, writes it as canonical JSON and finds it unchanged; the page is
// not called. Beside it, round by round, the canonical writing of the same
// state alone. Target: at most 2.5 times the writing, and no page call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/CanonicalJSON.h"
#include "bench/SmokeRun.h"
#include "features/chat/host/ChatPaneHost.h"
#include "features/chat/host/ChatPaneWindow.h"
#include "platform/ui/FakeChatPanelMount.h"
#include "platform/ui/FakePaneSurface.h"
#include "platform/web/FakeWebView.h"
#include "platform/web/FakeWebViewFactory.h"
#include "platform/web/NavigationAction.h"

namespace {

using nlohmann::json;

std::string uuid(int kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8%03d-%012d", kind, n);
  return text;
}

json hundredMessages() {
  json messages = json::array();
  std::string body;
  for (int i = 0; i < 100; ++i) body += "議事録の要点と次の作業の担当を確認します。";
  body.resize(1200);  // 400 characters of three bytes
  for (int i = 0; i < 100; ++i) {
    const bool answer = i % 2 == 1;
    messages.push_back(
        {{"id", uuid(1, i)},
         {"role", answer ? "ASSISTANT" : "USER"},
         {"state", "VISIBLE"},
         {"body", body},
         {"contentRevision", 3},
         {"stopReason", nullptr},
         {"citations", answer ? json{{{"id", uuid(2, i)}, {"label", "参照元 1"}},
                                     {{"id", uuid(3, i)}, {"label", "参照元 2"}}}
                              : json::array()},
         {"attachments",
          answer ? json::array()
                 : json{{{"id", uuid(4, i)}, {"name", "資料.pdf"}, {"kind", "FILE"}}}}});
  }
  return messages;
}

json chatState() {
  return {{"epoch", 1},
          {"active", true},
          {"busy", false},
          {"scopeKind", "MEETINGS"},
          {"scopeContext", {{"kind", "NOTE"}, {"count", 1}}},
          {"status", "回答を作成しています…"},
          {"draft", ""},
          {"draftRevision", 1},
          {"threadId", uuid(5, 1)},
          {"threads", {{{"id", uuid(5, 1)}, {"label", "決まったこと"}}}},
          {"threadsHasMore", false},
          {"historyHasMore", true},
          {"messages", hundredMessages()},
          {"models", {{{"id", "norvale-standard"}, {"label", "標準モデル"}, {"available", true}}}},
          {"selectedModelId", "norvale-standard"},
          {"canSend", false},
          {"canStop", true},
          {"stopping", false},
          {"attachments", json::array()},
          {"canAttach", false},
          {"composerFocused", false},
          {"expanded", false},
          {"citation", nullptr}};
}

// The card over one fake surface, on a desktop with full motion and no
// modal surface.
class FakeWindow final : public norvale::ChatPaneWindow {
 public:
  std::shared_ptr<norvale::ChatPanelMount> mountFor(norvale::WebView&) override {
    return std::make_shared<norvale::FakeChatPanelMount>(surface_);
  }
  bool reducedMotion() const override { return false; }
  bool modalShown() const override { return false; }

 private:
  std::shared_ptr<norvale::FakePaneSurface> surface_ = std::make_shared<norvale::FakePaneSurface>();
};

// A host whose page loaded and took the state once.
struct ShownChat {
  norvale::ManualExecutor executor;
  norvale::files::TemporaryDirectoryForTesting folder;
  norvale::FakeWebViewFactory views;
  std::unique_ptr<norvale::ChatPaneHost> host;
  json state = chatState();

  ShownChat() {
    std::ofstream(folder.path() / "chat.js") << "/* chat */";
    norvale::ChatPaneHostEnvironment environment;
    environment.webViews = &views;
    environment.executor = &executor;
    environment.packagedRoot = folder.path();
    environment.window = std::make_shared<FakeWindow>();
    host = std::make_unique<norvale::ChatPaneHost>(std::move(environment));
    host->publish(state);
    host->show(false, false);
    auto& web = *views.lastView();
    web.requestNavigationForTesting(
        {norvale::ChatPaneHost::kPageURL, norvale::NavigationFrame::main});
    web.commitLoadForTesting(norvale::ChatPaneHost::kPageURL);
    web.finishLoadForTesting();
    // The page confirms its visible height, then takes the first state.
    web.answerPageCallForTesting(0, web.pendingPageCalls()[0].call.arguments["value"]);
    executor.runUntilIdle();
    web.answerPageCallForTesting(0, true);
    executor.runUntilIdle();
  }
  std::size_t pageCalls() const { return views.lastView()->pendingPageCalls().size(); }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_UnchangedPublishOverCanonicalWrite(benchmark::State& state) {
  ShownChat chat;
  const std::size_t callsBefore = chat.pageCalls();
  const std::int64_t revisionBefore = chat.host->revision();
  constexpr int kRepeats = 20;
  std::vector<double> ratios;
  std::vector<double> publishes;
  std::vector<double> writes;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) chat.host->publish(chat.state);
    const auto middle = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i)
      benchmark::DoNotOptimize(norvale::canonicalJSONData(chat.state));
    const auto end = std::chrono::steady_clock::now();
    const double publish = std::chrono::duration<double, std::micro>(middle - start).count();
    const double write = std::chrono::duration<double, std::micro>(end - middle).count();
    publishes.push_back(publish / kRepeats);
    writes.push_back(write / kRepeats);
    ratios.push_back(publish / write);
  }
  state.counters["ratio"] = median(ratios);
  state.counters["publish_us"] = median(publishes);
  state.counters["canonical_us"] = median(writes);
  state.counters["state_bytes"] =
      static_cast<double>(norvale::canonicalJSONData(chat.state).size());
  state.counters["page_calls"] = static_cast<double>(chat.pageCalls() - callsBefore);
  state.counters["revisions"] = static_cast<double>(chat.host->revision() - revisionBefore);
}
BENCHMARK(BM_UnchangedPublishOverCanonicalWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(norvale::bench::measuredOrLeast(50, 1));

}  // namespace
