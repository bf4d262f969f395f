#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/async/ManualExecutor.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/PendingReplyForTesting.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace {

using nlohmann::json;

constexpr const char* kReleasedMeeting = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kEdit = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kReleaseOperation = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kSaveOperation = "5f0c8d6e-1b1a-4a54-9c9e-2d2c2a8f9b11";

NoteSaveEnvelope releasedEnvelope() {
  const json body = {{"base_revision", 4},
                     {"base_order_version", 2},
                     {"block_operations", json::array({{{"block_id", kEdit},
                                                        {"base_block_version", 1},
                                                        {"action", "UPDATE"},
                                                        {"block", nullptr},
                                                        {"after_block_id", nullptr}}})}};
  NoteSaveRecoveryOwner owner{7,
                              NativeSessionLifetime{crypto::UUID::random(), 1},
                              "actor",
                              "workspace",
                              9,
                              "session",
                              "handle",
                              kReleasedMeeting,
                              NoteKind::raw,
                              3};
  return NoteSaveEnvelope(body, kEdit, 5, owner, kSaveOperation);
}

NoteInputReleaseObservation released() {
  return {true, false, false, 8};
}

class InputReleaseHarness {
 public:
  explicit InputReleaseHarness(bool recoveryWasVisible = false) {
    coordinator = std::make_unique<NoteInputReleaseCoordinator>(
        executor, kReleaseOperation, releasedEnvelope(), 7, recoveryWasVisible,
        std::make_unique<ScriptedHost>(*this));
  }

  // Answers and records what the coordinator asks and reports in the
  // harness's fields.
  class ScriptedHost final : public NoteInputReleaseHost {
   public:
    explicit ScriptedHost(InputReleaseHarness& h) : h_(h) {}

    bool releaseCurrent() override { return h_.current; }
    bool latestReady() override { return h_.ready; }
    Task<NoteInputReleaseObservation> releaseInput() override { return h_.release.wait(); }
    Task<bool> prepareLatest() override { co_return h_.prepared; }
    Task<json> readLatest() override { return h_.latest.wait(); }
    Task<NoteInputReleaseObservation> releaseAfterFailedLatest() override {
      return h_.failedLatest.wait();
    }
    void inputReleaseChanged() override { ++h_.changes; }
    void inputReleaseCompleted() override { ++h_.completions; }
    bool installLatest(const json&) override {
      ++h_.installs;
      return h_.installs_;
    }
    void inputReleaseAccessDenied(std::exception_ptr) override { ++h_.denials; }
    void inputReleaseReadFailed(std::exception_ptr) override { ++h_.readFailures; }

   private:
    InputReleaseHarness& h_;
  };

  void startAndAnswer(NoteInputReleaseObservation observation) {
    coordinator->start();
    executor.runUntilIdle();
    release.resolve(observation);
    executor.runUntilIdle();
  }

  void loadLatest() {
    coordinator->loadLatest(kReleaseOperation, coordinator->epoch(), true);
    executor.runUntilIdle();
  }

  json snapshot() const { return coordinator->snapshot(); }

  ManualExecutor executor;
  PendingReplyForTesting<NoteInputReleaseObservation> release;
  PendingReplyForTesting<NoteInputReleaseObservation> failedLatest;
  PendingReplyForTesting<json> latest;
  bool current = true;
  bool ready = true;
  bool prepared = true;
  bool installs_ = true;
  int changes = 0;
  int completions = 0;
  int denials = 0;
  int readFailures = 0;
  int installs = 0;
  std::unique_ptr<NoteInputReleaseCoordinator> coordinator;
};

TEST(NoteInputReleaseCoordinator, AConfirmedReleaseFinishesUnseen) {
  InputReleaseHarness h;
  h.startAndAnswer(released());
  EXPECT_FALSE(h.coordinator->hasIssue());
  EXPECT_EQ(h.completions, 1);
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
}

