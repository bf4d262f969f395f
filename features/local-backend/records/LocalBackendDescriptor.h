#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// The installation descriptor that pins the local API server the helper
// agent starts: its service names, signing identities, route, database
// installation, executables and manifests with their digests, and the schema
// ledger. Most values must equal constants of this build, so a descriptor
// for another installation is refused whole. Built only by decode(); a value
// compared field by field; any thread.
class LocalBackendDescriptor {
 public:
  static constexpr std::size_t rawLimit = 262144;

  enum class SchemaProfile { local047, local049 };

  struct Tool {
    std::string path;
    std::string sha256;
    bool operator==(const Tool&) const = default;
  };
  struct LedgerEntry {
    std::string ref;
    std::string sha256;
    bool operator==(const LedgerEntry&) const = default;
  };
  struct Runtime {
    std::string sourceRoot;
    std::string sourceCommit;
    std::string sourceTree;
    std::string sourceManifest;
    std::string sourceManifestSHA256;
    std::int64_t sourceFileCount = 0;
    std::string dependencyRoot;
    std::string dependencyManifest;
    std::string dependencyManifestSHA256;
    std::int64_t dependencyFileCount = 0;
    std::string guardPath;
    std::string guardSHA256;
    Tool node;
    Tool docker;
    std::string catalogProfile;
    std::string catalogProfileSHA256;
    bool operator==(const Runtime&) const = default;
  };

  // Constants of the build.
  static constexpr std::string_view machService = "jp.quorel.foundation.local-backend-agent.v1";
  static constexpr std::string_view agentPlist = "jp.quorel.foundation.local-backend-agent.plist";
  static constexpr std::string_view bundleProgram =
      "Contents/Library/Helpers/QuorelLocalBackendAgent";
  static constexpr std::string_view appIdentifier = "jp.quorel.foundation";
  static constexpr std::string_view helperIdentifier = "jp.quorel.foundation.local-backend-agent";
  // Build settings (CMake cache): the developer checkout that holds the
  // server's sources, and the pinned database image reference.
  static std::string_view installationRoot();
  static std::string privateDirectory();
  static std::string_view imageDigest();
  static std::string entry();
  static std::string tsxLoader();

  // Throws LocalBackendCoreFailure(invalidDescriptor) whatever went wrong;
  // nothing of a refused descriptor is kept.
  static LocalBackendDescriptor decode(std::string_view data);

  const std::string& data() const { return data_; }
  // SHA-256 of data() as given (before any normalisation), lower-case hex.
  const std::string& sha256() const { return sha256_; }
  const std::string& installationID() const { return installationID_; }
  const std::string& descriptorGeneration() const { return descriptorGeneration_; }
  const std::string& teamID() const { return teamID_; }
  const std::string& helperSHA256() const { return helperSHA256_; }
  const std::string& plistSHA256() const { return plistSHA256_; }
  const std::string& workspaceID() const { return workspaceID_; }
  const std::string& projectID() const { return projectID_; }
  const std::string& instanceID() const { return instanceID_; }
  const std::string& volumeName() const { return volumeName_; }
  const Runtime& runtime() const { return runtime_; }
  SchemaProfile schemaProfile() const { return schemaProfile_; }
  const std::vector<LedgerEntry>& ledger() const { return ledger_; }

  bool operator==(const LocalBackendDescriptor&) const = default;

 private:
  LocalBackendDescriptor() = default;
  friend class LocalBackendDescriptorReader;

  std::string data_;
  std::string sha256_;
  std::string installationID_;
  std::string descriptorGeneration_;
  std::string teamID_;
  std::string helperSHA256_;
  std::string plistSHA256_;
  std::string workspaceID_;
  std::string projectID_;
  std::string instanceID_;
  std::string volumeName_;
  Runtime runtime_;
  SchemaProfile schemaProfile_ = SchemaProfile::local047;
  std::vector<LedgerEntry> ledger_;
};

}  // namespace norvale
