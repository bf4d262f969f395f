#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace norvale {

// Downloaded bytes that can be handed over once. The network side fills it,
// whoever decodes or writes the bytes takes them, and a failed or stale
// operation retires them so they are released at once. Shared between
// threads: every access takes the body's own lock, held only for the access.
class NativeNoteImageBody {
 public:
  explicit NativeNoteImageBody(std::string data) : storage_(std::move(data)) {}
  NativeNoteImageBody(const NativeNoteImageBody&) = delete;
  NativeNoteImageBody& operator=(const NativeNoteImageBody&) = delete;

  // The bytes held; 0 once taken or retired.
  std::size_t count() const;
  // The first byte held; none once taken, retired, or when empty.
  std::optional<std::uint8_t> first() const;
  // Hands the bytes over and empties the body. A body already taken or
  // retired throws NativeNoteImageFailure "IMAGE_INTEGRITY_FAILED".
  std::string take();
  // Drops bytes not taken yet. Harmless on an empty body.
  void retire();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> storage_;
};

}  // namespace norvale
