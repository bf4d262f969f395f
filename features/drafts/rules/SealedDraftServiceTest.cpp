/*
 * Tests the sealed-draft service core against a tiny card editor, driving it by hand through a
 * manual executor and a client double whose reply a test gives or refuses when it likes. A test
 * starts an exchange, which runs until it waits on that reply, then changes the session, the
 * editor's wish or the service itself, and only then lets the answer in. The exchange's outcome is
 * sorted into a result the test compares with its table row. The editors write their invalidation
 * and their end to a list owned by the test body, so the service holding them has to go, or drop
 * them, before that list does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftFailure.h"
#include "features/drafts/rules/SealedDraftService.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace sealed_draft_service_test {

using nlohmann::json;

// Stays incomplete: it only makes this failure a type of its own, so a catch for it does not take
// another tag's failure.
struct CardTag;
using CardFailure = DraftFailure<CardTag>;

// The kind is a plain field here and a method on CardFailure. The two types have to stay distinct,
// because which of them was thrown is what separates a refused mutation from an exchange that no
// longer held.
struct CardMutationFailure : std::exception {
  enum class Kind { conflict, invalid, unavailable, unknown };
  explicit CardMutationFailure(Kind kind) : kind(kind) {}
  Kind kind;
};

// Equality is needed because acknowledgements, which carry these fields, are compared whole in the
// tables.
struct CardFields {
  std::string title;
  bool operator==(const CardFields&) const = default;
};

// A stored request: a save unless its method deletes.
struct CardRequest {
  std::string method = "PUT";
  std::string path;
  // 21 bytes in UTF-8, the three characters taking three bytes each, so it fits the 64-byte limit
  // of the traits.
  std::string body = R"({"title":"議事録"})";
  std::string key = crypto::UUID::random().lowercaseString();
  // A deletion is acknowledged at this plus one, which is why the tables expect version 4.
  std::int64_t baseVersion = 3;
};

// An editor that only says when it was invalidated and when it went.
struct CardEditor {
  struct Record {
    crypto::UUID id = crypto::UUID::random();
    std::int64_t baseVersion = 3;
  };
  // Keeps a reference to the list, so the list has to outlive the editor: the destructor still
  // writes to it.
  CardEditor(std::vector<std::string>& events) : events(events) {}
  ~CardEditor() { events.push_back("freed " + record_.id.lowercaseString()); }
  const Record& record() const { return record_; }
  void invalidate() { events.push_back("invalidated " + record_.id.lowercaseString()); }
  // Has no requestClose() or cancelClose() beside it. Members of a class template are compiled
  // only when used, so this is enough while no test calls the service's beginClose, abandonClose
  // or finishClose.
  bool validatesClose(int ticket) const { return ticket == closeTicket; }
  Record record_;
  int closeTicket = 1;
  std::vector<std::string>& events;
};

struct CardTraits {
  using Editor = CardEditor;
  using Fields = CardFields;
  using Request = CardRequest;
  using Failure = CardFailure;
  using MutationFailure = CardMutationFailure;
  // Small enough that a test can pass it with a short title; the save and deletion bodies used
  // here stay under it.
  static constexpr std::size_t requestBodyLimit = 64;
  static constexpr std::string_view editingPath = "/v1/cards";
  static bool deletes(const Request& request) { return request.method == "DELETE"; }
};

using Core = SealedDraftService<CardTraits>;
using Acknowledgement = Core::Acknowledgement;

const std::string kItem = "0b8c3c4e-6f47-4a3e-9a51-3d1f0c2b7e10";
const std::string kOther = "6a0e1f52-2b7d-4c39-8f0a-5e4d3c2b1a09";

// What one exchange came to: the acknowledgement, or the failure's kind.
struct Result {
  // A send sets exactly one of these four. A successful fetch sets none of them, as its reply goes
  // to the fixture's own field instead.
  std::optional<Acknowledgement> acknowledged;
  std::optional<CardMutationFailure::Kind> refused;
  std::optional<CardFailure::Kind> failed;
  bool otherwise = false;  // any other failure
};

// The executor is declared first, so the scope and the service that run on it are destroyed before
// it. The exchanges run in the fixture's scope, not in the service's own, so they survive the
// service being reset and can show what they do then.
class SealedDraftServiceTest : public ::testing::Test {
 protected:
  // What left for the client, without the request's key, which the double ignores.
  struct Sent {
    std::string path;
    std::string method;
    std::optional<json> body;
    Core::QueryItems query;
  };

  void SetUp() override { core = make(); }

  // Builds a service that reads the session flag afresh on each question, so a test moves the
  // session on just by clearing it. The table tests call this for each row, since an invalidated
  // service cannot be made live again.
  std::unique_ptr<Core> make() {
    return std::make_unique<Core>(
        executor,
        [this](std::string path, std::string method, std::optional<json> body,
               std::optional<std::string>, Core::QueryItems query,
               std::function<void()> beforeDispatch) {
          return answer(*this,
                        Sent{std::move(path), std::move(method), std::move(body), std::move(query)},
                        std::move(beforeDispatch));
        },
        [this] { return current; });
  }

  // The client double: the check runs just before the request leaves, as
  // the real client runs it; the reply waits for the test.
  static Task<json> answer(SealedDraftServiceTest& test, Sent sent,
                           std::function<void()> beforeDispatch) {
    // Comes before the request is recorded: a check that throws leaves the list of sent requests
    // untouched. The function is static and takes what it needs as parameters, which live in the
    // coroutine's frame, so it can finish after the service and its stored call are gone.
    beforeDispatch();
    test.sent.push_back(std::move(sent));
    co_return co_await CompletionAwaiter<json>(
        [&test](Completion<json> completion, const TaskContext&) {
          // Holds one completion at a time; a later request replaces it, so a test answers one
          // exchange before it starts the next.
          test.reply.emplace(std::move(completion));
          return std::function<void()>();
        });
  }

  // The general handler has to come last: CardMutationFailure derives from std::exception and
  // would otherwise be counted as some other failure, losing its kind.
  static void record(Result& result, const std::function<void()>& rethrow) {
    try {
      rethrow();
    } catch (const CardMutationFailure& failure) {
      result.refused = failure.kind;
    } catch (const CardFailure& failure) {
      result.failed = failure.kind();
    } catch (const std::exception&) {
      result.otherwise = true;
    }
  }

  // Returns once nothing more can run: either the request is out and waiting for its reply, or the
  // send has already failed and the result is set.
  void startSend(CardRequest request, Core::Refused refused = {}) {
    // The lambda captures nothing on purpose. Its closure is gone once this statement ends while
    // the coroutine goes on, so all it needs is passed as parameters, which the coroutine frame
    // keeps.
    scope.spawn([](SealedDraftServiceTest& test, Core& core, CardRequest request,
                   Core::Refused refused) -> Task<void> {
      Result result;
      std::exception_ptr error;
      try {
        result.acknowledged = co_await core.send(
            std::move(request), [&test] { return test.wanted; }, CardFields{"削除前"},
            [&test](const json& reply) {
              // Counts the replies that got as far as being read, which shows whether the check
              // after the answer stopped a send first. A deletion does not come through here.
              ++test.repliesRead;
              return Core::ItemReply{
                  Acknowledgement{reply.at("id").get<std::string>(),
                                  reply.at("version").get<std::int64_t>(),
                                  CardFields{reply.at("title").get<std::string>()}, false},
                  reply.at("editable").get<bool>()};
            },
            std::move(refused));
      } catch (...) {
        error = std::current_exception();
      }
      if (error) record(result, [&] { std::rethrow_exception(error); });
      // Set on success and failure alike, so a result being present means the exchange has ended.
      test.result = result;
    }(*this, *core, std::move(request), std::move(refused)));
    executor.runUntilIdle();
  }

  // Works like the send, with the reply kept apart from the result. On failure the reply field is
  // left as it was, so a test clears it before a second read.
  void startFetch() {
    scope.spawn([](SealedDraftServiceTest& test, Core& core) -> Task<void> {
      Result result;
      std::exception_ptr error;
      try {
        test.fetched = co_await core.fetch("/v1/cards/" + kItem, {{"workspace_id", "w"}});
      } catch (...) {
        error = std::current_exception();
      }
      if (error) record(result, [&] { std::rethrow_exception(error); });
      test.result = result;
    }(*this, *core));
    executor.runUntilIdle();
  }

  // The assertion leaves only this helper when no request is out. The caller then finds no result,
  // so it has to check for one before reading it.
  void give(json body) {
    ASSERT_TRUE(reply.has_value());
    reply->resolve(std::move(body));
    executor.runUntilIdle();
  }
  // HTTPFailure is the one exception a send catches and turns into a status; anything else thrown
  // by the call passes straight through it.
  void refuse(std::int64_t status) {
    ASSERT_TRUE(reply.has_value());
    reply->reject(std::make_exception_ptr(HTTPFailure(status)));
    executor.runUntilIdle();
  }

  // Leaves the body, key and base version at their defaults, so two saves differ in their random
  // key.
  static CardRequest save() { return CardRequest{"PUT", "/v1/cards/" + kItem}; }
  static CardRequest deletion() {
    return CardRequest{"DELETE", "/v1/cards/" + kItem, R"({"expected_version":3})"};
  }
  // Version 4 is one past the request's base version of 3.
  static json saved(bool editable) {
    return json{{"id", kItem}, {"version", 4}, {"title", "議事録"}, {"editable", editable}};
  }
  // Carries no title, so the title of an acknowledged deletion can only come from the fields given
  // to the send.
  static json deleted(const std::string& id) {
    return json{{"id", id}, {"version", 4}, {"state", "DELETED"}};
  }

  ManualExecutor executor;
  TaskScope scope{executor};
  bool current = true;
  bool wanted = true;
  std::unique_ptr<Core> core;
  std::vector<Sent> sent;
  std::optional<Completion<json>> reply;
  std::optional<Result> result;
  std::optional<json> fetched;
  int repliesRead = 0;
};

// What each answer to a sent request comes to, and what may change while
// it is out: the session moving on, the editor no longer wanting it.
TEST_F(SealedDraftServiceTest, ASentRequestsAnswerIsReadOnlyWhileItStillHolds) {
  using Kind = CardMutationFailure::Kind;
  // Each change after the first breaks one part of what the send tests again once its answer is
  // back: the session, the editor's wish, or the service not being invalidated.
  enum class Meanwhile { nothing, sessionMovesOn, unwanted, invalidated };
  struct Case {
    const char* name;
    CardRequest request;
    Meanwhile meanwhile;
    std::optional<json> reply;  // none: refused with `status`
    std::int64_t status;
    std::optional<Acknowledgement> acknowledged;
    std::optional<Kind> refused;
    std::optional<CardFailure::Kind> failed;
  };
  // An editable save is read into version 4 with the title from its reply. The acknowledged
  // deletion gets version 3 + 1 = 4 and the title handed to the send. The same save reply with
  // editable false ends as unknown, as does a deletion whose reply does not name its item, so
  // neither is taken for a success.
  const std::vector<Case> cases = {
      {"an editable save",
       save(),
       Meanwhile::nothing,
       saved(true),
       0,
       Acknowledgement{kItem, 4, {"議事録"}, false},
       {},
       {}},
      {"a save no longer editable",
       save(),
       Meanwhile::nothing,
       saved(false),
       0,
       {},
       Kind::unknown,
       {}},
      {"a conflict", save(), Meanwhile::nothing, std::nullopt, 409, {}, Kind::conflict, {}},
      {"refused contents", save(), Meanwhile::nothing, std::nullopt, 422, {}, Kind::invalid, {}},
      {"a deletion naming its item",
       deletion(),
       Meanwhile::nothing,
       deleted(kItem),
       0,
       Acknowledgement{kItem, 4, {"削除前"}, true},
       {},
       {}},
      {"a deletion naming another item",
       deletion(),
       Meanwhile::nothing,
       deleted(kOther),
       0,
       {},
       Kind::unknown,
       {}},
      {"a deletion answered as a save",
       deletion(),
       Meanwhile::nothing,
       saved(true),
       0,
       {},
       Kind::unknown,
       {}},
      {"a reply after the session moved on",
       save(),
       Meanwhile::sessionMovesOn,
       saved(true),
       0,
       {},
       {},
       CardFailure::Kind::stale},
      {"a reply the editor no longer wants",
       save(),
       Meanwhile::unwanted,
       saved(true),
       0,
       {},
       {},
       CardFailure::Kind::stale},
      {"a reply after invalidation",
       deletion(),
       Meanwhile::invalidated,
       deleted(kItem),
       0,
       {},
       {},
       CardFailure::Kind::stale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = true;
    wanted = true;
    // A new service for each row, since one row invalidates its own.
    core = make();
    reply.reset();
    result.reset();
    sent.clear();
    repliesRead = 0;
    startSend(c.request);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.request.method);
    EXPECT_EQ(sent[0].path, c.request.path);
    EXPECT_EQ(sent[0].body, json::parse(c.request.body)) << "the stored bytes, as stored";
    // These come after the request has left. Any earlier and the send's first check would stop it,
    // with nothing sent to answer.
    if (c.meanwhile == Meanwhile::sessionMovesOn) current = false;
    if (c.meanwhile == Meanwhile::unwanted) wanted = false;
    if (c.meanwhile == Meanwhile::invalidated) core->invalidate();
    if (c.reply) {
      give(*c.reply);
    } else {
      refuse(c.status);
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->acknowledged, c.acknowledged);
    EXPECT_EQ(result->refused, c.refused);
    EXPECT_EQ(result->failed, c.failed);
    // The check after the answer throws before the reply reaches its reader, so a stale reply is
    // not even parsed into an item.
    if (c.meanwhile != Meanwhile::nothing) EXPECT_EQ(repliesRead, 0) << "never read";
  }
}

// A refusal the service settles itself wins over the status's usual
// meaning; told whether the request still holds, it can refuse to settle
// one that does not; declining, it leaves the usual meaning.
TEST_F(SealedDraftServiceTest, ARefusalIsSettledByTheServicesOwnRuleFirst) {
  struct Case {
    const char* name;
    bool stillWanted;
    std::int64_t status;
    std::optional<Acknowledgement> acknowledged;
    std::optional<CardMutationFailure::Kind> refused;
  };
  const Acknowledgement gone{kItem, 4, {"削除前"}, true};
  // Three ways to settle: 410 while wanted gives the acknowledgement, 410 when unwanted throws
  // unknown from the rule itself, and 409 is declined, so the send falls back to the status and
  // reports a conflict.
  const std::vector<Case> cases = {
      {"gone, still wanted", true, 410, gone, {}},
      {"gone, no longer wanted", false, 410, {}, CardMutationFailure::Kind::unknown},
      {"not the service's to settle", true, 409, {}, CardMutationFailure::Kind::conflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wanted = true;
    core = make();
    reply.reset();
    result.reset();
    // Compared whole at the end, so it also proves that the rule was asked exactly once.
    std::vector<bool> toldWanted;
    startSend(deletion(), [&](std::int64_t status, bool holds) -> std::optional<Acknowledgement> {
      toldWanted.push_back(holds);
      if (status != 410) return std::nullopt;
      // The send does not check again after a settled refusal: an acknowledgement returned here
      // would be passed on even though the editor no longer wants it. The rule has to decide that
      // itself.
      if (!holds) throw CardMutationFailure(CardMutationFailure::Kind::unknown);
      return Acknowledgement{kItem, 4, {"削除前"}, true};
    });
    // Changed only while the request is out, so the send's first check has passed and the refusal
    // is reached.
    wanted = c.stillWanted;
    refuse(c.status);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->acknowledged, c.acknowledged);
    EXPECT_EQ(result->refused, c.refused);
    EXPECT_EQ(toldWanted, std::vector<bool>{c.stillWanted});
  }
}

// Nothing leaves for a service or an editor that no longer holds, nor a
// stored body that is not an object or is over the limit.
TEST_F(SealedDraftServiceTest, NothingIsSentThatCouldNotBeWanted) {
  struct Case {
    const char* name;
    bool current;
    bool wanted;
    std::string body;
    std::optional<CardFailure::Kind> failed;  // none: the body's own reader refuses
  };
  // The first two rows fail the send's opening check, before the body is parsed. The array parses
  // but is not an object. The last body is 10 + 64 + 2 = 76 bytes against a limit of 64, so the
  // parser throws its own failure.
  const std::vector<Case> cases = {
      {"the session moved on", false, true, R"({"title":"a"})", CardFailure::Kind::stale},
      {"the editor wants it no more", true, false, R"({"title":"a"})", CardFailure::Kind::stale},
      {"a stored array", true, true, R"(["title"])", CardFailure::Kind::invalid},
      {"a body over the traits' limit", true, true,
       R"({"title":")" + std::string(64, 'a') + R"("})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = c.current;
    wanted = c.wanted;
    core = make();
    sent.clear();
    result.reset();
    CardRequest request = save();
    request.body = c.body;
    startSend(request);
    EXPECT_TRUE(sent.empty());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->failed, c.failed);
    // A body over the limit surfaces as neither of the two card failures, so only the general flag
    // tells it apart.
    EXPECT_EQ(result->otherwise, !c.failed.has_value());
  }
}

// A read is checked on both sides of its wait. The second fetch leaves while the service is live
// and turns stale only because of the invalidation before its reply.
TEST_F(SealedDraftServiceTest, AReadIsDroppedOnceTheServiceNoLongerHolds) {
  startFetch();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, (Core::QueryItems{{"workspace_id", "w"}}));
  give(json{{"id", kItem}});
  EXPECT_EQ(fetched, (json{{"id", kItem}}));

  // Cleared so that the first read's reply and result cannot pass for the second's.
  fetched.reset();
  result.reset();
  startFetch();
  core->invalidate();
  give(json{{"id", kItem}});
  EXPECT_FALSE(fetched.has_value());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->failed, CardFailure::Kind::stale);
}

// A reply that comes back after the service went touches nothing of it;
// a dispatch check kept past it says stale.
TEST_F(SealedDraftServiceTest, WhatOutlivesTheServiceFindsItGone) {
  startFetch();
  // The check keeps a raw pointer and a weak one, and tests the weak one first; that order is what
  // lets it be called after the service is gone.
  std::function<void()> check = core->liveCheck();
  EXPECT_NO_THROW(check());
  // The waiting fetch belongs to the fixture's scope, so this does not cancel it. It resumes below
  // with its weak pointer null and throws stale without touching a member.
  core.reset();
  EXPECT_THROW(check(), CardFailure);
  give(json{{"id", kItem}});
  EXPECT_FALSE(fetched.has_value());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->failed, CardFailure::Kind::stale);

  // The same again for a send, whose check also tests the weak pointer before it asks the service
  // or the editor.
  core = make();
  result.reset();
  startSend(save());
  core.reset();
  give(saved(true));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->failed, CardFailure::Kind::stale);
  EXPECT_EQ(repliesRead, 0);
}

// A retired editor is unknown at once and invalidated, but freed only once
// the current turn is over: the retiring call may be one of its own.
TEST_F(SealedDraftServiceTest, ARetiredEditorGoesOnlyOnceTheTurnIsOver) {
  std::vector<std::string> events;
  CardEditor& first = core->adopt(std::make_unique<CardEditor>(events));
  CardEditor& second = core->adopt(std::make_unique<CardEditor>(events));
  // A copy, because the editor that owns the record is freed further down while the id is still
  // needed.
  const crypto::UUID draft = first.record().id;
  const std::string id = draft.lowercaseString();
  const std::string other = second.record().id.lowercaseString();
  EXPECT_EQ(core->editorFor(draft), &first);
  EXPECT_EQ(core->editorCount(), 2u);

  EXPECT_TRUE(core->retire(draft));
  EXPECT_EQ(core->editorFor(draft), nullptr);
  EXPECT_EQ(core->editorCount(), 1u);
  EXPECT_EQ(events, std::vector<std::string>{"invalidated " + id}) << "not freed yet";
  EXPECT_FALSE(core->retire(draft)) << "retired once";
  // Runs the empty task that retiring spawned. That task owns the editor, so the editor goes when
  // the task does.
  executor.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"invalidated " + id, "freed " + id}));

  events.clear();
  // Unlike retiring, this frees the editors before it returns, with no turn of the executor in
  // between, so it must not be called from an editor's own task or callback.
  core->endAll();
  EXPECT_EQ(events, (std::vector<std::string>{"invalidated " + other, "freed " + other}))
      << "ended at once";
  EXPECT_EQ(core->editorCount(), 0u);
}

// An open starts only while the service holds, nothing is shown or
// opening and its presentation holds; it shows its editor only while it is
// still the open under way.
TEST_F(SealedDraftServiceTest, AnOpenStartsAndShowsOnlyWhileNothingElseHolds) {
  std::vector<std::string> events;
  const auto yes = [] { return true; };
  const auto no = [] { return false; };
  struct Case {
    const char* name;
    std::function<void(CardEditor&)> before;
    bool presentation;
    bool starts;
  };
  // The callbacks reach the service through the fixture when they run, so each acts on the one
  // made for its row.
  const Case cases[] = {
      {"free", [](CardEditor&) {}, true, true},
      {"presentation gone", [](CardEditor&) {}, false, false},
      {"session moved on", [this](CardEditor&) { current = false; }, true, false},
      {"invalidated", [this](CardEditor&) { core->invalidate(); }, true, false},
      {"opening", [this](CardEditor&) { ASSERT_TRUE(core->beginOpen([] { return true; })); }, true,
       false},
      {"shown",
       [this](CardEditor& editor) {
         const std::optional<crypto::UUID> request = core->beginOpen([] { return true; });
         ASSERT_TRUE(request);
         ASSERT_TRUE(core->show(editor, *request, [] { return true; }));
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = true;
    core = make();
    CardEditor& editor = core->adopt(std::make_unique<CardEditor>(events));
    c.before(editor);
    // In the row with an open already under way, the refused second open must leave the first one
    // standing, so the expected state afterwards depends on this.
    const bool wasOpening = core->opening();
    const std::optional<crypto::UUID> request = core->beginOpen(c.presentation ? yes : no);
    EXPECT_EQ(request.has_value(), c.starts);
    EXPECT_EQ(core->opening(), wasOpening || c.starts);
    if (!request) continue;
    EXPECT_TRUE(core->stillOpening(*request));
    // Neither refused show ends the open, which is why the same token still works two steps later.
    // The successful one clears the token, so using it again is refused.
    EXPECT_FALSE(core->show(editor, *request, no)) << "presentation gone by then";
    EXPECT_FALSE(core->show(editor, crypto::UUID::random(), yes)) << "another open's token";
    EXPECT_EQ(core->shown(), nullptr);
    EXPECT_TRUE(core->show(editor, *request, yes));
    EXPECT_EQ(core->shown(), &editor);
    EXPECT_FALSE(core->opening());
    EXPECT_FALSE(core->show(editor, *request, yes)) << "an open shows once";
    EXPECT_EQ(core->hide(), &editor);
    EXPECT_EQ(core->shown(), nullptr);
  }
  core.reset();  // before the events its editors write to
}

// What an open's steps come to: a failure is told only while that open is
// still under way and the service holds, and the open's end only when it
// had not ended otherwise; a retired or ended editor is no longer shown.
TEST_F(SealedDraftServiceTest, AnOpenEndsOnceAndFailsOnlyWhileItIsStillWanted) {
  struct Case {
    const char* name;
    bool fails;
    std::function<void()> meanwhile;
    std::vector<std::string> told;
  };
  // Given up, the open is no longer under way, so neither callback runs. With the session moved on
  // it is still under way but the service is not live: the failure is kept quiet and the end is
  // told. With the service gone the run returns before it touches anything.
  const Case cases[] = {
      {"done", false, [] {}, {"ended"}},
      {"failed", true, [] {}, {"failed 届きません", "ended"}},
      {"given up", true, [this] { core->dropOpen(); }, {}},
      {"session moved on", true, [this] { current = false; }, {"ended"}},
      {"service gone", true, [this] { core.reset(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = true;
    core = make();
    std::vector<std::string> told;
    const std::optional<crypto::UUID> request = core->beginOpen([] { return true; });
    ASSERT_TRUE(request);
    std::optional<Completion<bool>> step;
    // Waits on a completion the test holds, which leaves room for the row's change between the
    // start of the steps and their outcome. Resolving it with true makes the steps throw.
    Task<void> steps = [](std::optional<Completion<bool>>& step) -> Task<void> {
      const bool fails = co_await CompletionAwaiter<bool>(
          [&step](Completion<bool> completion, const TaskContext&) {
            step.emplace(std::move(completion));
            return std::function<void()>();
          });
      if (fails) throw std::runtime_error("届きません");
    }(step);
    // Spawned in the fixture's scope: in the service's own it would end along with the service,
    // and the last row would prove nothing.
    scope.spawn(core->runOpen(
        *request, std::move(steps),
        [&told](const std::string& reason) { told.push_back("failed " + reason); },
        [&told] { told.push_back("ended"); }));
    executor.runUntilIdle();
    ASSERT_TRUE(step.has_value());
    c.meanwhile();
    step->resolve(c.fails);
    executor.runUntilIdle();
    EXPECT_EQ(told, c.told);
    if (core) EXPECT_FALSE(core->opening());
  }

  std::vector<std::string> events;
  current = true;
  core = make();
  // One service serves both rounds, as ending its editors does not invalidate it. The second open
  // can start only because retiring the first editor also stopped showing it.
  for (const bool retired : {true, false}) {
    CardEditor& editor = core->adopt(std::make_unique<CardEditor>(events));
    const std::optional<crypto::UUID> request = core->beginOpen([] { return true; });
    ASSERT_TRUE(request);
    ASSERT_TRUE(core->show(editor, *request, [] { return true; }));
    if (retired) {
      // The id passed in belongs to the editor being retired. That works because the editor lives
      // until a later turn, and the service still reads the id after unregistering it.
      core->retire(editor.record().id);
    } else {
      core->endAll();
    }
    EXPECT_EQ(core->shown(), nullptr) << (retired ? "retired" : "ended");
    executor.runUntilIdle();
  }
  core.reset();  // before the events its editors write to
}

// The catalogue is told of an item once per version it moves to; a draft
// adopted starts at its record's version, one retired or ended is
// forgotten, so a later editor of it starts afresh.
TEST_F(SealedDraftServiceTest, AnItemIsToldAsMovedOncePerVersion) {
  std::vector<std::string> events;
  CardEditor& editor = core->adopt(std::make_unique<CardEditor>(events));
  const crypto::UUID draft = editor.record().id;
  struct Step {
    const char* name;
    std::function<void()> before;
    std::int64_t version;
    bool moved;
  };
  // The steps build on one another, so their order matters. Any different version counts as moved,
  // a lower one too: 4 back to 3 is told. After retiring or ending nothing is remembered, so 3 is
  // told again although it was the last one seen, and asking is what records it anew.
  const Step steps[] = {
      {"as adopted", [] {}, 3, false},
      {"saved", [] {}, 4, true},
      {"told already", [] {}, 4, false},
      {"conflict taken back", [] {}, 3, true},
      {"retired", [&] { core->retire(draft); }, 3, true},
      {"watched again", [] {}, 3, false},
      {"ended", [&] { core->endAll(); }, 3, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    EXPECT_EQ(core->itemMoved(draft, step.version), step.moved);
  }
  // Adopted at version 3, so 5 is a move for it, while the first draft stays at the 3 it was last
  // asked about.
  const crypto::UUID other = core->adopt(std::make_unique<CardEditor>(events)).record().id;
  EXPECT_TRUE(core->itemMoved(other, 5));
  EXPECT_FALSE(core->itemMoved(draft, 3)) << "each draft watched on its own";
  executor.runUntilIdle();
  core.reset();  // before the events its editors write to
}

// A close ticket confirms only the shown editor's close, from this very
// service, while it holds.
TEST_F(SealedDraftServiceTest, ACloseTicketConfirmsOnlyTheShownEditorsClose) {
  std::vector<std::string> events;
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    bool otherService;
    int ticket;
    bool confirms;
  };
  // The editor accepts ticket 1, so 2 fails on the editor's side alone. Once hidden there is no
  // editor to ask, and the service tests for that before it calls one.
  const Case cases[] = {
      {"as given", [] {}, false, 1, true},
      {"the editor's own ticket is another", [] {}, false, 2, false},
      {"another service's", [] {}, true, 1, false},
      {"hidden", [&] { core->hide(); }, false, 1, false},
      {"session moved on", [&] { current = false; }, false, 1, false},
      {"invalidated", [&] { core->invalidate(); }, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = true;
    core = make();
    CardEditor& editor = core->adopt(std::make_unique<CardEditor>(events));
    const std::optional<crypto::UUID> request = core->beginOpen([] { return true; });
    ASSERT_TRUE(request);
    ASSERT_TRUE(core->show(editor, *request, [] { return true; }));
    c.meanwhile();
    // The other service lasts only for this statement; its generation is copied out first.
    // Generations are random for each service, so a ticket from one does not match another even
    // when the editor's part is right.
    const crypto::UUID generation = c.otherService ? make()->generation() : core->generation();
    EXPECT_EQ(core->confirmsClose(generation, c.ticket), c.confirms);
  }
  core.reset();  // before the events its editors write to
}

}  // namespace sealed_draft_service_test
}  // namespace norvale
