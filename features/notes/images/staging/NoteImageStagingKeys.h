#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norvale {

// Where the staging key of each account lives: one small secret per account
// hash, created once and never replaced. Both operations throw
// NoteImageStagingFailure; called only under the staging store's lock.
class NoteImageStagingKeys {
 public:
  virtual ~NoteImageStagingKeys() = default;

  // The stored item's bytes, or nothing when there is no item.
  virtual std::optional<std::vector<std::uint8_t>> read(const std::string& account) = 0;
  // Adds a new item; an existing one is never overwritten.
  virtual void create(std::span<const std::uint8_t> value, const std::string& account) = 0;
};

}  // namespace norvale
