#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/coordinator/TranscriptPagesHost.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using AuthoringKind = TranscriptAuthoringFailure::Kind;

constexpr const char* kMeeting = "5d1c7a0e-3b2f-4c6d-9e8a-1f0b2c3d4e5f";

// The number is padded to twelve digits, which completes a 36-character UUID and leaves one byte
// of the buffer for the terminator: 7 ends in 000000000007.
std::string utteranceID(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// Row n starts at n seconds and lasts half a second, so rows in number order are in time order
// without overlap: row 7 spans 7000 to 7500 ms.
json utterance(int n) {
  return {{"id", utteranceID(n)},
          {"source", "MIC"},
          {"text", "発言" + std::to_string(n)},
          {"start_ms", n * 1000},
          {"end_ms", n * 1000 + 500}};
}

// The rows run from `first` to `first + count - 1`, so (0, 3) gives rows 0, 1 and 2.
json pageReply(int first, int count, std::int64_t revision,
               std::optional<std::string> next = std::nullopt) {
  json rows = json::array();
  for (int n = first; n < first + count; ++n) rows.push_back(utterance(n));
  // Without `next` the cursor is an explicit JSON null, not a missing key. Both branches are
  // wrapped in json because the conditional needs one common type.
  return {{"revision", revision},
          {"utterances", std::move(rows)},
          {"next_cursor", next ? json(*next) : json(nullptr)},
          {"previous_cursor", nullptr}};
}

// An absent key gives nullopt, so a comparison with the expected text fails as an ordinary
// expectation.
std::optional<std::string> queryValue(const AudioFlowAPI::Query& query, const std::string& key) {
  for (const auto& [name, value] : query)
    if (name == key) return value;
  return std::nullopt;
}

// A panel whose reads wait until the test answers them. Like the guarded
// request, a read whose epoch went by the time its reply arrives fails as
// stale.
class PanelStandIn final : public TranscriptPagesHost {
 public:
  struct Read {
    std::string path;
    AudioFlowAPI::Query query;
    // Empty until the read is awaited and its completion is handed over.
    std::optional<Completion<json>> reply;
  };

  bool isValid = true;
  bool isActing = true;
  // The tests pass epoch 1 to their reads, so this must start at 1 for a reply to be accepted.
  std::int64_t currentEpoch = 1;
  bool visible = true;
  bool draft = false;
  bool transition = false;
  // In order of request, which makes the position the index for answer() and refuse(). The
  // pointers are shared with the waiting coroutine, so growth of the vector does not move a Read
  // it still uses.
  std::vector<std::shared_ptr<Read>> reads;
  int adopted = 0;
  int published = 0;
  int invalidated = 0;

  bool valid() const override { return isValid; }
  bool acting() const override { return isValid && isActing; }
  std::int64_t epoch() const override { return currentEpoch; }
  bool transcriptVisible() const override { return visible; }
  bool transcriptEditable() const override { return visible; }
  bool draftOpen() const override { return draft; }
  bool recordingInTransition() const override { return transition; }
  Task<json> read(std::string path, AudioFlowAPI::Query query, std::int64_t e) override {
    auto pending = std::make_shared<Read>(Read{std::move(path), std::move(query), {}});
    reads.push_back(pending);
    json reply = co_await CompletionAwaiter<json>(
        [pending](Completion<json> completion, const TaskContext&) {
          pending->reply.emplace(std::move(completion));
          return std::function<void()>();
        });
    // Checked after the wait, so a change made while the read was pending counts: asked on epoch 1
    // and answered on epoch 2, it throws.
    if (!acting() || currentEpoch != e)
      throw AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch);
    co_return reply;
  }
  json panelState() const override { return json::object(); }
  json correctionSlot() override { return json::object(); }
  void windowAdopted(const AuthoritativeTranscriptPage&, bool) override { ++adopted; }
  void publish() override { ++published; }
  void invalidate() override {
    ++invalidated;
    isValid = false;
  }
};

// The pages of one panel, with the executor their reads run on.
struct ShownPages {
  // Built in the body because the pages take the scope, which is declared after them and does not
  // exist before the body runs.
  ShownPages() { pages.emplace(TranscriptPages::Environment{kMeeting}, panel, scope); }

