#pragma once

#include <string>

namespace norvale {

// The token grant of a completed browser login, installed by
// NativeSessionClient::adoptLogin. Its builder has validated it: `access`
// and `refresh` are 1 ... 20000 bytes of UTF-8, `userID` is a canonical
// lower-case UUID, `pilotStatus` is "ACTIVE", "NONE" or "REVOKED". The access
// token always lives 900 s. A plain value; it holds secrets, so it is never
// logged.
struct OAuthTokens {
  std::string access;
  std::string refresh;
  std::string userID;
  std::string pilotStatus;
};

}  // namespace norvale
