#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/UUID.h"
#include "features/drafts/rules/SealedDraftEditorHost.h"
#include "features/drafts/rules/SealedDraftService.h"
#include "features/recipes/rules/RecipeEditorCoordinator.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"

namespace norvale {
namespace draft_editor_close_test {

constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// An editor's host for a close: a store that fails on demand, the authority
// the test flips, and a service never asked (a close sends nothing).
template <class Traits>
class CloseHost final : public SealedDraftEditorHost<Traits> {
  using Acknowledgement = typename SealedDraftEditorHost<Traits>::Acknowledgement;

 public:
  CloseHost(const bool& failStores, const bool& current, int& stores)
      : failStores_(failStores), current_(current), stores_(stores) {}
  void persist(const typename Traits::Record&) override {
    if (failStores_) throw std::runtime_error("disk full");
    ++stores_;
  }
  bool current() const override { return current_; }
  Task<Acknowledgement> send(typename Traits::Request, std::function<bool()>) override {
    throw std::logic_error("a close sends nothing");
  }
  Task<Acknowledgement> readCurrent(std::string) override {
    throw std::logic_error("a close reads nothing");
  }
  void editorChanged() override {}
  void closeInvalidated() override {}

 private:
  const bool& failStores_;
  const bool& current_;
  int& stores_;
};

// How the test makes each of the two editors the close runs for.
struct RecipeEditor {
  using Editor = RecipeEditorCoordinator;
  using Traits = RecipeEditorTraits;
  static std::unique_ptr<Editor> make(Executor&, std::unique_ptr<Editor::Host> host) {
    RecipeDraftRecord record(RecipeDraftScope("http://127.0.0.1:4317", kActor, kWorkspace),
                             crypto::UUID::random(), RecipeDraftFields::blank());
    return std::make_unique<Editor>(std::move(record), true, std::move(host));
  }
};

struct TemplateEditor {
  using Editor = TemplateEditorCoordinator;
  using Traits = TemplateEditorTraits;
  static std::unique_ptr<Editor> make(Executor& executor, std::unique_ptr<Editor::Host> host) {
    TemplateDraftFields fields{"週次定例",
                               "",
                               "note",
                               "TEAM",
                               {"AUTO", {}},
                               "進捗確認の会議",
                               {{"a0000000-0000-4000-8000-000000000001", "決定事項", "列挙する"}}};
    TemplateDraftRecord record(TemplateDraftScope("http://127.0.0.1:4317", kActor, kWorkspace),
                               crypto::UUID::random(), std::move(fields), {}, 0);
    return std::make_unique<Editor>(executor, std::move(record), true, std::move(host));
  }
};

// The close of the shown editor as both editing services run it: held
// while the page flushes, heard once, given up without a word, and the
// exit for a draft that cannot be stored.
template <class Kind>
class DraftEditorCloseTest : public ::testing::Test {
 public:  // the cases' steps reach it
  using Editor = typename Kind::Editor;
  using Core = SealedDraftService<typename Kind::Traits>;
  using Ticket = typename Core::CloseTicket;

  // What one close's completion heard.
  struct Heard {
    int calls = 0;
    std::optional<Ticket> ticket;
  };

  DraftEditorCloseTest()
      : core(
            executor,
            [](std::string, std::string, std::optional<nlohmann::json>, std::optional<std::string>,
               typename Core::QueryItems, std::function<void()>) -> Task<nlohmann::json> {
              throw std::logic_error("a close calls no service");
            },
            [this] { return current; }) {}

  Editor& show() {
    const std::optional<crypto::UUID> open = core.beginOpen([] { return true; });
    EXPECT_TRUE(open);
    Editor& editor = core.adopt(Kind::make(
        executor, std::make_unique<CloseHost<typename Kind::Traits>>(failStores, current, stores)));
    EXPECT_TRUE(core.show(editor, *open, [] { return true; }));
    return editor;
  }
  typename Core::CloseDone heard(Heard& into) {
    return [&into](std::optional<Ticket> ticket) {
      ++into.calls;
      into.ticket = ticket;
    };
  }
  // The page's answer to the close request: its last edit is the editor's.
  auto answer(Editor& editor, const crypto::UUID& request) {
    return editor.closeReady(request, editor.record().draftSeq, editor.compositionGeneration(),
                             false);
  }

  ManualExecutor executor;
  bool current = true;
  bool failStores = false;
  int stores = 0;
  Core core;
};

using Editors = ::testing::Types<RecipeEditor, TemplateEditor>;
TYPED_TEST_SUITE(DraftEditorCloseTest, Editors);

TYPED_TEST(DraftEditorCloseTest, ACloseStartsOnlyForALiveShownEditorAndOnlyOnce) {
  typename TestFixture::Heard first;
  EXPECT_FALSE(this->core.beginClose(this->heard(first))) << "nothing shown";
  auto& editor = this->show();
  this->current = false;
  EXPECT_FALSE(this->core.beginClose(this->heard(first))) << "the session moved on";
  EXPECT_FALSE(this->core.closeHeld());
  EXPECT_FALSE(editor.closeRequest());
  this->current = true;

  const std::optional<crypto::UUID> request = this->core.beginClose(this->heard(first));
  ASSERT_TRUE(request);
  EXPECT_EQ(editor.closeRequest(), request);
  typename TestFixture::Heard second;
  EXPECT_FALSE(this->core.beginClose(this->heard(second))) << "a close is held already";
  this->core.grantClose(this->answer(editor, *request));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);

