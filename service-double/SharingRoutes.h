#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvale::servicedouble {

class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// The double's public links: one per meeting, never made (version 0,
// PRIVATE, no id) until its first change. A change needs the manage right
// and the current version; it moves the version on by one, and the link's
// token (43 URL-safe base64 characters, made once) is shown on the double's
// own origin as "/share#token=" unless the audience is PRIVATE. Thread-safe.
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

  struct Impl;

 private:
  friend std::shared_ptr<SharingStore> installSharingRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>,
                                                            std::shared_ptr<MeetingStore>);
  std::unique_ptr<Impl> impl_;
};

// GET and PUT /v1/meetings/{id}/public-link.
std::shared_ptr<SharingStore> installSharingRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts,
                                                   std::shared_ptr<MeetingStore> meetings);

}  // namespace norvale::servicedouble
