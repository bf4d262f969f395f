#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's record of each user's profile details: the display name (from
// the session's profile at first use), the e-mail shown read-only, four
// optional texts and a version that starts at 0. Thread-safe.
class ProfileStore {
 public:
  ProfileStore();
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // The stored reply object of `user`, for tests.
  nlohmann::json detailsOf(const std::string& user) const;
  std::int64_t versionOf(const std::string& user) const;

 private:
  friend std::shared_ptr<ProfileStore> installProfileRoutes(ServiceDouble&,
                                                            std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, for a live bearer of `accounts`:
//   GET   /v1/users/me/profile-details -> {"user_id","version","display_name","display_email",
//         "job_title","company_name","linkedin_username","company_description"}
//   PATCH /v1/users/me/profile-details {the five fields, "expected_version"}; key -> the same,
//         version + 1
// A PATCH whose expected version is not the stored one is 409
// VERSION_CONFLICT; a body without exactly those keys or with a text over its
// limit 400 INVALID_REQUEST; no lower-case UUID key 400. Empty optional texts
// are stored as null. Repeated keys are the double's own replay.
std::shared_ptr<ProfileStore> installProfileRoutes(ServiceDouble& service,
                                                   std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
