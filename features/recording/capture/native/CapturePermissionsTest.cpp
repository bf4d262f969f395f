/*
 * Exercises the permission step with a fake microphone authorisation and a manually driven
 * executor. Calls that end without an answer go through `outcome`, which turns success or a
 * capture failure into an optional kind. Calls that must wait for the user are spawned in a
 * `PendingRequest`, answered through the fake, and then resumed by running the executor again.
 * Request counts are checked next to the results, because asking the user needlessly is as wrong
 * as returning the wrong failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "base/async/TaskTesting.h"
#include "features/recording/capture/native/CapturePermissions.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/FakeMicrophoneAuthorization.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;
using Status = MicrophoneAuthorizationStatus;
using nlohmann::json;

// Holds both keys, so tests that use it can fail only on the sources or on the authorisation, not
// on a description.
const json kBothDescriptions = {{"NSMicrophoneUsageDescription", "会議を録音します"},
                                {"NSAudioCaptureUsageDescription", "会議の音声を録音します"}};

// What a call ended with: nothing on success, else the failure's kind.
std::optional<Kind> outcome(std::set<AudioSource> sources, const json& bundle,
                            FakeMicrophoneAuthorization& authorization) {
  // The tests use this helper only where no answer is awaited: the status is already decided, a
  // check fails earlier, or the microphone is not requested.
  ManualExecutor executor;
  try {
    runTaskForTesting(executor, requestPermissions(std::move(sources), bundle, authorization));
    return std::nullopt;
  } catch (const AudioCaptureFailure& failure) {
    // Other exception types are not caught here, so they leave the helper instead of passing for a
    // permission result.
    return failure.kind();
  }
}

// Drives a call that asks for access: runs it until it waits for the answer.
struct PendingRequest {
  // Declared before `scope`, which refers to it, so that it is destroyed after the scope.
  ManualExecutor executor;
  TaskScope scope{executor};
  // Empty while the call waits and also after it succeeds, so a test needs a second sign, such as
  // `finished` or `activeCount`, to tell the two apart.
  std::optional<Kind> failure;

  void start(std::set<AudioSource> sources, const json& bundle,
             MicrophoneAuthorization& authorization) {
    scope.spawn(requestPermissions(std::move(sources), bundle, authorization),
                [this](std::exception_ptr error) {
                  // `failure` stays empty for an error that is not a capture failure, which would
                  // look like success; the expectation below catches that case.
                  failure = AudioCaptureFailure::kindOf(error);
                  EXPECT_TRUE(failure) << "not a capture failure";
                });
    executor.runUntilIdle();
  }
};

// The flag is set only if `inner` returns normally, since an exception from the await skips the
// assignment. `finished` is held by reference and must outlive the task.
Task<void> markFinished(Task<void> inner, bool& finished) {
  co_await std::move(inner);
  finished = true;
}

TEST(CapturePermissionsTest, NoSourcesIsInvalidState) {
  FakeMicrophoneAuthorization authorization;
  authorization.setStatus(Status::authorized);
  // The microphone is authorised and both descriptions exist, so the empty set alone causes the
  // failure.
  EXPECT_EQ(outcome({}, kBothDescriptions, authorization), Kind::invalidState);
  EXPECT_EQ(authorization.requestCount(), 0);
}

TEST(CapturePermissionsTest, UsageDescriptionsMustBeNonEmptyTextUnderTheirExactKeys) {
  struct Case {
    const char* name;
    // An empty optional leaves the key out, whereas `json()` stores an explicit null under it;
    // both must be refused.
    std::optional<json> value;  // nothing: the key is absent
    bool present;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"number", 1, false},
      {"boolean", true, false},
      {"null", json(), false},
      {"array", json::array({"録音します"}), false},
      {"object", json::object({{"text", "録音します"}}), false},
      {"spaces only", "   ", true},
      {"a single space", " ", true},
      {"text", "録音します", true},
  };
  // Runs the ten cases for each source, under the key that belongs to that source, so both
  // descriptions are held to the same rule.
  for (auto source : allAudioSources) {
    const std::string key = source == AudioSource::microphone ? "NSMicrophoneUsageDescription"
                                                              : "NSAudioCaptureUsageDescription";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(rawValue(source)) + ": " + c.name);
      json bundle = json::object();
      if (c.value) bundle[key] = *c.value;
      FakeMicrophoneAuthorization authorization;
      authorization.setStatus(Status::authorized);
      // One source per call and an authorised status leave the description as the only thing that
      // can decide the result.
      auto result = outcome({source}, bundle, authorization);
      if (c.present)
        EXPECT_EQ(result, std::nullopt);
      else
        EXPECT_EQ(result, Kind::missingUsageDescription);
      EXPECT_EQ(authorization.requestCount(), 0);
    }
  }
}

TEST(CapturePermissionsTest, KeysAreMatchedByteForByteAndOnlyInAnObject) {
  // In order: wrong letter case, a trailing space in the key, an array that contains the key's
  // text, a bare string equal to the key, and null.
  const json refused[] = {
      json{{"nsmicrophoneusagedescription", "録音します"}},
      json{{"NSMicrophoneUsageDescription ", "録音します"}},
      json::array({"NSMicrophoneUsageDescription", "録音します"}),
      json("NSMicrophoneUsageDescription"),
      json(),
  };
  for (const auto& bundle : refused) {
    SCOPED_TRACE(bundle.dump());
    FakeMicrophoneAuthorization authorization;
    authorization.setStatus(Status::authorized);
    EXPECT_EQ(outcome({AudioSource::microphone}, bundle, authorization),
              Kind::missingUsageDescription);
  }
}

TEST(CapturePermissionsTest, AMissingMicrophoneDescriptionAsksNobodyWhateverTheStatus) {
  // The description is checked before the status is looked at: otherwise `notDetermined` would
  // ask, and `denied` would give `permissionDenied` instead.
  for (auto status : {Status::notDetermined, Status::authorized, Status::denied}) {
    FakeMicrophoneAuthorization authorization;
    authorization.setStatus(status);
    const json bundle = {{"NSMicrophoneUsageDescription", ""},
                         {"NSAudioCaptureUsageDescription", "x"}};
    EXPECT_EQ(outcome({AudioSource::microphone, AudioSource::system}, bundle, authorization),
              Kind::missingUsageDescription);
    EXPECT_EQ(authorization.requestCount(), 0);
  }
}

TEST(CapturePermissionsTest, DeniedOrRestrictedFailsWithoutAsking) {
  for (auto status : {Status::denied, Status::restricted}) {
    FakeMicrophoneAuthorization authorization;
    authorization.setStatus(status);
    EXPECT_EQ(outcome({AudioSource::microphone}, kBothDescriptions, authorization),
              Kind::permissionDenied);
    // Adding system audio changes nothing, because the microphone check comes first and ends the
    // call.
    EXPECT_EQ(
        outcome({AudioSource::microphone, AudioSource::system}, kBothDescriptions, authorization),
        Kind::permissionDenied);
    EXPECT_EQ(authorization.requestCount(), 0);
  }
}

TEST(CapturePermissionsTest, SystemAudioAloneNeverTouchesTheMicrophoneAuthorisation) {
  FakeMicrophoneAuthorization authorization;
  authorization.setStatus(Status::denied);
  const json bundle = {{"NSAudioCaptureUsageDescription", "会議の音声を録音します"}};
  // A denied microphone would fail this call if its status were consulted, and the undetermined
  // one below would raise the request count.
  EXPECT_EQ(outcome({AudioSource::system}, bundle, authorization), std::nullopt);
  authorization.setStatus(Status::notDetermined);
  EXPECT_EQ(outcome({AudioSource::system}, bundle, authorization), std::nullopt);
  EXPECT_EQ(authorization.requestCount(), 0);
}

TEST(CapturePermissionsTest, UndeterminedAsksOnceAndAGrantGoesOnToTheSystemCheck) {
  FakeMicrophoneAuthorization authorization;
  PendingRequest request;
  bool finished = false;
  // The caller's settings object is gone before the answer arrives; the
  // call still reads its own copy afterwards.
  auto micOnly = std::make_unique<json>(json{{"NSMicrophoneUsageDescription", "会議を録音します"}});
  // `bundleInfo` is a by-value coroutine parameter, so the copy is made by this call and the
  // `reset` below cannot affect it.
  auto call =
      requestPermissions({AudioSource::microphone, AudioSource::system}, *micOnly, authorization);
  micOnly.reset();
  request.scope.spawn(markFinished(std::move(call), finished), [&](std::exception_ptr error) {
    request.failure = AudioCaptureFailure::kindOf(error);
    EXPECT_TRUE(request.failure) << "not a capture failure";
  });
  request.executor.runUntilIdle();
  // The first run stops at the unanswered request: asked once, with no failure recorded yet.
  EXPECT_EQ(authorization.requestCount(), 1);
  EXPECT_EQ(request.failure, std::nullopt);

  // The answer arrives on the main thread; the call goes on only when its
  // executor runs, never inside the platform's callback.
  ASSERT_TRUE(authorization.answer(true));
  EXPECT_EQ(request.failure, std::nullopt);
  request.executor.runUntilIdle();
  // The grant passes the microphone step, then the system step finds no description in the
  // microphone-only settings. The failure thus comes after the user has already been asked.
  EXPECT_EQ(request.failure, Kind::missingUsageDescription);
  EXPECT_FALSE(finished);
  EXPECT_EQ(authorization.requestCount(), 1);
}

TEST(CapturePermissionsTest, UndeterminedAndGrantedSucceeds) {
  FakeMicrophoneAuthorization authorization;
  PendingRequest request;
  bool finished = false;
  // No error handler is passed here; success is shown by `finished`, which a failed call would
  // leave false.
  request.scope.spawn(
      markFinished(requestPermissions({AudioSource::microphone, AudioSource::system},
                                      kBothDescriptions, authorization),
                   finished));
  request.executor.runUntilIdle();
  ASSERT_EQ(authorization.pendingCount(), 1u);
  authorization.answer(true);
  request.executor.runUntilIdle();
  EXPECT_TRUE(finished);
  EXPECT_EQ(authorization.requestCount(), 1);
}

TEST(CapturePermissionsTest, UndeterminedAndRefusedIsPermissionDenied) {
  FakeMicrophoneAuthorization authorization;
  PendingRequest request;
  request.start({AudioSource::microphone}, kBothDescriptions, authorization);
  ASSERT_EQ(authorization.pendingCount(), 1u);
  authorization.answer(false);
  request.executor.runUntilIdle();
  EXPECT_EQ(request.failure, Kind::permissionDenied);

  // Each call asks for itself, and a later call sees the remembered refusal.
  EXPECT_EQ(outcome({AudioSource::microphone}, kBothDescriptions, authorization),
            Kind::permissionDenied);
  EXPECT_EQ(authorization.requestCount(), 1);
}

TEST(CapturePermissionsTest, EveryUndeterminedCallAsksForItself) {
  FakeMicrophoneAuthorization authorization;
  PendingRequest first, second;
  first.start({AudioSource::microphone}, kBothDescriptions, authorization);
  second.start({AudioSource::microphone}, kBothDescriptions, authorization);
  EXPECT_EQ(authorization.requestCount(), 2);
  // Both requests are outstanding, and one answer settles one of them, so two answers are needed.
  authorization.answer(true);
  authorization.answer(true);
  first.executor.runUntilIdle();
  second.executor.runUntilIdle();
  EXPECT_EQ(first.failure, std::nullopt);
  EXPECT_EQ(second.failure, std::nullopt);
  // An empty `failure` could also mean that the call still waits; no active task left in the scope
  // shows that it ended.
  EXPECT_EQ(first.scope.activeCount(), 0u);
  EXPECT_EQ(second.scope.activeCount(), 0u);
}

}  // namespace
}  // namespace norvale
