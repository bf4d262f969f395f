#pragma once

#include <exception>
#include <string_view>

namespace norvale {

struct HTTPRequest;
struct HTTPResponseHead;

// A retained audio chunk upload that the service's edge load balancer turned
// away before the service saw it (a bare 403 of the balancer itself, not a
// refusal of the service). The uploader keeps the chunk and tries later.
// Thrown by the application's HTTP client (APIClientTransport) and passed
// through the session client unchanged. A plain value; may cross threads.
class RetainedChunkUploadFailure : public std::exception {
 public:
  enum class Kind { edgeBlocked };

  explicit RetainedChunkUploadFailure(Kind kind = Kind::edgeBlocked) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  // "EDGE_BLOCKED"
  std::string_view code() const noexcept;
  const char* what() const noexcept override { return code().data(); }
  bool operator==(const RetainedChunkUploadFailure& other) const noexcept {
    return kind_ == other.kind_;
  }

  // True only for the balancer's refusal of a retained capture chunk upload:
  // status 403 with no service error fields (`safeBody`, the reduced error
  // body, empty), a "PUT" with "Content-Type" "application/octet-stream" to a
  // URL without a query whose path NativeSessionClient takes for a retained
  // capture chunk path, answered from that same URL by a "Server" of
  // "awselb/2.0" (any letter case) with no media type, or "text/html" or
  // "text/plain". The reply head is untrusted; nothing throws.
  static bool isEdgeBlock(const HTTPRequest& request, const HTTPResponseHead& response,
                          std::string_view safeBody);

 private:
  Kind kind_;
};

}  // namespace norvale
