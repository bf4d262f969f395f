/*
 * Supplies tests with a complete descriptor document, its canonical text and an installation made
 * from it. The three build on each other: the JSON is serialized, the text goes through the real
 * descriptor decoder, and the result is wrapped as already accepted. A test can therefore change
 * one field of the JSON and see how the decoder treats it.
 */
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"

#include "base/json/CanonicalJSON.h"

namespace norvale {

namespace {
// Repeats one hex digit to the full 64 characters of a SHA-256 in hex. Callers pass a different
// digit for each kind of file, so a digest that lands in the wrong field can be told apart.
std::string digest(char c) {
  return std::string(64, c);
}
}  // namespace

nlohmann::json descriptorJSONForTesting() {
  // Paths inside the installation are built from the descriptor's own root, and other fixed fields
  // reuse its constants, so the fixture follows when those change.
  const std::string root(LocalBackendDescriptor::installationRoot());
  nlohmann::json ledger = nlohmann::json::array();
  // Yields refs "db/migrations/0.sql" to "db/migrations/40.sql", 41 distinct entries that share
  // one digest.
  for (int i = 0; i < 41; ++i)
    ledger.push_back(
        {{"ref", "db/migrations/" + std::to_string(i) + ".sql"}, {"sha256", digest('c')}});
  return {
      {"version", 1},
      {"installation_id", kInstallationIDForTesting},
      {"descriptor_generation", "99999999-8888-4777-8666-555555555555"},
      {"service",
       {{"mach_service", LocalBackendDescriptor::machService},
        {"agent_plist", LocalBackendDescriptor::agentPlist},
        {"bundle_program", LocalBackendDescriptor::bundleProgram},
        {"app_signing_identifier", LocalBackendDescriptor::appIdentifier},
        {"helper_signing_identifier", LocalBackendDescriptor::helperIdentifier},
        {"controller_protocol", 1},
        {"team_id", "AB12CD34EF"},
        {"helper_sha256", digest('1')},
        {"plist_sha256", digest('2')}}},
      {"route",
       {{"mode", "LOCAL"},
        {"api_origin", "http://127.0.0.1:4317"},
        {"workspace_id", kWorkspaceIDForTesting}}},
      {"installation",
       {{"private_directory", LocalBackendDescriptor::privateDirectory()},
        {"project_id", "0123456789abcdef"},
        {"instance_id", "12345678-1234-4234-8234-123456789abc"},
        {"volume_name", "norvale-jp-real-oauth-0123456789abcdef"},
        {"state_schema", "REAL_OAUTH_STATE_V1"},
        {"relocation_policy", "PRESERVE_ORIGINAL_LOCKS_V1"},
        {"postgres_major", 16},
        {"initialized_pgdata", "pgdata"},
        {"image_digest", LocalBackendDescriptor::imageDigest()},
        {"database", "postgres"},
        {"runtime_role", "real_oauth_app"},
        {"runtime_membership", "foundation_runtime"}}},
      {"runtime",
       {{"source_root", root + "/services/api"},
        {"source_commit", std::string(40, 'a')},
        {"source_tree", std::string(40, 'b')},
        {"source_manifest", "manifests/source.json"},
        {"source_manifest_sha256", digest('3')},
        {"source_file_count", 812},
        {"entry", LocalBackendDescriptor::entry()},
        {"dependency_root", root + "/node_modules"},
        {"dependency_manifest", "manifests/dependencies.json"},
        {"dependency_manifest_sha256", digest('4')},
        {"dependency_file_count", 20000},
        {"guard", "guards/local-guard.json"},
        {"guard_sha256", digest('5')},
        {"tsx_loader", LocalBackendDescriptor::tsxLoader()},
        {"node",
         {{"path", root + "/tools/node/bin/node"},
          {"sha256", digest('6')},
          {"version", "24.21.0"}}},
        {"docker", {{"path", "/usr/local/bin/docker"}, {"sha256", digest('7')}}},
        {"catalog_profile", "catalog/profile.json"},
        {"catalog_profile_sha256", digest('8')},
        {"private_configuration_schema", "EXISTING_LOCAL_OAUTH_AUDIO_V1"}}},
      {"compatibility",
       {{"schema_profile", "LOCAL_047_41"},
        {"ledger", ledger},
        {"no_pending_migrations", true},
        {"no_provisioning", true}}},
  };
}

// Does no checking, so a deliberately broken document can be written out too.
std::string descriptorTextForTesting(const nlohmann::json& document) {
  return canonicalJSONData(document);
}

// Decoding still applies here: a document the decoder refuses throws instead of giving an
// installation. Only the verification step is skipped.
LocalBackendVerifiedInstallation installationForTesting(const nlohmann::json& document) {
  return LocalBackendVerifiedInstallation::acceptedForTesting(
      LocalBackendDescriptor::decode(descriptorTextForTesting(document)));
}

}  // namespace norvale