TEST(NoteInputReleaseCoordinator, ReceiptTable) {
  struct Case {
    const char* name;
    std::optional<NoteInputReleaseObservation> observation;  // none: the release throws
    bool visibleAtStart;
    json code;
    bool canRetry;
  };
  const Case cases[] = {
      {"blocked", NoteInputReleaseObservation{true, true, false, 8}, false,
       "NOTE_INPUT_RELEASE_BLOCKED", false},
      {"composing", NoteInputReleaseObservation{true, false, true, 8}, false,
       "NOTE_INPUT_RELEASE_UNCONFIRMED", true},
      {"not released", NoteInputReleaseObservation{false, false, false, 8}, false,
       "NOTE_INPUT_RELEASE_UNCONFIRMED", true},
      {"editor gone", std::nullopt, false, "NOTE_INPUT_RELEASE_UNCONFIRMED", true},
  };
  for (const Case& c : cases) {
    InputReleaseHarness h(c.visibleAtStart);
    h.coordinator->start();
    h.executor.runUntilIdle();
    if (c.observation) {
      h.release.resolve(*c.observation);
    } else {
      h.release.reject(std::make_exception_ptr(NoteSaveDeliveryFailure()));
    }
    h.executor.runUntilIdle();
    const json notice = h.snapshot();
    EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << c.name << notice;
    EXPECT_EQ(notice.at("phase"), "INPUT_RELEASE") << c.name;
    EXPECT_EQ(notice.at("errorCode"), c.code) << c.name;
    EXPECT_EQ(notice.at("canRetry"), c.canRetry) << c.name;
    EXPECT_TRUE(notice.at("canLoadLatest")) << c.name;
    EXPECT_EQ(notice.at("localRevision"), 7) << c.name;
    EXPECT_EQ(notice.at("operation"), kReleaseOperation) << c.name;
    h.ready = false;
    EXPECT_FALSE(h.snapshot().at("canLoadLatest")) << c.name;
    EXPECT_FALSE(h.snapshot().at("canRetry")) << c.name;
  }
}

TEST(NoteInputReleaseCoordinator, RetryNeedsTheCurrentEpochAndNoBlock) {
  InputReleaseHarness h;
  h.startAndAnswer(NoteInputReleaseObservation{true, false, true, 8});
  const std::int64_t epoch = h.coordinator->epoch();
  h.coordinator->retry(kReleaseOperation, epoch - 1);
  h.coordinator->retry(kReleaseOperation, 0);
  h.coordinator->retry(kSaveOperation, epoch);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.release.calls(), 1);
  h.coordinator->retry(kReleaseOperation, epoch);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.release.calls(), 2);
  const json releasing = h.snapshot();
  EXPECT_EQ(releasing.at("message"), "保存した本文の操作再開を確認しています。");
  EXPECT_EQ(releasing.at("errorCode"), nullptr);
  EXPECT_FALSE(releasing.at("canRetry"));
  // Any command while the attempt runs does nothing.
  h.coordinator->retry(kReleaseOperation, h.coordinator->epoch());
  h.coordinator->loadLatest(kReleaseOperation, h.coordinator->epoch(), true);
  h.executor.runUntilIdle();
  EXPECT_EQ(h.release.calls(), 2);
  h.release.resolve(NoteInputReleaseObservation{true, true, false, 8});
  h.executor.runUntilIdle();
  h.coordinator->retry(kReleaseOperation, h.coordinator->epoch());
  h.executor.runUntilIdle();
  EXPECT_EQ(h.release.calls(), 2);
}

TEST(NoteInputReleaseCoordinator, AuthoringObservedFinishes) {
  struct Case {
    std::int64_t revision;
    bool validated;
    bool finishes;
  };
  // localRevision 7, the envelope's local revision 5.
  const Case cases[] = {
      {7, false, false}, {8, false, true}, {7, true, true}, {6, true, false}, {9, true, true}};
  for (const Case& c : cases) {
    InputReleaseHarness h;
    h.coordinator->start();
    h.executor.runUntilIdle();
    h.coordinator->authoringObserved(c.revision, c.validated);
    EXPECT_EQ(h.coordinator->hasIssue(), !c.finishes) << c.revision << c.validated;
    if (c.finishes) {
      // The running attempt was cancelled; its late answer is dropped.
      h.executor.runUntilIdle();
      EXPECT_EQ(h.completions, 1);
      EXPECT_FALSE(h.release.waiting());
    }
  }
}

TEST(NoteInputReleaseCoordinator, LoadLatestInstallsAValidBody) {
  InputReleaseHarness h;
  h.startAndAnswer(NoteInputReleaseObservation{true, false, true, 8});
  h.loadLatest();
  EXPECT_EQ(h.snapshot().at("message"), "現在の原稿を保持して、最新の本文を読み込んでいます。");
  // While the latest body loads, authoring does not finish the release.
  h.coordinator->authoringObserved(100, false);
  EXPECT_TRUE(h.coordinator->hasIssue());
  h.latest.resolve(noteForTesting(kReleasedMeeting, "RAW", 4, 2));
  h.executor.runUntilIdle();
  EXPECT_EQ(h.installs, 1);
  EXPECT_FALSE(h.coordinator->hasIssue());
  EXPECT_EQ(h.completions, 1);
}

