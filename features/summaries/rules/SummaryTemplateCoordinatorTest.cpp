#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/session/http/HTTPFailure.h"
#include "features/summaries/rules/CaptureSummaryChoice.h"
#include "features/summaries/rules/SummaryTemplateCatalogue.h"
#include "features/summaries/rules/SummaryTemplateCoordinator.h"
#include "features/summaries/rules/SummaryTemplateFailure.h"
#include "features/summaries/rules/SummaryTemplateHost.h"

namespace norvale {
namespace {

using nlohmann::json;
using FailureKind = SummaryTemplateFailure::Kind;

const char kStandardID[] = "a0140000-0000-4000-8000-000000000001";
const char kChosenID[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const char kPanelActor[] = "9b2c7f1e-5a4d-4c3b-8e2f-1a0b9c8d7e6f";
const char kPanelWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";

json structureOf() {
  return {{"meeting_context", "会議"},
          {"sections", json::array({{{"id", "aaaaaaaa-0000-4000-8000-000000000001"},
                                     {"title", "決定事項"},
                                     {"instruction", "まとめる"}}})}};
}

json standardTemplate(std::int64_t revision = 1) {
  return {
      {"id", kStandardID}, {"revision", revision}, {"name", "標準"}, {"structure", structureOf()}};
}

json chosenTemplate(std::int64_t version) {
  return {{"id", kChosenID},
          {"version", version},
          {"owner_id", nullptr},
          {"origin", "CURATED"},
          {"saved", false},
          {"can_edit", false},
          {"saved_version", 0},
          {"contents",
           {{"name", "営業"},
            {"description", ""},
            {"icon", "briefcase"},
            {"category", "COMMERCIAL"},
            {"model_policy", {{"mode", "AUTO"}, {"model_id", nullptr}}},
            {"sharing", "WORKSPACE"},
            {"kind", "TEMPLATE"},
            {"target", "SINGLE"},
            {"structure", structureOf()}}}};
}

// The template side of one panel over a scripted service; every request is
// recorded and answered by the next scripted reply or failure.
class TemplateChoiceTest : public ::testing::Test, public SummaryTemplateHost {
 public:
  struct Sent {
    std::string path;
    SummaryTemplateCoordinator::Query query;
  };

  TemplateChoiceTest() { make(kPanelActor); }

  void make(std::optional<std::string> actor) {
    templates =
        std::make_unique<SummaryTemplateCoordinator>(kPanelWorkspace, std::move(actor), *this);
  }

  Task<json> templateRequest(std::string path, std::string, std::optional<json>,
                             std::optional<std::string>, ServiceQuery query) override {
    return answer(std::move(path), std::move(query));
  }
  // Without an executor nothing is saved.
  Task<json> savedTemplateRequest(std::string, json, std::string, std::function<void()>) override {
    ADD_FAILURE() << "a save without an executor";
    throw std::logic_error("no save expected");
  }
  bool templatesCurrent() override { return current; }
  std::int64_t templateEpoch() override { return epoch; }
  bool templateEditingAvailable() override { return false; }
  void templatesChanged() override { ++changes; }

  Task<json> answer(std::string path, SummaryTemplateCoordinator::Query query) {
    sent.push_back({path, query});
    if (hold) {
      co_await CompletionAwaiter<void>([this](Completion<void> done, const TaskContext&) {
        held = done;
        return std::function<void()>{};
      });
    }
    if (failure) std::rethrow_exception(failure);
    co_return reply;
  }

  // Runs a preflight to its end; the failure kind, or nothing on success.
  std::optional<FailureKind> preflight(std::optional<std::int64_t> revision = std::nullopt) {
    std::optional<FailureKind> kind;
    scope.spawn([](TemplateChoiceTest* self, std::optional<std::int64_t> revision,
                   std::optional<FailureKind>* kind) -> Task<void> {
      try {
        auto step = self->templates->preflight(revision, [self] { return self->canGenerate; });
        self->ticket = co_await std::move(step);
      } catch (const SummaryTemplateFailure& failure) {
        *kind = failure.kind();
      }
    }(this, revision, &kind));
    executor.runUntilIdle();
    return kind;
  }

  std::string availability() const {
    const json& selection = templates->value()["selection"];
    return selection.is_object() ? selection["availability"].get<std::string>() : "";
  }

  ManualExecutor executor;
  TaskScope scope{executor};
  std::unique_ptr<SummaryTemplateCoordinator> templates;
  std::vector<Sent> sent;
  json reply = standardTemplate();
  std::exception_ptr failure;
  bool hold = false;
  std::optional<Completion<void>> held;
  bool current = true;
  bool canGenerate = true;
  std::int64_t epoch = 1;
  int changes = 0;
  std::optional<SummaryTemplateCoordinator::Ticket> ticket;
};

TEST_F(TemplateChoiceTest, AcceptsGenerationOnlyForTheSelectionThePanelSaw) {
  EXPECT_TRUE(templates->acceptsGeneration(std::nullopt));
  EXPECT_TRUE(templates->acceptsGeneration(0));
  EXPECT_FALSE(templates->acceptsGeneration(1));
  ASSERT_TRUE(templates->prepareGenerationChoice(SummaryTemplateChoice{kChosenID, 2, "営業"}));
  EXPECT_EQ(templates->value()["selectionRevision"], 1);
  EXPECT_EQ(availability(), "READY");
  EXPECT_FALSE(
      templates->acceptsGeneration(std::nullopt));  // an explicit choice needs its revision
  EXPECT_FALSE(templates->acceptsGeneration(0));
  EXPECT_TRUE(templates->acceptsGeneration(1));
  current = false;
  EXPECT_FALSE(templates->acceptsGeneration(1));
}

TEST_F(TemplateChoiceTest, RefusesMalformedChoicesWithoutChange) {
  const std::vector<SummaryTemplateChoice> refused = {
      {kChosenID, 0, "営業"},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 1, "営業"},
      {kChosenID, 1, std::string(101, 'n')},
      {kChosenID, 1, "  "},
  };
  for (const auto& choice : refused) {
    SCOPED_TRACE(choice.id + " " + std::to_string(choice.version) + " " + choice.name);
    EXPECT_FALSE(templates->prepareGenerationChoice(choice));
  }
  EXPECT_EQ(templates->value()["selectionRevision"], 0);
  EXPECT_EQ(changes, 0);
}

TEST_F(TemplateChoiceTest, NothingChosenConfirmsTheStandardTemplate) {
  ASSERT_EQ(preflight(), std::nullopt);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/ai/standard-summary-template");
  EXPECT_TRUE(sent[0].query.empty());
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->choice, (SummaryTemplateChoice{kStandardID, 1, "標準"}));
  EXPECT_EQ(availability(), "READY");
  EXPECT_EQ(templates->value()["selectionRevision"], 0);
  EXPECT_NO_THROW(templates->validate(*ticket));
}

TEST_F(TemplateChoiceTest, PreflightFailures) {
  struct Case {
    const char* name;
    std::optional<SummaryTemplateChoice> choice;
    json reply;
    std::exception_ptr failure;
    FailureKind kind;
    std::string availability;
  };
  json extraKey = standardTemplate();
  extraKey["extra"] = 1;
  const std::vector<Case> cases = {
      {"standard reply with an extra key", std::nullopt, extraKey, nullptr, FailureKind::invalid,
       "READY"},
      {"standard chosen explicitly, revision moved on",
       SummaryTemplateChoice{kStandardID, 2, "標準"}, standardTemplate(3), nullptr,
       FailureKind::changed, "CHANGED"},
      {"chosen template withdrawn", SummaryTemplateChoice{kChosenID, 2, "営業"}, json(),
       std::make_exception_ptr(HTTPFailure(404, "NOT_FOUND")), FailureKind::unavailable,
       "UNAVAILABLE"},
      {"chosen template with a higher version", SummaryTemplateChoice{kChosenID, 2, "営業"},
       chosenTemplate(3), nullptr, FailureKind::changed, "CHANGED"},
      {"transport failure", SummaryTemplateChoice{kChosenID, 2, "営業"}, json(),
       std::make_exception_ptr(std::runtime_error("network")), FailureKind::unavailable, "READY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(kPanelActor);
    sent.clear();
    if (c.choice) ASSERT_TRUE(templates->prepareGenerationChoice(c.choice));
    reply = c.reply;
    failure = c.failure;
    const auto revision = templates->value()["selectionRevision"].get<std::int64_t>();
    EXPECT_EQ(preflight(revision), c.kind);
    EXPECT_EQ(templates->value()["status"],
              "テンプレートを確認できません。更新して選び直してください。");
    if (c.choice) EXPECT_EQ(availability(), c.availability);
    if (c.availability != "READY" && c.choice) {
      EXPECT_FALSE(templates->acceptsGeneration(templates->value()["selectionRevision"]));
    }
  }
  // A chosen template is read with the workspace.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().path, std::string("/v1/templates-recipes/") + kChosenID);
  EXPECT_EQ(sent.back().query,
            (SummaryTemplateCoordinator::Query{{"workspace_id", kPanelWorkspace}}));
}

TEST_F(TemplateChoiceTest, StaleWorkIsRefused) {
  // A selection made while the request is in flight.
  hold = true;
  std::optional<FailureKind> kind;
  scope.spawn([](TemplateChoiceTest* self, std::optional<FailureKind>* kind) -> Task<void> {
    try {
      auto step = self->templates->preflight(std::nullopt, [] { return true; });
      co_await std::move(step);
    } catch (const SummaryTemplateFailure& failure) {
      *kind = failure.kind();
    }
  }(this, &kind));
  executor.runUntilIdle();
  ASSERT_TRUE(held);
  ASSERT_TRUE(templates->prepareGenerationChoice(SummaryTemplateChoice{kChosenID, 2, "営業"}));
  held->resolve();
  executor.runUntilIdle();
  EXPECT_EQ(kind, FailureKind::stale);
  EXPECT_EQ(templates->value()["status"],
            "テンプレートを確認できません。更新して選び直してください。");

  // A ticket goes stale with a new selection and with a new epoch.
  hold = false;
  make(kPanelActor);
  ASSERT_EQ(preflight(), std::nullopt);
  EXPECT_NO_THROW(templates->validate(*ticket));
  ASSERT_TRUE(templates->prepareGenerationChoice(std::nullopt));
  EXPECT_THROW(templates->validate(*ticket), SummaryTemplateFailure);
  ASSERT_EQ(preflight(), std::nullopt);
  epoch = 2;
  EXPECT_THROW(templates->validate(*ticket), SummaryTemplateFailure);
  // Without generation rights nothing is asked of the service.
  sent.clear();
  canGenerate = false;
  EXPECT_EQ(preflight(), FailureKind::stale);
  EXPECT_TRUE(sent.empty());
}

TEST_F(TemplateChoiceTest, EndChoice) {
  EXPECT_EQ(templates->endChoice("m1")->wire(),
            json({{"mode", "STANDARD_DEFAULT"}, {"model_id", "m1"}}));
  ASSERT_TRUE(templates->prepareGenerationChoice(SummaryTemplateChoice{kChosenID, 2, "営業"}));
  EXPECT_EQ(templates->endChoice(std::nullopt)->wire(), json({{"mode", "SELECTED"},
                                                              {"template_id", kChosenID},
                                                              {"template_revision", 2},
                                                              {"model_id", nullptr}}));
  templates->close();
  EXPECT_FALSE(templates->endChoice(std::nullopt));
  make(std::nullopt);
  EXPECT_TRUE(templates->endChoice(std::nullopt));
  make("NOT-A-UUID");
  EXPECT_FALSE(templates->endChoice(std::nullopt));
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

json listed(std::size_t n, bool saved = false) {
  json object = chosenTemplate(1);
  char id[40];
  std::snprintf(id, sizeof id, "3f2504e0-4f89-41d3-9a0c-%012zx", n);
  object["id"] = id;
  object["saved"] = saved;
  return object;
}

json pageOf(std::size_t count, std::optional<std::string> next = std::nullopt,
            bool savedAvailable = false) {
  json items = json::array();
  for (std::size_t n = 1; n <= count; ++n) items.push_back(listed(n));
  json reply = {{"items", items}, {"next_cursor", next ? json(*next) : json(nullptr)}};
  if (savedAvailable) reply["saved_available"] = true;
  return reply;
}

// The catalogue over a scripted service: each list read takes the next
// scripted answer (a reply or a failure), in order, and is recorded with its
// query items.
class TemplateCatalogueTest : public ::testing::Test, public SummaryTemplateHost {
 public:
  using Answer = std::variant<json, std::exception_ptr>;

  TemplateCatalogueTest() { make(kPanelActor); }

  void make(std::optional<std::string> actor) {
    templates = std::make_unique<SummaryTemplateCoordinator>(kPanelWorkspace, std::move(actor),
                                                             *this, &executor);
  }

  Task<json> templateRequest(std::string path, std::string, std::optional<json>,
                             std::optional<std::string>, ServiceQuery query) override {
    return answer(std::move(path), std::move(query));
  }
  Task<json> savedTemplateRequest(std::string path, json body, std::string key,
                                  std::function<void()> commit) override {
    return saveAnswer(std::move(path), std::move(body), std::move(key), std::move(commit));
  }
  bool templatesCurrent() override { return current; }
  std::int64_t templateEpoch() override { return epoch; }
  bool templateEditingAvailable() override { return editing; }
  void templatesChanged() override { ++changes; }

  // A save: recorded only when its last check lets it leave.
  Task<json> saveAnswer(std::string path, json body, std::string key,
                        std::function<void()> commit) {
    commit();
    saves.push_back({std::move(path), std::move(body), std::move(key)});
    Answer next = saveAnswers.empty() ? Answer(json::object()) : std::move(saveAnswers.front());
    if (!saveAnswers.empty()) saveAnswers.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*error);
    co_return std::get<json>(next);
  }

  Task<json> answer(std::string path, SummaryTemplateCoordinator::Query query) {
    sent.push_back({std::move(path), std::move(query)});
    if (answers.empty()) co_return pageOf(0);
    Answer next = std::move(answers.front());
    answers.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*error);
    co_return std::get<json>(next);
  }

  void command(const std::string& action, json payload = json::object()) {
    templates->handle(epoch, action, payload, [this] { return presented; });
    executor.runUntilIdle();
  }
  void loadFirst(json payload = {{"query", ""}, {"category", nullptr}}) {
    command("LOAD_SUMMARY_TEMPLATES", std::move(payload));
  }
  json revision() const { return templates->value()["revision"]; }
  std::string queryOf(std::size_t index, const std::string& key) const {
    for (const auto& [name, value] : sent.at(index).query)
      if (name == key) return value;
    return "(absent)";
  }

  ManualExecutor executor;
  std::unique_ptr<SummaryTemplateCoordinator> templates;
  struct Sent {
    std::string path;
    SummaryTemplateCoordinator::Query query;
  };
  std::vector<Sent> sent;
  std::deque<Answer> answers;
  struct Save {
    std::string path;
    json body;
    std::string key;
  };
  std::vector<Save> saves;
  std::deque<Answer> saveAnswers;
  bool current = true;
  bool presented = true;
  std::int64_t epoch = 1;
  int changes = 0;
  bool editing = false;
};

TEST_F(TemplateCatalogueTest, TheFirstPageIsReadWithTheWholeQueryAndShown) {
  answers.push_back(pageOf(2, "c2", true));
  loadFirst({{"query", "定例"}, {"category", "TEAM"}, {"tab", "DISCOVER"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/templates-recipes");
  EXPECT_EQ(sent[0].query, (SummaryTemplateCoordinator::Query{{"workspace_id", kPanelWorkspace},
                                                              {"kind", "TEMPLATE"},
                                                              {"tab", "DISCOVER"},
                                                              {"limit", "20"},
                                                              {"query", "定例"},
                                                              {"category", "TEAM"},
                                                              {"saved_capability", "1"}}));
  const json state = templates->snapshot();
  EXPECT_NO_THROW(validateSummaryTemplates(state)) << state.dump();
  ASSERT_EQ(state["items"].size(), 2u);
  EXPECT_EQ(state["items"][0]["name"], "営業");
  EXPECT_EQ(state["hasMore"], true);
  EXPECT_EQ(state["canPrevious"], false);
  EXPECT_EQ(state["saveAvailable"], true);
  EXPECT_EQ(state["loading"], false);
  EXPECT_EQ(state["revision"], 1);
  EXPECT_EQ(state["query"], "定例");
  EXPECT_EQ(state["category"], "TEAM");
  EXPECT_FALSE(templates->catalogueStale());
}

TEST_F(TemplateCatalogueTest, LoadCommandsOutOfFormAreDropped) {
  struct Case {
    const char* name;
    json payload;
    bool withActor;
    bool read;
  };
  const Case cases[] = {
      {"no query", {{"category", nullptr}}, true, false},
      {"no category", {{"query", ""}}, true, false},
      {"an unknown category", {{"query", ""}, {"category", "PARTY"}}, true, false},
      {"a query of 201 scalars",
       {{"query", std::string(201, 'a')}, {"category", nullptr}},
       true,
       false},
      {"a query of 200 scalars",
       {{"query", std::string(200, 'a')}, {"category", nullptr}},
       true,
       true},
      {"a query holding U+0000",
       {{"query", std::string("a\0b", 3)}, {"category", nullptr}},
       true,
       false},
      {"an unknown tab", {{"query", ""}, {"category", nullptr}, {"tab", "ALL"}}, true, false},
      {"MINE with an account", {{"query", ""}, {"category", nullptr}, {"tab", "MINE"}}, true, true},
      {"MINE without an account",
       {{"query", ""}, {"category", nullptr}, {"tab", "MINE"}},
       false,
       false},
      {"no tab reads DISCOVER", {{"query", ""}, {"category", nullptr}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.withActor ? std::optional<std::string>(kPanelActor) : std::nullopt);
    sent.clear();
    loadFirst(c.payload);
    EXPECT_EQ(sent.size(), c.read ? 1u : 0u);
    if (c.read && !c.withActor) {
      EXPECT_EQ(queryOf(0, "tab"), "DISCOVER");
      EXPECT_EQ(queryOf(0, "saved_capability"), "(absent)");
    }
  }
  // A command from another panel state epoch is dropped too.
  sent.clear();
  templates->handle(epoch + 1, "LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}},
                    [] { return true; });
  executor.runUntilIdle();
  EXPECT_TRUE(sent.empty());
}

TEST_F(TemplateCatalogueTest, PagesForwardAndBackWithTheCursorsOfThePagesLeft) {
  answers.push_back(pageOf(20, "c2"));
  answers.push_back(pageOf(20, "c3"));
  answers.push_back(pageOf(20, "c2"));
  loadFirst();
  command("MORE_SUMMARY_TEMPLATES", {{"catalogRevision", revision()}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(queryOf(1, "cursor"), "c2");
  EXPECT_EQ(templates->value()["canPrevious"], true);
  // A command that saw an older catalogue is dropped.
  command("MORE_SUMMARY_TEMPLATES", {{"catalogRevision", revision().get<int>() - 1}});
  EXPECT_EQ(sent.size(), 2u);

  command("PREVIOUS_SUMMARY_TEMPLATES", {{"catalogRevision", revision()}});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(queryOf(2, "cursor"), "(absent)") << "the page before the second is the first";
  EXPECT_EQ(templates->value()["canPrevious"], false);
  EXPECT_EQ(templates->value()["hasMore"], true);
  command("PREVIOUS_SUMMARY_TEMPLATES", {{"catalogRevision", revision()}});
  EXPECT_EQ(sent.size(), 3u) << "nothing before the first page";
}

TEST_F(TemplateCatalogueTest, FiftyPagesOfOneListingCanBeReached) {
  for (int page = 0; page < 60; ++page) answers.push_back(pageOf(1, "next"));
  loadFirst();
  for (int page = 0; page < 55; ++page)
    command("MORE_SUMMARY_TEMPLATES", {{"catalogRevision", revision()}});
  EXPECT_EQ(sent.size(), 50u);
  EXPECT_EQ(templates->value()["hasMore"], false);
  EXPECT_EQ(templates->value()["canPrevious"], true);
}

TEST_F(TemplateCatalogueTest, AServiceWithoutTheSavedCapabilityIsAskedOnceMoreWithoutIt) {
  answers.push_back(std::make_exception_ptr(HTTPFailure(400)));
  answers.push_back(pageOf(1));
  loadFirst();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(queryOf(0, "saved_capability"), "1");
  EXPECT_EQ(queryOf(1, "saved_capability"), "(absent)");
  EXPECT_EQ(templates->value()["items"].size(), 1u);
  EXPECT_EQ(templates->value()["loadFailed"], false);

  // Not offered again; a 400 now is a failure of the read.
  answers.push_back(std::make_exception_ptr(HTTPFailure(400)));
  loadFirst({{"query", "x"}, {"category", nullptr}});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(queryOf(2, "saved_capability"), "(absent)");
  EXPECT_EQ(templates->value()["status"],
            "テンプレートを読み込めませんでした。再試行してください。");
  EXPECT_EQ(templates->value()["loadFailed"], false);
  EXPECT_TRUE(templates->value()["items"].empty());

  // A new epoch offers it again.
  epoch += 1;
  loadFirst();
  EXPECT_EQ(queryOf(3, "saved_capability"), "1");
}

TEST_F(TemplateCatalogueTest, A400ThatTheRepeatSharesLeavesTheSavedCapabilityOffered) {
  // Both reads refused: the 400 was about the read itself, not the capability.
  answers.push_back(std::make_exception_ptr(HTTPFailure(400)));
  answers.push_back(std::make_exception_ptr(HTTPFailure(400)));
  loadFirst();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(queryOf(1, "saved_capability"), "(absent)");
  EXPECT_EQ(templates->value()["status"],
            "テンプレートを読み込めませんでした。再試行してください。");

  answers.push_back(pageOf(1));
  loadFirst({{"query", "x"}, {"category", nullptr}});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(queryOf(2, "saved_capability"), "1");
  EXPECT_EQ(templates->value()["items"].size(), 1u);
}

TEST_F(TemplateCatalogueTest, AFailedReadSaysWhetherTryingAgainMayHelp) {
  struct Case {
    const char* name;
    Answer answer;
    const char* status;
    bool loadFailed;
  };
  const Case cases[] = {
      {"unavailable", std::make_exception_ptr(HTTPFailure(503)),
       "テンプレートを読み込めませんでした。再試行してください。", true},
      {"not found", std::make_exception_ptr(HTTPFailure(404)),
       "テンプレートを利用できません。別のテンプレートを選んでください。", false},
      {"forbidden", std::make_exception_ptr(HTTPFailure(403)),
       "テンプレートを利用できません。別のテンプレートを選んでください。", false},
      {"a page out of form", pageOf(21), "テンプレートを読み込めませんでした。再試行してください。",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(std::nullopt);  // no capability probe: the answer is the read's own
    answers = {c.answer};
    loadFirst();
    const json state = templates->value();
    EXPECT_EQ(state["status"], c.status);
    EXPECT_EQ(state["loadFailed"], c.loadFailed);
    EXPECT_EQ(state["loading"], false);
    EXPECT_TRUE(state["items"].empty());
    EXPECT_TRUE(templates->catalogueStale());
  }
}

TEST_F(TemplateCatalogueTest, AReplyForAPresentationNoLongerShownIsNotApplied) {
  answers.push_back(pageOf(3));
  templates->handle(epoch, "LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}},
                    [this] { return presented; });
  presented = false;
  executor.runUntilIdle();
  EXPECT_TRUE(templates->value()["items"].empty());
  EXPECT_EQ(templates->value()["loading"], false);
  EXPECT_EQ(templates->value()["status"], "テンプレートの一覧を更新してください。");
  EXPECT_TRUE(templates->catalogueStale());
}

TEST_F(TemplateCatalogueTest, ARefreshReadsAStaleCatalogueOncePerChangeAndPresentation) {
  const auto shown = [] { return true; };
  answers = {std::make_exception_ptr(HTTPFailure(503))};
  templates->refreshIfNeeded(7, shown);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u);
  templates->refreshIfNeeded(7, shown);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 1u) << "the same presentation was tried already";
  templates->refreshIfNeeded(8, shown);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_FALSE(templates->catalogueStale());
  templates->refreshIfNeeded(9, shown);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 2u) << "a fresh catalogue is not read again";
  templates->staleCatalogue();
  EXPECT_TRUE(templates->value()["items"].empty());
  templates->refreshIfNeeded(9, shown);
  executor.runUntilIdle();
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(TemplateCatalogueTest, ANewEpochOrACloseDropsTheReadInFlight) {
  answers.push_back(pageOf(2));
  templates->handle(epoch, "LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}},
                    [] { return true; });
  epoch += 1;
  executor.runUntilIdle();
  EXPECT_TRUE(templates->snapshot()["items"].empty());
  EXPECT_EQ(templates->snapshot()["revision"], 0) << "back to the initial state";

  answers.push_back(pageOf(2));
  loadFirst();
  EXPECT_EQ(templates->snapshot()["items"].size(), 2u);
  templates->close();
  EXPECT_EQ(templates->snapshot()["items"].size(), 0u);
  EXPECT_EQ(templates->snapshot()["editingAvailable"], false);
  EXPECT_FALSE(templates->begin());
}

TEST_F(TemplateCatalogueTest, WithoutAnAccountTheStateHasOnlyTheBaseKeys) {
  make(std::nullopt);
  const json state = templates->snapshot();
  EXPECT_EQ(state.size(), 11u) << state.dump();
  EXPECT_FALSE(state.contains("editingAvailable"));
  EXPECT_NO_THROW(validateSummaryTemplates(state));
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

// A listed page of two templates, the first one previewed and chosen.
class TemplateDetailTest : public TemplateCatalogueTest {
 public:
  std::string firstID() const { return templates->value()["items"][0]["id"]; }
  json choice(std::int64_t version = 1) const {
    return {{"templateId", firstID()},
            {"templateVersion", version},
            {"catalogRevision", templates->value()["revision"]}};
  }
  void listAndChooseFirst() {
    answers.push_back(pageOf(2));
    loadFirst();
    answers.push_back(listed(1));
    command("PREVIEW_SUMMARY_TEMPLATE", choice());
    command("SELECT_SUMMARY_TEMPLATE", choice());
  }
};

TEST_F(TemplateDetailTest, APreviewedTemplateIsChosenFromTheDetailPane) {
  answers.push_back(pageOf(2));
  loadFirst();
  // Nothing can be chosen before its detail was read.
  command("SELECT_SUMMARY_TEMPLATE", choice());
  EXPECT_EQ(templates->value()["selection"], nullptr);

  answers.push_back(listed(1));
  command("PREVIEW_SUMMARY_TEMPLATE", choice());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path, "/v1/templates-recipes/" + firstID());
  EXPECT_EQ(sent[1].query, (SummaryTemplateCoordinator::Query{{"workspace_id", kPanelWorkspace}}));
  const json detail = templates->value()["detail"];
  ASSERT_TRUE(detail.is_object());
  EXPECT_EQ(detail["id"], firstID());
  EXPECT_EQ(templates->value()["loading"], false);

  // A command naming another version than the listed one is dropped.
  command("SELECT_SUMMARY_TEMPLATE", choice(2));
  EXPECT_EQ(templates->value()["selection"], nullptr);
  command("SELECT_SUMMARY_TEMPLATE", choice());
  EXPECT_EQ(templates->value()["selection"],
            json({{"id", firstID()}, {"version", 1}, {"name", "営業"}, {"availability", "READY"}}));
  EXPECT_EQ(templates->value()["selectionRevision"], 1);
  EXPECT_TRUE(templates->acceptsGeneration(1));
  EXPECT_FALSE(templates->acceptsGeneration(std::nullopt));
  EXPECT_NO_THROW(validateSummaryTemplates(templates->snapshot()));
}

TEST_F(TemplateDetailTest, APreviewNoticesAChangedOrWithdrawnTemplate) {
  struct Case {
    const char* name;
    std::function<Answer(const std::string& id)> answer;
    const char* availability;  // of the chosen template afterwards
    bool loadFailed;
    const char* status;
  };
  const char* retry = "テンプレートを読み込めませんでした。再試行してください。";
  const char* gone = "テンプレートを利用できません。別のテンプレートを選んでください。";
  const std::vector<Case> cases = {
      {"a newer version",
       [](const std::string&) {
         json newer = listed(1);
         newer["version"] = 2;
         return Answer(newer);
       },
       "CHANGED", true, retry},
      {"withdrawn",
       [](const std::string&) { return Answer(std::make_exception_ptr(HTTPFailure(404))); },
       "UNAVAILABLE", false, gone},
      {"another template", [](const std::string&) { return Answer(listed(2)); }, "READY", true,
       retry},
      {"unavailable for a while",
       [](const std::string&) { return Answer(std::make_exception_ptr(HTTPFailure(503))); },
       "READY", true, retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(kPanelActor);
    listAndChooseFirst();
    ASSERT_EQ(templates->value()["selection"]["availability"], "READY");
    const json revisionBefore = templates->value()["selectionRevision"];
    answers.push_back(c.answer(firstID()));
    command("PREVIEW_SUMMARY_TEMPLATE", choice());
    const json state = templates->value();
    EXPECT_EQ(state["selection"]["availability"], c.availability);
    EXPECT_EQ(state["selectionRevision"],
              revisionBefore.get<int>() + (std::string(c.availability) == "READY" ? 0 : 1));
    EXPECT_EQ(state["loadFailed"], c.loadFailed);
    EXPECT_EQ(state["status"], c.status);
    EXPECT_EQ(state["detail"], nullptr);
    EXPECT_EQ(state["loading"], false);
  }
}

TEST_F(TemplateDetailTest, AWithdrawnTemplateThatIsNotChosenLeavesTheChoiceAlone) {
  answers.push_back(pageOf(2));
  loadFirst();
  const json second = {{"templateId", templates->value()["items"][1]["id"]},
                       {"templateVersion", 1},
                       {"catalogRevision", templates->value()["revision"]}};
  answers.push_back(listed(1));
  command("PREVIEW_SUMMARY_TEMPLATE", choice());
  command("SELECT_SUMMARY_TEMPLATE", choice());
  answers.push_back(std::make_exception_ptr(HTTPFailure(404)));
  command("PREVIEW_SUMMARY_TEMPLATE", {{"templateId", second["templateId"]},
                                       {"templateVersion", 1},
                                       {"catalogRevision", templates->value()["revision"]}});
  EXPECT_EQ(templates->value()["selection"]["availability"], "READY");
  EXPECT_EQ(templates->value()["selectionRevision"], 1);
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

// A listed page that offers saving, with the first template in the detail
// pane.
class TemplateSaveTest : public TemplateDetailTest {
 public:
  void listAndPreviewFirst() {
    answers.push_back(pageOf(2, std::nullopt, true));
    loadFirst();
    answers.push_back(listed(1));
    command("PREVIEW_SUMMARY_TEMPLATE", choice());
  }
  json saveCommand(bool saved) const {
    return {{"templateId", firstID()},
            {"saved", saved},
            {"catalogRevision", templates->value()["revision"]}};
  }
  json confirmation(bool saved, std::int64_t version) const {
    return {{"item_id", firstID()}, {"saved", saved}, {"version", version}};
  }
};

TEST_F(TemplateSaveTest, KeepingACuratedTemplateReadsTheCatalogueAgain) {
  listAndPreviewFirst();
  const std::size_t reads = sent.size();
  saveAnswers.push_back(confirmation(true, 1));
  answers.push_back(pageOf(2, std::nullopt, true));
  command("SET_SUMMARY_TEMPLATE_SAVED", saveCommand(true));
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].path, "/v1/templates-recipes/" + firstID() + "/saved");
  EXPECT_EQ(saves[0].body,
            json({{"workspace_id", kPanelWorkspace}, {"saved", true}, {"expected_version", 0}}));
  EXPECT_TRUE(crypto::UUID::isCanonical(saves[0].key));
  EXPECT_EQ(sent.size(), reads + 1) << "the first page is read again";
  const json state = templates->snapshot();
  EXPECT_EQ(state["status"], "自分のテンプレートに保存しました。");
  EXPECT_EQ(state["saveOperation"], nullptr);
  EXPECT_NO_THROW(validateSummaryTemplates(state));
}

TEST_F(TemplateSaveTest, TheOutcomeOfASaveDecidesWhatIsKept) {
  struct Case {
    const char* name;
    Answer answer;
    const char* status;
    json saveOperation;  // afterwards
    bool readAgain;
  };
  const auto retry = [](const std::string& id) {
    return json({{"itemId", id}, {"desired", true}, {"state", "RETRY"}});
  };
  const char* unknown = "保存状態を確認できません。同じ操作を再試行してください。";
  const std::vector<Case> cases = {
      {"withdrawn", std::make_exception_ptr(HTTPFailure(404)),
       "テンプレートを利用できません。一覧を更新して選び直してください。", nullptr, false},
      {"a newer saved state", std::make_exception_ptr(HTTPFailure(409)),
       "保存状態が更新されています。内容を確認してもう一度操作してください。", nullptr, true},
      {"unavailable for a while", std::make_exception_ptr(HTTPFailure(503)), unknown, "retry",
       false},
      {"a reply with the old version", json({{"item_id", "x"}, {"saved", true}, {"version", 0}}),
       unknown, "retry", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(kPanelActor);
    sent.clear();
    saves.clear();
    answers.clear();
    listAndPreviewFirst();
    const std::size_t reads = sent.size();
    saveAnswers = {c.answer};
    answers.push_back(pageOf(2, std::nullopt, true));
    command("SET_SUMMARY_TEMPLATE_SAVED", saveCommand(true));
    const json state = templates->value();
    EXPECT_EQ(state["status"], c.status);
    EXPECT_EQ(state["saveOperation"],
              c.saveOperation == "retry" ? retry(firstID()) : c.saveOperation);
    EXPECT_EQ(sent.size(), reads + (c.readAgain ? 1 : 0));
  }
}

TEST_F(TemplateSaveTest, AnUnsettledSaveIsRepeatedOnlyAsItWasFirstSent) {
  listAndPreviewFirst();
  saveAnswers = {std::make_exception_ptr(HTTPFailure(503)), confirmation(true, 1)};
  command("SET_SUMMARY_TEMPLATE_SAVED", saveCommand(true));
  ASSERT_EQ(saves.size(), 1u);
  command("SET_SUMMARY_TEMPLATE_SAVED", saveCommand(false));
  EXPECT_EQ(saves.size(), 1u) << "the other wanted state is not taken";
  answers.push_back(pageOf(2, std::nullopt, true));
  command("SET_SUMMARY_TEMPLATE_SAVED", saveCommand(true));
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[1].key, saves[0].key);
  EXPECT_EQ(saves[1].body, saves[0].body);
  EXPECT_EQ(templates->value()["status"], "自分のテンプレートに保存しました。");
}

TEST_F(TemplateSaveTest, ASaveIsTakenOnlyForTheShownCuratedTemplateOfACatalogueThatOffersIt) {
  struct Case {
    const char* name;
    std::function<void(TemplateSaveTest&)> arrange;
    std::function<json(TemplateSaveTest&)> command;
  };
  const std::vector<Case> cases = {
      {"a stale catalogue revision", [](TemplateSaveTest&) {},
       [](TemplateSaveTest& t) {
         json c = t.saveCommand(true);
         c["catalogRevision"] = c["catalogRevision"].get<int>() - 1;
         return c;
       }},
      {"another template than the one shown", [](TemplateSaveTest&) {},
       [](TemplateSaveTest& t) {
         json c = t.saveCommand(true);
         c["templateId"] = t.templates->value()["items"][1]["id"];
         return c;
       }},
      {"saved as a string", [](TemplateSaveTest&) {},
       [](TemplateSaveTest& t) {
         json c = t.saveCommand(true);
         c["saved"] = "true";
         return c;
       }},
      {"a catalogue that does not offer saving",
       [](TemplateSaveTest& t) {
         t.answers.push_back(pageOf(2));
         t.loadFirst();
         t.answers.push_back(listed(1));
         t.command("PREVIEW_SUMMARY_TEMPLATE", t.choice());
       },
       [](TemplateSaveTest& t) { return t.saveCommand(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(kPanelActor);
    saves.clear();
    answers.clear();
    listAndPreviewFirst();
    c.arrange(*this);
    command("SET_SUMMARY_TEMPLATE_SAVED", c.command(*this));
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(templates->value()["saveOperation"], nullptr);
  }
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace templateeditoradmissiontest {

// A curated template and one of the user's own, listed and idle, with
// template editing available.
class TemplateEditorAdmissionTest : public TemplateDetailTest {
 public:
  TemplateEditorAdmissionTest() { editing = true; }
  static json own() {
    json object = listed(2);
    object["origin"] = "USER";
    object["owner_id"] = kPanelActor;
    object["can_edit"] = true;
    object["contents"]["sharing"] = "PRIVATE";
    return object;
  }
  void listBoth() {
    // The user's own listing: a curated template kept there, and one made.
    answers.push_back(
        json{{"items", json::array({listed(1, true), own()})}, {"next_cursor", nullptr}});
    loadFirst({{"query", ""}, {"category", nullptr}, {"tab", "MINE"}});
    ASSERT_EQ(templates->value()["items"].size(), 2u);
  }
  json row(const char* idKey, const char* versionKey, std::size_t index,
           std::int64_t version = 1) const {
    return {{idKey, templates->value()["items"][index]["id"]},
            {versionKey, version},
            {"catalogRevision", templates->value()["revision"]}};
  }
};

TEST_F(TemplateEditorAdmissionTest, EditorCommandsNeedTheCataloguesConsent) {
  listBoth();
  const json editOwn = row("itemId", "itemVersion", 1);
  const json editCurated = row("itemId", "itemVersion", 0);
  const json copyCurated = row("sourceId", "sourceVersion", 0);
  json stale = copyCurated;
  stale["catalogRevision"] = templates->value()["revision"].get<std::int64_t>() - 1;
  struct Case {
    const char* name;
    std::string action;
    json payload;
    bool admitted;
  };
  const Case cases[] = {
      {"a new template", "NEW_TEMPLATE", json::object(), true},
      {"a draft recovered", "RECOVER_TEMPLATE_DRAFT", json::object(), true},
      {"editing one's own template", "EDIT_TEMPLATE", editOwn, true},
      {"editing a curated template", "EDIT_TEMPLATE", editCurated, false},
      {"copying a curated template", "COPY_TEMPLATE", copyCurated, true},
      {"copying from an older catalogue", "COPY_TEMPLATE", stale, false},
      {"copying another version", "COPY_TEMPLATE", row("sourceId", "sourceVersion", 0, 2), false},
      {"editing with the copy's keys", "EDIT_TEMPLATE", copyCurated, false},
      {"a template not listed", "EDIT_TEMPLATE",
       json{{"itemId", kChosenID}, {"itemVersion", 1}, {"catalogRevision", revision()}}, false},
      {"another editor action", "CONFIRM_DELETE_TEMPLATE", editOwn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(templates->admitsEditor(epoch, c.action, c.payload), c.admitted);
  }
  // Nothing is admitted for another epoch's page or while editing is off.
  EXPECT_FALSE(templates->admitsEditor(epoch + 1, "NEW_TEMPLATE", json::object()));
  editing = false;
  EXPECT_FALSE(templates->admitsEditor(epoch, "RECOVER_TEMPLATE_DRAFT", json::object()));
  editing = true;
  current = false;
  EXPECT_FALSE(templates->admitsEditor(epoch, "NEW_TEMPLATE", json::object()));
}

TEST_F(TemplateEditorAdmissionTest, WhileTheListLoadsOnlyADraftMayBeRecovered) {
  listBoth();
  const json copy = row("sourceId", "sourceVersion", 0);
  // A read that has not answered yet.
  templates->handle(epoch, "LOAD_SUMMARY_TEMPLATES", {{"query", ""}, {"category", nullptr}},
                    [] { return true; });
  ASSERT_EQ(templates->value()["loading"], true);
  EXPECT_TRUE(templates->admitsEditor(epoch, "RECOVER_TEMPLATE_DRAFT", json::object()));
  EXPECT_FALSE(templates->admitsEditor(epoch, "NEW_TEMPLATE", json::object()));
  EXPECT_FALSE(templates->admitsEditor(epoch, "COPY_TEMPLATE", copy));
}

TEST_F(TemplateEditorAdmissionTest, WithoutAnAccountNoEditorCommandIsAdmitted) {
  make(std::nullopt);
  editing = true;
  EXPECT_FALSE(templates->admitsEditor(epoch, "NEW_TEMPLATE", json::object()));
  EXPECT_FALSE(templates->admitsEditor(epoch, "RECOVER_TEMPLATE_DRAFT", json::object()));
}

TEST_F(TemplateEditorAdmissionTest, AFailedEntryShowsTheEditorsStatusAndDropsTheReadInFlight) {
  listBoth();
  const json before = revision();
  answers.push_back(pageOf(1));
  templates->handle(epoch, "LOAD_SUMMARY_TEMPLATES", {{"query", "x"}, {"category", nullptr}},
                    [] { return true; });
  const int changesBefore = changes;
  templates->editorEntryFailed("テンプレートを開けませんでした。");
  EXPECT_EQ(changes, changesBefore + 1);
  executor.runUntilIdle();
  const json state = templates->snapshot();
  EXPECT_EQ(state["status"], "テンプレートを開けませんでした。");
  EXPECT_EQ(state["loading"], false);
  EXPECT_EQ(state["revision"], before.get<std::int64_t>() + 2) << "the read, then the failure";
  EXPECT_TRUE(state["items"].empty()) << "the dropped read's page is not shown";
  templates->close();
  templates->editorEntryFailed("x");
  EXPECT_EQ(templates->snapshot()["status"], "");
}

TEST_F(TemplateEditorAdmissionTest, AnEditedTemplateEmptiesTheCatalogueAndMarksItsSelection) {
  struct Case {
    const char* name;
    bool chosen;
    bool deleted;
    json availability;
  };
  const Case cases[] = {
      {"the chosen template deleted", true, true, "UNAVAILABLE"},
      {"the chosen template saved", true, false, "CHANGED"},
      {"another template deleted", false, true, "READY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(kPanelActor);
    listAndChooseFirst();
    const std::int64_t revisionBefore = revision();
    const std::int64_t selectionBefore = templates->value()["selectionRevision"];
    const std::string edited = c.chosen ? firstID() : std::string(kChosenID);
    templates->invalidateEdited(edited, c.deleted);
    const json state = templates->snapshot();
    EXPECT_EQ(state["items"], json::array());
    EXPECT_EQ(state["revision"], revisionBefore + 1);
    EXPECT_EQ(state["selection"]["availability"], c.availability);
    EXPECT_EQ(state["selectionRevision"], selectionBefore + (c.chosen ? 1 : 0));
    EXPECT_TRUE(templates->catalogueStale());
    EXPECT_NO_THROW(validateSummaryTemplates(state));
  }
}

}  // namespace templateeditoradmissiontest
}  // namespace norvale
