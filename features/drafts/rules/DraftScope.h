#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// Whose drafts these are: the service origin (normalised), the signed-in
// user and the workspace, the two ids as lower-case UUID text. The keys of
// the draft store belong to (origin, actor); the workspace picks a folder.
// Refusals are `Failure`'s `invalid`. A plain value; any thread. Each feature
// instantiates it once (DraftScopeDefinitions.h) for its own failure.
template <class Failure>
class DraftScope {
 public:
  // Normalises the origin (the session client's refusal passes on as
  // SessionFailure) and requires canonical UUID text for both ids.
  DraftScope(std::string_view origin, std::string_view actor, std::string_view workspace);

  const std::string& origin() const { return origin_; }
  const std::string& actor() const { return actor_; }
  const std::string& workspace() const { return workspace_; }

  // The stored coding: "origin", "actor", "workspace". Reading checks types
  // only (a stored scope is compared with the one asked for, not rebuilt).
  nlohmann::json stored() const;
  static DraftScope fromStored(const nlohmann::json& stored);

  bool operator==(const DraftScope& other) const;

 private:
  struct Unchecked {};
  DraftScope(Unchecked, std::string origin, std::string actor, std::string workspace);

  std::string origin_;
  std::string actor_;
  std::string workspace_;
};

}  // namespace norvale
