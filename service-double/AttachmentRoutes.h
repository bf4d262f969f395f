#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norvale::servicedouble {

class BinaryStore;
class ServiceDouble;

// The double's attachment ledger: every attachment begun, its owner, bytes
// and state, and the note ids its note-image context reads hand out.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class AttachmentStore {
 public:
  struct Attachment {
    std::string id;
    std::string workspace;
    std::string ownerKind;  // "RAW_NOTE", "ENHANCED_NOTE" or "CHAT"
    std::string owner;
    std::string mediaType;
    std::int64_t bytes = 0;
    std::string sha256;
    std::string state;  // "UPLOADING", "SCANNING", "AVAILABLE", "REJECTED"
    std::int64_t version = 1;
    std::string content;
  };

  // The note id of the meeting's note of `kind` ("RAW", "ENHANCED"): made
  // on first use, the same afterwards.
  std::string noteID(const std::string& meeting, const std::string& kind);
  std::map<std::string, Attachment> attachments() const;

  // For the route handlers.
  std::mutex& mutex() const { return mutex_; }
  std::map<std::string, Attachment>& ledger() { return attachments_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> notes_;
  std::map<std::string, Attachment> attachments_;
};

// Installs the note-image attachment endpoints (any bearer; 401 without):
//   GET  /v1/meetings/{id}/raw-note-image-context       -> {"meeting_id","raw_note_id"}
//   GET  /v1/meetings/{id}/enhanced-note-image-context  -> {"meeting_id","enhanced_note_id"}
//   POST /v1/attachments  {"workspace_id","owner_kind","owner_id","filename","media_type",
//                          "bytes","sha256","snapshot_context": null} -> R (UPLOADING, 1)
//   PUT  /v1/attachments/{id}/content   the begun bytes -> R (UPLOADING, version + 1)
//   POST /v1/attachments/{id}/complete  {"expected_version"} -> R (AVAILABLE, version + 1)
//   GET  /v1/attachments/{id}/image-metadata?meeting_id&kind&expected_version
//        &expected_generation=1 -> {"id","state","version","generation","media_type","bytes",
//        "sha256","width","height"}, the size read from the image's own header
//   GET  /v1/attachments/{id}/content   an available image, with "Content-Type",
//        "Content-Length" and "X-Asset-Version"; "Range: bytes=0-0" -> 206
// A chat composer's file registers with seven keys (owner_kind "CHAT", a
// thread as owner_id, no snapshot_context; PDF, text, PNG or JPEG); its
// content upload gives SCANNING and its completion AVAILABLE, or REJECTED
// for content starting "REJECT".
// R is {"id","state","version"}. Bytes that differ from what was begun give
// 422 "INVALID_MEDIA"; a version other than the current 409 "VERSION_CONFLICT".
// Replaces the binary routes' generic attachment content routes.
std::shared_ptr<AttachmentStore> installAttachmentRoutes(ServiceDouble& service);

}  // namespace norvale::servicedouble
