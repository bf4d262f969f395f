/*
 * Drives the autosave through its public interface against a scripted title service on a manual
 * clock. A test sends edits with receive(), lets the executor run, and then answers or fails the
 * oldest open request, so each interleaving of typing, replies and time is fixed by the test.
 * Requests flow from the autosave through FixtureTitleHost into the fixture's service;
 * notifications come back as counters on the fixture. Calls to settle() or advance() are needed
 * between steps, because the autosave's work runs as tasks on the executor.
 */
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "base/async/CancellationError.h"
#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "base/crypto/UUID.h"
#include "features/notes/editor/rules/DebouncedNoteTitleAutosave.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Title = NoteTitleAutosave::Title;

// Written out again here, so a change of wording in the autosave makes these tests fail.
constexpr char kConflictSentence[] =
    "別の操作でタイトルが更新されました。入力を確認し、タイトルを編集し直してください。";
constexpr char kSaveFailedSentence[] =
    "タイトルを保存できませんでした。もう一度編集するか、Enterキーを押して再試行してください。";
constexpr char kLatestSentence[] =
    "最新のタイトルを確認できませんでした。接続を確認して、もう一度お試しください。";

// The service behind the host: every write and re-read waits until the
// test answers it, so a test sees exactly which requests are in flight.
struct ScriptedTitleService {
  // The arguments of one write request. Comparing keys between entries tells a retry (same key)
  // from a new request.
  struct Write {
    std::string text;
    std::int64_t version = 0;
    std::string key;
  };
  std::vector<Write> writes;
  int reads = 0;
  // Unanswered writes and re-reads share this queue, oldest first, so answer() and fail() serve
  // both kinds.
  std::deque<Completion<Title>> open;

  CompletionAwaiter<Title> awaitAnswer() {
    return CompletionAwaiter<Title>([this](Completion<Title> answer, const TaskContext&) {
      open.push_back(answer);
      // Runs on cancellation and rejects the request, so a cancelled call ends instead of staying
      // suspended.
      return std::function<void()>(
          [answer] { answer.reject(std::make_exception_ptr(CancellationError())); });
    });
  }
  Task<Title> write(std::string text, std::int64_t version, std::string key) {
    writes.push_back({std::move(text), version, std::move(key)});
    co_return co_await awaitAnswer();
  }
  Task<Title> latest() {
    ++reads;
    co_return co_await awaitAnswer();
  }
  void answer(Title title) {
    // ASSERT leaves only this helper; the calling test goes on after the recorded failure.
    ASSERT_FALSE(open.empty());
    Completion<Title> next = open.front();
    open.pop_front();
    next.resolve(std::move(title));
  }
  void fail(std::exception_ptr error) {
    ASSERT_FALSE(open.empty());
    Completion<Title> next = open.front();
    open.pop_front();
    next.reject(std::move(error));
  }
  void fail(HTTPFailure failure) { fail(std::make_exception_ptr(std::move(failure))); }
};

class TitleAutosaveFixture;

// The note behind the autosave: answers from the fixture's scripted service
// and counts what the autosave reports.
class FixtureTitleHost final : public NoteTitleAutosaveHost {
 public:
  explicit FixtureTitleHost(TitleAutosaveFixture& fixture) : fixture_(fixture) {}
  bool current() const override;
  Task<Title> write(std::string text, std::int64_t version, std::string key) override;
  Task<Title> latest() override;
  void didSave() override;
  void didChange() override;
  void didDeny(const HTTPFailure& failure) override;

 private:
  TitleAutosaveFixture& fixture_;
};

class TitleAutosaveFixture : public ::testing::Test {
 protected:
  // The host reads and changes the fixture's protected members.
  friend class FixtureTitleHost;
  TitleAutosaveFixture() { make({"定例ミーティング", 1}); }

