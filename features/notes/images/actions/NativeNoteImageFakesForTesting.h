/*
 * Answers image and note requests from plain fields, and decodes without a codec, so that previews
 * and outputs can run in a test. locator() and imageBlock() name the same block and asset by
 * default, and source() wraps a FakeImageService in the callbacks the image code calls. Those
 * callbacks read the fields when they run, so a field changed between two steps shows in the next
 * reply. FakeImageDecoder yields the same thumbnail and display bytes whatever it is given.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Sleep.h"
#include "features/notes/images/actions/NativeNoteImageDecoding.h"
#include "features/notes/images/actions/NativeNoteImageSource.h"
#include "features/session/images/NativeNoteImageFailure.h"

namespace norvale::image_actions_testing {

inline constexpr char kMeeting[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kBlock[] = "22222222-2222-4222-8222-222222222222";
inline constexpr char kOtherBlock[] = "44444444-4444-4444-8444-444444444444";
inline constexpr char kAsset[] = "33333333-3333-4333-8333-333333333333";

// The default revision, 7, equals the one in FakeImageService::note; passing another gives a
// locator that disagrees with the note.
inline NativeNoteImageLocator locator(std::int64_t revision = 7, const char* block = kBlock) {
  return NativeNoteImageLocator{kMeeting, "RAW", block, kAsset, revision};
}

// The asset is kAsset for any block id, so blocks made here differ by id alone.
inline nlohmann::json imageBlock(const char* block = kBlock) {
  return {{"id", block}, {"kind", "IMAGE"}, {"image_attachment_id", kAsset}};
}

// The service as the image source sees it: an image of fixed bytes and
// asset version, and the note holding it, each changeable between calls;
// or silent. Records what was asked.
struct FakeImageService {
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-the-image";
  std::string mediaType = "image/png";
  std::int64_t version = 2;
  nlohmann::json note = {{"revision", 7}, {"blocks", {{{"block", imageBlock()}}}}};
  bool silent = false;
  bool current = true;
  // When set, a probe is answered like a full fetch: status 200, the whole body and no
  // Content-Range.
  bool wholeImageForProbes = false;
  int fullFetches = 0;
  int probes = 0;
  int noteReads = 0;

  NativeNoteImageResponse reply(bool probe) const {
    NativeNoteImageResponse response;
    const bool partial = probe && !wholeImageForProbes;
    // With the default 25 bytes (8 of signature, 17 of text), a probe gets 1 byte, Content-Length
    // 1 and "bytes 0-0/25"; a full fetch gets all 25 and Content-Length 25.
    const std::string body = partial ? bytes.substr(0, 1) : bytes;
    response.status = partial ? 206 : 200;
    response.body = std::make_shared<NativeNoteImageBody>(body);
    response.headers.add("Content-Length", std::to_string(body.size()));
    response.headers.add("Content-Type", mediaType);
    response.headers.add("X-Asset-Version", std::to_string(version));
    if (partial) response.headers.add("Content-Range", "bytes 0-0/" + std::to_string(bytes.size()));
    return response;
  }

  std::shared_ptr<NativeNoteImageSource> source(std::string group = "client|session") {
    // The callbacks keep this plain pointer, so the service must outlive the source and any call
    // still running.
    FakeImageService* self = this;
    return std::make_shared<NativeNoteImageSource>(NativeNoteImageSource{
        std::move(group), [self] { return self->current; },
        [self](NativeNoteImageLocator, bool probe,
               NativeNoteImageDeadline) -> Task<NativeNoteImageResponse> {
          // Counted before the silent wait, so a request that never gets its reply is still
          // recorded.
          ++(probe ? self->probes : self->fullFetches);
          if (self->silent) co_await sleepFor(ClockKind::uptime, std::chrono::hours(1));
          co_return self->reply(probe);
        },
        [self](NativeNoteImageLocator, NativeNoteImageDeadline) -> Task<nlohmann::json> {
          ++self->noteReads;
          if (self->silent) co_await sleepFor(ClockKind::uptime, std::chrono::hours(1));
          co_return self->note;
        }});
  }
};

// Decodes anything into a 4 x 3 thumbnail and encodes it as fixed bytes;
// refuses bytes when told.
class FakeImageDecoder final : public NativeNoteImageDecoding {
 public:
  Task<NativeNoteImageThumbnail> decode(std::shared_ptr<const std::string> bytes, std::string,
                                        NativeNoteImageDeadline deadline,
                                        Cancellation cancellation) override {
    // Counted and recorded before the check and the refusal, so a decode that then throws still
    // shows in both fields.
    ++decodes;
    decoded = *bytes;
    cancellation->check(deadline);
    if (refuse) throw NativeNoteImageFailure("IMAGE_INTEGRITY_FAILED");
    co_return NativeNoteImageThumbnail{4, 3, std::make_shared<int>(1)};
  }
  Task<NativeNoteImageDisplay> encode(NativeNoteImageThumbnail thumbnail,
                                      NativeNoteImageDeadline deadline,
                                      Cancellation cancellation) override {
    cancellation->check(deadline);
    co_return NativeNoteImageDisplay{display, thumbnail.width, thumbnail.height, "image/png"};
  }

  bool refuse = false;
  int decodes = 0;
  std::string decoded;
  // Differs from the service's default bytes, so a test can tell re-encoded display bytes from the
  // original ones.
  std::vector<std::uint8_t> display = {0x89, 'P', 'N', 'G', 1, 2, 3};
};

}  // namespace norvale::image_actions_testing
