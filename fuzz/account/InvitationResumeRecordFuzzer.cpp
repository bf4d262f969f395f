// The stored invitation resume record, decoded for a fixed origin and user
// as the resume store reads it back. Besides surviving every input under the
// sanitizers, it holds these properties:
//   - the only refusals are InvitationResumeFailure and the strict parser's
//     own failure;
//   - an accepted record belongs to that origin and user, holds a 43-character
//     token and canonical ids, and is valid at its own issue time;
//   - its encoding decodes to the same record, within 4096 bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationResumeRecord.h"

namespace {

using norvale::InvitationResumeRecord;

constexpr const char* kOrigin = "https://api.example.jp";
constexpr const char* kActor = "3e0d4c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "resume record fault: %s\n", what);
  std::abort();
}

std::optional<InvitationResumeRecord> decode(std::string_view data) {
  try {
    return InvitationResumeRecord::decode(data, kOrigin, kActor);
  } catch (const norvale::InvitationResumeFailure&) {
    return std::nullopt;
  } catch (const norvale::BridgeFailure&) {
    return std::nullopt;
  }
}

bool tokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<InvitationResumeRecord> record =
      decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  require(size <= InvitationResumeRecord::kLimit, "accepted more than the limit");
  require(record->origin == kOrigin && record->actor == kActor, "accepted a foreign record");
  require(record->token.size() == 43, "token not 43 characters");
  for (char c : record->token) require(tokenCharacter(c), "token character outside base64url");
  require(norvale::crypto::UUID::isCanonical(record->challenge) &&
              norvale::crypto::UUID::isCanonical(record->acceptKey),
          "ids not canonical");
  require(record->valid(record->issuedAt), "invalid at its own issue time");

  const std::vector<std::uint8_t> encoded = record->encoded();
  require(encoded.size() <= InvitationResumeRecord::kLimit, "encoding over the limit");
  const std::optional<InvitationResumeRecord> again =
      decode(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  require(again && *again == *record, "the encoding does not decode to the record");
  return 0;
}