  // Also replaces an earlier autosave within one test. The loaded title serves as both the
  // confirmed title and the base, as for a note without unsaved text. The service and the counters
  // are not reset here.
  void make(Title loaded) {
    autosave = DebouncedNoteTitleAutosave::factory(executor)(
        "0b5f5c1e-3c1f-4f57-9a35-3d1f6f3f0a11", loaded, loaded,
        std::make_unique<FixtureTitleHost>(*this));
  }

  // Runs what is ready without moving the clock, so a pending debounce does not fire.
  void settle() { executor.runUntilIdle(); }
  nlohmann::json projected() const { return autosave->projection(); }
  std::string title() const { return projected()["title"].get<std::string>(); }
  std::string message() const { return projected()["message"].get<std::string>(); }

  ManualExecutor executor;
  ScriptedTitleService service;
  bool current = true;
  int saves = 0;
  int changes = 0;
  std::vector<std::int64_t> denials;
  // Declared last and so destroyed first, while the executor and the service it refers to through
  // its host still exist.
  std::unique_ptr<NoteTitleAutosave> autosave;
};

// The host's methods are defined here because they need the complete fixture type.
bool FixtureTitleHost::current() const {
  return fixture_.current;
}
Task<Title> FixtureTitleHost::write(std::string text, std::int64_t version, std::string key) {
  return fixture_.service.write(std::move(text), version, std::move(key));
}
Task<Title> FixtureTitleHost::latest() {
  return fixture_.service.latest();
}
void FixtureTitleHost::didSave() {
  ++fixture_.saves;
}
void FixtureTitleHost::didChange() {
  ++fixture_.changes;
}
void FixtureTitleHost::didDeny(const HTTPFailure& failure) {
  fixture_.denials.push_back(failure.status());
}

using DebouncedNoteTitleAutosaveTest = TitleAutosaveFixture;

// Edits at 0, 300 and 600 ms each restart the 650 ms wait, so the write is due at 1250 ms; without
// the restart it would go out at 650 with an older text.
TEST_F(DebouncedNoteTitleAutosaveTest, TypingWithinTheDebounceMakesOneWriteOfTheLastText) {
  autosave->receive("定", 1, 1, false);
  executor.advance(300ms);
  autosave->receive("定例", 2, 1, false);
  executor.advance(300ms);
  autosave->receive("定例会", 3, 1, false);
  executor.advance(649ms);
  EXPECT_TRUE(service.writes.empty());
  EXPECT_EQ(title(), "定例会");
  EXPECT_EQ(projected()["revision"], 3);

  executor.advance(1ms);
  ASSERT_EQ(service.writes.size(), 1u);
  EXPECT_EQ(service.writes[0].text, "定例会");
  EXPECT_EQ(service.writes[0].version, 1);
  EXPECT_TRUE(crypto::UUID::isCanonical(service.writes[0].key));
  EXPECT_TRUE(autosave->saving());

  service.answer({"定例会", 2});
  settle();
  EXPECT_FALSE(autosave->saving());
  EXPECT_FALSE(autosave->hasDraft());
  EXPECT_EQ(projected(), (nlohmann::json{{"token", "0b5f5c1e-3c1f-4f57-9a35-3d1f6f3f0a11"},
                                         {"title", "定例会"},
                                         {"revision", 3},
                                         {"version", 2},
                                         {"message", ""}}));
  EXPECT_EQ(saves, 1);
  // The saved draft is gone, so no timer or follow-up write is left.
  executor.advance(10s);
  EXPECT_EQ(service.writes.size(), 1u);
}

