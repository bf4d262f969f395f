#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// The double's sharing: people a note may be shared with, direct grants and
// public links. A person is found by a piece of their name or of one of
// their aliases (romaji, any letter case). A grant holds the seven
// capabilities; each change needs the manage right and the grant's current
// version and moves it on by one. A public link is never made (version 0,
// PRIVATE, no id) until its first change; its token (43 URL-safe base64
// characters, made once) is shown on the double's own origin as
// "/share#token=" unless the audience is PRIVATE. Ids are kept exactly as
// given. Thread-safe.
class SharingStore {
 public:
  SharingStore();
  ~SharingStore();
  SharingStore(const SharingStore&) = delete;
  SharingStore& operator=(const SharingStore&) = delete;

  // The link as GET would show it; nothing for a meeting never changed.
  std::optional<nlohmann::json> publicLink(const std::string& meetingID) const;
  // How many changes were applied (a replayed key is no change).
  int changeCount() const;

  // A person the notes may be shared with.
  void addPerson(const std::string& id, const std::string& label,
                 std::vector<std::string> aliases = {});
  // A direct grant on `meetingID` (version 1, ACTIVE): `role` "VIEWER" or
  // "COLLABORATOR"; the capabilities follow the role, transcripts readable.
  void addGrant(const std::string& meetingID, const std::string& principalID,
                const std::string& role);
  // Sets the link's audience as a change would (a link is made if needed).
  void setLink(const std::string& meetingID, const std::string& audience);
  // The grant of `principalID` on `meetingID` as GET .../grants lists it.
  std::optional<nlohmann::json> grant(const std::string& meetingID,
                                      const std::string& principalID) const;
  // How many grant changes were applied (a replayed key is no change).
  int grantChangeCount() const;

  struct Impl;

 private:
  friend std::shared_ptr<SharingStore> installSharingRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>,
                                                            std::shared_ptr<MeetingStore>);
  std::unique_ptr<Impl> impl_;
};

// GET and PUT /v1/meetings/{id}/public-link; GET /v1/meetings/{id}/grants;
// POST /v1/share-targets/query {"resource","query","cursor","limit"} (an
// empty query lists the note's grant holders, a one-character query is 400,
// pages of at most `limit` ≤ 20); PUT /v1/grants {"resource","principal",
// "role","capabilities","expected_version","action"} -> {"id","version",
// "effective_access"} (409 GRANT_VERSION_CONFLICT on a stale version, 422
// INVALID_CAPABILITIES when the switches break their rules).
std::shared_ptr<SharingStore> installSharingRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings);

// The fixture's sharing: 30 colleagues with Japanese names and romaji
// aliases (six named 佐藤), the first two holding grants on the regular
// meeting (a viewer and a collaborator), and that meeting's workspace link.
void seedFixtureSharing(SharingStore& sharing);

}  // namespace norvale::servicedouble
