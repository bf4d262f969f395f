#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// What a write of the folder documents screen does: upload a file, create
// or update a text, delete a document, or retry a failed document's
// processing.
enum class FolderFilesWriteKind { upload, createText, updateText, deletion, retry };

// "IMPORT", "CREATE_TEXT", "UPDATE_TEXT", "DELETE", "RETRY", as the logs
// name them.
std::string_view logText(FolderFilesWriteKind kind);

// One write of the folder documents screen, frozen before it is first sent:
// its request, the body bytes and their digest, and the idempotency keys
// every resend reuses. Only an import's progress (`attachment`,
// `attachmentVersion`, `stage`) changes, so that a resend resumes where the
// upload stopped. Held by shared pointer and compared by identity. Main
// thread.
struct FolderFilesIntent {
  FolderFilesWriteKind kind = FolderFilesWriteKind::upload;
  std::string path;
  std::string method;
  std::string key;
  std::string bodyData;
  std::string bodyHash;
  std::optional<std::string> editorToken;
  std::int64_t draftRevision = 0;
  std::optional<std::string> title;
  std::optional<std::string> text;
  std::shared_ptr<const std::string> fileData;
  std::optional<std::string> uploadKey;
  std::optional<std::string> completeKey;
  std::optional<std::string> attachment;
  std::optional<std::int64_t> attachmentVersion;
  int stage = 0;
  // An import's read-back answered with a record that is not the uploaded
  // document of this folder: asking again would get the same answer, so
  // the write ends instead of waiting for a reconcile.
  bool readBackRefused = false;

  // A new intent with fresh keys (upload and completion keys only with file
  // bytes); the body written as canonical JSON. Throws when the body cannot
  // be written.
  static std::shared_ptr<FolderFilesIntent> make(FolderFilesWriteKind kind, std::string path,
                                                 std::string method, const nlohmann::json& body,
                                                 std::shared_ptr<const std::string> fileData = {});

  // The body to (re)send, read back from `bodyData` once its digest still
  // matches; FolderFilesFailure::invalidResponse when it does not or when it
  // is no JSON object, a StrictJSON failure when it does not parse.
  nlohmann::json body() const;
};

}  // namespace norvale
