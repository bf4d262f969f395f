/*
 * Joins the context inputs into one text, parts separated by '|', and compares it with the text
 * kept from the last change; a difference replaces that text and advances both epochs together.
 */
#include "app/lifecycle/ShellContextTracker.h"

namespace norvale {

namespace {

// Free texts are escaped so that no choice of them can make two different
// contexts join to the same fingerprint.
void appendText(std::string& fingerprint, const std::string& text) {
  for (char c : text) {
    // A workspace "a|b" joins as "a\|b"; the backslash is escaped too, or a text ending in one
    // would escape the separator after it.
    if (c == '|' || c == '\\') fingerprint += '\\';
    fingerprint += c;
  }
}

void appendIdentity(std::string& fingerprint, const std::optional<std::uint64_t>& identity) {
  fingerprint += identity ? std::to_string(*identity) : "none";
}

}  // namespace

bool ShellContextTracker::refresh(const ContextFingerprintInputs& in) {
  std::string text;
  appendText(text, std::string(rawValue(in.screen)));
  text += '|';
  appendText(text, std::string(wireName(in.view)));
  text += '|';
  appendText(text, in.meetingInput);
  text += '|';
  text += std::to_string(in.kindSegment);
  text += '|';
  appendIdentity(text, in.client);
  text += '|';
  appendText(text, in.workspace);
  text += '|';
  text += in.sessionActive ? "true" : "false";
  text += '|';
  appendIdentity(text, in.modalSurface);
  text += '|';
  text += in.canManage ? "true" : "false";
  // Copied before the audio panel is appended, so a change of that panel alone advances the epochs
  // and leaves this text equal.
  nonAudioFingerprint_ = text;

  text += '|';
  appendIdentity(text, in.audioPanel);
  if (text == fingerprint_) return false;
  fingerprint_ = std::move(text);
  ++epoch_;
  ++searchRouteEpoch_;
  return true;
}

}  // namespace norvale
