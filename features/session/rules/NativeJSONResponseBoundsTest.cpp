/*
 * Checks the path rules as tables of cases, then runs the collector on bodies built in memory. A
 * body is a queue of equal pieces with a shorter one at the end where the size does not divide
 * evenly. Queue and read counter sit behind shared pointers, so the test still sees what the
 * collector did with its own copy. Tasks are driven by a manual executor, and no transport is
 * involved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Task.h"
#include "base/async/TaskTesting.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/rules/NativeJSONResponseBounds.h"

namespace norvale {
namespace {

// The same UUID in both letter cases, so a pair of cases differs in nothing but case.
constexpr const char* kLower = "0b9e8f7a-6d5c-4b3a-8291-a0b1c2d3e4f5";
constexpr const char* kUpper = "0B9E8F7A-6D5C-4B3A-8291-A0B1C2D3E4F5";

TEST(NativeJSONResponseBounds, MatchesThePlaybackTargetPath) {
  const std::string lower = std::string("/v1/meetings/") + kLower + "/transcript/" + kLower;
  const std::string upper = std::string("/v1/meetings/") + kUpper + "/transcript/" + kUpper;
  struct Case {
    std::string path;
    std::string method;
    bool limited;
  };
  const std::vector<Case> cases = {
      {lower + "/playback-target", "GET", true},
      {upper + "/playback-target", "GET", true},
      {upper + "/playback-target", "POST", false},
      {lower + "/playback-target/", "GET", false},
      {std::string("/v1/meetings/") + kLower + "/transcript/x/playback-target", "GET", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NativeJSONResponseBounds::transcriptResolverLimit(c.path, c.method).has_value(),
              c.limited)
        << c.method << " " << c.path;
}

TEST(NativeJSONResponseBounds, MatchesTheFolderDocumentEndpoints) {
  const std::string doc = std::string("/v1/folder-documents/") + kLower;
  const std::string folder = std::string("/v1/folders/") + kLower;
  struct Case {
    std::string path;
    std::string method;
    bool limited;
  };
  const std::vector<Case> cases = {
      {doc, "GET", true},
      {doc, "DELETE", true},
      {doc, "PUT", false},
      {doc + "/text", "PUT", true},
      {doc + "/text", "DELETE", false},
      {doc + "/retry", "POST", true},
      {folder + "/document", "GET", true},
      {folder + "/texts", "POST", true},
      {folder + "/texts", "PUT", false},
      {std::string("/v1/folder-documents/") + kUpper, "DELETE", false},
      {doc + "/", "GET", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NativeJSONResponseBounds::folderFileJSONLimit(c.path, c.method).has_value(),
              c.limited)
        << c.method << " " << c.path;
}

// Hands out a body in pieces, the way a transport stream does.
struct Pieces {
  // Copies drain one queue and raise one counter. This matters because the collector takes its
  // source as a std::function, which holds a copy.
  std::shared_ptr<std::deque<std::string>> pieces;
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  Task<std::optional<std::string>> operator()() const {
    // Counted before the empty check, so the call that reports the end counts too: three pieces
    // read to the end make four reads.
    ++*reads;
    if (pieces->empty()) co_return std::nullopt;
    std::string piece = std::move(pieces->front());
    pieces->pop_front();
    co_return piece;
  }
};

Pieces bodyOf(std::size_t size, std::size_t pieceSize = 4096) {
  auto pieces = std::make_shared<std::deque<std::string>>();
  // A size of 16385 gives four pieces of 4096 bytes and one of a single byte, so the limit of
  // 16384 is passed by the last piece alone. A size of 0 gives an empty queue.
  for (std::size_t at = 0; at < size; at += pieceSize)
    pieces->push_back(std::string(std::min(pieceSize, size - at), 'x'));
  return Pieces{pieces};
}

TEST(NativeJSONResponseBounds, CollectsUpToTheLimitAndRefusesOneByteMore) {
  ManualExecutor executor;
  const std::string target =
      std::string("/v1/meetings/") + kLower + "/transcript/" + kLower + "/playback-target";
  const std::string folderDoc = std::string("/v1/folder-documents/") + kLower;
  const auto collect = [&](const std::string& path, Pieces body, std::int64_t announced) {
    return runTaskForTesting(
        executor, NativeJSONResponseBounds::collectSuccess(body, path, "GET", announced));
  };
  // Exactly the limit passes, streamed or announced.
  EXPECT_EQ(collect(target, bodyOf(16384), 16384).size(), 16384u);
  EXPECT_EQ(collect(folderDoc, bodyOf(524288), -1).size(), 524288u);
  // One byte more fails with the rule's error, streamed or announced.
  EXPECT_THROW(collect(target, bodyOf(16385), -1), TranscriptPlaybackFailure);
  EXPECT_THROW(collect(folderDoc, bodyOf(524289), -1), FolderFilesFailure);
  // A plain try block, because the status inside the exception is checked as well as its type.
  try {
    // Pieces of 1048576 bytes keep the queue at 33 entries: 32 full ones reach the limit exactly
    // and the last byte exceeds it.
    collect("/v1/notes", bodyOf(33554433, 1 << 20), -1);
    ADD_FAILURE();
  } catch (const HTTPFailure& failure) {
    EXPECT_EQ(failure.status(), 0);
  }
  // An announced length over the limit is refused before any read.
  Pieces untouched = bodyOf(10);
  // The collector gets a copy of the body, yet the shared counter shows here whether that copy was
  // read.
  EXPECT_THROW(collect(target, untouched, 16385), TranscriptPlaybackFailure);
  EXPECT_EQ(*untouched.reads, 0);
  EXPECT_THROW(collect("/v1/notes", bodyOf(10), 33554433), HTTPFailure);
}

}  // namespace
}  // namespace norvale
