#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// Whose template drafts these are: the service origin (normalised), the
// signed-in user and the workspace, the two ids as lower-case UUID text. The
// store's keys belong to (origin, actor); the workspace picks a folder.
// A plain value; any thread.
class TemplateDraftScope {
 public:
  // Normalises the origin (the session client's refusal passes on as
  // SessionFailure) and requires canonical UUID text for both ids, else
  // TemplateDraftFailure(invalid).
  TemplateDraftScope(std::string_view origin, std::string_view actor, std::string_view workspace);

  const std::string& origin() const { return origin_; }
  const std::string& actor() const { return actor_; }
  const std::string& workspace() const { return workspace_; }

  // The stored coding: "origin", "actor", "workspace". Reading checks types
  // only (a stored scope is compared with the one asked for, not rebuilt).
  nlohmann::json stored() const;
  static TemplateDraftScope fromStored(const nlohmann::json& stored);

  bool operator==(const TemplateDraftScope& other) const;

 private:
  struct Unchecked {};
  TemplateDraftScope(Unchecked, std::string origin, std::string actor, std::string workspace);

  std::string origin_;
  std::string actor_;
  std::string workspace_;
};

}  // namespace norvale
