/*
 * Checks the parts of a scope when it is built and derives hashes and associated data from them.
 * Each derived text is a canonical JSON array, whose quotes and commas keep neighbouring fields
 * from running together. Since one origin has only one accepted spelling, it also has only one
 * account hash.
 */
#include "features/notes/images/staging/NoteImageStagingScope.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Sha256.h"
#include "base/json/CanonicalJSON.h"
#include "base/text/URLParts.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"

namespace norvale {

namespace {

// Part of the associated data: with a different text, records already sealed would no longer
// authenticate.
constexpr std::string_view kPurpose = "zunka.note-image-staging";
constexpr std::string_view kLoopbackOrigin = "http://127.0.0.1:4317";

bool acceptableOrigin(std::string_view origin) {
  if (origin.size() > 2048) return false;
  // Read as unsigned, so that bytes above 0x7F compare as large values and are refused with spaces
  // and control characters.
  for (unsigned char c : origin) {
    if (c < 0x21 || c > 0x7E || c == '%' || c == '\\') return false;
  }
  // Compared whole and before the general rules, which would refuse its http scheme. Another
  // loopback port does not match.
  if (origin == kLoopbackOrigin) return true;
  const auto parts = splitURL(origin);
  if (!parts || parts->userInfo || parts->query || parts->fragment || !parts->path.empty()) {
    return false;
  }
  // The origin must be written exactly as its parts would write it again.
  std::string rebuilt = std::string(parts->scheme) + "://" + std::string(parts->host);
  if (parts->port) rebuilt += ":" + std::string(*parts->port);
  if (rebuilt != origin) return false;
  for (char c : parts->host) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  if (parts->port) {
    // Refusing :443 and leading zeros, as in :08443, leaves a single way to write each port.
    const auto number = portNumber(*parts->port);
    if (!number || (*parts->port).front() == '0' || *number == 443) return false;
  }
  return parts->scheme == "https" && !parts->host.empty();
}

std::string digestOf(const nlohmann::json& array) {
  return crypto::sha256Hex(canonicalJSONData(array));
}

}  // namespace

NoteImageStagingScope::NoteImageStagingScope(std::string origin, std::string actor,
                                             std::string workspace, std::string meeting,
                                             std::string note, NoteImageDocumentKind kind)
    : origin_(std::move(origin)),
      actor_(std::move(actor)),
      workspace_(std::move(workspace)),
      meeting_(std::move(meeting)),
      note_(std::move(note)),
      kind_(kind) {
  if (!acceptableOrigin(origin_)) failStaging(NoteImageStagingFailure::Kind::corrupt);
  for (const std::string* id : {&actor_, &workspace_, &meeting_, &note_}) {
    if (!NoteImageStagingJSON::uuid(*id)) failStaging(NoteImageStagingFailure::Kind::corrupt);
  }
}

std::string NoteImageStagingScope::accountHash() const {
  return digestOf(nlohmann::json::array({1, origin_, actor_}));
}

std::string NoteImageStagingScope::workspaceHash() const {
  return digestOf(nlohmann::json::array({1, workspace_}));
}

// The leading number and the ENHANCED element give a raw and an enhanced note with the same id
// different hashes.
std::string NoteImageStagingScope::noteHash() const {
  if (kind_ == NoteImageDocumentKind::raw) {
    return digestOf(nlohmann::json::array({1, workspace_, note_}));
  }
  return digestOf(nlohmann::json::array({2, workspace_, "ENHANCED", note_}));
}

// Sealing and opening must build the same bytes, so the order and number of elements are fixed.
// The meeting is included only for enhanced notes.
std::string NoteImageStagingScope::aad(std::string_view intent) const {
  if (!NoteImageStagingJSON::uuid(intent)) failStaging(NoteImageStagingFailure::Kind::corrupt);
  if (kind_ == NoteImageDocumentKind::raw) {
    return canonicalJSONData(
        nlohmann::json::array({1, kPurpose, origin_, actor_, workspace_, note_, intent}));
  }
  return canonicalJSONData(nlohmann::json::array(
      {2, kPurpose, origin_, actor_, workspace_, meeting_, "ENHANCED", note_, intent}));
}

}  // namespace norvale
