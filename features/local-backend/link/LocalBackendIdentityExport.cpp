/*
 * Gives the caller this process's user and login session, reading the session as an unsigned
 * 64-bit number so that the unset value 4294967295 reaches the range test unwrapped instead of
 * turning into -1.
 */
#include "features/local-backend/link/LocalBackendIdentityExport.h"

#include <unistd.h>

#include <cstdio>

extern "C" __attribute__((visibility("default"))) std::int32_t quorel_local_backend_identity(
    QuorelLocalBackendIdentity* identity) {
  if (identity == nullptr) return -1;
  std::FILE* file = std::fopen("/proc/self/sessionid", "re");
  if (file == nullptr) return -1;
  unsigned long long session = 0;
  const int read = std::fscanf(file, "%llu", &session);
  std::fclose(file);
  if (read != 1 || session == 0 || session > 2147483647ull) return -1;
  identity->uid = static_cast<std::uint32_t>(::geteuid());
  identity->auditSession = static_cast<std::int32_t>(session);
  return 0;
}
