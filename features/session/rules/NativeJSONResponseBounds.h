#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

template <class T>
class Task;

// How many bytes a successful (2xx) JSON reply of the service may have, and
// which error a longer one becomes:
// - the playback target of a transcript entry (GET
//   /v1/meetings/{uuid}/transcript/{uuid}/playback-target, UUIDs in any
//   case): 16384 bytes, else TranscriptPlaybackFailure::responseInvalid;
// - the folder-document endpoints (ids in canonical lower case): 524288
//   bytes, else FolderFilesFailure::invalidResponse;
// - everything else: 33554432 bytes, else HTTPFailure with status 0.
// Paths are split at every "/" with empty pieces kept; methods compare
// exactly. Stateless; any thread (collectSuccess: the awaiting task's).
class NativeJSONResponseBounds {
 public:
  NativeJSONResponseBounds() = delete;

  static constexpr std::size_t transcriptResolverBytes = 16384;
  static constexpr std::size_t folderFileJSONBytes = 524288;
  static constexpr std::size_t defaultBytes = 33554432;

  // Gives the next piece of a reply body, or nothing at its end; may throw.
  using NextChunk = std::function<Task<std::optional<std::string>>()>;

  static std::optional<std::size_t> transcriptResolverLimit(std::string_view path,
                                                            std::string_view method);
  static std::optional<std::size_t> folderFileJSONLimit(std::string_view path,
                                                        std::string_view method);

  // Collects a 2xx body under the limit of its path and method. An announced
  // length (`expectedLength`, -1 when unknown) over the limit is refused
  // before anything is read; a body that grows past it is refused at once.
  // Errors of `nextChunk` pass through unchanged.
  static Task<std::string> collectSuccess(NextChunk nextChunk, std::string path, std::string method,
                                          std::int64_t expectedLength);
};

}  // namespace norvale
