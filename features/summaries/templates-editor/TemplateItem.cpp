/*
 * Turns the service's JSON for one template into an editable value, checking shape first and
 * access second. A wrong shape is invalid; a template whose origin, owner, edit right and sharing
 * do not fit together is unavailable. The steps run in this order because the later ones read keys
 * and types the earlier ones have established.
 */
#include "features/summaries/templates-editor/TemplateItem.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

void require(bool condition, TemplateDraftFailure::Kind kind) {
  if (!condition) throw TemplateDraftFailure(kind);
}

}  // namespace

TemplateItem TemplateItem::parse(const json& reply, const std::string& actor) {
  using Kind = TemplateDraftFailure::Kind;
  const bool hasMode = member(reply, "generation_mode") != nullptr;
  const bool shaped = hasMode
                          ? keys(reply, {"id", "version", "owner_id", "origin", "contents", "saved",
                                         "can_edit", "saved_version", "generation_mode"})
                          : keys(reply, {"id", "version", "owner_id", "origin", "contents", "saved",
                                         "can_edit", "saved_version"});
  require(shaped, Kind::invalid);
  if (hasMode)
    require(oneOf(member(reply, "generation_mode"), {"ADAPTIVE", "STRUCTURED"}), Kind::invalid);
  const std::string* id = stringAt(reply, "id");
  require(id != nullptr && crypto::UUID::isCanonical(*id), Kind::invalid);
  const std::optional<std::int64_t> version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  // The key check above comes first, so a missing key ends as invalid and not as the JSON
  // library's own exception from at().
  const json& contents = reply.at("contents");
  require(version && contents.is_object() && reply.at("saved").is_boolean() &&
              integer(member(reply, "saved_version"), 0, kMaxSafeInteger) &&
              reply.at("can_edit").is_boolean(),
          Kind::invalid);
  const bool canEdit = reply.at("can_edit").get<bool>();
  const json* owner = member(reply, "owner_id");
  const json* sharing = member(contents, "sharing");
  if (oneOf(member(reply, "origin"), {"USER"})) {
    require(owner->is_string() && owner->get<std::string>() == actor && canEdit &&
                oneOf(sharing, {"PRIVATE"}),
            Kind::unavailable);
  } else {
    // Any origin other than USER lands here, so an unknown one such as SYSTEM is unavailable, not
    // invalid.
    require(oneOf(member(reply, "origin"), {"CURATED"}) && owner->is_null() && !canEdit &&
                oneOf(sharing, {"PRIVATE", "WORKSPACE"}),
            Kind::unavailable);
  }
  // The reply is const, so the sharing is replaced in a copy; a curated WORKSPACE template thus
  // reaches the draft fields as PRIVATE.
  json privateContents = contents;
  privateContents["sharing"] = "PRIVATE";
  return TemplateItem{*id, *version, TemplateDraftFields::fromSavedContents(privateContents),
                      canEdit};
}

}  // namespace norvale
