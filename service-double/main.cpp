// norvale-service-double: the service double as a program, for running the
// application against it. Listens on 127.0.0.1 only, prints its URL on one
// line, and runs until SIGINT or SIGTERM.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "service-double/BinaryRoutes.h"
#include "service-double/DefaultRoutes.h"
#include "service-double/LoginRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"

namespace {

constexpr std::uint16_t kDefaultPort = 4317;

void printUsage(std::FILE* stream) {
  std::fprintf(stream,
               "usage: norvale-service-double [--port N] [--fixture]\n"
               "Serves the service double on 127.0.0.1:N (default %u; 0 picks a free port)\n"
               "until SIGINT or SIGTERM. --fixture signs in the fixture account the\n"
               "application's fixture session mode uses: NORVALE_USER_ID with the tokens\n"
               "NORVALE_ACCESS_TOKEN and NORVALE_REFRESH_TOKEN, read from the environment.\n",
               static_cast<unsigned>(kDefaultPort));
}

// Decimal 0 ... 65535 and nothing else.
bool parsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The fixture account of the application's fixture session mode, from the
// same variables the application reads; false without a user id.
bool seedFixtureAccount(norvale::servicedouble::SessionAccounts& accounts) {
  const char* user = std::getenv("NORVALE_USER_ID");
  if (!user || *user == '\0') return false;
  if (const char* access = std::getenv("NORVALE_ACCESS_TOKEN"); access && *access)
    accounts.addAccessToken(access, user);
  if (const char* refresh = std::getenv("NORVALE_REFRESH_TOKEN"); refresh && *refresh)
    accounts.addRefreshToken(refresh, user);
  accounts.setProfile(user, "検証ユーザー", "fixture@example.com");
  return true;
}

gboolean quitOnSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = kDefaultPort;
  bool fixture = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--fixture") {
      fixture = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (argument == "--port" && i + 1 < argc && parsePort(argv[i + 1], port)) {
      ++i;
      continue;
    }
    std::fprintf(stderr, "norvale-service-double: bad argument: %s\n", argv[i]);
    printUsage(stderr);
    return 2;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    norvale::servicedouble::ServiceDouble service;
    norvale::servicedouble::installDefaultRoutes(service);
    auto accounts = norvale::servicedouble::installSessionRoutes(service);
    if (fixture && !seedFixtureAccount(*accounts)) {
      std::fprintf(stderr, "norvale-service-double: --fixture needs NORVALE_USER_ID\n");
      status = 2;
    }
    norvale::servicedouble::installLoginRoutes(service, accounts);
    norvale::servicedouble::installBinaryRoutes(service);
    try {
      if (status == 0) service.listen(port);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "norvale-service-double: %s\n", error.what());
      status = 1;
    }
    if (status == 0) {
      guint interrupt = g_unix_signal_add(SIGINT, quitOnSignal, loop);
      guint terminate = g_unix_signal_add(SIGTERM, quitOnSignal, loop);
      std::printf("norvale-service-double listening on %s\n", service.baseURL().c_str());
      std::fflush(stdout);
      g_main_loop_run(loop);
      g_source_remove(interrupt);
      g_source_remove(terminate);
    }
  }
  g_main_loop_unref(loop);
  return status;
}
