#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/drafts/store/SealedDraftDisk.h"
#include "features/drafts/store/SealedDraftFailure.h"

namespace norvale {

// The part of SealedDraftStore's traits that every draft record shares: a
// record with `scope` and `id` members, validate(), stored() and
// fromStored(), coded as canonical JSON, whose scope is a DraftScope, and a
// DraftFailure that takes the store's refusals. A feature's traits derive
// from it and add what is its own: the secret store's service
// (`keychainService`) and the associated data, whose bytes bind the files
// already on disk. Plain functions; any thread.
template <class RecordType, class Failure>
struct SealedDraftTraits {
  using Record = RecordType;
  using Scope = decltype(Record::scope);

  static void validate(const Record& record) { record.validate(); }
  static std::string encode(const Record& record) { return canonicalJSONData(record.stored()); }
  static Record decode(std::span<const std::uint8_t> plaintext) {
    return Record::fromStored(StrictJSON::parse(plaintext, SealedDraftDisk::maximumPlaintext));
  }
  static const Scope& scopeOf(const Record& record) { return record.scope; }
  static const crypto::UUID& idOf(const Record& record) { return record.id; }
  static bool sameScope(const Scope& a, const Scope& b) { return a == b; }
  // {"actor":…,"origin":…}, compact with sorted keys.
  static std::string accountText(const Scope& scope) {
    return canonicalJSONData(nlohmann::json{{"actor", scope.actor()}, {"origin", scope.origin()}});
  }
  static std::string workspaceOf(const Scope& scope) { return scope.workspace(); }

  [[noreturn]] static void fail(const SealedDraftFailure& failure) {
    using Kind = typename Failure::Kind;
    switch (failure.kind()) {
      case SealedDraftFailure::Kind::invalid:
        throw Failure(Kind::invalid);
      case SealedDraftFailure::Kind::storage:
        throw Failure(Kind::storage, failure.outOfSpace());
      case SealedDraftFailure::Kind::keyUnavailable:
        throw Failure(Kind::keyUnavailable);
      case SealedDraftFailure::Kind::quota:
        throw Failure(Kind::quota);
    }
    throw Failure(Kind::storage);
  }
};

}  // namespace norvale