// The flush of "AB" is turned away while "A" is being written. The reply moves the base to version
// 2, and the save task then writes the remaining draft on it without another edit from the shell.
TEST_F(DebouncedNoteTitleAutosaveTest, OneWriteInFlightAndTheNewerDraftFollowsIt) {
  autosave->receive("A", 1, 1, true);
  settle();
  ASSERT_EQ(service.writes.size(), 1u);
  autosave->receive("AB", 2, 1, true);
  executor.advance(1s);
  EXPECT_EQ(service.writes.size(), 1u);

  service.answer({"A", 2});
  settle();
  ASSERT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(service.writes[1].text, "AB");
  EXPECT_EQ(service.writes[1].version, 2);
  EXPECT_NE(service.writes[1].key, service.writes[0].key);
  EXPECT_EQ(title(), "AB");

  service.answer({"AB", 3});
  settle();
  EXPECT_FALSE(autosave->hasDraft());
  EXPECT_EQ(projected()["version"], 3);
  EXPECT_EQ(saves, 2);
}

TEST_F(DebouncedNoteTitleAutosaveTest, FlushAtTheSameRevisionOnlyForTheShownText) {
  autosave->receive("新しい題", 1, 1, false);
  // Same revision but another text: it neither replaces the draft nor flushes it.
  autosave->receive("別の題", 1, 1, true);
  settle();
  EXPECT_TRUE(service.writes.empty());
  EXPECT_EQ(title(), "新しい題");

  autosave->receive("新しい題", 1, 1, true);
  settle();
  ASSERT_EQ(service.writes.size(), 1u);
  EXPECT_EQ(service.writes[0].text, "新しい題");

  // An older revision is ignored outright.
  autosave->receive("古い題", 0, 1, true);
  EXPECT_EQ(title(), "新しい題");
}

// The flush finds the draft equal to the confirmed title and drops it. Advancing the clock shows
// that the first edit's timer was cancelled too.
TEST_F(DebouncedNoteTitleAutosaveTest, TypingBackTheConfirmedTitleWritesNothing) {
  autosave->receive("定例", 1, 1, false);
  autosave->receive("定例ミーティング", 2, 1, true);
  settle();
  executor.advance(1s);
  EXPECT_TRUE(service.writes.empty());
  EXPECT_FALSE(autosave->hasDraft());
  EXPECT_EQ(title(), "定例ミーティング");
}

