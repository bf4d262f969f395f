#pragma once

#include <cstdint>

// The identity record of quorel_local_backend_identity: effective user id,
// then login session id; 8 bytes, no padding.
struct QuorelLocalBackendIdentity {
  std::uint32_t uid;
  std::int32_t auditSession;
};
static_assert(sizeof(QuorelLocalBackendIdentity) == 8);

// Exported from the executable under this C name. -1 without writing for a
// null pointer or when the login session cannot be read, is unset
// (4294967295), zero, or above INT32_MAX; else writes {geteuid(), session}
// and returns 0.
extern "C" std::int32_t quorel_local_backend_identity(QuorelLocalBackendIdentity* identity);
