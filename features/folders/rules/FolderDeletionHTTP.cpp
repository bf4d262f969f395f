/*
 * Checks the service's two deletion replies field by field and gives back values only when every
 * check has passed. preview() builds the proof with its set of affected folders, using tokenForm()
 * for the token, while tombstone() returns nothing and speaks only by throwing. The key check
 * comes first in both, because the later lookups rely on the keys being there.
 */
#include "features/folders/rules/FolderDeletionHTTP.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderWireValues.h"

namespace norvale {

namespace {

using nlohmann::json;

using folders::requireValid;

}  // namespace

FolderDeletionHTTP::Preview FolderDeletionHTTP::preview(const json& reply,
                                                        std::string_view source) {
  requireValid(keys(reply, {"action", "id", "token", "hash", "expires_at", "affected_folder_ids",
                            "affected_meeting_ids", "affected_folder_document_ids", "warnings"}));
  const auto at = [&](std::string_view key) { return member(reply, key); };
  requireValid(*at("action") == "DELETE");
  requireValid(FolderHTTP::uuid(at("id")));
  const json* token = at("token");
  // The type is tested first, because get_ref() on another type throws the JSON library's own
  // error instead of the refusal callers expect.
  requireValid(token->is_string() && tokenForm(token->get_ref<const std::string&>(), tokenTag));
  const json* hash = at("hash");
  requireValid(hash->is_string() && hash->get_ref<const std::string&>().size() == 64 &&
               std::all_of(hash->get_ref<const std::string&>().begin(),
                           hash->get_ref<const std::string&>().end(), folders::lowerHexDigit));
  requireValid(*at("warnings") == json::array({std::string(warning)}));
  std::optional<Date> expiresAt = FolderHTTP::expiry(at("expires_at"));
  requireValid(expiresAt.has_value());
  for (std::string_view key :
       {"affected_folder_ids", "affected_meeting_ids", "affected_folder_document_ids"}) {
    requireValid(FolderHTTP::uuidList(at(key), true));
  }
  std::set<std::string> folders;
  for (const json& id : reply["affected_folder_ids"]) folders.insert(id.get<std::string>());
  // A preview that does not list the requested folder among those removed cannot serve as proof
  // for deleting it.
  requireValid(folders.contains(std::string(source)));
  return Preview{reply["id"].get<std::string>(), token->get<std::string>(),
                 hash->get<std::string>(), *expiresAt, std::move(folders)};
}

void FolderDeletionHTTP::tombstone(const json& reply, std::string_view id,
                                   std::int64_t expectedVersion) {
  // Leaves room for the increment below: a folder at version 7 must come back as 8, and at the
  // upper limit no valid next version exists.
  requireValid(expectedVersion < kMaxSafeInteger);
  requireValid(keys(reply, {"action", "id", "version", "deleted"}));
  requireValid(reply["action"] == "DELETE");
  const json& replyID = reply["id"];
  requireValid(replyID.is_string() && replyID.get_ref<const std::string&>() == id);
  requireValid(integer(reply["version"], 1, kMaxSafeInteger) == expectedVersion + 1);
  // A number such as 1 is refused by the type test; get<bool>() would throw a library error on it.
  requireValid(reply["deleted"].is_boolean() && reply["deleted"].get<bool>());
}

bool FolderDeletionHTTP::tokenForm(std::string_view token, std::string_view tag) {
  if (token.size() > 2048 || !token.starts_with(tag)) return false;
  std::string_view rest = token.substr(tag.size());
  // The sum is the shortest possible rest, 63 characters: dot, 16 hex digits, dot, one middle
  // character, dot and the final 43. It also keeps the fixed indexes below in range.
  if (rest.size() < 1 + 16 + 1 + 1 + 1 + 43 || rest[0] != '.') return false;
  rest.remove_prefix(1);
  for (int i = 0; i < 16; ++i) {
    if (!folders::lowerHexDigit(rest[i])) return false;
  }
  rest.remove_prefix(16);
  if (rest[0] != '.') return false;
  rest.remove_prefix(1);
  // The last part has exactly 43 characters; the middle part is what lies
  // between.
  if (rest.size() < 1 + 1 + 43 || rest[rest.size() - 44] != '.') return false;
  // Split from the end. In "part." followed by 43 characters the rest has 48, the dot sits at
  // index 4 and the middle is "part". A further dot in the middle fails the character test.
  std::string_view middle = rest.substr(0, rest.size() - 44);
  std::string_view last = rest.substr(rest.size() - 43);
  return !middle.empty() && std::all_of(middle.begin(), middle.end(), folders::tokenCharacter) &&
         std::all_of(last.begin(), last.end(), folders::tokenCharacter);
}

}  // namespace norvale