TEST_F(DebouncedNoteTitleAutosaveTest, VersionRaceIsSettledByTheReRead) {
  struct Case {
    const char* name;
    const char* code;
    Title latest;
    // `writes` is the total number of write requests expected, so 2 means the first one and its
    // re-based repeat.
    std::size_t writes;
    bool conflict;
  };
  const Case cases[] = {
      {"text unchanged: one re-based write",
       "MEETING_VERSION_CONFLICT",
       {"定例ミーティング", 5},
       2,
       false},
      {"superseded, text unchanged",
       "IDEMPOTENCY_RESULT_SUPERSEDED",
       {"定例ミーティング", 5},
       2,
       false},
      {"service holds the attempted text", "MEETING_VERSION_CONFLICT", {"週次定例", 5}, 1, false},
      {"someone else renamed it", "MEETING_VERSION_CONFLICT", {"顧客打ち合わせ", 5}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the counts and indexes below start from zero.
    service = {};
    saves = 0;
    make({"定例ミーティング", 1});
    autosave->receive("週次定例", 1, 1, true);
    settle();
    // The 409 leads to a re-read, which becomes the next open request.
    service.fail(HTTPFailure(409, c.code));
    settle();
    ASSERT_EQ(service.reads, 1);
    service.answer(c.latest);
    settle();
    ASSERT_EQ(service.writes.size(), c.writes);
    if (c.writes == 2) {
      EXPECT_EQ(service.writes[1].text, "週次定例");
      EXPECT_EQ(service.writes[1].version, 5);
      EXPECT_NE(service.writes[1].key, service.writes[0].key);
      // The repeat was made on version 5, so the service answers with 6.
      service.answer({"週次定例", 6});
      settle();
    }
    // The testing accessors exist only on the concrete class, which is what the factory makes.
    const auto* autosaveImpl = static_cast<DebouncedNoteTitleAutosave*>(autosave.get());
    EXPECT_EQ(autosaveImpl->conflictForTesting(), c.conflict);
    if (c.conflict) {
      EXPECT_EQ(message(),
                std::string(kConflictSentence) + HTTPFailure(409, c.code).safePresentationSuffix());
      EXPECT_EQ(title(), "週次定例");
      EXPECT_EQ(saves, 0);
    } else {
      EXPECT_EQ(message(), "");
      EXPECT_FALSE(autosave->hasDraft());
      EXPECT_EQ(title(), "週次定例");
      // This holds for the single-write case too: finding the attempted text on the re-read is
      // reported as a save.
      EXPECT_EQ(saves, 1);
    }
    executor.advance(5s);
    EXPECT_EQ(service.writes.size(), c.writes);
  }
}

// The second re-read shows the original text again, which on the first race would permit another
// write. Here it must end in a conflict, so one edit cannot cause an endless series of writes.
TEST_F(DebouncedNoteTitleAutosaveTest, SecondVersionRaceOnTheReBasedWriteIsAConflict) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  service.fail(HTTPFailure(409, "MEETING_VERSION_CONFLICT"));
  settle();
  service.answer({"定例ミーティング", 5});
  settle();
  ASSERT_EQ(service.writes.size(), 2u);
  service.fail(HTTPFailure(409, "MEETING_VERSION_CONFLICT"));
  settle();
  service.answer({"定例ミーティング", 6});
  settle();
  EXPECT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(message().rfind(kConflictSentence, 0), 0u);
  EXPECT_NE(message().find("HTTP 409"), std::string::npos);
  EXPECT_EQ(title(), "週次定例");

  // A flush at the same revision does not write through a conflict; the next
  // edit clears it and writes on the version now known.
  autosave->receive("週次定例", 1, 1, true);
  settle();
  EXPECT_EQ(service.writes.size(), 2u);
  // The draft still exists, so the version passed here is not compared; the 6 in the write comes
  // from the base set by the conflict.
  autosave->receive("週次定例会", 2, 6, true);
  settle();
  ASSERT_EQ(service.writes.size(), 3u);
  EXPECT_EQ(service.writes[2].version, 6);
  EXPECT_EQ(message(), "");
}

// The race stays undecided when the re-read fails, so the attempt keeps its text, base and key for
// a later retry.
TEST_F(DebouncedNoteTitleAutosaveTest, FailedReReadKeepsTheAttempt) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  service.fail(HTTPFailure(409, "MEETING_VERSION_CONFLICT"));
  settle();
  service.fail(HTTPFailure(503));
  settle();
  EXPECT_EQ(message(), std::string(kLatestSentence) + HTTPFailure(503).safePresentationSuffix());
  EXPECT_EQ(title(), "週次定例");
  const auto* impl = static_cast<DebouncedNoteTitleAutosave*>(autosave.get());
  ASSERT_TRUE(impl->attemptForTesting());
  EXPECT_EQ(impl->attemptForTesting()->key, service.writes[0].key);
}