TEST(NoteInputReleaseCoordinator, FailedLatestLoads) {
  const std::exception_ptr unavailable = std::make_exception_ptr(
      HTTPFailure(503, "DATABASE_UNAVAILABLE", "00000000-0000-4000-8000-000000000042"));
  struct Case {
    const char* name;
    bool prepared;
    std::exception_ptr readFailure;  // none: a body is read
    json body;
    bool installs;
    std::optional<NoteInputReleaseObservation> afterFailure;
    json code;
    bool finished;
    int denials;
  };
  const json valid = noteForTesting(kReleasedMeeting, "RAW", 4, 2);
  const json older = noteForTesting(kReleasedMeeting, "RAW", 3, 2);
  const Case cases[] = {
      {"not prepared", false, nullptr, valid, true, NoteInputReleaseObservation{},
       "NOTE_INPUT_RELEASE_UNCONFIRMED", false, 0},
      {"older body", true, nullptr, older, true, NoteInputReleaseObservation{},
       "NOTE_INPUT_RELEASE_UNCONFIRMED", false, 0},
      {"not installed", true, nullptr, valid, false, NoteInputReleaseObservation{},
       "NOTE_INPUT_RELEASE_UNCONFIRMED", false, 0},
      {"blocked afterwards", true, unavailable, json(), true,
       NoteInputReleaseObservation{true, true, false, 8}, "NOTE_INPUT_RELEASE_BLOCKED", false, 0},
      {"hold released afterwards", true, unavailable, json(), true, released(), nullptr, true, 0},
      {"editor gone afterwards", true, unavailable, json(), true, std::nullopt,
       "NOTE_INPUT_RELEASE_UNCONFIRMED", false, 0},
      {"edit right lost", true, std::make_exception_ptr(NoteRecoveryAccessFailure()), json(), true,
       std::nullopt, nullptr, false, 1},
  };
  for (const Case& c : cases) {
    InputReleaseHarness h;
    h.startAndAnswer(NoteInputReleaseObservation{false, false, false, 8});
    h.prepared = c.prepared;
    h.installs_ = c.installs;
    h.loadLatest();
    if (c.prepared) {
      if (c.readFailure) {
        h.latest.reject(c.readFailure);
      } else {
        h.latest.resolve(c.body);
      }
      h.executor.runUntilIdle();
    }
    if (c.denials) {
      EXPECT_EQ(h.denials, 1) << c.name;
      EXPECT_EQ(h.readFailures, 0) << c.name;
      EXPECT_FALSE(h.failedLatest.waiting()) << c.name;
      continue;
    }
    EXPECT_EQ(h.readFailures, 1) << c.name;
    ASSERT_TRUE(h.failedLatest.waiting()) << c.name;
    if (c.afterFailure) {
      h.failedLatest.resolve(*c.afterFailure);
    } else {
      h.failedLatest.reject(std::make_exception_ptr(NoteSaveDeliveryFailure()));
    }
    h.executor.runUntilIdle();
    EXPECT_EQ(h.coordinator->hasIssue(), !c.finished) << c.name;
    if (c.finished) continue;
    const json notice = h.snapshot();
    EXPECT_TRUE(NoteRecoveryWire::recovery(notice)) << c.name << notice;
    EXPECT_EQ(notice.at("errorCode"), c.code) << c.name;
    const std::string message = notice.at("message");
    EXPECT_TRUE(message.starts_with("最新の本文の取得")) << c.name << message;
    EXPECT_TRUE(message.ends_with("現在の原稿を保持しています。")) << c.name << message;
    if (c.readFailure == unavailable) {
      // The refusal's check-code suffix appears exactly once.
      const std::string suffix =
          "（確認コード: DATABASE_UNAVAILABLE / HTTP 503 / request_id: "
          "00000000-0000-4000-8000-000000000042）";
      EXPECT_NE(message.find(suffix), std::string::npos) << message;
      EXPECT_EQ(message.find(suffix), message.rfind(suffix)) << message;
    }
    EXPECT_TRUE(notice.at("canLoadLatest")) << c.name;
  }
}

TEST(NoteInputReleaseCoordinator, RetireSilencesEverything) {
  InputReleaseHarness h(true);
  h.coordinator->start();
  h.executor.runUntilIdle();
  const int changes = h.changes;
  h.coordinator->retire();
  h.executor.runUntilIdle();
  EXPECT_EQ(h.changes, changes);
  EXPECT_EQ(h.completions, 0);
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  EXPECT_FALSE(h.coordinator->hasIssue());
}

TEST(NoteInputReleaseCoordinator, AnOwnerNoLongerCurrentHidesAndDrops) {
  InputReleaseHarness h(true);
  h.coordinator->start();
  h.executor.runUntilIdle();
  h.current = false;
  EXPECT_EQ(h.snapshot(), NoteRecoveryWire::hidden());
  h.release.resolve(released());
  h.executor.runUntilIdle();
  EXPECT_EQ(h.completions, 0);
  EXPECT_TRUE(h.coordinator->hasIssue());
}

}  // namespace
}  // namespace norvale
