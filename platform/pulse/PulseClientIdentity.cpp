/*
 * Reads what a sound-server client publishes about itself in its property list and turns it into
 * an identifier and a process number. A missing list or key becomes an empty string, so both
 * lookups test only for emptiness.
 */
#include "platform/pulse/PulseClientIdentity.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <charconv>

#include "platform/audio/MeetingApplications.h"

namespace norvale::pulse {

namespace {

std::string property(pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

}  // namespace

std::string clientIdentifier(pa_proplist* properties) {
  std::string pid = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (!pid.empty() && pid == std::to_string(getpid()))
    return std::string(MeetingApplications::ownIdentifier);
  std::string binary = property(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
  if (auto known = MeetingApplications::identifierForBinary(binary)) return std::string(*known);
  // In "/usr/bin/parec" the last slash is at 8, so the name starts at 9; a bare name is kept
  // whole.
  if (!binary.empty())
    return binary.substr(binary.rfind('/') == std::string::npos ? 0 : binary.rfind('/') + 1);
  return property(properties, PA_PROP_APPLICATION_NAME);
}

std::int64_t clientProcessID(pa_proplist* properties) {
  const std::string text = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit: "12ab" leaves `end` after the 2, and
  // the whole text is refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace norvale::pulse
