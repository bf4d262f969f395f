#pragma once

// The stored coding of the members every sealed draft record has, for the
// sources of the records that code them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftStoredValues.h"
#include "features/drafts/rules/DraftText.h"

namespace norvale {

// A record has `schema`, `scope`, `id`, `itemId`, `fields`, `draftSeq`,
// `acknowledgedSeq`, `baseVersion`, `acknowledgedFields`, `pending` and
// `deletionReceipt`, each member type its own stored()/fromStored(), and a
// constructor from scope, id and fields; what else it keeps it codes
// itself. Reading checks presence and types only and throws `Failure`'s
// `invalid`; the optional members are written only when present and read
// as absent when missing or null. Plain functions; any thread.
template <class Record, class Failure>
struct DraftRecordCoding {
  // The ids are written in the case each record has always written them:
  // the bytes of records already sealed stay as they are.
  enum class IdCase { upper, lower };

  static nlohmann::json stored(const Record& record, IdCase idCase) {
    nlohmann::json out{
        {"schema", record.schema},
        {"scope", record.scope.stored()},
        {"id", idCase == IdCase::upper ? record.id.uppercaseString() : record.id.lowercaseString()},
        {"fields", record.fields.stored()},
        {"draftSeq", record.draftSeq},
        {"acknowledgedSeq", record.acknowledgedSeq},
        {"baseVersion", record.baseVersion}};
    if (record.itemId) out["itemId"] = *record.itemId;
    if (record.acknowledgedFields) out["acknowledgedFields"] = record.acknowledgedFields->stored();
    if (record.pending) out["pending"] = record.pending->stored();
    if (record.deletionReceipt) out["deletionReceipt"] = record.deletionReceipt->stored();
    return out;
  }

  static Record fromStored(const nlohmann::json& stored) {
    using Fields = decltype(Record::fields);
    using Request = typename decltype(Record::pending)::value_type;
    using Receipt = typename decltype(Record::deletionReceipt)::value_type;
    if (!stored.is_object()) refuse();
    const std::int64_t schema = Read::integer(stored, "schema");
    auto scope = decltype(Record::scope)::fromStored(Read::object(stored, "scope"));
    const std::optional<crypto::UUID> id = crypto::UUID::parse(Read::string(stored, "id"));
    if (!id) refuse();
    Record record(std::move(scope), *id, Fields::fromStored(Read::object(stored, "fields")));
    record.schema = schema;
    if (const nlohmann::json* itemId = Read::optional(stored, "itemId")) {
      if (!itemId->is_string()) refuse();
      record.itemId = itemId->template get<std::string>();
    }
    record.draftSeq = Read::integer(stored, "draftSeq");
    record.acknowledgedSeq = Read::integer(stored, "acknowledgedSeq");
    record.baseVersion = Read::integer(stored, "baseVersion");
    if (const nlohmann::json* acknowledged = Read::optional(stored, "acknowledgedFields")) {
      record.acknowledgedFields = Fields::fromStored(*acknowledged);
    }
    if (const nlohmann::json* pending = Read::optional(stored, "pending")) {
      record.pending = Request::fromStored(*pending);
    }
    if (const nlohmann::json* receipt = Read::optional(stored, "deletionReceipt")) {
      record.deletionReceipt = Receipt::fromStored(*receipt);
    }
    return record;
  }

  // The shared members equal; item ids by canonical equivalence.
  static bool sameMembers(const Record& a, const Record& b) {
    const bool sameItem = a.itemId.has_value() == b.itemId.has_value() &&
                          (!a.itemId || sameUnicodeText(*a.itemId, *b.itemId));
    return a.schema == b.schema && a.scope == b.scope && a.id == b.id && sameItem &&
           a.fields == b.fields && a.draftSeq == b.draftSeq &&
           a.acknowledgedSeq == b.acknowledgedSeq && a.baseVersion == b.baseVersion &&
           a.acknowledgedFields == b.acknowledgedFields && a.pending == b.pending &&
           a.deletionReceipt == b.deletionReceipt;
  }

 private:
  using Read = DraftStoredValues<Failure>;

  [[noreturn]] static void refuse() { throw Failure(Failure::Kind::invalid); }
};

}  // namespace norvale
