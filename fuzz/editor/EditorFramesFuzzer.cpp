// Drives one editor document session the way the editor pane host does:
// every record of the input is a frame posted by the page, admitted by
// EnvelopeValidator; admitted EDIT_BEGIN, EDIT_CHUNK and EDIT_END frames
// feed a ChunkTransfer. Checks the validator's promises on the way.
//
// Input: records separated by the byte 0x1E. A record's first byte moves the
// uptime clock forward by that many 50-ms steps; the rest is the frame text,
// in which "@S", "@H" and "@N" stand for the binding's session id, document
// handle and nonce (random per process, so inputs cannot spell them).

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Clock.h"
#include "base/bridge/Binding.h"
#include "base/json/BridgeFailure.h"
#include "features/notes/editor/rules/ChunkTransfer.h"
#include "features/notes/editor/rules/EnvelopeValidator.h"

namespace {

using nlohmann::json;
using norvale::BridgeFailure;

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

std::string substitute(std::string_view text, const norvale::Binding& binding) {
  std::string out;
  out.reserve(text.size() + 128);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size()) {
      const char c = text[i + 1];
      if (c == 'S' || c == 'H' || c == 'N') {
        out += c == 'S' ? binding.sessionID() : c == 'H' ? binding.handle() : binding.nonce();
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// What the host does with an admitted frame that belongs to a transfer.
void transferStep(std::optional<norvale::ChunkTransfer>& transfer, const json& frame,
                  const norvale::Clock& clock) {
  const std::string& type = frame.at("type").get_ref<const std::string&>();
  const json& payload = frame.at("payload");
  try {
    if (type == "EDIT_BEGIN") {
      transfer.emplace(payload, clock);
    } else if (type == "EDIT_CHUNK" && transfer) {
      transfer->append(payload);
    } else if (type == "EDIT_END" && transfer) {
      json document = transfer->finish(payload.at("transfer_id").get_ref<const std::string&>());
      require(document.is_object());
      transfer.reset();
    }
  } catch (const BridgeFailure& failure) {
    require(failure.kind() == BridgeFailure::Kind::badTransfer ||
            failure.kind() == BridgeFailure::Kind::badFrame);
    transfer.reset();
  } catch (const json::exception&) {
    transfer.reset();  // the reader refused the reassembled document
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const norvale::Binding binding;
  SteppedClock clock;
  norvale::EnvelopeValidator validator(binding, clock);
  std::optional<norvale::ChunkTransfer> transfer;

  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = input.find('\x1e');
    std::string_view record = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (record.empty()) continue;

    clock.advance(std::chrono::milliseconds(50) * static_cast<std::uint8_t>(record[0]));
    const std::string text = substitute(record.substr(1), binding);
    const std::int64_t before = validator.next();
    try {
      norvale::EnvelopeValidator::Admission admission = validator.admit(text);
      const json& frame = admission.frame;
      require(frame.is_object() && frame.size() == 9 && frame.at("payload").is_object());
      const std::int64_t seq = frame.at("seq").get<std::int64_t>();
      if (admission.duplicate) {
        require(seq < before && validator.next() == before);
      } else {
        require(seq == before && validator.next() == before + 1);
        if (before == 1) require(frame.at("type") == "READY");
        transferStep(transfer, frame, clock);
      }
    } catch (const BridgeFailure& failure) {
      require(failure.kind() != BridgeFailure::Kind::badTransfer &&
              failure.kind() != BridgeFailure::Kind::notReady);
      require(validator.next() == before);
    } catch (const json::exception&) {
      require(validator.next() == before);
    }
    require(validator.rememberedFrameCountForTesting() <=
            norvale::EnvelopeValidator::rememberedFrames);
  }
  return 0;
}
