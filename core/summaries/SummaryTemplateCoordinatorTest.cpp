/*
 * Drives a SummaryTemplateCoordinator against a scripted service to pin down selection, preflight,
 * tickets and the END choice. The coordinator's callbacks read the fixture's members at each call,
 * so a test steers the next answer by assigning to a member. Preflights are coroutines on a
 * ManualExecutor: they move when runUntilIdle runs, which lets a test stop one in mid-request and
 * change the selection under it. The results come back through the fixture's ticket, the caught
 * failure kind and the published JSON value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/async/Completion.h"
#include "core/async/ManualExecutor.h"
#include "core/async/TaskScope.h"
#include "core/audiopanel/CaptureSummaryChoice.h"
#include "core/http/HTTPFailure.h"
#include "core/summaries/SummaryTemplateCoordinator.h"
#include "core/summaries/SummaryTemplateFailure.h"

namespace norvale {
namespace {

using nlohmann::json;
using FailureKind = SummaryTemplateFailure::Kind;

const char kStandardID[] = "a0140000-0000-4000-8000-000000000001";
// The lower-case spelling matters: the same UUID in upper case is refused as a choice.
const char kChosenID[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const char kPanelActor[] = "9b2c7f1e-5a4d-4c3b-8e2f-1a0b9c8d7e6f";
const char kPanelWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";

json structureOf() {
  return {{"meeting_context", "会議"},
          {"sections", json::array({{{"id", "aaaaaaaa-0000-4000-8000-000000000001"},
                                     {"title", "決定事項"},
                                     {"instruction", "まとめる"}}})}};
}

// A reply the coordinator accepts as it stands. The set of keys is exact, since one added key
// turns the preflight into an invalid failure.
json standardTemplate(std::int64_t revision = 1) {
  return {
      {"id", kStandardID}, {"revision", revision}, {"name", "標準"}, {"structure", structureOf()}};
}

// Unlike the standard reply, this one carries "version" rather than "revision" and keeps the name
// inside "contents". The argument is the version the service now holds, so 3 against a choice of
// version 2 plays a template edited since it was picked.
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
class TemplateChoiceTest : public ::testing::Test {
 public:
  struct Sent {
    std::string path;
    SummaryTemplateCoordinator::Query query;
  };

  TemplateChoiceTest() { make(kPanelActor); }

  // Replaces the coordinator, so the selection is gone and its revision is back at 0. The
  // fixture's own state (reply, failure, hold, epoch, ticket, sent) carries over, and a test that
  // calls this again must reset what it no longer wants.
  void make(std::optional<std::string> actor) {
    templates = std::make_unique<SummaryTemplateCoordinator>(
        kPanelWorkspace, std::move(actor),
        [this](std::string path, std::string, std::optional<json>, std::optional<std::string>,
               SummaryTemplateCoordinator::Query query) { return answer(std::move(path), query); },
        [this] { return current; }, [this] { return epoch; });
    templates->onChange = [this] { ++changes; };
  }

  // Takes its arguments by value because a coroutine keeps them in its frame while suspended;
  // references could dangle by the time it resumes.
  Task<json> answer(std::string path, SummaryTemplateCoordinator::Query query) {
    sent.push_back({path, query});
    // The request is recorded before this point, so a held request already shows in sent. Its
    // outcome is read after the pause and can still be altered while it waits.
    if (hold) {
      co_await CompletionAwaiter<void>([this](Completion<void> done, const TaskContext&) {
        held = done;
        return std::function<void()>{};
      });
    }
    // A set failure wins over the reply, and it stays set for later requests until a test clears
    // it.
    if (failure) std::rethrow_exception(failure);
    co_return reply;
  }

  // Runs a preflight to its end; the failure kind, or nothing on success.
  std::optional<FailureKind> preflight(std::optional<std::int64_t> revision = std::nullopt) {
    // The coroutine writes to this local through a pointer, so it has to finish within
    // runUntilIdle. Call this with hold off: a parked request would outlive the variable.
    std::optional<FailureKind> kind;
    // The lambda captures nothing and takes self as a parameter. Parameters are copied into the
    // coroutine frame, while captures would die with the temporary closure at the end of this
    // statement.
    scope.spawn([](TemplateChoiceTest* self, std::optional<std::int64_t> revision,
                   std::optional<FailureKind>* kind) -> Task<void> {
      try {
        auto step = self->templates->preflight(revision, [self] { return self->canGenerate; });
        // Assigned on success alone; after a failure the ticket of an earlier preflight is still
        // here.
        self->ticket = co_await std::move(step);
      } catch (const SummaryTemplateFailure& failure) {
        *kind = failure.kind();
      }
    }(this, revision, &kind));
    executor.runUntilIdle();
    return kind;
  }

  // An empty string stands for a selection that is not an object.
  std::string availability() const {
    const json& selection = templates->value()["selection"];
    return selection.is_object() ? selection["availability"].get<std::string>() : "";
  }

  // Declared before scope, which is built on it and must be destroyed first.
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
  // With nothing chosen explicitly, a panel that names no revision is accepted as well as one that
  // names 0.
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
  // The revision still matches, so the refusal comes from current alone.
  current = false;
  EXPECT_FALSE(templates->acceptsGeneration(1));
}

TEST_F(TemplateChoiceTest, RefusesMalformedChoicesWithoutChange) {
  // One fault per entry: version 0, an upper-case UUID, a name of 101 characters, a blank name.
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
  // A refused choice must not make the panel publish again.
  EXPECT_EQ(changes, 0);
}

TEST_F(TemplateChoiceTest, NothingChosenConfirmsTheStandardTemplate) {
  ASSERT_EQ(preflight(), std::nullopt);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/ai/standard-summary-template");
  EXPECT_TRUE(sent[0].query.empty());
  ASSERT_TRUE(ticket);
  // The ticket's choice is built from the service's reply, whose revision becomes the choice's
  // version.
  EXPECT_EQ(ticket->choice, (SummaryTemplateChoice{kStandardID, 1, "標準"}));
  EXPECT_EQ(availability(), "READY");
  // Confirming the standard template publishes it as READY but is no new selection, so the
  // revision the panel holds stays good.
  EXPECT_EQ(templates->value()["selectionRevision"], 0);
  EXPECT_NO_THROW(templates->validate(*ticket));
}

// The failure kind and the published availability are separate results. A withdrawn template and a
// network error both fail as unavailable, yet the first marks the choice UNAVAILABLE while the
// second leaves it READY, so the user can try again without choosing anew.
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
    // Read after the choice, which raises it from 0 to 1, so that the failure stems from the
    // scripted answer and not from an outdated revision.
    const auto revision = templates->value()["selectionRevision"].get<std::int64_t>();
    EXPECT_EQ(preflight(revision), c.kind);
    EXPECT_EQ(templates->value()["status"],
              "テンプレートを確認できません。更新して選び直してください。");
    if (c.choice) EXPECT_EQ(availability(), c.availability);
    // Once a choice is marked CHANGED or UNAVAILABLE, even its current revision no longer admits a
    // generation.
    if (c.availability != "READY" && c.choice) {
      EXPECT_FALSE(templates->acceptsGeneration(templates->value()["selectionRevision"]));
    }
  }
  // A chosen template is read with the workspace.
  ASSERT_FALSE(sent.empty());
  // The last case fails in transport, but its request was recorded before the throw.
  EXPECT_EQ(sent.back().path, std::string("/v1/templates-recipes/") + kChosenID);
  EXPECT_EQ(sent.back().query,
            (SummaryTemplateCoordinator::Query{{"workspace_id", kPanelWorkspace}}));
}

TEST_F(TemplateChoiceTest, StaleWorkIsRefused) {
  // A selection made while the request is in flight.
  hold = true;
  std::optional<FailureKind> kind;
  // Spawned by hand instead of through the fixture's preflight, because kind has to stay alive
  // across two runs of the executor.
  scope.spawn([](TemplateChoiceTest* self, std::optional<FailureKind>* kind) -> Task<void> {
    try {
      auto step = self->templates->preflight(std::nullopt, [] { return true; });
      co_await std::move(step);
    } catch (const SummaryTemplateFailure& failure) {
      *kind = failure.kind();
    }
  }(this, &kind));
  // Runs up to the held request and stops there.
  executor.runUntilIdle();
  ASSERT_TRUE(held);
  ASSERT_TRUE(templates->prepareGenerationChoice(SummaryTemplateChoice{kChosenID, 2, "営業"}));
  // The request now ends with the valid default reply, so the stale result can come from nothing
  // but the selection made meanwhile.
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
  // Choosing the standard template counts as a new selection even when nothing else was chosen
  // before, and so it voids the ticket.
  ASSERT_TRUE(templates->prepareGenerationChoice(std::nullopt));
  EXPECT_THROW(templates->validate(*ticket), SummaryTemplateFailure);
  // Takes a fresh ticket, so that the change of epoch alone explains the next throw.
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
  // The choice's version travels as "template_revision", and an absent model is sent as an
  // explicit null.
  EXPECT_EQ(templates->endChoice(std::nullopt)->wire(), json({{"mode", "SELECTED"},
                                                              {"template_id", kChosenID},
                                                              {"template_revision", 2},
                                                              {"model_id", nullptr}}));
  templates->close();
  EXPECT_FALSE(templates->endChoice(std::nullopt));
  // A closed coordinator stays closed, hence a new one. An absent actor still allows an END
  // choice, whereas one that is not a UUID yields none.
  make(std::nullopt);
  EXPECT_TRUE(templates->endChoice(std::nullopt));
  make("NOT-A-UUID");
  EXPECT_FALSE(templates->endChoice(std::nullopt));
}

}  // namespace
}  // namespace norvale
