#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "features/meetings/rules/MetadataCommand.h"

namespace norvale {

// Admits the metadata page's posted texts as commands: at most 2 MiB of
// strict JSON in the envelope {protocol_version 1, nonce, seq,
// panel_instance, state_revision, fields_revision, action, payload}, this
// page's nonce and panel instance, a sequence number above the last admitted
// one, and one of six actions with exactly its payload. At most 20 messages
// within any second; refused ones count too.
//
// Throws BridgeFailure: rateLimit when the second is full, badFrame for every
// other refusal but the parser's own. Main thread only; one per page document.
class MetadataValidator {
 public:
  static constexpr std::size_t messageLimit = 2'097'152;

  // `clock` gives seconds; the system uptime when empty.
  MetadataValidator(std::string nonce, std::string panelInstance,
                    std::function<double()> clock = {});

  const std::string& nonce() const { return nonce_; }
  const std::string& panelInstance() const { return panelInstance_; }
  std::int64_t lastSequence() const { return lastSequence_; }

  MetadataCommand admit(std::string_view text);

 private:
  std::string nonce_;
  std::string panelInstance_;
  std::function<double()> clock_;
  std::int64_t lastSequence_ = 0;
  std::vector<double> arrivals_;
};

}  // namespace norvale
