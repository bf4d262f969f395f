// norvale-service-double: the service double as a program, for running the
// application against it. Listens on 127.0.0.1 only (HTTPS when given a
// certificate), prints its URL on one line, and runs until SIGINT or SIGTERM.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "service-double/AccountRoutes.h"
#include "service-double/AllRoutes.h"
#include "service-double/CalendarRoutes.h"
#include "service-double/FixtureSeed.h"
#include "service-double/FolderStore.h"
#include "service-double/ListenRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/RewriteRoutes.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SharingRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace {

constexpr std::uint16_t kDefaultPort = 4317;

// Goes to stdout for --help and to stderr after a bad argument. The text is a format string whose
// one conversion is the default port, so a literal percent sign added to it must be doubled.
void printUsage(std::FILE* stream) {
  std::fprintf(
      stream,
      "usage: norvale-service-double [--port N]\n"
      "                              [--fixture [--large-note BLOCKS] [--seed-meetings N]\n"
      "                               [--calendar-events N] [--calendar-auto-connect STATUS]\n"
      "                               [--rewrite-job-reads N] [--offer-model ID]]\n"
      "                              [--tls-certificate PEM --tls-key PEM] [--link-origin ORIGIN]\n"
      "                              [--stt-port N]\n"
      "Serves the service double on 127.0.0.1:N (default %u; 0 picks a free port)\n"
      "until SIGINT or SIGTERM; over HTTPS with the certificate and key files given.\n"
      "--fixture seeds the account of the application's fixture session mode (its\n"
      "tokens, profile and workspace, and two notes); NORVALE_USER_ID,\n"
      "NORVALE_WORKSPACE_ID, NORVALE_ACCESS_TOKEN and NORVALE_REFRESH_TOKEN, when set,\n"
      "replace the defaults. --large-note adds a note of BLOCKS paragraphs to it.\n"
      "--seed-meetings adds N meetings of six weeks to the fixture workspace for the\n"
      "home list and search (default 118, 120 with the two notes; 0 adds none).\n"
      "--calendar-events replaces the fixture calendar's events with N timed ones.\n"
      "--calendar-auto-connect sets the calendar's auto-connect answer (CONNECTED,\n"
      "CONSENT_REQUIRED, DISCONNECTED or NOT_APPLICABLE).\n"
      "--rewrite-job-reads sets how many reads a rewrite candidate job takes to\n"
      "succeed (default 2; above 125 the application gives up waiting first).\n"
      "--offer-model adds an available model ID to the model catalogue (the chat\n"
      "takes its preferred model only when the catalogue offers it).\n"
      "--link-origin sets where issued invitation links point (default: the double).\n"
      "--stt-port also serves the speech-to-text listener (WebSocket /v1/listen) on\n"
      "ws://127.0.0.1:N for the direct transport's grants.\n",
      static_cast<unsigned>(kDefaultPort));
}

// Decimal 0 ... 65535 and nothing else.
bool parsePort(std::string_view text, std::uint16_t& port) {
  // Five digits hold at most 99999, so the sum cannot overflow before the range check: "65536"
  // gets through the loop and is refused after it, while "000080" is refused here for its length.
  // The output is written only on success, which lets main pass a variable that already holds its
  // default.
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

// A positive decimal count of at most 100000.
bool parseBlocks(std::string_view text, int& blocks) {
  // Six digits are needed for 100000 itself, and 999999 still fits an int. "0" fails the range
  // check below, so a caller may use 0 to mean that the option was not given. The options for
  // seeded meetings, calendar events and job reads use this parser too and share its limits.
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 100000) return false;
  blocks = value;
  return true;
}

// The fixture identity, with what the environment sets in place of the
// defaults (the same variables the application reads).
norvale::servicedouble::FixtureIdentity fixtureIdentity() {
  norvale::servicedouble::FixtureIdentity identity;
  const auto take = [](const char* name, std::string& field) {
    // A variable that is set but empty counts as unset, so the default stays.
    if (const char* value = std::getenv(name); value && *value) field = value;
  };
  take("NORVALE_USER_ID", identity.userID);
  take("NORVALE_WORKSPACE_ID", identity.workspaceID);
  take("NORVALE_ACCESS_TOKEN", identity.accessToken);
  take("NORVALE_REFRESH_TOKEN", identity.refreshToken);
  return identity;
}

