// norvale-local-sign-in: for scripts/run --local, signs a user of the local
// service (the double on 127.0.0.1:4317) in the way a finished browser login
// leaves it, so the installed developer build's local-mode launch starts
// signed in: the user of that origin in the preferences, the refresh token
// in the desktop's keyring, the first-run guide marked as gone through.
//
//   norvale-local-sign-in --checkout
//       prints the developer checkout folder the application looks for
//       (the norvale-jp folder in the desktop's download folder)
//   norvale-local-sign-in ORIGIN USER_ID REFRESH_TOKEN
//
// A development tool: it writes only what the application itself writes at
// a login, for the user and origin it is given.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/files/BoundedRead.h"
#include "base/files/LaunchEnvironment.h"
#include "features/account/rules/StoredProductionAccount.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "features/recipes/rules/RecipeDraftCheckout.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/KeychainRefreshVault.h"
#include "features/settings/rules/LocalDiagnosticExporter.h"
#include "platform/libsecret/SecretServiceGenericPasswordStore.h"
#include "platform/preferences/JSONFileUserDefaults.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: norvale-local-sign-in --checkout\n"
               "       norvale-local-sign-in ORIGIN USER_ID REFRESH_TOKEN\n");
  return 2;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The checkout folder as DeveloperCheckout expects it, before it exists.
int printCheckout() {
  const std::string home = variable("HOME");
  if (home.empty()) return usage();
  std::filesystem::path config = variable("XDG_CONFIG_HOME");
  if (config.empty() || !config.is_absolute()) config = std::filesystem::path(home) / ".config";
  std::string userDirs;
  try {
    userDirs = norvale::files::readFileBoundedAsString(config / "user-dirs.dirs", 64 * 1024);
  } catch (...) {
    // Without the desktop's list the folder is "Downloads".
  }
  const std::filesystem::path downloads =
      std::filesystem::path(home) / norvale::LocalDiagnosticExporter::downloadsFolderName(userDirs);
  std::printf("%s\n",
              (downloads / std::string(norvale::RecipeDraftCheckout::kFolder)).string().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--checkout") return printCheckout();
  if (argc != 4) return usage();
  const std::string origin = argv[1];
  const std::string user = argv[2];
  const std::string token = argv[3];
  try {
    const norvale::LaunchEnvironment environment = norvale::processLaunchEnvironment();
    const std::optional<std::filesystem::path> file =
        norvale::JSONFileUserDefaults::defaultPath(environment);
    if (!file) {
      std::fprintf(stderr, "norvale-local-sign-in: no preferences folder (HOME unset)\n");
      return 1;
    }
    norvale::JSONFileUserDefaults defaults(*file);
    if (!norvale::StoredProductionAccount::write(defaults, origin, user) ||
        !norvale::MeetingGuideProgress::markCompleted(defaults, origin + "|" + user)) {
      std::fprintf(stderr, "norvale-local-sign-in: the preferences could not be written\n");
      return 1;
    }
    norvale::KeychainRefreshVault(std::make_shared<norvale::SecretServiceGenericPasswordStore>(),
                                  origin, user, norvale::APIClient::productionRefreshService)
        .write(token);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "norvale-local-sign-in: %s\n", error.what());
    return 1;
  }
  return 0;
}
