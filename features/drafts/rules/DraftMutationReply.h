#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// How a draft editor reads the service's answer to a save, copy or
// deletion in the shared templates-and-recipes collection. Plain functions;
// any thread.
struct DraftMutationReply {
  // The refusal an HTTP status means: 403, 404 and 410 that the item is gone
  // or not accessible, 409 a conflict, 422 refused contents, any other
  // status an outcome not known. `Failure` is the editor's mutation failure,
  // with the Kinds conflict, invalid, unavailable and unknown.
  template <class Failure>
  static Failure refusal(std::int64_t status) {
    using Kind = typename Failure::Kind;
    if (status == 403 || status == 404 || status == 410) return Failure(Kind::unavailable);
    if (status == 409) return Failure(Kind::conflict);
    if (status == 422) return Failure(Kind::invalid);
    return Failure(Kind::unknown);
  }

  // The id of the deleted item when `reply` is exactly {"id", "version",
  // "state"}: the id is the one `path` names below `collection`, the
  // version `baseVersion` + 1 and the state "DELETED"; none otherwise.
  static std::optional<std::string> deletedItem(const nlohmann::json& reply,
                                                std::string_view collection,
                                                const std::string& path, std::int64_t baseVersion);
};

}  // namespace norvale
