/*
 * Keeps PCM bytes alive through one shared pointer aimed at the first byte, whether they came from
 * a vector, a shared array or a copy. A suffix moves only an offset and a size over the same
 * storage.
 */
#include "features/recording/ingress/PCMBytes.h"

#include <algorithm>
#include <cstring>

#include "base/check/Verify.h"

namespace norvale {

PCMBytes::PCMBytes(std::vector<std::uint8_t> bytes) : size_(bytes.size()) {
  // An empty run holds no storage, so data() is null.
  if (bytes.empty()) return;
  auto vector = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const std::uint8_t* first = vector->data();
  storage_ = std::shared_ptr<const std::uint8_t>(std::move(vector), first);
}

PCMBytes::PCMBytes(std::shared_ptr<const std::uint8_t[]> storage, std::size_t size)
    : size_(storage ? size : 0) {
  if (size_ == 0) return;
  const std::uint8_t* first = storage.get();
  storage_ = std::shared_ptr<const std::uint8_t>(std::move(storage), first);
}

PCMBytes PCMBytes::copy(std::span<const std::uint8_t> bytes) {
  PCMBytes result;
  if (bytes.empty()) return result;
  // One allocation for the bytes and the count together, and no zero-fill
  // of what the copy overwrites.
  auto array = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  std::memcpy(array.get(), bytes.data(), bytes.size());
  const std::uint8_t* first = array.get();
  result.storage_ = std::shared_ptr<const std::uint8_t>(std::move(array), first);
  result.size_ = bytes.size();
  return result;
}

PCMBytes PCMBytes::suffix(std::size_t offset) const {
  VERIFY(offset <= size_);
  PCMBytes result;
  // An empty suffix does not keep the storage alive.
  if (offset == size_) return result;
  result.storage_ = storage_;
  // Offsets add up, so cutting at 100 and then at 50 starts at stored byte 150.
  result.offset_ = offset_ + offset;
  result.size_ = size_ - offset;
  return result;
}

bool PCMBytes::operator==(const PCMBytes& other) const {
  const auto a = span();
  const auto b = other.span();
  // The four-iterator form also compares lengths, so a prefix is not equal to the whole.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace norvale