  // Runs `task` in the scope and keeps what it threw.
  void run(Task<void> task) {
    // The lambda takes the task and the failure slot as parameters, not captures: parameters live
    // in the coroutine's frame, while captures would go with the temporary lambda at the end of
    // this statement, before the task is done.
    scope.spawn([](Task<void> inner, std::exception_ptr* failure) -> Task<void> {
      try {
        co_await std::move(inner);
      } catch (...) {
        *failure = std::current_exception();
      }
    }(std::move(task), &failure));
    // Returns once nothing more can run, which may be with the task still waiting for a reply;
    // `failure` is then not yet decided.
    executor.runUntilIdle();
  }
  void answer(std::size_t read, json reply) {
    // A failed ASSERT leaves this helper before the bad index is used, but the calling test goes
    // on.
    ASSERT_LT(read, panel.reads.size());
    panel.reads[read]->reply->resolve(std::move(reply));
    // Carries the task on from the reply, so a follow-up read it makes is already in `reads` on
    // return.
    executor.runUntilIdle();
  }
  void refuse(std::size_t read, std::exception_ptr error) {
    ASSERT_LT(read, panel.reads.size());
    panel.reads[read]->reply->reject(std::move(error));
    executor.runUntilIdle();
  }
  // A shown first page of rows 0-2 whose next page is behind "next".
  void showFirstPage() {
    run(pages->refresh(1, false, std::nullopt));
    answer(panel.reads.size() - 1, pageReply(0, 3, 1, "next"));
    ASSERT_EQ(pages->rows().size(), 3u);
    ASSERT_TRUE(pages->laterAvailable());
  }

  ManualExecutor executor;
  PanelStandIn panel;
  std::exception_ptr failure;
  std::optional<TranscriptPages> pages;
  TaskScope scope{executor};  // last: its tasks go before what they use
};

