#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/bridge/ShellCommand.h"

namespace norvale {

// Admits the commands the shell page posts for one page document.
//
// Owns the document's nonce and its inbound bookkeeping: the "seq" of the
// last admitted command, and the uptime readings of the messages counted by
// the rate limit within the last second (at most 100).
//
// Every text is untrusted. Admission is one fixed pipeline: rate limit,
// strict parse under a size limit, the six envelope keys exactly
// ("protocol_version" 1, this nonce, a "seq" above the last admitted one, a
// "context_epoch", the action, the payload object), the 16 KiB size limit of
// the "shell" channel, then the payload rules of the action. The folder
// text channel shares the sequence and the rate limit; the title-bar
// channel, which carries no command, shares the rate limit and numbers its
// reports apart, so that they never use up a command's number. A refusal
// throws BridgeFailure (rateLimit or badFrame) or passes on a JSON reader
// error; callers drop the message whatever was thrown. A refused message
// never uses up a sequence number; it still counts towards the rate limit,
// unless the rate limit itself refused it. Nothing of a refused message is
// kept.
//
// Main thread only; no locks; calls nothing outside itself, so nothing
// re-enters.
class ShellValidator {
 public:
  static constexpr std::size_t messagesPerSecond = 100;
  static constexpr std::size_t shellParseLimit = 32768;
  static constexpr std::size_t folderTextParseLimit = 524288;
  static constexpr std::size_t shellMessageLimit = 16384;

  // Reads the system uptime.
  explicit ShellValidator(std::string nonce);
  // `clock` is read on its uptime clock and must outlive the validator.
  ShellValidator(std::string nonce, const Clock& clock);

  const std::string& nonce() const { return nonce_; }
  // The "seq" of the last admitted command; 0 before the first.
  std::int64_t lastSequence() const { return lastSequence_; }

  // A text posted to the "shell" handler.
  ShellCommand admit(std::string_view text);
  // A text posted to the "folderFilesText" handler: the folder text-document
  // commands, which alone may be up to 512 KiB.
  ShellCommand admitFolderText(std::string_view text);
  // A text posted to the "titlebar" handler: the page's title-bar controls
  // (ShellTitlebarControls), and nothing else.
  ShellCommand admitTitlebar(std::string_view text);

  std::size_t countedArrivalsForTesting() const { return arrivals_.size(); }

 private:
  enum class Channel { shell, folderFilesText, titlebar };

  ShellCommand admit(std::string_view text, Channel channel);

  std::string nonce_;
  std::int64_t lastSequence_ = 0;
  std::int64_t lastTitlebarSequence_ = 0;
  // Uptime readings of the counted messages, oldest first.
  std::deque<Nanoseconds> arrivals_;
  const Clock& clock_;
};

}  // namespace norvale
