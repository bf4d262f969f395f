#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/drafts/rules/DraftModelPolicy.h"
#include "features/drafts/rules/DraftText.h"

namespace norvale {

// A recipe's editable content: what the editor page commits, what a sealed
// draft keeps and what a save sends. Two rule sets: the loose bounds every
// kept value meets, even mid-edit (validateRaw), and the rules that decide
// whether the content may be saved (errors). Three JSON forms: the page's
// (wire), the stored one inside a draft record, and the service's contents
// body.
//
// A plain value; no check runs on construction. Readers of outside JSON
// (fromWire, fromSavedContents, fromStored) trust nothing and throw
// RecipeDraftFailure(invalid). Texts compare as Unicode strings, so
// canonically equivalent texts are equal. Any thread.
struct RecipeDraftFields {
  using Policy = DraftModelPolicy;

  std::string name;
  std::string description;
  std::string icon;
  std::string category;
  std::string scenario;
  std::string target;
  std::string prompt;
  Policy modelPolicy;

  // The content of a new recipe.
  static RecipeDraftFields blank();

  // The page form: eight keys, "modelPolicy" with "mode" and "modelId"
  // (null when absent); the values as they are.
  nlohmann::json wire() const;
  // Exactly the page form's keys, strings where strings belong, then
  // validateRaw. Nothing trimmed or normalised.
  static RecipeDraftFields fromWire(const nlohmann::json& wire);

  // The loose bounds; throws RecipeDraftFailure(invalid). A value the JSON
  // writer cannot write passes its error on.
  void validateRaw() const;
  // The keys of the fields that block saving, in the page's order, computed
  // on the normalised content; empty when it may be saved.
  std::vector<std::string> errors() const;
  // Every "\r\n" of the five free texts made "\n"; lone "\r" kept.
  RecipeDraftFields normalized() const;
  // True when normalized() would change nothing (no CR LF in any text).
  bool isNormalized() const;

  // The service's contents body (snake-case keys, kind and sharing fixed),
  // from the normalised content; throws invalid unless errors() is empty.
  nlohmann::json savedContents() const;
  // The inverse, for contents the service returns; the fields as read.
  static RecipeDraftFields fromSavedContents(const nlohmann::json& contents);

  // The stored form: as the page form but "modelId" left out when absent.
  nlohmann::json stored() const;
  // Presence and types only (the record's validation applies the rules);
  // a missing or null "modelId" reads as absent, unknown keys are ignored.
  static RecipeDraftFields fromStored(const nlohmann::json& stored);

  bool operator==(const RecipeDraftFields& other) const;
};

}  // namespace norvale