// Whatever happens while a page is on its way, a read that no longer holds
// when the page arrives shows nothing of it.
TEST(TranscriptPages, APageThatArrivesTooLateShowsNothing) {
  struct Case {
    const char* name;
    std::function<void(ShownPages&)> meanwhile;
    bool shown;
  };
  // The first case is the control: it shows that the same reply does fill the window when nothing
  // intervenes.
  const std::vector<Case> cases = {
      {"nothing happened", [](ShownPages&) {}, true},
      {"a newer read began",
       [](ShownPages& p) { p.scope.spawn(p.pages->refresh(1, false, std::nullopt)); }, false},
      {"the window was cleared", [](ShownPages& p) { p.pages->clear(); }, false},
      {"a correction was opened", [](ShownPages& p) { p.panel.draft = true; }, false},
      {"the panel moved to another epoch", [](ShownPages& p) { p.panel.currentEpoch = 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownPages p;
    p.run(p.pages->refresh(1, true, std::nullopt));
    ASSERT_EQ(p.panel.reads.size(), 1u);
    EXPECT_EQ(queryValue(p.panel.reads[0]->query, "edge"), "LATEST");
    EXPECT_TRUE(p.pages->loading());
    c.meanwhile(p);
    // Lets a newer read spawned by the case begin before the old reply arrives; otherwise the old
    // read would still be the latest one.
    p.executor.runUntilIdle();
    p.answer(0, pageReply(0, 3, 4));
    EXPECT_EQ(p.pages->rows().size(), c.shown ? 3u : 0u);
    EXPECT_EQ(p.pages->window().page().has_value(), c.shown);
    EXPECT_EQ(p.panel.adopted, c.shown ? 1 : 0);
    EXPECT_EQ(p.panel.invalidated, 0);
  }
}

// A latest page read while live rows arrived may miss them: it is read once
// more, and a second miss refuses the page as stale, keeping the live rows.
TEST(TranscriptPages, LiveRowsDuringALatestReadAskForOneMoreRead) {
  for (const bool liveDuringSecondRead : {false, true}) {
    SCOPED_TRACE(liveDuringSecondRead);
    ShownPages p;
    p.run(p.pages->refresh(1, true, "LATEST"));
    p.pages->appendLive(TranscriptUtterance(utterance(7)));
    p.answer(0, pageReply(0, 3, 1));
    ASSERT_EQ(p.panel.reads.size(), 2u) << "the first page was taken despite the live row";
    EXPECT_EQ(queryValue(p.panel.reads[1]->query, "edge"), "LATEST");
    if (liveDuringSecondRead) p.pages->appendLive(TranscriptUtterance(utterance(8)));
    // Rows 0 to 7 include live row 7 but not live row 8, so this page is complete only when
    // nothing arrived during the second read.
    p.answer(1, pageReply(0, 8, 2));
    if (!liveDuringSecondRead) {
      EXPECT_FALSE(p.failure);
      EXPECT_EQ(p.panel.adopted, 1);
      // Eight, not nine: live row 7 is also in the page and must not appear twice.
      EXPECT_EQ(p.pages->rows().size(), 8u);
      EXPECT_EQ(p.pages->window().page()->revision(), 2);
    } else {
      const auto* stale = exceptionAs<TranscriptAuthoringFailure>(p.failure);
      ASSERT_NE(stale, nullptr);
      EXPECT_EQ(stale->kind(), AuthoringKind::stale);
      EXPECT_EQ(p.panel.adopted, 0);
      // Rows 7 and 8, both from appendLive; neither page contributed.
      EXPECT_EQ(p.pages->rows().size(), 2u) << "the live rows went";
    }
    EXPECT_FALSE(p.pages->loading());
  }
}

// Nothing is read while the panel cannot take a page; once it can, the next
// page is read by the shown window's cursor.
TEST(TranscriptPages, NoPageIsLoadedWhileSomethingStandsInTheWay) {
  struct Case {
    const char* name;
    bool PanelStandIn::*flag;
    // The flag's value that blocks loading: true for a transition or a draft, false for the two
    // permissions.
    bool blocking;
  };
  const std::vector<Case> cases = {
      {"a recording is starting or stopping", &PanelStandIn::transition, true},
      {"a correction is open", &PanelStandIn::draft, true},
      {"the panel may not act", &PanelStandIn::isActing, false},
      {"the transcript may not be read", &PanelStandIn::visible, false},
  };
  ShownPages p;
  p.showFirstPage();
  const std::size_t readsBefore = p.panel.reads.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.panel.*c.flag = c.blocking;
    // Compared after the attempt, as a blocked load must not publish even a passing loading state.
    const int published = p.panel.published;
    p.pages->loadMore(false);
    p.executor.runUntilIdle();
    EXPECT_EQ(p.panel.reads.size(), readsBefore);
    EXPECT_FALSE(p.pages->loading());
    EXPECT_EQ(p.panel.published, published);
    // Back to the permitting value, since the cases share one panel; a flag left blocking would
    // hide the effect of the next case and stop the final load.
    p.panel.*c.flag = !c.blocking;
  }
  // With the flags restored the same call does read, so the blocked attempts were stopped by the
  // flags and not by a lack of further pages.
  p.pages->loadMore(false);
  p.executor.runUntilIdle();
  ASSERT_EQ(p.panel.reads.size(), readsBefore + 1);
  EXPECT_EQ(queryValue(p.panel.reads.back()->query, "cursor"), "next");
  EXPECT_EQ(p.pages->loadDirection(), "NEXT");
  EXPECT_TRUE(p.pages->loading());
}

// A page read the service refuses for the user's rights ends the panel;
// any other failure keeps the rows and says so with the service's code, or
// the fixed one when the service gave none.
TEST(TranscriptPages, ARefusedPageLoadEndsThePanelOrShowsItsLine) {
  const std::string sentence =
      "文字起こしの続きを読み込めませんでした。表示中の発言は保持しています。再試行してください。";
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool ends;
    // Not compared when the panel ends.
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"forbidden", std::make_exception_ptr(HTTPFailure(403)), true, ""},
      {"gone", std::make_exception_ptr(HTTPFailure(410)), true, ""},
      {"a service failure",
       std::make_exception_ptr(HTTPFailure(500, std::string("INTERNAL_ERROR"))), false,
       "（確認コード: INTERNAL_ERROR / HTTP 500）"},
      {"an unreadable page",
       std::make_exception_ptr(TranscriptAuthoringFailure(AuthoringKind::invalidResponse)), false,
       "（確認コード: TRANSCRIPT_SCROLL_UNAVAILABLE）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownPages p;
    p.showFirstPage();
    p.pages->loadMore(false);
    p.executor.runUntilIdle();
    // The newest read is the one loadMore made; the one before it, from showFirstPage, is already
    // answered.
    p.refuse(p.panel.reads.size() - 1, c.error);
    EXPECT_EQ(p.panel.invalidated, c.ends ? 1 : 0);
    if (c.ends) continue;
    EXPECT_EQ(p.pages->loadError(), sentence + c.suffix);
    EXPECT_EQ(p.pages->loadDirection(), "NEXT") << "the retry would not know where to load";
    EXPECT_FALSE(p.pages->loading());
    EXPECT_EQ(p.pages->rows().size(), 3u);
  }
}

}  // namespace
}  // namespace norvale
