#include "features/local-backend/testagent/LocalBackendTestAgentForTesting.h"

#include "base/crypto/Sha256.h"

namespace norvale {

std::string testAgentPathForTesting() {
  return NORVALE_LOCAL_BACKEND_TEST_AGENT;
}

std::string fileDigestForTesting(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return crypto::sha256Hex(bytes);
}

}  // namespace norvale
