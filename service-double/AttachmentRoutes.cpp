/*
 * Takes an attachment from registration through upload and completion to reading, with every
 * handler sharing one ledger. Each step moves the entry's state and adds one to its version: a
 * note image is registered at 1, holds its bytes at 2 and is available at 3, while a chat file
 * passes through scanning at 2 and may end rejected at 3. A client must therefore send back the
 * version from its latest receipt. Handlers hold the store's mutex for as long as they touch the
 * ledger, because they work on entries by reference.
 */
#include "service-double/AttachmentRoutes.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/RouteHelpers.h"
#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

namespace {

using nlohmann::json;
using route_helpers::canonicalUUID;
using route_helpers::exactKeys;

// "Bearer " is seven characters long, so at least one more must follow. The token's value is not
// looked at.
bool bearer(const Request& request) {
  const auto header = request.header("Authorization");
  return header && header->starts_with("Bearer ") && header->size() > 7;
}

// The common answer of the three writing steps; its version is what the next step expects.
json receipt(const AttachmentStore::Attachment& attachment) {
  return {{"id", attachment.id}, {"state", attachment.state}, {"version", attachment.version}};
}

// Reads the most significant byte first: 0x01 0x02 gives 258. The caller must have checked that
// `at + width` lies within the bytes.
std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could turn negative and fill the upper
    // bits.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Width and height from the image's own header: PNG's IHDR, or the first
// JPEG start-of-frame marker. Written apart from the client's decoder so
// each checks the other.
std::optional<std::pair<std::int64_t, std::int64_t>> dimensions(const std::string& bytes,
                                                                const std::string& type) {
  // The registered type decides, not the content. Everything other than PNG takes the JPEG walk
  // below, so a chat PDF ends there without a size.
  if (type == "image/png") {
    // A PNG has an 8-byte signature, then a 4-byte length and the chunk type at 12, with width at
    // 16 and height at 20. Hence the minimum of 24 bytes.
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return std::nullopt;
    return std::make_pair(bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4));
  }
  // Skips the two-byte start-of-image marker.
  std::size_t at = 2;
  // The furthest read below is the byte at `at + 8`, which this bound keeps inside the content.
  while (at + 9 < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
    const std::uint32_t length = bigEndian(bytes, at + 2, 2);
    // C4, C8 and CC lie in the same range but do not start a frame: they are Huffman tables, a
    // reserved code and arithmetic coding conditions.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // A frame stores height at 5 and width at 7, after the marker, length and precision, so the
      // later field is returned first.
      return std::make_pair(static_cast<std::int64_t>(bigEndian(bytes, at + 7, 2)),
                            static_cast<std::int64_t>(bigEndian(bytes, at + 5, 2)));
    }
    // The length counts its own two bytes but not the marker's two. A segment at 2 with length 16
    // puts the next marker at 20. Even a length of zero moves forward, so the walk ends.
    at += 2 + length;
  }
  return std::nullopt;
}

// The seven keys of a chat composer's file: a thread owns it, and it may be
// a document as well as an image.
bool chatRegistration(const json& body) {
  // Checked first, since the lines below index a const object and rely on each key being there.
  if (!exactKeys(
          body,
          {"workspace_id", "owner_kind", "owner_id", "filename", "media_type", "bytes", "sha256"},
          {}))
    return false;
  const json& type = body["media_type"];
  return body["owner_kind"] == "CHAT" && canonicalUUID(body["workspace_id"]) &&
         canonicalUUID(body["owner_id"]) && body["filename"].is_string() &&
         body["bytes"].is_number_integer() && body["bytes"].get<std::int64_t>() > 0 &&
         body["sha256"].is_string() &&
         (type == "application/pdf" || type == "text/plain" || type == "image/png" ||
          type == "image/jpeg");
}

}  // namespace

// Locks the mutex itself, so it must not be called while `mutex()` is held: a std::mutex cannot be
// locked twice by one thread.
std::string AttachmentStore::noteID(const std::string& meeting, const std::string& kind) {
  std::lock_guard lock(mutex_);
  // The insertion and the lookup are one step; `fresh` is true just the first time a meeting and
  // kind are asked for, and the id is made then. "m|RAW" and "m|ENHANCED" are separate entries.
  auto [entry, fresh] = notes_.try_emplace(meeting + "|" + kind);
  if (fresh) entry->second = crypto::UUID::random().lowercaseString();
  return entry->second;
}

