#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/notes/images/staging/NoteImageAttachmentReceipt.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingScope.h"
#include "features/notes/images/staging/NoteImageStagingState.h"

namespace norvale {

// The durable account of one image being added to a note: its scope, its
// client intent id and one JSON document that says which requests may have
// gone out and which replies were taken. Every way of getting a record and
// every change runs the whole document validation, so a record that exists
// is consistent; a failed change leaves the record as it was.
//
// The steps: markDispatch before each of begin, upload and complete is sent
// and an acknowledgement after its reply; then the verified metadata, the
// placement (a note save) and its confirmation. Time-checked operations
// throw `expired` from 24 hours after creation on. A value; its document is
// shared between copies and never changed in place. Any thread, one owner.
class NoteImageStagingRecord {
 public:
  // The first record of an image, in "DURABLE_READY". Throws `size` for a bad
  // time or an empty or oversized image, `invalidMedia` for a media type
  // other than PNG or JPEG or bytes without its signature, and `corrupt` for
  // an intent or key the document refuses.
  static NoteImageStagingRecord initial(const NoteImageStagingScope& scope,
                                        const std::string& intent,
                                        std::span<const std::uint8_t> source,
                                        std::string_view mediaType, std::int64_t createdAt,
                                        const std::string& beginKey, const std::string& uploadKey,
                                        const std::string& completeKey);

  // A stored document read back for this scope and intent; any failure but
  // a staging failure is `corrupt`, so another scope's document is corrupt.
  NoteImageStagingRecord(std::span<const std::uint8_t> data, const NoteImageStagingScope& scope,
                         const std::string& intent);

  // The document's canonical JSON text.
  std::string data() const;
  // The same text in three parts, so that sealing takes it without writing
  // 28 MB out first: the members before the image's Base64, that Base64 as
  // this record's document holds it, and the members after. Valid while the
  // record (or a copy) lives.
  struct Text {
    std::string head;
    std::string_view image;
    std::string tail;
  };
  Text text() const;

  const NoteImageStagingScope& scope() const { return scope_; }
  const std::string& intent() const { return intent_; }
  const nlohmann::json& value() const { return *value_; }
  NoteImageStagingState state() const;
  std::int64_t expiresAt() const;
  std::string beginKey() const;
  std::string uploadKey() const;
  std::string completeKey() const;
  const nlohmann::json& beginBody() const;
  std::vector<std::uint8_t> sourceData() const;
  std::optional<std::string> attachmentID() const;
  const nlohmann::json* completeBody() const;
  const nlohmann::json* verifiedMetadata() const;
  std::optional<std::string> placementOperation() const;
  std::optional<std::string> placementKey() const;
  const nlohmann::json* placementBody() const;
  std::optional<NoteImageAttachmentReceipt> completeReceipt() const;
  // The in-doubt state of the first step whose receipt is missing.
  NoteImageStagingState resumeState() const;

  // Throws `expired` when work on the record may not go on at `at`.
  void canResume(std::int64_t at) const;
  void markDispatch(std::int64_t at);
  void acknowledgeBegin(const NoteImageAttachmentReceipt& receipt);
  void acknowledgeUpload(const NoteImageAttachmentReceipt& receipt);
  void acknowledgeComplete(const NoteImageAttachmentReceipt& receipt);
  void acceptVerifiedMetadata(const nlohmann::json& metadata);
  void preparePlacement(const std::string& operation, const std::string& key,
                        const nlohmann::json& body, std::int64_t at);
  void acknowledgePlacement(const nlohmann::json& note);
  void discardPending();
  void resumeDiscarded(std::int64_t at);
  void rejectUnsent(NoteImageStagingFailure::Kind code);

  // Throws `corrupt` unless `successor` may replace this stored record: same
  // scope, intent and fixed fields, write-once fields kept, and a permitted
  // move (or no change at all).
  void permitsSuccessor(const NoteImageStagingRecord& successor) const;

  // The document's fields equal, compared as canonical JSON.
  bool sameValue(const NoteImageStagingRecord& other) const;

 private:
  NoteImageStagingRecord(NoteImageStagingScope scope, std::string intent,
                         std::shared_ptr<const nlohmann::json> value);

  void timeCheck(std::int64_t at) const;
  void change(NoteImageStagingState state, const nlohmann::json& fields);

  NoteImageStagingScope scope_;
  std::string intent_;
  std::shared_ptr<const nlohmann::json> value_;
};

}  // namespace norvale