TEST_F(DebouncedNoteTitleAutosaveTest, OtherFailureIsRetriedWithTheSameKey) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  // Not an HTTP failure, so the message is the bare sentence without a suffix.
  service.fail(std::make_exception_ptr(std::runtime_error("connection reset")));
  settle();
  EXPECT_EQ(message(), kSaveFailedSentence);
  // A failed write is not repeated by itself, however much time passes; it takes a flush or a new
  // edit.
  executor.advance(5s);
  EXPECT_EQ(service.writes.size(), 1u);

  autosave->receive("週次定例", 1, 1, true);
  settle();
  ASSERT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(service.writes[1].key, service.writes[0].key);
  service.fail(HTTPFailure(500, std::nullopt, "2f1d6c1e-0b1a-4c2d-9e3f-4a5b6c7d8e9f"));
  settle();
  EXPECT_EQ(message(), std::string(kSaveFailedSentence) +
                           HTTPFailure(500, std::nullopt, "2f1d6c1e-0b1a-4c2d-9e3f-4a5b6c7d8e9f")
                               .safePresentationSuffix());
  // Guards the comparison above: it would prove little if the suffix were empty.
  EXPECT_NE(message(), kSaveFailedSentence);

  // A newer edit clears the message and re-arms the debounce; the failed
  // attempt is written again as it was, then the newer draft.
  autosave->receive("週次定例会", 2, 1, false);
  EXPECT_EQ(message(), "");
  executor.advance(650ms);
  ASSERT_EQ(service.writes.size(), 3u);
  EXPECT_EQ(service.writes[2].text, "週次定例");
  EXPECT_EQ(service.writes[2].key, service.writes[0].key);
  // This reply clears the attempt but not the newer draft, which then follows on version 2.
  service.answer({"週次定例", 2});
  settle();
  ASSERT_EQ(service.writes.size(), 4u);
  EXPECT_EQ(service.writes[3].text, "週次定例会");
  EXPECT_EQ(service.writes[3].version, 2);
}

// Covers each status on both requests, eight runs in all. The re-read runs first fail the write
// with a version race, since only that leads to a re-read.
TEST_F(DebouncedNoteTitleAutosaveTest, DenialRetiresTheAutosave) {
  for (const std::int64_t status : {401, 403, 404, 410}) {
    for (const bool onReRead : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << status << (onReRead ? " on the re-read" : " on the write"));
      service = {};
      denials.clear();
      make({"定例ミーティング", 1});
      autosave->receive("週次定例", 1, 1, true);
      settle();
      if (onReRead) {
        service.fail(HTTPFailure(409, "MEETING_VERSION_CONFLICT"));
        settle();
      }
      service.fail(HTTPFailure(status));
      settle();
      EXPECT_TRUE(autosave->retired());
      // Exactly one report to the host per denial.
      EXPECT_EQ(denials, std::vector<std::int64_t>{status});
      EXPECT_FALSE(autosave->hasDraft());
      EXPECT_FALSE(autosave->saving());
      EXPECT_EQ(message(), "");
      // A retired autosave ignores new edits, so the title stays the confirmed one and no second
      // write appears.
      autosave->receive("もう一度", 2, 1, true);
      executor.advance(5s);
      EXPECT_EQ(service.writes.size(), 1u);
      EXPECT_EQ(title(), "定例ミーティング");
    }
  }
}

// The service's reply names a title other than the one written: the typed
// text must survive as the draft beside the conflict message.
TEST_F(DebouncedNoteTitleAutosaveTest, ReplyWithAnotherTitleKeepsTheTypedText) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  service.answer({"顧客打ち合わせ", 2});
  settle();
  EXPECT_TRUE(autosave->hasDraft());
  EXPECT_EQ(title(), "週次定例");
  EXPECT_EQ(message(), kConflictSentence);
  // The other title's version is adopted even though its text is not shown.
  EXPECT_EQ(projected()["version"], 2);
  executor.advance(5s);
  EXPECT_EQ(service.writes.size(), 1u);

  // Sending the same text under a newer revision is a new edit: it clears the conflict and writes
  // over the other title on version 2.
  autosave->receive("週次定例", 2, 2, true);
  settle();
  ASSERT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(service.writes[1].version, 2);
}

