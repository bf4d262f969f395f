/*
 * Builds a write's request and gives its body back for sending. make writes the body as canonical
 * JSON, hashes those bytes and draws the random keys; body then checks the stored bytes against
 * that hash before it parses them, so a resend carries what was hashed at the start.
 */
#include "features/folders/files/FolderFilesIntent.h"

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/session/failures/FolderFilesFailure.h"

namespace norvale {

std::string_view logText(FolderFilesWriteKind kind) {
  switch (kind) {
    case FolderFilesWriteKind::upload:
      return "IMPORT";
    case FolderFilesWriteKind::createText:
      return "CREATE_TEXT";
    case FolderFilesWriteKind::updateText:
      return "UPDATE_TEXT";
    case FolderFilesWriteKind::deletion:
      return "DELETE";
    case FolderFilesWriteKind::retry:
      return "RETRY";
  }
  // Reached only by a value outside the enumerators, since each named kind returns above.
  return "RETRY";
}

std::shared_ptr<FolderFilesIntent> FolderFilesIntent::make(
    FolderFilesWriteKind kind, std::string path, std::string method, const nlohmann::json& body,
    std::shared_ptr<const std::string> fileData) {
  auto intent = std::make_shared<FolderFilesIntent>();
  intent->bodyData = canonicalJSONData(body);
  intent->bodyHash = crypto::sha256Hex(intent->bodyData);
  intent->kind = kind;
  intent->path = std::move(path);
  intent->method = std::move(method);
  intent->key = crypto::UUID::random().lowercaseString();
  // Has to test fileData before the move below, which leaves the parameter empty.
  if (fileData) {
    intent->uploadKey = crypto::UUID::random().lowercaseString();
    intent->completeKey = crypto::UUID::random().lowercaseString();
  }
  intent->fileData = std::move(fileData);
  return intent;
}

nlohmann::json FolderFilesIntent::body() const {
  if (crypto::sha256Hex(bodyData) != bodyHash) {
    throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
  }
  nlohmann::json value = StrictJSON::parse(bodyData, 524288);
  if (!value.is_object()) throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
  return value;
}

}  // namespace norvale
