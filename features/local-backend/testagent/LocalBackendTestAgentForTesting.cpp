#include "features/local-backend/testagent/LocalBackendTestAgentForTesting.h"

#include <mutex>

#include "base/crypto/Sha256.h"

namespace norvale {

std::string testAgentPathForTesting() {
  return NORVALE_LOCAL_BACKEND_TEST_AGENT;
}

std::string fileDigestForTesting(const std::string& path) {
  // The build's agent is digested once per test process: every agent start asks for it.
  static std::mutex mutex;
  static std::string agentDigest;
  const bool agent = path == testAgentPathForTesting();
  std::lock_guard lock(mutex);
  if (agent && !agentDigest.empty()) return agentDigest;
  std::ifstream file(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string digest = crypto::sha256Hex(bytes);
  if (agent) agentDigest = digest;
  return digest;
}

}  // namespace norvale
