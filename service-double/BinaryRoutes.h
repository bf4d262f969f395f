#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;

// The double's store of raw-byte content: the image attachments, folder
// documents and audio assets it serves, and every upload it received.
// Thread-safe: handlers use it on the serving thread, tests on their own.
class BinaryStore {
 public:
  struct Upload {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
  };

  // Served by GET /v1/attachments/{id}/content.
  void putImage(const std::string& id, std::string bytes, std::string contentType = "image/png");
  // Served by GET /v1/folder-documents/{id}/content.
  void putFolderDocument(const std::string& id, std::string bytes);
  // Served by GET /v1/audio/{id}.
  void putAudio(const std::string& id, std::string bytes);

  // Every PUT the binary routes accepted, in arrival order.
  std::vector<Upload> uploads() const;

  // For the route handlers.
  std::optional<std::string> image(const std::string& id, std::string* contentType) const;
  std::optional<std::string> folderDocument(const std::string& id) const;
  std::optional<std::string> audio(const std::string& id) const;
  void recordUpload(Upload upload);

  // Decides the audio reads that carry a transcript playback token: given
  // the asset id and the token, true serves the read; without a check such
  // reads are served like any other.
  void setPlaybackTokenCheck(std::function<bool(const std::string&, const std::string&)> check);
  bool playbackTokenAccepted(const std::string& id, const std::string& token) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> images_;  // id -> bytes, type
  std::map<std::string, std::string> folderDocuments_;
  std::map<std::string, std::string> audio_;
  std::vector<Upload> uploads_;
  std::function<bool(const std::string&, const std::string&)> playbackTokenCheck_;
};

// Installs the raw-byte endpoints. Every one needs a bearer token (any
// value; 401 "UNAUTHENTICATED" without one); unknown ids give 404
// "NOT_FOUND".
//   GET /v1/attachments/{id}/content        the image; "Range: bytes=F-L" -> 206
//   PUT /v1/attachments/{id}/content        stored -> {"id","state":"UPLOADING","bytes"}
//   GET /v1/folder-documents/{id}/content   the document as application/octet-stream
//   GET /v1/audio/{id}                      audio/wav; "Range: bytes=F-L" -> 206
//   PUT /v1/capture-sessions/{sid}/chunks/{seq}
//       -> {"session_id","seq","durable":true,"sha256": the X-Content-SHA256 header}
//   PUT /v1/recoveries/{rid}/chunks/{seq}  -> {"session_id": rid,"seq","durable","sha256"}
// A range that does not fit the content gives 416.
std::shared_ptr<BinaryStore> installBinaryRoutes(ServiceDouble& service);

}  // namespace norvale::servicedouble
