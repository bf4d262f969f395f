#include "base/log/LogDomain.h"

namespace norvale::log {

std::string_view name(Domain domain) {
  switch (domain) {
    case Domain::app:
      return "app";
    case Domain::async:
      return "async";
    case Domain::audio:
      return "audio";
    case Domain::chat:
      return "chat";
    case Domain::editor:
      return "editor";
    case Domain::home:
      return "home";
    case Domain::lifecycle:
      return "lifecycle";
    case Domain::note:
      return "note";
    case Domain::preferences:
      return "preferences";
    case Domain::recording:
      return "recording";
    case Domain::session:
      return "session";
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
  return "app";
}

}  // namespace norvale::log
