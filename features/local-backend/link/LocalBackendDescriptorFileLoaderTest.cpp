/*
 * Runs the descriptor loader on a manual executor with a verifier that accepts everything, so the
 * outcomes come from reading and decoding alone. One test takes a temporary file through missing,
 * oversized and valid; the other loads the descriptor in the test resources folder and compares it
 * with the build's settings.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/async/TaskTesting.h"
#include "base/crypto/Sha256.h"
#include "features/local-backend/link/LocalBackendDescriptorFileLoader.h"
#include "features/local-backend/link/LocalBackendServiceAdmissionFailure.h"
#include "features/local-backend/link/LocalBackendServiceErrors.h"
#include "features/local-backend/link/LocalBackendSigningTrust.h"
#include "features/local-backend/records/LocalBackendAdmissionContext.h"
#include "features/local-backend/records/LocalBackendCoreFailure.h"
#include "features/local-backend/records/LocalBackendInstallationVerifier.h"
#include "features/local-backend/records/LocalBackendRecordsForTesting.h"

namespace norvale {
namespace file_loader_test {

class AcceptingVerifier final : public LocalBackendInstallationVerifier {
 public:
  Task<void> verify(const LocalBackendDescriptor&) override { co_return; }
};

TEST(LocalBackendDescriptorFileLoader, ShippedFileMissingTooLargeOrValid) {
  ManualExecutor executor;
  const auto clock = LocalBackendSupervisorClock::uptimeOf(executor.clock());
  // The process id in the name keeps test processes running side by side off each other's file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("norvale-descriptor-" + std::to_string(::getpid()) + ".json"))
                               .string();
  LocalBackendDescriptorFileLoader loader(path, std::make_shared<AcceptingVerifier>());
  // Each call builds a new admission and reads the file again, so one loader can serve all three
  // cases.
  auto load = [&] {
    return runTaskForTesting(executor,
                             loader.installation(LocalBackendAdmissionContext::publicRead(clock)));
  };
  std::filesystem::remove(path);
  try {
    (void)load();
    // Records the failure without throwing, so the catch below cannot swallow it.
    ADD_FAILURE() << "a missing descriptor loaded";
  } catch (...) {
    EXPECT_EQ(LocalBackendServiceErrors::code(std::current_exception()),
              LocalBackendErrorCode::descriptorRequired);
  }
  const std::string text = descriptorTextForTesting();
  // Pads the file to exactly 262145 bytes: a text of 1000 gets 261145 blanks. Blanks after a JSON
  // value are legal, so the size is what gets it refused. The temporary stream closes at the end
  // of the statement, before load() reads.
  std::ofstream(path) << text << std::string(262145 - text.size(), ' ');
  EXPECT_THROW((void)load(), LocalBackendCoreFailure);
  std::ofstream(path, std::ios::trunc) << text;
  EXPECT_EQ(load().descriptor().data(), text);
  std::filesystem::remove(path);
}

// The descriptor this build ships must decode under the build's own
// installation settings: a descriptor for another checkout, image or agent
// would leave every copy of the application unable to start its backend.
TEST(LocalBackendDescriptorFileLoader, TheShippedDescriptorDecodesUnderThisBuild) {
  const std::filesystem::path path = std::filesystem::path(NORVALE_TEST_RESOURCES_DIR) /
                                     LocalBackendDescriptorLocation::resourcesRelativePath;
  ASSERT_EQ(path.filename(), LocalBackendDescriptorLocation::basename);
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const std::string bytes{std::istreambuf_iterator<char>(file), {}};

  ManualExecutor executor;
  const auto clock = LocalBackendSupervisorClock::uptimeOf(executor.clock());
  LocalBackendDescriptorFileLoader loader(path.string(), std::make_shared<AcceptingVerifier>());
  const LocalBackendDescriptor descriptor =
      runTaskForTesting(executor,
                        loader.installation(LocalBackendAdmissionContext::publicRead(clock)))
          .descriptor();
  // The digest covers the bytes as stored, so even a change of white space in the file gives
  // another one.
  EXPECT_EQ(descriptor.sha256(), crypto::sha256Hex(bytes));
  EXPECT_EQ(descriptor.helperSHA256(), NORVALE_LOCAL_BACKEND_HELPER_SHA256);
}

}  // namespace file_loader_test
}  // namespace norvale
