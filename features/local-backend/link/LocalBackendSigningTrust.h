#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The requirement texts both ends of the link would be signed against, for
// one team. Linux has no signed-code requirements: the texts are built and
// the team id checked; the own-code and peer checks go through
// LocalBackendCodeTrust. A value; any thread.
class LocalBackendSigningTrust {
 public:
  // Throws LocalBackendServiceTrustFailure(signatureRejected) unless the
  // team id is exactly ten characters "A"-"Z" or "0"-"9".
  static LocalBackendSigningTrust make(std::string teamID);

  const std::string& teamID() const { return teamID_; }
  const std::string& guiRequirement() const { return guiRequirement_; }
  const std::string& helperRequirement() const { return helperRequirement_; }

 private:
  LocalBackendSigningTrust() = default;
  std::string teamID_;
  std::string guiRequirement_;
  std::string helperRequirement_;
};

// The team this build approves for the signing trust: none, so the
// application builds no trust and sets up no link by itself.
struct LocalBackendBuildTrust {
  static constexpr std::optional<std::string_view> approvedTeamID = std::nullopt;
};

// Where the installation descriptor ships, relative to the resources folder.
struct LocalBackendDescriptorLocation {
  static constexpr std::string_view basename = "LocalBackendInstallation.json";
  static constexpr std::string_view resourcesRelativePath =
      "LocalBackend/LocalBackendInstallation.json";
};

}  // namespace norvale
