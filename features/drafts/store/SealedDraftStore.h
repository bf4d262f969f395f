#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "features/drafts/store/SealedDraftDisk.h"
#include "features/drafts/store/SealedDraftFailure.h"

namespace norvale {

// Keeps each draft record of a feature as one sealed file, so that edits
// and unsettled service requests survive quitting, crashes and power loss,
// and nothing readable is left on disk. The feature's traits say what a
// record is:
//
//   using Record, Scope;
//   static void validate(const Record&);           // the format's one gate
//   static std::string encode(const Record&);       // the stored JSON text
//   static Record decode(std::span<const std::uint8_t>);
//   static const Scope& scopeOf(const Record&);
//   static const crypto::UUID& idOf(const Record&);
//   static bool sameScope(const Scope&, const Scope&);
//   static std::string accountText(const Scope&);   // hashed: folder and key account
//   static std::string workspaceOf(const Scope&);   // hashed: workspace folder
//   static std::string associatedData(const Scope&, const crypto::UUID&);
//   [[noreturn]] static void fail(const SealedDraftFailure&);  // the feature's error
//
// Layout: root / sha256(accountText) / sha256(workspace) / lower-case id.
// The associated data binds a file to its scope and id, so a file renamed
// or moved into another workspace's folder does not open. Validation runs
// before every write and after every read. Blocking; one operation at a time
// for the whole process (SealedDraftDisk's lock).
template <class Traits>
class SealedDraftStore {
 public:
  using Record = typename Traits::Record;
  using Scope = typename Traits::Scope;
  using Fault = SealedDraftDisk::Fault;

  // A root that is not absolute, normal and free of links is refused with
  // the feature's storage failure. Creates nothing on disk.
  SealedDraftStore(std::filesystem::path root, SealedDraftKeys& keys, Fault fault = {})
      : disk_(mapped([&] { return SealedDraftDisk(std::move(root), keys, std::move(fault)); })) {}

  std::filesystem::path fileURL(const Scope& scope, const crypto::UUID& id) const {
    return disk_.filePath(location(scope, id));
  }

  void save(const Record& record) {
    Traits::validate(record);
    const std::string plaintext = Traits::encode(record);
    const Scope& scope = Traits::scopeOf(record);
    const crypto::UUID& id = Traits::idOf(record);
    mapped([&] { disk_.save(location(scope, id), plaintext, Traits::associatedData(scope, id)); });
  }

  Record load(const Scope& scope, const crypto::UUID& id) {
    const std::vector<std::uint8_t> plaintext =
        mapped([&] { return disk_.load(location(scope, id), Traits::associatedData(scope, id)); });
    Record record = Traits::decode(plaintext);
    if (!Traits::sameScope(Traits::scopeOf(record), scope) || !(Traits::idOf(record) == id)) {
      Traits::fail(SealedDraftFailure(SealedDraftFailure::Kind::invalid));
    }
    Traits::validate(record);
    return record;
  }

  // The scope's draft ids, ascending. Only names in the canonical
  // lower-case form the store writes count: anything else (temporary files,
  // a copy renamed by hand) is not a draft.
  std::vector<crypto::UUID> draftIDs(const Scope& scope) {
    const std::vector<std::string> names = mapped([&] {
      return disk_.fileNames(accountName(scope), crypto::sha256Hex(Traits::workspaceOf(scope)));
    });
    std::vector<crypto::UUID> ids;
    for (const std::string& name : names) {
      if (crypto::UUID::isCanonical(name)) ids.push_back(*crypto::UUID::parse(name));
    }
    std::stable_sort(ids.begin(), ids.end(), [](const crypto::UUID& a, const crypto::UUID& b) {
      return a.uppercaseString() < b.uppercaseString();
    });
    return ids;
  }

  void remove(const Scope& scope, const crypto::UUID& id) {
    mapped([&] { disk_.remove(location(scope, id)); });
  }

  // Every draft of the scope's origin and user, in all workspaces.
  void purgeActor(const Scope& scope) {
    mapped([&] { disk_.purge(accountName(scope)); });
  }

 private:
  static std::string accountName(const Scope& scope) {
    return crypto::sha256Hex(Traits::accountText(scope));
  }

  static SealedDraftLocation location(const Scope& scope, const crypto::UUID& id) {
    return {accountName(scope), crypto::sha256Hex(Traits::workspaceOf(scope)),
            id.lowercaseString()};
  }

  template <class Work>
  static decltype(auto) mapped(Work&& work) {
    try {
      return work();
    } catch (const SealedDraftFailure& failure) {
      Traits::fail(failure);
    }
  }

  SealedDraftDisk disk_;
};

}  // namespace norvale
