#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

// The double's folder documents and their answers, without any HTTP:
// installFolderDocumentRoutes serves it, and tests of the documents
// coordinator call it in-process.
//
//   GET    /v1/folders/{fid}/documents?limit=100[&cursor]  -> {"items","next_cursor"}
//   GET    /v1/folder-documents/{id}                       -> {"document","text","download_path"}
//   POST   /v1/folders/{fid}/texts {"expected_folder_version","title","text"} -> record
//   PUT    /v1/folder-documents/{id}/text {"expected_version","title","text"} -> record
//   POST   /v1/folder-documents/{id}/retry {"expected_version"}               -> record
//   DELETE /v1/folder-documents/{id} {"expected_version"}                     -> DELETED record
//   GET    /v1/folder-documents/{id}/content  the bytes, with their five headers
//   GET    /v1/jobs/{id}                       an extraction job
//   POST   /v1/attachments (owner_kind "FOLDER", nine keys), PUT …/content, POST …/complete
//
// Records have the thirteen keys of a folder document. A completed upload
// becomes a SCANNING document; every list read moves each document in
// progress one step (SCANNING → PROCESSING → AVAILABLE), and a file whose
// name holds "-fail." ends FAILED with an extraction job that says
// "DOCUMENT_PARSER_UNAVAILABLE". A stale "expected_version" is 409
// VERSION_CONFLICT; a stale "expected_folder_version" 409
// FOLDER_VERSION_CONFLICT. Documents never change the folder's version.
// Cursors are "c1.<page>.<nonce>".
//
// Thread-safe: the serving thread answers, tests seed and inspect.
class FolderDocumentStore {
 public:
  struct Answer {
    int status = 200;
    nlohmann::json body;
    // The error code of a refusal.
    std::string code;
    // A content reply: its bytes and headers instead of a JSON body.
    std::optional<std::string> bytes;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // A folder as the documents see it: none when it does not exist.
  struct Folder {
    std::int64_t version = 1;
    bool canManage = true;
  };
  using FolderLookup = std::function<std::optional<Folder>(const std::string& id)>;

  // Without a lookup every folder added by addFolder exists.
  explicit FolderDocumentStore(FolderLookup lookup = {});
  ~FolderDocumentStore();
  FolderDocumentStore(const FolderDocumentStore&) = delete;
  FolderDocumentStore& operator=(const FolderDocumentStore&) = delete;

  void addFolder(const std::string& id, std::int64_t version = 1, bool canManage = true);
  // A file document (AVAILABLE unless told) and a text document; their ids.
  std::string addFile(const std::string& folder, const std::string& title,
                      const std::string& mediaType, std::string bytes,
                      const std::string& state = "AVAILABLE",
                      const std::optional<std::string>& id = {});
  std::string addText(const std::string& folder, const std::string& title, std::string text);
  // Someone else's change of a text document: a new version.
  void changeText(const std::string& id, const std::string& title, const std::string& text);
  // The record as the service shows it, and a file's bytes.
  std::optional<nlohmann::json> record(const std::string& id) const;
  std::optional<std::string> bytes(const std::string& id) const;
  std::size_t documentCount(const std::string& folder) const;
  // What an answer citing an available document says of it: "document_id",
  // "revision", "generation", "locator" (no page, the quoted characters)
  // and "state" "AVAILABLE" with the document's first words as "excerpt".
  // None for a document that is not available.
  std::optional<nlohmann::json> citation(const std::string& id) const;
  // How many list reads were answered.
  int listReads() const;

  // `user` is the caller as the bearer names it; `body` the request bytes.
  Answer handle(const std::string& method, const std::string& path,
                const std::map<std::string, std::string>& query, const std::string& body);
  // Whether `handle` serves this attachment request (a FOLDER begin, or an
  // attachment it began); the note images keep the others.
  bool servesAttachment(const std::string& method, const std::string& path,
                        const std::string& body) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
};

class ServiceDouble;

// Installs the routes above over `store`, handing every other attachment
// and job request to the routes installed before.
void installFolderDocumentRoutes(ServiceDouble& service,
                                 const std::shared_ptr<FolderDocumentStore>& store);

}  // namespace norvale::servicedouble
