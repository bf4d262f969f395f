// Drives one shell page document the way the shell host does: every record
// of the input is a message posted by the page to the "shell" or the
// "folderFilesText" handler and admitted by ShellValidator. Checks the
// validator's promises on the way.
//
// Input: records separated by the byte 0x1E. A record's first byte picks
// the channel (its lowest bit: 0 "shell", 1 "folderFilesText") and moves the
// uptime clock forward by (byte >> 1) steps of 10 ms; the rest is the
// message text, in which "@N" stands for the document's nonce.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/json/BridgeFailure.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/shell/rules/ShellValidator.h"

namespace {

using nlohmann::json;
using norvale::BridgeFailure;
using norvale::ShellCommand;
using norvale::ShellValidator;

constexpr std::string_view kNonce =
    "5f1c0e7a9b3d2468ace0f13579bdf2468ace0f13579bdf2468ace0f13579bdf2";

class SteppedClock final : public norvale::Clock {
 public:
  norvale::Nanoseconds now(norvale::ClockKind) const override { return now_; }
  void advance(norvale::Nanoseconds step) { now_ += step; }

 private:
  norvale::Nanoseconds now_{std::chrono::hours(100)};
};

void require(bool condition) {
  if (!condition) std::abort();
}

std::string substitute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == 'N') {
      out += kNonce;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

void message(ShellValidator& validator, SteppedClock& clock, std::string_view record) {
  if (record.empty()) return;
  const auto control = static_cast<unsigned char>(record.front());
  const bool folderText = (control & 1) != 0;
  clock.advance(std::chrono::milliseconds(10) * (control >> 1));
  const std::string text = substitute(record.substr(1));

  const std::int64_t before = validator.lastSequence();
  try {
    ShellCommand command = folderText ? validator.admitFolderText(text) : validator.admit(text);
    // An admitted command raised the sequence number to its own "seq".
    require(validator.lastSequence() > before);
    require(command.contextEpoch() >= 1 && command.contextEpoch() <= 9007199254740991);
    require(command.payload().is_object());
    const bool textAction = norvale::FolderFilesWire::textActions().contains(command.action());
    require(textAction == folderText);
    if (!folderText) {
      require(text.size() <= ShellValidator::shellMessageLimit ||
              command.action() == "SAVE_WORKSPACE_GLOSSARY");
    }
    // The same text again is a replay.
    try {
      folderText ? validator.admitFolderText(text) : validator.admit(text);
      std::abort();
    } catch (const BridgeFailure&) {
    }
  } catch (const BridgeFailure& failure) {
    require(failure.kind() == BridgeFailure::Kind::badFrame ||
            failure.kind() == BridgeFailure::Kind::rateLimit);
    // A refusal never uses up a sequence number.
    require(validator.lastSequence() == before);
  } catch (const json::exception&) {
    require(validator.lastSequence() == before);
  }
  require(validator.countedArrivalsForTesting() <= ShellValidator::messagesPerSecond);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SteppedClock clock;
  ShellValidator validator{std::string(kNonce), clock};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\x1e', start);
    if (end == std::string_view::npos) end = input.size();
    message(validator, clock, input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
