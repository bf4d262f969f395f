/*
 * Serves bytes that were put into memory beforehand and keeps a log of what clients upload. The
 * two sides do not meet: an upload is recorded and acknowledged but never becomes readable through
 * the GET routes. The handlers share one store, whose methods each take the lock themselves and
 * hand out copies, so no caller needs to lock. Images and audio can be read by range; folder
 * documents are sent whole.
 */
#include "service-double/BinaryRoutes.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"

namespace norvale::servicedouble {

namespace {

// Header names are case-insensitive. Folding covers ASCII letters, which is enough for them, and
// does not depend on the locale.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Tests the form of the header alone: "Bearer x" passes, "Bearer " does not.
bool authorised(const Request& request) {
  const auto header = request.header("Authorization");
  return header && header->starts_with("Bearer ") && header->size() > 7;
}

std::optional<std::uint64_t> digits(std::string_view text) {
  // Nineteen nines still fit in 64 unsigned bits, while twenty digits could overflow. Signs,
  // spaces and an empty text give no value.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The whole content, or the one range "bytes=F-L" asked for (L clipped to
// the end), or 416 when the range is malformed or past the end.
Reply content(const Request& request, const std::string& bytes, std::string_view contentType) {
  const auto range = request.header("Range");
  if (!range) return Reply::bytes(200, bytes, contentType);
  constexpr std::string_view prefix = "bytes=";
  const std::string_view spec = *range;
  const std::size_t dash = spec.find('-');
  // The prefix contains no dash, so once it matches, the dash found lies behind it and the
  // subtraction below cannot wrap.
  if (!spec.starts_with(prefix) || dash == std::string_view::npos)
    return Reply::error(416, "RANGE_NOT_SATISFIABLE");
  // Both ends are required. "bytes=500-" and "bytes=-500" leave one side empty, and
  // "bytes=0-1,4-5" has a comma in the second number, so all three give 416.
  const auto first = digits(spec.substr(prefix.size(), dash - prefix.size()));
  auto last = digits(spec.substr(dash + 1));
  // Empty content fails here for any range, which keeps `size() - 1` below from wrapping.
  if (!first || !last || *last < *first || *first >= bytes.size())
    return Reply::error(416, "RANGE_NOT_SATISFIABLE");
  // With 10 bytes, "bytes=4-99" is clipped to 4-9: six bytes are sent, and the header reads "bytes
  // 4-9/10".
  if (*last >= bytes.size()) *last = bytes.size() - 1;
  Reply reply = Reply::bytes(206, bytes.substr(*first, *last - *first + 1), contentType);
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(*first) + "-" +
                                                  std::to_string(*last) + "/" +
                                                  std::to_string(bytes.size()));
  return reply;
}

BinaryStore::Upload uploadOf(const Request& request) {
  return {request.path, request.headers, request.body};
}

// Used for both capture and recovery chunks; `owner` is the id reported as the session.
Reply chunkReceipt(const Request& request, BinaryStore& store, const std::string& owner) {
  const auto sequence = digits(request.pathParams.at("seq"));
  // Refused before anything is recorded, so the log holds no chunk with a bad sequence or an empty
  // body.
  if (!sequence || request.body.empty()) return Reply::error(400, "INVALID_REQUEST");
  store.recordUpload(uploadOf(request));
  // The digest is the client's own header sent back, or empty without one; it is not computed from
  // the body.
  return Reply::json(200, {{"session_id", owner},
                           {"seq", *sequence},
                           {"durable", true},
                           {"sha256", request.header("X-Content-SHA256").value_or("")}});
}

}  // namespace

std::optional<std::string> BinaryStore::Upload::header(std::string_view name) const {
  // The first match wins when a header is repeated.
  for (const auto& [headerName, value] : headers)
    if (sameIgnoringCase(headerName, name)) return value;
  return std::nullopt;
}

void BinaryStore::putImage(const std::string& id, std::string bytes, std::string contentType) {
  std::lock_guard lock(mutex_);
  // A second put under the same id replaces both the bytes and the type.
  images_[id] = {std::move(bytes), std::move(contentType)};
}

void BinaryStore::putFolderDocument(const std::string& id, std::string bytes) {
  std::lock_guard lock(mutex_);
  folderDocuments_[id] = std::move(bytes);
}

void BinaryStore::putAudio(const std::string& id, std::string bytes) {
  std::lock_guard lock(mutex_);
  audio_[id] = std::move(bytes);
}

// A copy in order of arrival; repeated uploads of one chunk appear once for each request.
std::vector<BinaryStore::Upload> BinaryStore::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// `contentType` must not be null. It is written when the image is found and left alone otherwise.
std::optional<std::string> BinaryStore::image(const std::string& id,
                                              std::string* contentType) const {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(id);
  if (found == images_.end()) return std::nullopt;
  *contentType = found->second.second;
  return found->second.first;
}

std::optional<std::string> BinaryStore::folderDocument(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = folderDocuments_.find(id);
  if (found == folderDocuments_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> BinaryStore::audio(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = audio_.find(id);
  if (found == audio_.end()) return std::nullopt;
  return found->second;
}

// An empty function removes the check, and every token is accepted again.
void BinaryStore::setPlaybackTokenCheck(
    std::function<bool(const std::string&, const std::string&)> check) {
  std::lock_guard lock(mutex_);
  playbackTokenCheck_ = std::move(check);
}

bool BinaryStore::playbackTokenAccepted(const std::string& id, const std::string& token) const {
  std::function<bool(const std::string&, const std::string&)> check;
  {
    std::lock_guard lock(mutex_);
    // The check is copied out and called after the lock is released, so it may use this store
    // without deadlocking and a slow one does not hold up other requests.
    check = playbackTokenCheck_;
  }
  return !check || check(id, token);
}

void BinaryStore::recordUpload(Upload upload) {
  std::lock_guard lock(mutex_);
  uploads_.push_back(std::move(upload));
}

std::shared_ptr<BinaryStore> installBinaryRoutes(ServiceDouble& service) {
  auto store = std::make_shared<BinaryStore>();
  service.route("GET", "/v1/attachments/{id}/content", [store](const Request& request) {
    if (!authorised(request)) return Reply::error(401, "UNAUTHENTICATED");
    std::string type;
    const auto bytes = store->image(request.pathParams.at("id"), &type);
    if (!bytes) return Reply::error(404, "NOT_FOUND");
    Reply reply = content(request, *bytes, type);
    // Images here have no version of their own, so the header is a fixed 1; it is added to a 416
    // reply as well.
    reply.headers.emplace_back("X-Asset-Version", "1");
    return reply;
  });
  service.route("PUT", "/v1/attachments/{id}/content", [store](const Request& request) {
    if (!authorised(request)) return Reply::error(401, "UNAUTHENTICATED");
    if (request.body.empty()) return Reply::error(400, "INVALID_REQUEST");
    store->recordUpload(uploadOf(request));
    // The size is counted from the body received, not taken from a header.
    return Reply::json(200, {{"id", request.pathParams.at("id")},
                             {"state", "UPLOADING"},
                             {"bytes", request.body.size()}});
  });
  service.route("GET", "/v1/folder-documents/{id}/content", [store](const Request& request) {
    if (!authorised(request)) return Reply::error(401, "UNAUTHENTICATED");
    const auto bytes = store->folderDocument(request.pathParams.at("id"));
    if (!bytes) return Reply::error(404, "NOT_FOUND");
    // Sent as plain bytes with headers that tell a browser not to guess a type, cache it or show
    // it inline. A Range header is ignored.
    Reply reply = Reply::bytes(200, *bytes, "application/octet-stream");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    reply.headers.emplace_back("Cache-Control", "no-store");
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"document\"");
    return reply;
  });
  service.route("GET", "/v1/audio/{id}", [store](const Request& request) {
    if (!authorised(request)) return Reply::error(401, "UNAUTHENTICATED");
    const auto bytes = store->audio(request.pathParams.at("id"));
    if (!bytes) return Reply::error(404, "NOT_FOUND");
    const auto token = request.header("X-Transcript-Playback-Target");
    // The token is optional: without the header the audio is served on the bearer alone. Unknown
    // audio has already given 404, so 403 implies that the id exists.
    if (token && !store->playbackTokenAccepted(request.pathParams.at("id"), *token))
      return Reply::error(403, "AUDIO_FORBIDDEN");
    return content(request, *bytes, "audio/wav");
  });
  service.route("PUT", "/v1/capture-sessions/{sid}/chunks/{seq}", [store](const Request& request) {
    if (!authorised(request)) return Reply::error(401, "UNAUTHENTICATED");
    // The receipt carries the session id in lower case, while the recorded upload keeps the path
    // as it was sent.
    std::string session = request.pathParams.at("sid");
    for (char& c : session)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return chunkReceipt(request, *store, session);
  });
  service.route("PUT", "/v1/recoveries/{rid}/chunks/{seq}", [store](const Request& request) {
    if (!authorised(request)) return Reply::error(401, "UNAUTHENTICATED");
    // A recovery id goes into the receipt unchanged, unlike a session id.
    return chunkReceipt(request, *store, request.pathParams.at("rid"));
  });
  return store;
}

}  // namespace norvale::servicedouble