  // An invalidated service closes nothing, though its editor still stands.
  this->core.cancelClose(false);
  this->core.invalidate();
  typename TestFixture::Heard late;
  EXPECT_FALSE(this->core.beginClose(this->heard(late)));
  EXPECT_FALSE(this->core.abandonClose(this->heard(late)));
  EXPECT_FALSE(editor.closeRequest());
  EXPECT_EQ(late.calls, 0);
}

TYPED_TEST(DraftEditorCloseTest, TheHeldCloseHearsItsTicketOnceAndFinishesOnlyWithIt) {
  auto& editor = this->show();
  typename TestFixture::Heard heard;
  const std::optional<crypto::UUID> request = this->core.beginClose(this->heard(heard));
  ASSERT_TRUE(request);
  // A ticket the editor never granted reaches nobody.
  this->core.grantClose(
      DraftCloseTicket{*request, crypto::UUID::random(), editor.record().id, 0, 0});
  EXPECT_EQ(heard.calls, 0);
  EXPECT_TRUE(this->core.closeHeld());

  const int storesBefore = this->stores;
  const auto granted = this->answer(editor, *request);
  EXPECT_GT(this->stores, storesBefore) << "stored before the ticket";
  this->core.grantClose(granted);
  this->core.grantClose(granted);
  ASSERT_EQ(heard.calls, 1);
  ASSERT_TRUE(heard.ticket);
  EXPECT_EQ(heard.ticket->service, this->core.generation());
  EXPECT_EQ(heard.ticket->editor, granted);
  EXPECT_FALSE(this->core.closeHeld());

  // A ticket of another service finishes nothing.
  typename TestFixture::Ticket foreign = *heard.ticket;
  foreign.service = crypto::UUID::random();
  EXPECT_FALSE(this->core.finishClose(foreign));
  EXPECT_EQ(this->core.shown(), &editor);

  const auto closed = this->core.finishClose(*heard.ticket);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->editor, &editor);
  EXPECT_FALSE(closed->abandoned);
  EXPECT_EQ(this->core.shown(), nullptr);
  EXPECT_FALSE(editor.closeRequest());
  EXPECT_EQ(this->core.editorFor(editor.record().id), &editor) << "a stored draft's editor stays";
  EXPECT_FALSE(this->core.finishClose(*heard.ticket)) << "finished once";
}

// Each way a close ends without its ticket: the completion is never called
// (the caller has its own word for it), and a new close may start.
TYPED_TEST(DraftEditorCloseTest, AGivenUpCloseIsNeverHeard) {
  struct Case {
    const char* name;
    std::function<void(TestFixture&, typename TestFixture::Editor&)> giveUp;
    bool requestWithdrawn;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](TestFixture& t, auto&) { t.core.cancelClose(false); }, true},
      {"dropped, the request left to the editor",
       [](TestFixture& t, auto&) { EXPECT_TRUE(t.core.dropClose()); }, false},
      {"no longer shown", [](TestFixture& t, auto&) { t.core.hide(); }, false},
      {"retired", [](TestFixture& t, auto& editor) { t.core.retire(editor.record().id); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->core.retireAll();
    this->executor.runUntilIdle();
    auto& editor = this->show();
    typename TestFixture::Heard heard;
    const std::optional<crypto::UUID> request = this->core.beginClose(this->heard(heard));
    ASSERT_TRUE(request);
    c.giveUp(*this, editor);
    EXPECT_FALSE(this->core.closeHeld());
    EXPECT_EQ(!editor.closeRequest(), c.requestWithdrawn);
    if (editor.closeRequest()) this->core.grantClose(this->answer(editor, *request));
    EXPECT_EQ(heard.calls, 0);
  }
}

// A draft that cannot be stored: the page's answer grants nothing and
// leaves the close held; the person's choice to close anyway confirms it
// without storing, and the editor goes with what was not stored.
TYPED_TEST(DraftEditorCloseTest, AnUnstorableDraftClosesOnlyByTheAbandonExit) {
  auto& editor = this->show();
  const crypto::UUID draft = editor.record().id;
  typename TestFixture::Heard failed;
  const std::optional<crypto::UUID> request = this->core.beginClose(this->heard(failed));
  ASSERT_TRUE(request);
  this->failStores = true;
  EXPECT_ANY_THROW(this->answer(editor, *request));
  EXPECT_TRUE(this->core.closeHeld());
  const int storesBefore = this->stores;

  this->current = false;
  typename TestFixture::Heard refused;
  EXPECT_FALSE(this->core.abandonClose(this->heard(refused))) << "the session moved on";
  this->current = true;

  // An editor that asks once per close needs the failed request given up
  // first, as its service does; one that repeats it takes it as it is.
  if (!TypeParam::Traits::repeatsCloseRequest) {
    EXPECT_FALSE(this->core.abandonClose(this->heard(refused)));
    this->core.cancelClose(false);
  }
  typename TestFixture::Heard abandoned;
  ASSERT_TRUE(this->core.abandonClose(this->heard(abandoned)));
  EXPECT_EQ(failed.calls, 0) << "the failed attempt's completion is replaced";
  EXPECT_EQ(refused.calls, 0);
  ASSERT_EQ(abandoned.calls, 1);
  ASSERT_TRUE(abandoned.ticket);
  EXPECT_EQ(this->stores, storesBefore) << "nothing stored";

  const auto closed = this->core.finishClose(*abandoned.ticket);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->abandoned);
  EXPECT_EQ(this->core.shown(), nullptr);
  EXPECT_EQ(this->core.editorFor(draft), nullptr) << "retired with the changes not stored";
}

}  // namespace draft_editor_close_test
}  // namespace norvale
