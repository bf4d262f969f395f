#include "core/audio/PCMBytes.h"

#include <algorithm>

#include "core/base/Verify.h"

namespace norvale {

PCMBytes::PCMBytes(std::vector<std::uint8_t> bytes) : size_(bytes.size()) {
  if (!bytes.empty())
    storage_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

PCMBytes PCMBytes::copy(std::span<const std::uint8_t> bytes) {
  return PCMBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

PCMBytes PCMBytes::suffix(std::size_t offset) const {
  VERIFY(offset <= size_);
  PCMBytes result;
  if (offset == size_) return result;
  result.storage_ = storage_;
  result.offset_ = offset_ + offset;
  result.size_ = size_ - offset;
  return result;
}

bool PCMBytes::operator==(const PCMBytes& other) const {
  const auto a = span();
  const auto b = other.span();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace norvale