// The first write moved version 1 to 2. An edit stamped 1 is still accepted, because 1 is the base
// of our own last save, and it is written on version 2.
TEST_F(DebouncedNoteTitleAutosaveTest, EditOnTheVersionOfItsOwnWriteIsAccepted) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  service.answer({"週次定例", 2});
  settle();

  // The shell has not seen version 2 yet.
  autosave->receive("週次定例会", 2, 1, true);
  settle();
  ASSERT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(service.writes[1].version, 2);
  service.answer({"週次定例会", 3});
  settle();

  // Another writer's text arrives: an edit on a stale version is a conflict.
  autosave->observe({"顧客打ち合わせ", 4});
  // Version 2 was the base of the last save, but the changed text observed at version 4 cleared
  // that memory. The previous title, version 3, does not match either, so nothing is written.
  autosave->receive("週次定例会議", 3, 2, true);
  settle();
  EXPECT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(message(), kConflictSentence);
  EXPECT_EQ(title(), "週次定例会議");

  // A version that moved without a text change is still recognised.
  make({"定例ミーティング", 1});
  autosave->observe({"定例ミーティング", 2});
  autosave->receive("週次", 1, 1, true);
  settle();
  EXPECT_EQ(message(), "");
  // make() does not clear the service, so index 2 is this autosave's first write.
  ASSERT_EQ(service.writes.size(), 3u);
  EXPECT_EQ(service.writes[2].version, 2);
}

// Version 2 arrives after 3 and must not bring the old title back.
TEST_F(DebouncedNoteTitleAutosaveTest, ObserveIgnoresOlderVersions) {
  autosave->observe({"顧客打ち合わせ", 3});
  autosave->observe({"定例ミーティング", 2});
  EXPECT_EQ(title(), "顧客打ち合わせ");
  EXPECT_EQ(projected()["version"], 3);
}

TEST_F(DebouncedNoteTitleAutosaveTest, WriteHoldsDelayWritesUntilTheLastRelease) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  ASSERT_EQ(service.writes.size(), 1u);

  // The hold waits for the write in flight.
  std::function<void()> first;
  // Declared after `first`, so the scope and its task are gone before the variable the task writes
  // to.
  TaskScope callers(executor);
  // The lambda takes its objects as parameters, which the coroutine frame keeps; captures would
  // die with the temporary lambda while the task is still suspended.
  callers.spawn([](NoteTitleAutosave& a, std::function<void()>& out) -> Task<void> {
    out = co_await a.suspendWrites();
  }(*autosave, first));
  settle();
  // Still empty, because suspendWrites() has not returned while the write is open.
  EXPECT_FALSE(first);
  service.answer({"週次定例", 2});
  settle();
  ASSERT_TRUE(first);

  // With no write in flight the second hold is granted without waiting.
  std::function<void()> second = runTaskForTesting(executor, autosave->suspendWrites());
  // Even a flush is held back; the text stays as the draft.
  autosave->receive("週次定例会", 2, 2, true);
  executor.advance(5s);
  EXPECT_EQ(service.writes.size(), 1u);

  first();
  // A repeated release must not count for the other hold, so writing stays suspended until
  // second() runs.
  first();
  settle();
  EXPECT_EQ(service.writes.size(), 1u);
  second();
  settle();
  ASSERT_EQ(service.writes.size(), 2u);
  EXPECT_EQ(service.writes[1].text, "週次定例会");
}

// In the first half the host stops being current while a write is open: the reply changes neither
// version nor save count, yet the save still ends. In the second half retire() ends it.
TEST_F(DebouncedNoteTitleAutosaveTest, RepliesAreDroppedOnceNoLongerCurrentOrRetired) {
  autosave->receive("週次定例", 1, 1, true);
  settle();
  current = false;
  service.answer({"週次定例", 2});
  settle();
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(projected()["version"], 1);
  EXPECT_FALSE(autosave->saving());

  current = true;
  make({"定例ミーティング", 1});
  autosave->receive("週次定例", 1, 1, true);
  settle();
  bool waited = false;
  TaskScope callers(executor);
  callers.spawn([](NoteTitleAutosave& a, bool& done) -> Task<void> {
    co_await a.waitForSave();
    done = true;
  }(*autosave, waited));
  settle();
  EXPECT_FALSE(waited);
  // The service never answers this write, so the waiter can only be released by retire().
  autosave->retire();
  settle();
  EXPECT_TRUE(waited);
  EXPECT_FALSE(autosave->hasDraft());
  EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace norvale
