/*
 * Decides whether a 403 came from the load balancer in front of the service, and names that
 * failure. isEdgeBlock goes from cheap checks of status, body and method to the URL's shape and
 * the reply's headers, and the first mismatch makes it an ordinary refusal. The helpers reduce
 * URLs and header values to comparable forms without consulting the locale.
 */
#include "features/session/client/RetainedChunkUploadFailure.h"

#include <optional>
#include <string>

#include "features/session/rules/NativeSessionClient.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponseHead.h"

namespace norvale {
namespace {

std::string lowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// path points into the URL passed to shapeOf, so it is valid only while that text lives.
struct URLShape {
  std::string_view path;
  bool hasQuery = false;
};

// The path of an absolute URL and whether a query follows it ("?" alone
// counts); nothing for a text without "scheme://".
std::optional<URLShape> shapeOf(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(separator + 3);
  rest = rest.substr(0, rest.find('#'));
  URLShape shape;
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    shape.hasQuery = true;
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos) shape.path = rest.substr(slash);
  return shape;
}

// The reply's media type in lower case without parameters; nothing when the
// reply names none.
std::optional<std::string> mimeTypeOf(const HTTPResponseHead& response) {
  const std::optional<std::string> contentType = response.headers.get("Content-Type");
  if (!contentType) return std::nullopt;
  // "Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon the whole value is used.
  const std::string_view type =
      trimmed(std::string_view(*contentType).substr(0, contentType->find(';')));
  // A value with parameters only, such as "; charset=utf-8", counts as no media type, which
  // isEdgeBlock accepts.
  if (type.empty()) return std::nullopt;
  return lowercase(type);
}

}  // namespace

// Returns string literals only, because what() hands out data() and relies on the terminating
// null.
std::string_view RetainedChunkUploadFailure::code() const noexcept {
  switch (kind_) {
    case Kind::edgeBlocked:
      return "EDGE_BLOCKED";
  }
  return "EDGE_BLOCKED";
}

bool RetainedChunkUploadFailure::isEdgeBlock(const HTTPRequest& request,
                                             const HTTPResponseHead& response,
                                             std::string_view safeBody) {
  if (response.status != 403 || !safeBody.empty()) return false;
  if (request.method != "PUT" ||
      request.headers.get("Content-Type") != std::optional<std::string>("application/octet-stream"))
    return false;
  if (request.url.empty() || response.url != request.url) return false;
  const std::optional<URLShape> shape = shapeOf(request.url);
  if (!shape || shape->hasQuery || !NativeSessionClient::isRetainedCaptureChunkPath(shape->path))
    return false;
  const std::optional<std::string> server = response.headers.get("Server");
  if (!server || lowercase(*server) != "awselb/2.0") return false;
  const std::optional<std::string> mime = mimeTypeOf(response);
  return !mime || *mime == "text/html" || *mime == "text/plain";
}

}  // namespace norvale