// Returns a copy taken under the lock, which later requests do not change.
std::map<std::string, AttachmentStore::Attachment> AttachmentStore::attachments() const {
  std::lock_guard lock(mutex_);
  return attachments_;
}

std::shared_ptr<AttachmentStore> installAttachmentRoutes(ServiceDouble& service) {
  auto store = std::make_shared<AttachmentStore>();
  // Both routes share one handler body and differ in the note kind, the path and the name of the
  // id field in the answer.
  for (const auto& [kind, route, field] :
       {std::tuple{"RAW", "raw-note-image-context", "raw_note_id"},
        std::tuple{"ENHANCED", "enhanced-note-image-context", "enhanced_note_id"}}) {
    service.route(
        "GET", std::string("/v1/meetings/{id}/") + route,
        [store, kind = std::string(kind), field = std::string(field)](const Request& request) {
          if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
          const std::string meeting = request.pathParams.at("id");
          // Only the form of the id is checked here; no meeting store is asked whether the meeting
          // exists.
          if (!crypto::UUID::isCanonical(meeting)) return Reply::error(404, "NOT_FOUND");
          return Reply::json(200, {{"meeting_id", meeting}, {field, store->noteID(meeting, kind)}});
        });
  }
  service.route("POST", "/v1/attachments", [store](const Request& request) {
    if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
    // Parsing without exceptions gives a discarded value for malformed text, which the key checks
    // then have to turn away.
    const json body = json::parse(request.body, nullptr, false);
    // Tried before the note rules. A chat body that fails falls through to them and is refused
    // with 400, as "CHAT" is not an owner kind they accept.
    if (chatRegistration(body)) {
      // Content starts empty, which the upload handler reads as "no bytes yet".
      AttachmentStore::Attachment attachment{crypto::UUID::random().lowercaseString(),
                                             body["workspace_id"],
                                             "CHAT",
                                             body["owner_id"],
                                             body["media_type"],
                                             body["bytes"],
                                             body["sha256"],
                                             "UPLOADING",
                                             1,
                                             {}};
      std::lock_guard lock(store->mutex());
      store->ledger()[attachment.id] = attachment;
      return Reply::json(200, receipt(attachment));
    }
    // `snapshot_context` has to be present and null; the key check must come first for the reads
    // that follow.
    if (!exactKeys(body,
                   {"workspace_id", "owner_kind", "owner_id", "filename", "media_type", "bytes",
                    "sha256", "snapshot_context"},
                   {}) ||
        !canonicalUUID(body["workspace_id"]) || !canonicalUUID(body["owner_id"]) ||
        !body["snapshot_context"].is_null() || !body["bytes"].is_number_integer() ||
        (body["owner_kind"] != "RAW_NOTE" && body["owner_kind"] != "ENHANCED_NOTE") ||
        (body["media_type"] != "image/png" && body["media_type"] != "image/jpeg") ||
        !body["sha256"].is_string() || !body["filename"].is_string()) {
      return Reply::error(400, "INVALID_REQUEST");
    }
    AttachmentStore::Attachment attachment{crypto::UUID::random().lowercaseString(),
                                           body["workspace_id"],
                                           body["owner_kind"],
                                           body["owner_id"],
                                           body["media_type"],
                                           body["bytes"],
                                           body["sha256"],
                                           "UPLOADING",
                                           1,
                                           {}};
    std::lock_guard lock(store->mutex());
    store->ledger()[attachment.id] = attachment;
    return Reply::json(200, receipt(attachment));
  });
  service.route("PUT", "/v1/attachments/{id}/content", [store](const Request& request) {
    if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
    std::lock_guard lock(store->mutex());
    auto found = store->ledger().find(request.pathParams.at("id"));
    if (found == store->ledger().end()) return Reply::error(404, "NOT_FOUND");
    auto& attachment = found->second;
    // A note image stays UPLOADING after its bytes arrive, so the state alone would let a second
    // upload through. The content test stops it.
    if (attachment.state != "UPLOADING" || !attachment.content.empty()) {
      return Reply::error(409, "VERSION_CONFLICT");
    }
    // A mismatch changes nothing in the entry, so the client can send the right bytes again with
    // the same version. The digest is compared as text, letter case included.
    if (static_cast<std::int64_t>(request.body.size()) != attachment.bytes ||
        crypto::sha256Hex(request.body) != attachment.sha256) {
      return Reply::error(422, "INVALID_MEDIA");
    }
    attachment.content = request.body;
    attachment.version += 1;
    // A chat attachment is inspected before it may be used.
    if (attachment.ownerKind == "CHAT") attachment.state = "SCANNING";
    return Reply::json(200, receipt(attachment));
  });
  service.route("POST", "/v1/attachments/{id}/complete", [store](const Request& request) {
    if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
    const json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(store->mutex());
    auto found = store->ledger().find(request.pathParams.at("id"));
    if (found == store->ledger().end()) return Reply::error(404, "NOT_FOUND");
    auto& attachment = found->second;
    // A malformed body, a stale version, missing bytes and a wrong state all give the same 409.
    // After an upload the expected version is 2.
    if (!exactKeys(body, {"expected_version"}, {}) ||
        body["expected_version"] != attachment.version || attachment.content.empty() ||
        attachment.state != (attachment.ownerKind == "CHAT" ? "SCANNING" : "UPLOADING")) {
      return Reply::error(409, "VERSION_CONFLICT");
    }
    // The double's inspection refuses content that asks for it.
    const bool rejected =
        attachment.ownerKind == "CHAT" && attachment.content.starts_with("REJECT");
    // A rejected file gets a new version too, but the reading routes answer 404 for it because
    // they require AVAILABLE.
    attachment.state = rejected ? "REJECTED" : "AVAILABLE";
    attachment.version += 1;
    return Reply::json(200, receipt(attachment));
  });
  service.route("GET", "/v1/attachments/{id}/image-metadata", [store](const Request& request) {
    if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
    std::lock_guard lock(store->mutex());
    auto found = store->ledger().find(request.pathParams.at("id"));
    if (found == store->ledger().end() || found->second.state != "AVAILABLE") {
      return Reply::error(404, "NOT_FOUND");
    }
    const auto& attachment = found->second;
    // An absent parameter becomes an empty string, which matches neither expected value and so
    // leads to 409.
    const auto query = [&](const char* name) {
      const auto item = request.query.find(name);
      return item == request.query.end() ? std::string() : item->second;
    };
    // Compared as text: "03" does not match version 3.
    if (query("expected_version") != std::to_string(attachment.version) ||
        query("expected_generation") != "1") {
      return Reply::error(409, "VERSION_CONFLICT");
    }
    // Worked out from the stored bytes on each request; nothing checked them as an image before
    // this.
    const auto size = dimensions(attachment.content, attachment.mediaType);
    if (!size) return Reply::error(422, "INVALID_MEDIA");
    return Reply::json(200, {{"id", attachment.id},
                             {"state", "AVAILABLE"},
                             {"version", attachment.version},
                             {"generation", 1},
                             {"media_type", attachment.mediaType},
                             {"bytes", attachment.bytes},
                             {"sha256", attachment.sha256},
                             {"width", size->first},
                             {"height", size->second}});
  });
  service.route("GET", "/v1/attachments/{id}/content", [store](const Request& request) {
    if (!bearer(request)) return Reply::error(401, "UNAUTHENTICATED");
    std::lock_guard lock(store->mutex());
    auto found = store->ledger().find(request.pathParams.at("id"));
    if (found == store->ledger().end() || found->second.state != "AVAILABLE") {
      return Reply::error(404, "NOT_FOUND");
    }
    const auto& attachment = found->second;
    Reply reply = Reply::bytes(200, attachment.content, attachment.mediaType);
    // Just this exact range is honoured; another Range value gets the whole content with 200.
    // Completion refuses empty content, so the first byte exists. For 5000 bytes the header reads
    // "bytes 0-0/5000".
    if (request.header("Range") == std::optional<std::string>("bytes=0-0")) {
      reply = Reply::bytes(206, attachment.content.substr(0, 1), attachment.mediaType);
      reply.headers.emplace_back("Content-Range",
                                 "bytes 0-0/" + std::to_string(attachment.content.size()));
    }
    // Added last because the partial reply replaces the first one, headers and all.
    reply.headers.emplace_back("X-Asset-Version", std::to_string(attachment.version));
    return reply;
  });
  return store;
}

}  // namespace norvale::servicedouble
