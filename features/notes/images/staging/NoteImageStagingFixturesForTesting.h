/*
 * Builds matching sample values for the staging tests and walks a record through its states with
 * them. initial() makes a record from scope() and png(), and advancedTo() then feeds it receipts,
 * metadata, a placement body and a saved note until it reaches the wanted state. The values depend
 * on each other: ids, versions, media type and byte count repeat between the builders, so changing
 * one default usually means changing its partners. All builders return fresh values and share only
 * the constants.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "features/notes/images/staging/NoteImageAttachmentReceipt.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"
#include "features/notes/images/staging/NoteImageStagingScope.h"

// Shared values of the staging tests: one account, its ids, a small PNG and
// a record carried to any state with receipts that form a valid chain.
namespace norvale::staging_testing {

// The ids are pairwise distinct, so a test that mixes up two of them cannot pass by coincidence,
// and lower-case, as NoteImageStagingJSON::uuid requires.
inline constexpr const char* kOrigin = "https://notes.example.jp";
inline constexpr const char* kActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kMeeting = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
inline constexpr const char* kNote = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
inline constexpr const char* kOtherNote = "16fd2706-8baf-433b-82eb-8c7fada847da";
inline constexpr const char* kIntent = "886313e1-3b8a-4372-9b90-0c9aee199e5d";
inline constexpr const char* kAttachment = "a8098c1a-f86e-41d4-b6c6-0e7bd9e2d5f6";
inline constexpr const char* kBlock = "3d813cbb-47fb-42ba-91df-831e1593ac29";
inline constexpr const char* kOperation = "e4eaaaf2-d142-41ad-84ea-7d5c8c3f1a92";
inline constexpr std::int64_t kCreatedAt = 1700000000000;

// The staging failure `body` throws, or nothing when it returns.
template <class F>
std::optional<NoteImageStagingFailure::Kind> failureOf(F&& body) {
  // Only staging failures are turned into a result; any other exception passes through and fails
  // the calling test.
  try {
    body();
  } catch (const NoteImageStagingFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

inline NoteImageStagingScope scope(NoteImageDocumentKind kind = NoteImageDocumentKind::raw,
                                   const char* note = kNote, const char* meeting = kMeeting) {
  return NoteImageStagingScope(kOrigin, kActor, kWorkspace, meeting, note, kind);
}

// Starts with the eight-byte PNG signature and fills up with index times 7, cut to a byte: index 8
// gives 56, index 37 gives 259 and so 3. Only the signature is real PNG structure.
inline std::vector<std::uint8_t> png(std::size_t size = 64) {
  std::vector<std::uint8_t> bytes = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  while (bytes.size() < size) bytes.push_back(static_cast<std::uint8_t>(bytes.size() * 7));
  // Matters only for sizes below 8, where the loop adds nothing: png(4) is a cut-off signature and
  // png(0) is empty.
  bytes.resize(size);
  return bytes;
}

// The three idempotency keys differ from each other and from the placement key in advancedTo(),
// and all lie within the 8 to 128 bytes that NoteImageStagingJSON::key allows.
inline NoteImageStagingRecord initial(const NoteImageStagingScope& forScope = scope(),
                                      const char* intent = kIntent) {
  return NoteImageStagingRecord::initial(forScope, intent, png(), "image/png", kCreatedAt,
                                         "begin-key-0001", "upload-key-0001", "complete-key-01");
}

inline NoteImageAttachmentReceipt receipt(const char* state, std::int64_t version,
                                          const char* id = kAttachment) {
  return NoteImageAttachmentReceipt(
      nlohmann::json{{"id", id}, {"state", state}, {"version", version}});
}

// Agrees with the other defaults: version 3 is that of the AVAILABLE receipt in advancedTo(), and
// 64 bytes is the default size of png(). Width and height are parameters so that tests can try
// other dimensions.
inline nlohmann::json metadata(std::int64_t width = 640, std::int64_t height = 480) {
  return {{"id", kAttachment},
          {"state", "AVAILABLE"},
          {"version", 3},
          {"generation", 1},
          {"media_type", "image/png"},
          {"bytes", 64},
          {"sha256", std::string(64, 'a')},
          {"width", width},
          {"height", height}};
}

// The empty inlines list is spelled json::array() because an empty brace pair would become null
// instead of a list.
inline nlohmann::json imageBlock(const char* attachment = kAttachment, const char* id = kBlock) {
  return {{"id", id},
          {"parent_id", nullptr},
          {"kind", "IMAGE"},
          {"level", nullptr},
          {"checked", nullptr},
          {"inlines", nlohmann::json::array()},
          {"image_attachment_id", attachment}};
}

inline nlohmann::json insertOperation(nlohmann::json block, std::int64_t baseVersion = 0,
                                      const char* action = "INSERT") {
  // The id is copied out before the block is moved below. A block that is not an object, such as
  // null for an operation without content, gets kBlock as its id; an object must hold a string
  // "id", or get() throws.
  const std::string id = block.is_object() ? block["id"].get<std::string>() : std::string(kBlock);
  return {{"block_id", id},
          {"base_block_version", baseVersion},
          {"action", action},
          {"block", std::move(block)},
          {"after_block_id", nullptr}};
}

// Null stands for the default of one insert of imageBlock(). An empty array is not null, so it is
// kept and gives a body with no operations.
inline nlohmann::json placementBody(nlohmann::json operations = nullptr) {
  if (operations.is_null()) operations = nlohmann::json::array({insertOperation(imageBlock())});
  return {{"base_revision", 4}, {"base_order_version", 2}, {"block_operations", operations}};
}

// The note as it stands after placementBody() was applied: base revision 4 becomes 5, the order
// version stays 2, and the same image block is present at version 1.
inline nlohmann::json savedNote(std::int64_t revision = 5, nlohmann::json block = imageBlock()) {
  return {{"meeting_id", kMeeting},
          {"kind", "RAW"},
          {"revision", revision},
          {"order_version", 2},
          {"blocks", nlohmann::json::array({{{"block", std::move(block)}, {"version", 1}}})},
          {"origin_annotations", nlohmann::json::object()},
          {"evidence_links", nlohmann::json::array()}};
}

// The record carried forward until it is in `target` (one of the states the
// normal path passes through).
inline NoteImageStagingRecord advancedTo(NoteImageStagingState target,
                                         NoteImageStagingRecord record = initial()) {
  using State = NoteImageStagingState;
  // All dispatches and the placement share this one time, 1000 after creation.
  const std::int64_t now = kCreatedAt + 1000;
  while (record.state() != target) {
    // Each case makes the one call that leaves its state, and the loop then looks at the new
    // state. Receipt versions rise along the way: 1 after begin, 2 after upload, 3 after complete.
    switch (record.state()) {
      case State::ready:
      case State::beginAck:
      case State::uploadAck:
        record.markDispatch(now);
        break;
      case State::beginUnknown:
        record.acknowledgeBegin(receipt("UPLOADING", 1));
        break;
      case State::uploadUnknown:
        record.acknowledgeUpload(receipt("UPLOADING", 2));
        break;
      case State::completeUnknown:
        record.acknowledgeComplete(receipt("AVAILABLE", 3));
        break;
      case State::completeAck:
        record.acceptVerifiedMetadata(metadata());
        break;
      case State::placementReady:
        record.preparePlacement(kOperation, "placement-key-01", placementBody(), now);
        break;
      case State::placementUnknown:
        record.acknowledgePlacement(savedNote());
        break;
      default:
        // Reached when the record stands in a state without a case, for instance because the
        // target was already passed or lies off this path. Throwing keeps the loop from running
        // forever.
        throw std::logic_error("not on the normal path");
    }
  }
  return record;
}

}  // namespace norvale::staging_testing
