/*
 * Drives the pool with fakes for the service and the decoder and with a hand-advanced executor, so
 * that time-outs and re-checks fall at known moments. A test calls preview, whose callbacks write
 * into an Outcome, lets the executor run, and compares what was reported with the pool's counts
 * and the fakes' counters. The callbacks hold the Outcome by reference, so it must live until its
 * entry has ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "features/notes/images/actions/NativeNoteImageFakesForTesting.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using namespace image_actions_testing;
using json = nlohmann::json;

// What one preview reported through its three callbacks.
struct Outcome {
  std::optional<NativeNoteImageReady> ready;
  std::vector<std::string> failures;
  std::vector<std::string> revocations;
  // What the pool hears when it asks whether this preview is still wanted; a test sets it false to
  // play a selection that has moved.
  bool current = true;
};

class NativeNoteImagePoolTest : public ::testing::Test {
 public:
  // Gives back the pool's answer: the new entry's id, or none when the request is refused, in
  // which case the reason is already in `failures`.
  std::optional<std::string> preview(Outcome& outcome, std::int64_t revision = 7,
                                     const char* block = kBlock) {
    return pool_->preview(
        locator(revision, block), source_, imageBlock(block),
        [&outcome] { return outcome.current; },
        [&outcome](const NativeNoteImageReady& ready) { outcome.ready = ready; },
        [&outcome](const NativeNoteImageFailure& failure) {
          outcome.failures.push_back(failure.code());
        },
        [&outcome](const std::string& reason) { outcome.revocations.push_back(reason); });
  }

  // Initialised in declaration order: pool_ is built from executor_ and decoder_, and source_ from
  // service_, so those three must stay above their users.
  ManualExecutor executor_;
  FakeImageService service_;
  std::shared_ptr<FakeImageDecoder> decoder_ = std::make_shared<FakeImageDecoder>();
  std::shared_ptr<NativeNoteImagePool> pool_ =
      std::make_shared<NativeNoteImagePool>(executor_, decoder_);
  std::shared_ptr<NativeNoteImageSource> source_ = service_.source();
};

TEST_F(NativeNoteImagePoolTest, APreviewIsProvenDecodedAndServedByItsTokenOnly) {
  Outcome outcome;
  const std::optional<std::string> id = preview(outcome);
  ASSERT_TRUE(id);
  // The id is returned before the image is ready; the fetch, proof and decoding are queued work
  // that needs the executor to run.
  executor_.runUntilIdle();
  ASSERT_TRUE(outcome.ready);
  EXPECT_TRUE(outcome.failures.empty());
  // Proving one image costs one full fetch and one probe for its first byte.
  EXPECT_EQ(service_.fullFetches, 1);
  EXPECT_EQ(service_.probes, 1);
  EXPECT_EQ(decoder_->decoded, service_.bytes);
  const json wire = outcome.ready->wire();
  EXPECT_EQ(wire, (json{{"token", outcome.ready->token},
                        {"media_type", "image/png"},
                        {"width", 4},
                        {"height", 3},
                        {"asset_version", 2}}));
  // The scheme handler accepts exactly 64 characters from 0-9 and a-f, so a token of another
  // length or alphabet could never be loaded.
  EXPECT_EQ(outcome.ready->token.size(), 64u);
  EXPECT_EQ(outcome.ready->token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Token and entry id must both match: a well-formed but unknown token fails with the right id,
  // and the right token fails with a foreign id.
  EXPECT_FALSE(pool_->acquire(std::string(64, 'a'), *id));
  EXPECT_FALSE(pool_->acquire(outcome.ready->token, "another-entry"));
  std::optional<NativeNoteImagePool::Acquired> first = pool_->acquire(outcome.ready->token, *id);
  std::optional<NativeNoteImagePool::Acquired> second = pool_->acquire(outcome.ready->token, *id);
  ASSERT_TRUE(first && second);
  // What is served is the decoder's display image, not the bytes fetched from the service.
  EXPECT_EQ(*first->bytes, decoder_->display);
  EXPECT_EQ(pool_->consumers(*id), 2);
  // Two holds count 2. Releasing the first one twice must leave 1, or the repeat would take away
  // the hold of the second response.
  first->release();
  first->release();  // acts once
  EXPECT_EQ(pool_->consumers(*id), 1);
  second->release();
  EXPECT_EQ(pool_->consumers(*id), 0);

  // A retired entry's bytes are gone at once, even for a held response.
  std::optional<NativeNoteImagePool::Acquired> held = pool_->acquire(outcome.ready->token, *id);
  pool_->release(*id, std::string(64, 'b'));
  EXPECT_TRUE(outcome.revocations.empty()) << "a wrong token releases nothing";
  pool_->release(*id, outcome.ready->token);
  EXPECT_EQ(outcome.revocations, std::vector<std::string>{"IMAGE_CONTENT_UNAVAILABLE"});
  EXPECT_FALSE(pool_->acquire(outcome.ready->token, *id));
  EXPECT_EQ(pool_->entryCount(), 1u) << "kept while a response holds it";
  held->release();
  EXPECT_EQ(pool_->entryCount(), 0u);
}

TEST_F(NativeNoteImagePoolTest, AdmitsTwoJobsOfEitherKindAndNoMore) {
  Outcome a, b, c, d;
  ASSERT_TRUE(preview(a));
  std::optional<NativeNoteImagePool::Reservation> output = pool_->reserveOutput();
  ASSERT_TRUE(output);
  // The preview `a` and the output reservation fill both slots, so a further job of either kind is
  // refused.
  EXPECT_FALSE(preview(b, 7, kOtherBlock));
  EXPECT_EQ(b.failures, std::vector<std::string>{"IMAGE_VALIDATOR_BUSY"});
  EXPECT_FALSE(pool_->reserveOutput());
  pool_->endOutput(output->id);
  // Ending the output frees its slot for `c`; with `a` still unfinished the pool is full again.
  ASSERT_TRUE(preview(c, 7, kOtherBlock));
  EXPECT_FALSE(pool_->reserveOutput());

  // retireAll cancels an output's token but leaves its slot to its holder.
  executor_.runUntilIdle();
  pool_->retireAll();
  EXPECT_EQ(pool_->entryCount(), 0u);
  std::optional<NativeNoteImagePool::Reservation> later = pool_->reserveOutput();
  ASSERT_TRUE(later);
  pool_->retireAll();
  EXPECT_TRUE(later->cancellation->isCancelled());
  EXPECT_EQ(pool_->outputCount(), 1u);

  // One output still holds a slot and the other is free, so this refusal comes from the callback's
  // answer and not from a full pool.
  d.current = false;
  EXPECT_FALSE(preview(d));
  EXPECT_EQ(d.failures, std::vector<std::string>{"SELECTION_CHANGED"});
}

TEST_F(NativeNoteImagePoolTest, ASilentServiceTimesOutOnceAndItsLateAnswerIsIgnored) {
  service_.silent = true;
  Outcome outcome;
  ASSERT_TRUE(preview(outcome));
  executor_.runUntilIdle();
  // The two steps bracket the limit: nothing is reported at 14.9 s, and the time-out is there at
  // 15.1 s.
  executor_.advance(14900ms);
  EXPECT_TRUE(outcome.failures.empty());
  executor_.advance(200ms);
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"IMAGE_TIMEOUT"});
  // Long after the limit there is still one failure, no ready image and no entry left behind.
  executor_.advance(2h);
  EXPECT_EQ(outcome.failures.size(), 1u);
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(pool_->entryCount(), 0u);
}

TEST_F(NativeNoteImagePoolTest, AFailedFetchOrDecodeIsReportedWhileCurrentOnly) {
  struct Case {
    const char* name;
    std::function<void(NativeNoteImagePoolTest&)> arrange;
    std::vector<std::string> failures;
  };
  // The first three are faults in the image and are reported. When the note has been left the
  // entry ends without a word, hence the empty list.
  const Case cases[] = {
      {"undecodable bytes", [](auto& t) { t.decoder_->refuse = true; }, {"IMAGE_INTEGRITY_FAILED"}},
      {"probe answered with the whole image",
       [](auto& t) { t.service_.wholeImageForProbes = true; },
       {"IMAGE_INTEGRITY_FAILED"}},
      {"a GIF", [](auto& t) { t.service_.mediaType = "image/gif"; }, {"IMAGE_INTEGRITY_FAILED"}},
      {"note left meanwhile", [](auto& t) { t.service_.current = false; }, {}},
  };
  for (const Case& c : cases) {
    // The service is reset by assigning to the same object, because source_ was made from it once.
    // The decoder is a separate object, so its flag is cleared by hand.
    service_ = FakeImageService();
    decoder_->refuse = false;
    Outcome outcome;
    ASSERT_TRUE(preview(outcome)) << c.name;
    // The change comes after admission and before the queued work runs, so it meets a preview
    // already under way.
    c.arrange(*this);
    executor_.runUntilIdle();
    EXPECT_FALSE(outcome.ready) << c.name;
    EXPECT_EQ(outcome.failures, c.failures) << c.name;
    EXPECT_TRUE(outcome.revocations.empty()) << c.name;
    EXPECT_EQ(pool_->entryCount(), 0u) << c.name;
  }
}

TEST_F(NativeNoteImagePoolTest, ReauthorizationKeepsAnUnchangedImageAndRevokesAChangedOne) {
  Outcome a, b;
  ASSERT_TRUE(preview(a));
  ASSERT_TRUE(preview(b, 7, kOtherBlock));
  // The re-check looks up each preview's block in the note, so the second block has to be there as
  // well.
  service_.note["blocks"].push_back({{"block", imageBlock(kOtherBlock)}});
  executor_.runUntilIdle();
  ASSERT_TRUE(a.ready && b.ready);
  EXPECT_TRUE(pool_->cycleScheduled());

  // Keys in another order are the same block; one note read for both.
  service_.note["blocks"][0]["block"] =
      json::parse(std::string(R"({"image_attachment_id":")") + kAsset +
                  R"(","kind":"IMAGE","id":")" + kBlock + R"("})");
  executor_.advance(1s);
  // Both entries share source group, meeting and kind, so one read serves them. The probes are two
  // from the first proofs and two from this re-check.
  EXPECT_EQ(service_.noteReads, 1);
  EXPECT_EQ(service_.probes, 4);
  EXPECT_TRUE(a.revocations.empty() && b.revocations.empty());

  // The note is saved: its revision rises past the previews'.
  service_.note["revision"] = 8;
  executor_.advance(1s);
  // The revision is compared for equality with the 7 in each locator, so 8 fails both entries in
  // the same pass, and with no entry left the cycle stops.
  EXPECT_EQ(a.revocations, std::vector<std::string>{"IMAGE_CONTENT_UNAVAILABLE"});
  EXPECT_EQ(b.revocations, std::vector<std::string>{"IMAGE_CONTENT_UNAVAILABLE"});
  EXPECT_EQ(pool_->entryCount(), 0u);
  EXPECT_FALSE(pool_->cycleScheduled());
  // Both are in back-off now: refused for the next second.
  Outcome again;
  EXPECT_FALSE(preview(again));
  EXPECT_EQ(again.failures, std::vector<std::string>{"IMAGE_VALIDATOR_BUSY"});
}

TEST_F(NativeNoteImagePoolTest, ReauthorizationRevokesWithTheCauseOfAFailedProbeOrASilence) {
  struct Case {
    const char* name;
    std::function<void(FakeImageService&)> change;
    // Time from the image being ready to the expected revocation: 1 s until the re-check starts,
    // plus its 15 s budget when the service is silent.
    Nanoseconds wait;
    const char* reason;
  };
  // A mismatch found by the probe reads as an integrity failure, one found in the note as the
  // image being unavailable. A revision of -1 lies outside the accepted range, which starts at 0.
  const Case cases[] = {
      {"asset version moved", [](auto& s) { s.version = 3; }, 1s, "IMAGE_INTEGRITY_FAILED"},
      {"first byte changed", [](auto& s) { s.bytes[0] = 'x'; }, 1s, "IMAGE_INTEGRITY_FAILED"},
      {"block changed", [](auto& s) { s.note["blocks"][0]["block"]["kind"] = "PARAGRAPH"; }, 1s,
       "IMAGE_CONTENT_UNAVAILABLE"},
      {"block gone", [](auto& s) { s.note["blocks"] = json::array(); }, 1s,
       "IMAGE_CONTENT_UNAVAILABLE"},
      {"revision negative", [](auto& s) { s.note["revision"] = -1; }, 1s,
       "IMAGE_CONTENT_UNAVAILABLE"},
      {"service silent", [](auto& s) { s.silent = true; }, 1s + 15s, "IMAGE_TIMEOUT"},
  };
  for (const Case& c : cases) {
    service_ = FakeImageService();
    // Each case ends in a failed re-check, which puts this image in back-off. A new pool carries
    // none over, so the next case's preview is admitted.
    pool_ = std::make_shared<NativeNoteImagePool>(executor_, decoder_);
    Outcome outcome;
    ASSERT_TRUE(preview(outcome)) << c.name;
    executor_.runUntilIdle();
    ASSERT_TRUE(outcome.ready) << c.name;
    c.change(service_);
    // Stops 1 ms short of the expected moment and then steps 1 ms past it; for the silent service
    // that is 15.999 s and 16.001 s.
    executor_.advance(c.wait - 1ms);
    EXPECT_TRUE(outcome.revocations.empty()) << c.name;
    executor_.advance(2ms);
    EXPECT_EQ(outcome.revocations, std::vector<std::string>{c.reason}) << c.name;
  }
}

TEST_F(NativeNoteImagePoolTest, EachFailedReauthorizationDoublesTheWaitUpToThirtySeconds) {
  // Seconds of back-off after each failure in a row. The sixth would double to 32 and is held at
  // 30, and the seventh shows that the limit stays.
  const double ladder[] = {1, 2, 4, 8, 16, 30, 30};
  for (const double delay : ladder) {
    service_.note["revision"] = 7;
    Outcome outcome;
    ASSERT_TRUE(preview(outcome)) << delay;
    // Becoming ready again does not reset the ladder: the waits keep growing although each round's
    // preview succeeds before its re-check fails.
    executor_.runUntilIdle();
    ASSERT_TRUE(outcome.ready) << delay;
    service_.note["revision"] = 8;
    executor_.advance(1s);
    ASSERT_EQ(outcome.revocations.size(), 1u) << delay;
    const auto wait = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(delay));
    // Refused 10 ms before the wait ends; the preview at the top of the next round shows that it
    // is admitted once the wait is over.
    executor_.advance(wait - 10ms);
    Outcome early;
    EXPECT_FALSE(preview(early)) << "still in back-off after " << delay << " s";
    executor_.advance(10ms);
  }
  // A preview of another revision drops the back-offs of this one.
  service_.note["revision"] = 8;
  Outcome other;
  EXPECT_TRUE(preview(other, 8));
}

// A scheme response may still hold an image when the pool goes: its release
// then touches nothing, and the bytes it holds stay its own.
TEST_F(NativeNoteImagePoolTest, AHoldReleasedAfterThePoolIsGoneDoesNothing) {
  Outcome outcome;
  const std::optional<std::string> id = preview(outcome);
  ASSERT_TRUE(id);
  executor_.runUntilIdle();
  ASSERT_TRUE(outcome.ready);
  std::optional<NativeNoteImagePool::Acquired> held = pool_->acquire(outcome.ready->token, *id);
  ASSERT_TRUE(held);
  // Drops the pool while a response still holds the image; the release and the executor run that
  // follow must work without it.
  pool_.reset();
  held->release();
  executor_.runUntilIdle();
  EXPECT_EQ(*held->bytes, decoder_->display);
  EXPECT_TRUE(outcome.revocations.empty());
  EXPECT_TRUE(outcome.failures.empty());
}

TEST_F(NativeNoteImagePoolTest, DroppingThePoolEndsItsWorkQuietly) {
  service_.silent = true;
  Outcome outcome;
  ASSERT_TRUE(preview(outcome));
  executor_.runUntilIdle();
  // The fetch is still unanswered here. The hour that follows is far beyond the 15 s limit, so a
  // surviving timer would have reported a time-out.
  pool_.reset();
  executor_.advance(1h);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_TRUE(outcome.revocations.empty());
}

}  // namespace
}  // namespace norvale
