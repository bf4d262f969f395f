/*
 * Collects a successful response body chunk by chunk while holding it to a size limit chosen from
 * the request's path and method. Two families of routes have their own limits and failure types;
 * other requests get the default limit and an HTTPFailure. The limit is applied first to the
 * announced length and then to each chunk before it is added, so a missing or wrong announcement
 * does not lift it.
 */
#include "features/session/rules/NativeJSONResponseBounds.h"

#include <array>
#include <exception>
#include <utility>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"

namespace norvale {

namespace {

// The pieces of a path split at "/", empty pieces kept. Only paths of up
// to seven pieces are of interest here; a longer one reports eight.
class PathPieces {
 public:
  // The pieces are views into `path`, which must outlive this object. A leading "/" makes piece 0
  // empty, and a trailing one adds an empty last piece. Scanning stops at the eighth piece, enough
  // to fail every size test below.
  explicit PathPieces(std::string_view path) {
    std::size_t start = 0;
    while (count_ < pieces_.size()) {
      const std::size_t slash = path.find('/', start);
      pieces_[count_++] =
          path.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (slash == std::string_view::npos) return;
      start = slash + 1;
    }
  }
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t index) const { return pieces_[index]; }

 private:
  std::array<std::string_view, 8> pieces_;
  std::size_t count_ = 0;
};

// Hyphenated form in any letter case.
bool anyCaseUUID(std::string_view text) {
  // 36 characters are 32 hex digits and 4 hyphens, so other lengths are refused before parsing.
  return text.size() == 36 && crypto::UUID::parse(text).has_value();
}

// Canonical lower case only.
bool lowerCaseUUID(std::string_view text) {
  const auto uuid = crypto::UUID::parse(text);
  // Writing the parsed value out again and comparing refuses upper case and any other spelling the
  // parser might accept.
  return uuid && uuid->lowercaseString() == text;
}

// Repeats the route tests in the order collectSuccess uses, so the failure type matches the limit
// that was exceeded.
[[noreturn]] void throwOverLimit(std::string_view path, std::string_view method) {
  if (NativeJSONResponseBounds::transcriptResolverLimit(path, method))
    throw TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::responseInvalid);
  if (NativeJSONResponseBounds::folderFileJSONLimit(path, method))
    throw FolderFilesFailure(FolderFilesFailure::Kind::invalidResponse);
  throw HTTPFailure(0);
}

}  // namespace

std::optional<std::size_t> NativeJSONResponseBounds::transcriptResolverLimit(
    std::string_view path, std::string_view method) {
  if (method != "GET") return std::nullopt;
  const PathPieces parts(path);
  // In "/v1/meetings/ID/transcript/ID/playback-target" the pieces are "", "v1", "meetings", ID,
  // "transcript", ID and "playback-target", which makes seven with the ids at 3 and 5.
  if (parts.size() != 7 || !parts[0].empty() || parts[1] != "v1" || parts[2] != "meetings" ||
      parts[4] != "transcript" || parts[6] != "playback-target")
    return std::nullopt;
  if (!anyCaseUUID(parts[3]) || !anyCaseUUID(parts[5])) return std::nullopt;
  return transcriptResolverBytes;
}

std::optional<std::size_t> NativeJSONResponseBounds::folderFileJSONLimit(std::string_view path,
                                                                         std::string_view method) {
  const PathPieces parts(path);
  // The size test comes first so that piece 3 exists. The id must be lower case here, unlike on
  // the transcript route.
  if (parts.size() < 4 || !parts[0].empty() || parts[1] != "v1" || !lowerCaseUUID(parts[3]))
    return std::nullopt;
  if (parts.size() == 5 && parts[2] == "folder-documents") {
    if ((parts[4] == "text" && method == "PUT") || (parts[4] == "retry" && method == "POST"))
      return folderFileJSONBytes;
    return std::nullopt;
  }
  if (parts.size() == 5 && parts[2] == "folders") {
    if ((parts[4] == "document" && method == "GET") || (parts[4] == "texts" && method == "POST"))
      return folderFileJSONBytes;
    return std::nullopt;
  }
  if (parts.size() == 4 && parts[2] == "folder-documents" &&
      (method == "GET" || method == "DELETE"))
    return folderFileJSONBytes;
  return std::nullopt;
}

// Path and method are taken by value because the coroutine still needs them after it has been
// suspended.
Task<std::string> NativeJSONResponseBounds::collectSuccess(NextChunk nextChunk, std::string path,
                                                           std::string method,
                                                           std::int64_t expectedLength) {
  std::size_t limit = defaultBytes;
  if (auto transcript = transcriptResolverLimit(path, method)) {
    limit = *transcript;
  } else if (auto folder = folderFileJSONLimit(path, method)) {
    limit = *folder;
  }
  // A negative length means none was announced. The sign is tested before the cast, which would
  // turn -1 into a huge number; a length equal to the limit is accepted.
  if (expectedLength >= 0 && static_cast<std::uint64_t>(expectedLength) > limit)
    throwOverLimit(path, method);
  std::string buffer;
  // One allocation for an announced length: growing a large body piece by
  // piece copies it several times over, which a note polled each second
  // pays again and again.
  if (expectedLength > 0) buffer.reserve(static_cast<std::size_t>(expectedLength));
  while (true) {
    std::optional<std::string> piece = co_await nextChunk();
    // Only a missing piece ends the body; an empty one is added and the loop goes on.
    if (!piece) break;
    // The buffer never exceeds the limit, so the subtraction cannot wrap, whereas adding the sizes
    // might. With a limit of 10 and 8 bytes held, a piece of 2 fits and one of 3 throws.
    if (piece->size() > limit - buffer.size()) throwOverLimit(path, method);
    // Takes over the first piece's storage when nothing large enough was reserved, which saves a
    // copy for a body that arrives whole.
    if (buffer.empty() && buffer.capacity() < piece->size())
      buffer = std::move(*piece);
    else
      buffer += *piece;
  }
  co_return buffer;
}

}  // namespace norvale
