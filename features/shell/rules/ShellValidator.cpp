#include "features/shell/rules/ShellValidator.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeEnvelope.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/shell/rules/ShellPayloadRules.h"
#include "features/shell/rules/ShellTitlebarControls.h"

namespace norvale {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

[[noreturn]] void refuse(BridgeFailure::Kind kind = BridgeFailure::Kind::badFrame) {
  throw BridgeFailure(kind);
}

}  // namespace

ShellValidator::ShellValidator(std::string nonce)
    : ShellValidator(std::move(nonce), SystemClock::shared()) {}

ShellValidator::ShellValidator(std::string nonce, const Clock& clock)
    : nonce_(std::move(nonce)), clock_(clock) {}

ShellCommand ShellValidator::admit(std::string_view text) {
  return admit(text, Channel::shell);
}

ShellCommand ShellValidator::admitFolderText(std::string_view text) {
  return admit(text, Channel::folderFilesText);
}

ShellCommand ShellValidator::admitTitlebar(std::string_view text) {
  return admit(text, Channel::titlebar);
}

ShellCommand ShellValidator::admit(std::string_view text, Channel channel) {
  // The rate limit comes first so that a flood of messages costs no parsing.
  const Nanoseconds now = clock_.now(ClockKind::uptime);
  std::erase_if(arrivals_, [&](Nanoseconds arrival) { return arrival <= now - 1s; });
  if (arrivals_.size() >= messagesPerSecond) refuse(BridgeFailure::Kind::rateLimit);
  // From here on the message counts, whatever its outcome, so a page that
  // keeps posting bad messages still runs into the limit.
  arrivals_.push_back(now);

  const bool folderText = channel == Channel::folderFilesText;
  const bool titlebar = channel == Channel::titlebar;
  std::int64_t& last = titlebar ? lastTitlebarSequence_ : lastSequence_;
  BridgeEnvelope envelope = BridgeEnvelope::read(
      StrictJSON::parse(text, folderText ? folderTextParseLimit : shellParseLimit), nonce_, last);
  const std::string& name = envelope.action;
  json& payload = envelope.payload;

  if (folderText) {
    if (!FolderFilesWire::textCommand(name, payload)) refuse();
  } else if (channel == Channel::titlebar) {
    if (name != ShellTitlebarControls::kAction || text.size() > shellMessageLimit ||
        !ShellTitlebarControls::admit(payload))
      refuse();
  } else {
    if (name == ShellTitlebarControls::kAction) refuse();
    // Text-document commands may be large and come only through their own
    // channel.
    if (FolderFilesWire::textActions().contains(name)) refuse();
    if (name != "SAVE_WORKSPACE_GLOSSARY" && text.size() > shellMessageLimit) refuse();
    if (!shellPayloadAccepted(name, payload)) refuse();
  }

  last = envelope.seq;
  return ShellCommand(envelope.contextEpoch, std::move(envelope.action), std::move(payload));
}

}  // namespace norvale
