#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/drafts/store/SealedDraftLocation.h"
#include "features/drafts/store/SealedDraftWriteStage.h"

namespace norvale {

class SealedDraftKeys;

// The file side of a sealed draft store: private folders reached from "/"
// one component at a time without following links (so a link swapped in
// anywhere below the root is refused, not followed), AES-256-GCM sealed
// files (nonce, ciphertext, tag) under one key per account, crash-safe
// replacement (exclusive temporary file, sync, rename, folder sync) and the
// limits of an account folder.
//
// Folders are mode 0700 and owned by the user, files regular, single-link,
// owned by the user and mode 0600: anything else is refused with
// SealedDraftFailure(storage), never repaired. One lock for the whole
// process is held for each operation, shared by every instance; the fault
// hook runs with it held. The sealing library's error for a forged or
// damaged file passes through. Blocking file work: run it where the caller's
// thread may block (its files are at most about 2 MiB).
class SealedDraftDisk {
 public:
  using Fault = std::function<void(SealedDraftWriteStage)>;

  static constexpr std::size_t maximumPlaintext = 2097152;
  static constexpr std::size_t maximumFiles = 100;
  static constexpr std::uint64_t maximumTotalBytes = 33554432;
  static constexpr std::size_t maximumFileBytes = maximumPlaintext + 28;

  // `root` must be absolute, in normal form (no ".", "..", trailing or
  // doubled separator) and reach no symbolic link; else storage. Creates
  // nothing. `keys` outlives this object.
  SealedDraftDisk(std::filesystem::path root, SealedDraftKeys& keys, Fault fault = {});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path filePath(const SealedDraftLocation& location) const;

  // Seals `plaintext` under the account's key (created when the account
  // folder holds no file yet) and puts it in place of the location's file.
  void save(const SealedDraftLocation& location, std::string_view plaintext,
            std::string_view associatedData);
  // The opened plaintext of the location's file.
  std::vector<std::uint8_t> load(const SealedDraftLocation& location,
                                 std::string_view associatedData);
  // The names of the files in the workspace folder (temporary files
  // included: the caller keeps the names it can read), after checking the
  // whole account folder; empty when there is no such folder.
  std::vector<std::string> fileNames(const std::string& account,
                                     const std::string& workspaceFolder);
  // Deletes the location's file; a missing file counts as deleted.
  void remove(const SealedDraftLocation& location);
  // Deletes every file of the account folder, each followed by a sync of
  // its folder; stops at the first failure. Folders and the key stay.
  void purge(const std::string& account);

 private:
  std::filesystem::path root_;
  SealedDraftKeys& keys_;
  Fault fault_;
};

}  // namespace norvale
