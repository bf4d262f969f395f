#pragma once

#include <memory>

#include "features/notes/images/staging/NoteImageStagingKeys.h"

namespace norvale {

class GenericPasswordStore;

// Staging keys as generic-password items of the user's secret store under
// {"jp.quorel.note-image-staging", account hash}. The store must be one that
// never prompts: a locked item reads as keyUnavailable, never as absent,
// since an absent key would be made anew and orphan every sealed record.
// Every failure is NoteImageStagingFailure `keyUnavailable` but a malformed
// value given to create, whose parse failure passes on. Main thread.
class KeychainNoteImageStagingKeys final : public NoteImageStagingKeys {
 public:
  static constexpr const char* service = "jp.quorel.note-image-staging";
  static constexpr std::size_t maximumItemSize = 512;

  explicit KeychainNoteImageStagingKeys(std::shared_ptr<GenericPasswordStore> store);

  std::optional<std::vector<std::uint8_t>> read(const std::string& account) override;
  void create(std::span<const std::uint8_t> value, const std::string& account) override;

 private:
  std::shared_ptr<GenericPasswordStore> store_;
};

}  // namespace norvale
