/*
 * Maps each domain to its written name through a switch over string literals, so the returned
 * views stay valid for the whole run.
 */
#include "base/log/LogDomain.h"

namespace norvale::log {

std::string_view name(Domain domain) {
  // Without a default label, compilers can warn about a domain that has no case. The test that
  // checks the names walks from account to web, so a new domain must stand between those two to be
  // covered.
  switch (domain) {
    case Domain::account:
      return "account";
    case Domain::app:
      return "app";
    case Domain::async:
      return "async";
    case Domain::audio:
      return "audio";
    case Domain::calendar:
      return "calendar";
    case Domain::chat:
      return "chat";
    case Domain::editor:
      return "editor";
    case Domain::folders:
      return "folders";
    case Domain::home:
      return "home";
    case Domain::launch:
      return "launch";
    case Domain::lifecycle:
      return "lifecycle";
    case Domain::localBackend:
      return "local-backend";
    case Domain::meetings:
      return "meetings";
    case Domain::note:
      return "note";
    case Domain::preferences:
      return "preferences";
    case Domain::recipes:
      return "recipes";
    case Domain::recording:
      return "recording";
    case Domain::session:
      return "session";
    case Domain::sharing:
      return "sharing";
    case Domain::shell:
      return "shell";
    case Domain::summaries:
      return "summaries";
    case Domain::testing:
      return "testing";
    case Domain::ui:
      return "ui";
    case Domain::verify:
      return "verify";
    case Domain::web:
      return "web";
  }
  // Reached only by a value without a case above.
  return "app";
}

}  // namespace norvale::log
