#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace norvale {

// An immutable run of PCM bytes with shared storage. Copies share the bytes, so
// a frame can be copied out of the RAM buffer or cut to a suffix without
// copying or allocating. Safe to read and copy from any thread; the bytes never
// change after construction.
class PCMBytes {
 public:
  PCMBytes() = default;
  explicit PCMBytes(std::vector<std::uint8_t> bytes);
  // Shares `storage`, whose first `size` bytes are the PCM; nobody may change
  // them afterwards.
  PCMBytes(std::shared_ptr<const std::uint8_t[]> storage, std::size_t size);
  // Copies the bytes.
  static PCMBytes copy(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  const std::uint8_t* data() const { return storage_ ? storage_.get() + offset_ : nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The bytes from `offset` on, sharing this storage; offset ≤ size().
  PCMBytes suffix(std::size_t offset) const;

  // Equal contents.
  bool operator==(const PCMBytes& other) const;

 private:
  // The first byte of the shared storage (a copy's own array, or the data of
  // an adopted vector).
  std::shared_ptr<const std::uint8_t> storage_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace norvale
