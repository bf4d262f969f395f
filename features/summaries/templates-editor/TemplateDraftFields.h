#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftModelPolicy.h"

namespace norvale {

// The one sentence the page shows at every field error path.
inline constexpr const char* kTemplateFieldErrorMessage = "入力内容を確認してください。";

// A summary template's editable content: what the editor page commits, what
// a sealed draft keeps and what a save sends. Two rule sets: the loose bounds
// every kept value meets, even mid-edit (validateRaw), and the rules that
// decide whether the content may be sent (errors, half the loose bounds).
// Three JSON forms: the page's (wire), the stored one inside a draft record,
// and the service's contents body.
//
// A plain value; no check runs on construction. Readers of outside JSON
// (fromWire, fromSavedContents, fromStored) trust nothing and throw
// TemplateDraftFailure(invalid). Lengths count Unicode scalars; texts
// compare by canonical equivalence. Any thread.
struct TemplateDraftFields {
  using Policy = DraftModelPolicy;

  struct Section {
    std::string id;  // lower-case UUID text, unique within the template
    std::string title;
    std::string instruction;
    bool operator==(const Section& other) const;
  };

  std::string name;
  std::string description;
  std::string icon;
  std::string category;
  Policy modelPolicy;
  std::string meetingContext;
  std::vector<Section> sections;

  // The eight category codes, in the page's order.
  static const std::vector<std::string>& categories();

  // The content of a new template: one empty section with the given id.
  static TemplateDraftFields blank(const crypto::UUID& section);

  // The page form: seven keys, "modelPolicy" with "mode" and "modelId"
  // (null when absent), "sections" of {"id","title","instruction"}; the
  // values as they are.
  nlohmann::json wire() const;
  // Exactly the page form's keys at every level, strings where strings
  // belong, then validateRaw. Nothing trimmed or normalised.
  static TemplateDraftFields fromWire(const nlohmann::json& wire);

  // The loose bounds; throws TemplateDraftFailure(invalid). A value the JSON
  // writer cannot write passes its error on.
  void validateRaw() const;
  // The paths of the fields that block sending, in the page's order,
  // computed on the normalised content; empty when it may be sent.
  std::vector<std::string> errors() const;
  // The length the service compiles: the meeting context plus, per section,
  // title, instruction and 6.
  std::size_t compiledSize() const;
  // Every "\r\n" of the free texts made "\n", one pass; a lone "\r" kept.
  TemplateDraftFields normalized() const;

  // The service's contents body (nine keys, snake case, sharing, kind and
  // target fixed), from the normalised content; throws invalid unless
  // errors() is empty.
  nlohmann::json savedContents() const;
  // The inverse, for contents the service returns; refused unless the
  // result also has no field errors.
  static TemplateDraftFields fromSavedContents(const nlohmann::json& contents);

  // The stored form: as the page form but "modelId" left out when absent.
  nlohmann::json stored() const;
  // Presence and types only (the record's validation applies the rules);
  // a missing or null "modelId" reads as absent, unknown keys are ignored.
  static TemplateDraftFields fromStored(const nlohmann::json& stored);

  bool operator==(const TemplateDraftFields& other) const;
};

}  // namespace norvale
