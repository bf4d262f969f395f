/*
 * Parses an installation descriptor from JSON text and accepts it only if its shape and pinned
 * values fit this build. decode() hands the text to the reader, which opens each section through
 * object() with its exact key set, compares fixed values with equals() and integerEquals(), and
 * copies the varying ones into the result after checking their form. A broken rule throws, so
 * reading stops at the first one. Some steps depend on earlier ones: the project id comes before
 * the volume name derived from it, and the schema profile before the ledger whose length it sets.
 */
#include "features/local-backend/records/LocalBackendDescriptor.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendRecordReading.h"
#include "features/local-backend/records/LocalBackendValidation.h"

#ifndef NORVALE_LOCAL_BACKEND_INSTALLATION_ROOT
#error "NORVALE_LOCAL_BACKEND_INSTALLATION_ROOT is a build setting"
#endif
#ifndef NORVALE_LOCAL_BACKEND_IMAGE_DIGEST
#error "NORVALE_LOCAL_BACKEND_IMAGE_DIGEST is a build setting"
#endif

namespace norvale {

namespace {
using nlohmann::json;
using V = LocalBackendValidation;
using DescriptorKeys = std::set<std::string, std::less<>>;

// The kind thrown here stays internal, since decode() replaces it. Being noreturn, it lets callers
// use a checked value straight after the test, as object() does with its pointer.
[[noreturn]] void refuseDescriptor() {
  throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidPayload);
}

// insideInstallation needs a leading slash and the installation root as prefix, absolute needs
// just the leading slash and may contain spaces, and relative must not start with a slash.
enum class DescriptorPathKind { insideInstallation, relative, absolute };

// Checks the path purely as text and returns it unchanged; the file system is not consulted.
std::string path(const json* value, DescriptorPathKind kind) {
  std::string text = V::string(value);
  // The limits count bytes and are inclusive: 1024 for relative paths, 2048 for the other two
  // kinds.
  const std::size_t maximum = kind == DescriptorPathKind::relative ? 1024 : 2048;
  if (text.empty() || text.size() > maximum) refuseDescriptor();
  static constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@.+/-";
  // The check runs byte by byte against an ASCII list, so any non-ASCII character is refused, as
  // are backslashes and control characters.
  for (char c : text) {
    const bool ok = allowed.find(c) != std::string_view::npos ||
                    (kind == DescriptorPathKind::absolute && c == ' ');
    if (!ok) refuseDescriptor();
  }
  const bool leadingSlash = text.front() == '/';
  if (leadingSlash != (kind != DescriptorPathKind::relative)) refuseDescriptor();
  std::string_view rest = text;
  // Without this the leading slash would yield an empty first piece, and every absolute path would
  // be refused.
  if (leadingSlash) rest.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find('/', start);
    const std::string_view piece = rest.substr(start, end - start);
    // An empty piece covers a double slash, a trailing slash and the bare "/". For
    // "guards//guard.json" the pieces are "guards" and then "", which refuses. On the last piece
    // end is npos, and substr cuts the length at the end of the text.
    if (piece.empty() || piece == "." || piece == "..") refuseDescriptor();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (kind == DescriptorPathKind::insideInstallation) {
    // The added slash keeps out siblings and the root itself: with a root of /srv/app, both
    // /srv/app2/x and /srv/app fail while /srv/app/x passes. The textual comparison suffices for
    // ".." because the loop above has already refused such pieces.
    const std::string prefix = std::string(LocalBackendDescriptor::installationRoot()) + "/";
    if (text.compare(0, prefix.size(), prefix) != 0) refuseDescriptor();
  }
  return text;
}

void equals(const json& object, std::string_view key, std::string_view expected) {
  if (V::string(member(object, key)) != expected) refuseDescriptor();
}

// The value must first be an integer from 0 to kMaxSafeInteger, so a negative expected value could
// not match.
void integerEquals(const json& object, std::string_view key, std::int64_t expected) {
  if (V::integer(member(object, key), 0, kMaxSafeInteger) != expected) refuseDescriptor();
}

// Compares ASCII ranges directly, so the result does not depend on the locale.
bool upperAlphanumeric(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Returns a reference into parent, so the parsed document must outlive it. The null test must come
// first because requireKeySet takes the dereferenced value.
const json& object(const json& parent, std::string_view key, const DescriptorKeys& keys) {
  const json* value = member(parent, key);
  if (value == nullptr) refuseDescriptor();
  requireKeySet(*value, keys);
  return *value;
}

// Reads an entry whose key set the caller names; only path and sha256 are taken from it, so a
// further key needs its own check by the caller.
LocalBackendDescriptor::Tool tool(const json& parent, std::string_view key, DescriptorPathKind kind,
                                  const DescriptorKeys& keys) {
  const json& value = object(parent, key, keys);
  return {path(member(value, "path"), kind), V::hashValue(member(value, "sha256"))};
}
}  // namespace

std::string_view LocalBackendDescriptor::installationRoot() {
  return NORVALE_LOCAL_BACKEND_INSTALLATION_ROOT;
}

// Derived from the build's root, so a descriptor must spell this directory exactly as the build
// does.
std::string LocalBackendDescriptor::privateDirectory() {
  return std::string(installationRoot()) + "/work/real-oauth/runtime";
}

std::string_view LocalBackendDescriptor::imageDigest() {
  return NORVALE_LOCAL_BACKEND_IMAGE_DIGEST;
}

std::string LocalBackendDescriptor::entry() {
  return std::string("services/api/src/local-oauth-server") + NORVALE_LOCAL_BACKEND_ENTRY_EXTENSION;
}

std::string LocalBackendDescriptor::tsxLoader() {
  return std::string("tsx/dist/loader") + NORVALE_LOCAL_BACKEND_TSX_LOADER_EXTENSION;
}

// Reads the document; every refusal on the way is invalidPayload or the
// scanner's own, and decode() turns all of them into invalidDescriptor.
class LocalBackendDescriptorReader {
 public:
  static LocalBackendDescriptor read(std::string_view data) {
    // root owns the parsed tree that the section references below point into, and it lives until
    // read() returns. The descriptor holds its own copies.
    const json root = V::exactIntegerJSON(data, LocalBackendDescriptor::rawLimit);
    requireKeySet(root, {"version", "installation_id", "descriptor_generation", "service", "route",
                         "installation", "runtime", "compatibility"});
    LocalBackendDescriptor d;
    integerEquals(root, "version", 1);
    d.installationID_ = V::uuidValue(member(root, "installation_id"));
    d.descriptorGeneration_ = V::uuidValue(member(root, "descriptor_generation"));

    const json& service =
        object(root, "service",
               {"mach_service", "agent_plist", "bundle_program", "app_signing_identifier",
                "helper_signing_identifier", "controller_protocol", "team_id", "helper_sha256",
                "plist_sha256"});
    // Values pinned by the build are compared but not stored, since callers can get them from the
    // class constants.
    equals(service, "mach_service", LocalBackendDescriptor::machService);
    equals(service, "agent_plist", LocalBackendDescriptor::agentPlist);
    equals(service, "bundle_program", LocalBackendDescriptor::bundleProgram);
    equals(service, "app_signing_identifier", LocalBackendDescriptor::appIdentifier);
    equals(service, "helper_signing_identifier", LocalBackendDescriptor::helperIdentifier);
    integerEquals(service, "controller_protocol", 1);
    d.teamID_ = V::string(member(service, "team_id"));
    // Exactly ten characters: "AB12CD34EF" passes, while "AB12CD34E" and "Ab12CD34EF" do not.
    if (!upperAlphanumeric(d.teamID_, 10)) refuseDescriptor();
    d.helperSHA256_ = V::hashValue(member(service, "helper_sha256"));
    d.plistSHA256_ = V::hashValue(member(service, "plist_sha256"));

    const json& route = object(root, "route", {"mode", "api_origin", "workspace_id"});
    equals(route, "mode", "LOCAL");
    equals(route, "api_origin", "http://127.0.0.1:4317");
    d.workspaceID_ = V::uuidValue(member(route, "workspace_id"));

    const json& installation =
        object(root, "installation",
               {"private_directory", "project_id", "instance_id", "volume_name", "state_schema",
                "relocation_policy", "postgres_major", "initialized_pgdata", "image_digest",
                "database", "runtime_role", "runtime_membership"});
    equals(installation, "private_directory", LocalBackendDescriptor::privateDirectory());
    d.projectID_ = V::string(member(installation, "project_id"));
    // Must precede the next use of the id, which becomes part of a volume name.
    if (!V::hex(d.projectID_, 16)) refuseDescriptor();
    d.instanceID_ = V::uuidValue(member(installation, "instance_id"));
    // The name is computed from the project id and the document must agree with it: project
    // 0123456789abcdef requires norvale-jp-real-oauth-0123456789abcdef. This ties the two fields
    // together, so neither can be changed alone.
    d.volumeName_ = "norvale-jp-real-oauth-" + d.projectID_;
    equals(installation, "volume_name", d.volumeName_);
    equals(installation, "state_schema", "REAL_OAUTH_STATE_V1");
    equals(installation, "relocation_policy", "PRESERVE_ORIGINAL_LOCKS_V1");
    integerEquals(installation, "postgres_major", 16);
    equals(installation, "initialized_pgdata", "pgdata");
    equals(installation, "image_digest", LocalBackendDescriptor::imageDigest());
    equals(installation, "database", "postgres");
    equals(installation, "runtime_role", "real_oauth_app");
    equals(installation, "runtime_membership", "foundation_runtime");

    const json& runtime =
        object(root, "runtime",
               {"source_root", "source_commit", "source_tree", "source_manifest",
                "source_manifest_sha256", "source_file_count", "entry", "dependency_root",
                "dependency_manifest", "dependency_manifest_sha256", "dependency_file_count",
                "guard", "guard_sha256", "tsx_loader", "node", "docker", "catalog_profile",
                "catalog_profile_sha256", "private_configuration_schema"});
    LocalBackendDescriptor::Runtime& r = d.runtime_;
    r.sourceRoot = path(member(runtime, "source_root"), DescriptorPathKind::insideInstallation);
    r.sourceCommit = V::string(member(runtime, "source_commit"));
    r.sourceTree = V::string(member(runtime, "source_tree"));
    // Both ids must be full 40-digit hex; abbreviated commit ids are refused.
    if (!V::hex(r.sourceCommit, 40) || !V::hex(r.sourceTree, 40)) refuseDescriptor();
    r.sourceManifest = path(member(runtime, "source_manifest"), DescriptorPathKind::relative);
    r.sourceManifestSHA256 = V::hashValue(member(runtime, "source_manifest_sha256"));
    // Both bounds are inclusive, so an empty source set is refused and 4096 files are still
    // accepted.
    r.sourceFileCount = V::integer(member(runtime, "source_file_count"), 1, 4096);
    equals(runtime, "entry", LocalBackendDescriptor::entry());
    r.dependencyRoot =
        path(member(runtime, "dependency_root"), DescriptorPathKind::insideInstallation);
    r.dependencyManifest =
        path(member(runtime, "dependency_manifest"), DescriptorPathKind::relative);
    r.dependencyManifestSHA256 = V::hashValue(member(runtime, "dependency_manifest_sha256"));
    r.dependencyFileCount = V::integer(member(runtime, "dependency_file_count"), 1, 20000);
    r.guardPath = path(member(runtime, "guard"), DescriptorPathKind::relative);
    r.guardSHA256 = V::hashValue(member(runtime, "guard_sha256"));
    equals(runtime, "tsx_loader", LocalBackendDescriptor::tsxLoader());
    // node has a version key besides path and sha256, so it is read here instead of through
    // tool(), which would leave the version unchecked.
    const json& node = object(runtime, "node", {"path", "sha256", "version"});
    r.node = {path(member(node, "path"), DescriptorPathKind::insideInstallation),
              V::hashValue(member(node, "sha256"))};
    equals(node, "version", "24.21.0");
    // docker may lie outside the installation root, and its path may contain spaces, as in
    // "/Applications/Docker Desktop/docker".
    r.docker = tool(runtime, "docker", DescriptorPathKind::absolute, {"path", "sha256"});
    r.catalogProfile = path(member(runtime, "catalog_profile"), DescriptorPathKind::relative);
    r.catalogProfileSHA256 = V::hashValue(member(runtime, "catalog_profile_sha256"));
    equals(runtime, "private_configuration_schema", "EXISTING_LOCAL_OAUTH_AUDIO_V1");

    const json& compatibility =
        object(root, "compatibility",
               {"schema_profile", "ledger", "no_pending_migrations", "no_provisioning"});
    const std::string profile = V::string(member(compatibility, "schema_profile"));
    // The profile decides the exact ledger length, so a profile and a ledger from different schema
    // levels cannot be combined: LOCAL_049_42 with 41 entries is refused.
    std::size_t ledgerLength = 0;
    if (profile == "LOCAL_047_41") {
      d.schemaProfile_ = LocalBackendDescriptor::SchemaProfile::local047;
      ledgerLength = 41;
    } else if (profile == "LOCAL_049_42") {
      d.schemaProfile_ = LocalBackendDescriptor::SchemaProfile::local049;
      ledgerLength = 42;
    } else {
      refuseDescriptor();
    }
    const json* ledger = member(compatibility, "ledger");
    if (ledger == nullptr || !ledger->is_array() || ledger->size() != ledgerLength)
      refuseDescriptor();
    std::set<std::string> refs;
    for (const json& entry : *ledger) {
      requireKeySet(entry, {"ref", "sha256"});
      LocalBackendDescriptor::LedgerEntry read{
          path(member(entry, "ref"), DescriptorPathKind::relative),
          V::hashValue(member(entry, "sha256"))};
      // insert() reports false for a ref already seen. It copies the ref, so it has to run before
      // the entry is moved into the ledger on the next line.
      if (!refs.insert(read.ref).second) refuseDescriptor();
      d.ledger_.push_back(std::move(read));
    }
    // Both flags must be present as true; a false value refuses the descriptor instead of being
    // recorded.
    if (!V::boolean(member(compatibility, "no_pending_migrations"))) refuseDescriptor();
    if (!V::boolean(member(compatibility, "no_provisioning"))) refuseDescriptor();

    // Keeps the input bytes themselves, not a re-serialised tree, so whitespace and key order
    // count towards the digest. The copy frees the descriptor from the caller's buffer.
    d.data_ = std::string(data);
    d.sha256_ = crypto::sha256Hex(data);
    return d;
  }
};

// The reader returns a descriptor only after its last check, so a partly filled one is destroyed
// while the exception unwinds.
LocalBackendDescriptor LocalBackendDescriptor::decode(std::string_view data) {
  try {
    return LocalBackendDescriptorReader::read(data);
  } catch (...) {
    // Which rule refused is not told: the caller only learns that the
    // descriptor cannot be used.
    throw LocalBackendCoreFailure(LocalBackendCoreFailure::Kind::invalidDescriptor);
  }
}

}  // namespace norvale