// GLib calls this from the main loop and not inside the signal handler, so an ordinary GLib call
// is allowed. G_SOURCE_CONTINUE keeps the source attached: main removes it by its ID afterwards,
// and GLib complains when asked to remove an ID that is already gone.
gboolean quitOnSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Reads all arguments, checks how they combine, builds and seeds the stores, and only then listens
// and runs the loop. Returns 0 after a signal or --help, 1 when a port cannot be opened and 2 for
// bad usage.
int main(int argc, char** argv) {
  std::uint16_t port = kDefaultPort;
  bool fixture = false;
  int largeNoteBlocks = 0;
  int seedMeetings = 118;
  // Here, as for largeNoteBlocks and rewriteJobReads, 0 means not given, which works because
  // parseBlocks never yields 0.
  int calendarEvents = 0;
  std::string calendarAutoConnect;
  int rewriteJobReads = 0;
  std::string offeredModel;
  std::optional<norvale::servicedouble::TLSFiles> tls;
  std::string certificate;
  std::string key;
  std::string linkOrigin;
  std::optional<std::uint16_t> sttPort;
  // Each branch tests the option together with its value and continues only when both are good. A
  // known option with a missing or bad value therefore matches no branch and reaches the error at
  // the end of the loop: "--port 70000" is reported as a bad "--port". When an option is repeated,
  // the last value counts.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Must be tested before argv[i + 1] is read: after the last argument that entry is null, and a
    // string_view cannot be made from null.
    const bool hasValue = i + 1 < argc;
    if (argument == "--fixture") {
      fixture = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (argument == "--port" && hasValue && parsePort(argv[i + 1], port)) {
      ++i;
      continue;
    }
    // Parsed into a local first, so that sttPort stays empty unless the option was given. An empty
    // sttPort means no listener, whereas 0 asks for a free port.
    if (std::uint16_t value = 0;
        argument == "--stt-port" && hasValue && parsePort(argv[i + 1], value)) {
      sttPort = value;
      ++i;
      continue;
    }
    if (argument == "--large-note" && hasValue && parseBlocks(argv[i + 1], largeNoteBlocks)) {
      ++i;
      continue;
    }
    // parseBlocks refuses 0, so the exact text "0" is let in beside it. The parser is then skipped
    // and leaves the default of 118 in place, which is why the next line stores the 0.
    if (argument == "--seed-meetings" && hasValue &&
        (std::string_view(argv[i + 1]) == "0" || parseBlocks(argv[i + 1], seedMeetings))) {
      if (std::string_view(argv[i + 1]) == "0") seedMeetings = 0;
      ++i;
      continue;
    }
    if (argument == "--calendar-events" && hasValue && parseBlocks(argv[i + 1], calendarEvents)) {
      ++i;
      continue;
    }
    if (argument == "--calendar-auto-connect" && hasValue &&
        (std::string_view(argv[i + 1]) == "CONNECTED" ||
         std::string_view(argv[i + 1]) == "CONSENT_REQUIRED" ||
         std::string_view(argv[i + 1]) == "DISCONNECTED" ||
         std::string_view(argv[i + 1]) == "NOT_APPLICABLE")) {
      calendarAutoConnect = argv[++i];
      continue;
    }
    if (argument == "--rewrite-job-reads" && hasValue &&
        parseBlocks(argv[i + 1], rewriteJobReads)) {
      ++i;
      continue;
    }
    // An empty value is refused because an empty string stands for "not given" further down.
    if (argument == "--offer-model" && hasValue && *argv[i + 1]) {
      offeredModel = argv[++i];
      continue;
    }
    if (argument == "--link-origin" && hasValue && *argv[i + 1]) {
      linkOrigin = argv[++i];
      continue;
    }
    if ((argument == "--tls-certificate" || argument == "--tls-key") && hasValue && *argv[i + 1]) {
      (argument == "--tls-key" ? key : certificate) = argv[i + 1];
      ++i;
      continue;
    }
    std::fprintf(stderr, "norvale-service-double: bad argument: %s\n", argv[i]);
    printUsage(stderr);
    return 2;
  }
  const bool fixtureOnly = largeNoteBlocks > 0 || calendarEvents > 0 ||
                           !calendarAutoConnect.empty() || rewriteJobReads > 0 ||
                           !offeredModel.empty();
  // The first comparison is true when exactly one of the two TLS files was named. If both rules
  // are broken, the message about --fixture is the one printed.
  if (certificate.empty() != key.empty() || (fixtureOnly && !fixture)) {
    std::fprintf(stderr, "norvale-service-double: %s\n",
                 fixtureOnly && !fixture
                     ? "--large-note, --rewrite-job-reads, --offer-model and the calendar's "
                       "options need --fixture"
                     : "--tls-certificate and --tls-key go together");
    printUsage(stderr);
    return 2;
  }
  // The check above ensures that the key is set as well. Without a certificate tls stays empty and
  // the service is started without TLS files.
  if (!certificate.empty()) tls = norvale::servicedouble::TLSFiles{certificate, key};

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 0;
  {
    // The block makes both doubles go away before the main loop is released at the end. The
    // listener is built even without --stt-port, but then gets no routes and never listens.
    norvale::servicedouble::ServiceDouble service;
    norvale::servicedouble::ServiceDouble listener;
    // Nothing reads this process's request record: audio uploads keep no copy.
    service.keepBinaryBodies(false);
    const norvale::servicedouble::ServiceStores stores =
        norvale::servicedouble::installAllRoutes(service);
    // The listener is given the directStt of the main service's stores, so the two servers work
    // with the same one.
    if (sttPort) norvale::servicedouble::installListenRoutes(listener, stores.directStt);
    if (!linkOrigin.empty()) stores.access->setLinkOrigin(linkOrigin);
    // Seeding is finished before either server listens, so no client can meet a half-filled
    // account.
    if (fixture) {
      const norvale::servicedouble::FixtureIdentity identity = fixtureIdentity();
      norvale::servicedouble::seedFixture(*stores.accounts, *stores.access, *stores.meetings,
                                          identity);
      if (largeNoteBlocks > 0)
        norvale::servicedouble::addLargeFixtureNote(*stores.meetings, identity, largeNoteBlocks);
      // The same count goes to the recipe, folder and folder tree seeders below. Change it for all
      // four together.
      norvale::servicedouble::seedFixtureMeetings(*stores.meetings, identity, seedMeetings);
      norvale::servicedouble::seedFixtureRecipeTargets(*stores.recipes, *stores.meetings, identity,
                                                       seedMeetings);
      norvale::servicedouble::seedFixtureSharing(*stores.sharing);
      norvale::servicedouble::seedFixtureFolders(*stores.palette, *stores.meetings, identity, 60,
                                                 seedMeetings);
      norvale::servicedouble::seedFixtureFolderTree(*stores.folders, *stores.meetings, identity, 60,
                                                    seedMeetings);
      norvale::servicedouble::seedFixtureFolderDocuments(*stores.folderDocuments);
      if (calendarEvents > 0) stores.calendar->seedManyEvents(identity.workspaceID, calendarEvents);
      if (!calendarAutoConnect.empty()) stores.calendar->setAutoConnect(calendarAutoConnect);
      if (rewriteJobReads > 0) stores.rewrites->setJobReads(rewriteJobReads);
      if (!offeredModel.empty()) stores.summaries->offerModel(offeredModel, offeredModel);
    }
    // A failure sets status instead of returning, so the doubles and the loop are still released
    // in order. If only the second port fails, no URL has been printed yet, and a program waiting
    // for that line is not misled.
    try {
      service.listen(port, tls);
      if (sttPort) listener.listen(*sttPort);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "norvale-service-double: %s\n", error.what());
      status = 1;
    }
    if (status == 0) {
      // Installed only once both servers listen; until then a signal has its usual effect and ends
      // the process.
      guint interrupt = g_unix_signal_add(SIGINT, quitOnSignal, loop);
      guint terminate = g_unix_signal_add(SIGTERM, quitOnSignal, loop);
      // Printed after listen() because with port 0 the real number is not known earlier.
      std::printf("norvale-service-double listening on %s\n", service.baseURL().c_str());
      if (sttPort)
        std::printf("speech-to-text listener on ws://127.0.0.1:%u\n",
                    static_cast<unsigned>(listener.port()));
      // Output to a pipe is held back in a buffer. Without the flush, a parent process waiting for
      // the URL would see nothing until this one exits.
      std::fflush(stdout);
      g_main_loop_run(loop);
      // The sources carry a pointer to the loop, so they go before it is released.
      g_source_remove(interrupt);
      g_source_remove(terminate);
    }
  }
  g_main_loop_unref(loop);
  return status;
}
