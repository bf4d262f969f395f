// Feeds the note save envelope what the editor page hands over for a save:
// the request body (a JSON document) or, for inputs that start with "I", two
// lines taken as the operation id and the edit id of an otherwise valid save.
// Besides surviving every input under the sanitizers, it holds these
// properties:
//   - the only refusal is BridgeFailure, and a body is accepted exactly when
//     an independent reading of the rules accepts it (three keys, revisions
//     whole numbers 0 ... 2^53 - 1, 1 to 500 objects as operations); ids
//     exactly when both are 36-character lower-case 8-4-4-4-12 hex texts;
//   - an accepted envelope keeps the revisions it was given, its digest is
//     the SHA-256 of its bytes, and request() gives back a value whose
//     canonical text is those very bytes;
//   - changing any one byte of the stored body makes request() refuse.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSON.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/document/rules/NoteSaveRecoveryOwner.h"

namespace {

using json = nlohmann::json;
using norvale::BridgeFailure;
using norvale::NoteSaveEnvelope;
using norvale::NoteSaveRecoveryOwner;

constexpr std::size_t kParseLimit = 1 << 20;
constexpr const char* kOperation = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kEdit = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::int64_t kMaxSafe = 9007199254740991;

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

NoteSaveRecoveryOwner owner() {
  static const norvale::crypto::UUID lifetime =
      *norvale::crypto::UUID::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  return {7,
          norvale::NativeSessionLifetime{lifetime, 1},
          "00000000-0000-4000-8000-00000000a001",
          "00000000-0000-4000-8000-00000000b001",
          9,
          "session",
          "handle",
          "0b7e3a52-6f0d-4b8e-9a51-2d3c4e5f6a7b",
          norvale::NoteKind::raw,
          3};
}

// The envelope, or nothing for a refusal; any other exception escapes to
// the fuzzer and is reported as a crash.
std::optional<NoteSaveEnvelope> build(const json& body, const std::string& editID,
                                      const std::string& operation) {
  try {
    return NoteSaveEnvelope(body, editID, 5, owner(), operation);
  } catch (const BridgeFailure&) {
    return std::nullopt;
  }
}

// The revision readers' rule, written apart from the shared reader: a
// number (not a boolean), whole, 0 ... 2^53 - 1.
std::optional<std::int64_t> revision(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(kMaxSafe)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > kMaxSafe) return std::nullopt;
    return number;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::floor(number) != number || number < 0 ||
        number > static_cast<double>(kMaxSafe)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

bool expectedAcceptance(const json& body) {
  if (!body.is_object() || body.size() != 3 || !body.contains("base_revision") ||
      !body.contains("base_order_version") || !body.contains("block_operations")) {
    return false;
  }
  if (!revision(body["base_revision"]) || !revision(body["base_order_version"])) return false;
  const json& operations = body["block_operations"];
  if (!operations.is_array() || operations.empty() || operations.size() > 500) return false;
  for (const json& operation : operations) {
    if (!operation.is_object()) return false;
  }
  return true;
}

bool canonicalIDText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

void checkAccepted(const NoteSaveEnvelope& envelope, const json& body, std::size_t seed) {
  if (envelope.baseRevision() != *revision(body["base_revision"]) ||
      envelope.baseOrderVersion() != *revision(body["base_order_version"])) {
    violated("the envelope's revisions differ from the body's");
  }
  const std::string& data = envelope.requestData();
  if (data.size() > NoteSaveEnvelope::kBodyLimit) violated("a body over the limit was accepted");
  if (envelope.requestSHA256() != norvale::crypto::sha256Hex(data)) {
    violated("the digest is not the SHA-256 of the bytes");
  }
  json reread;
  try {
    reread = envelope.request();
  } catch (...) {
    violated("request() refused an intact envelope");
  }
  if (norvale::canonicalJSONData(reread) != data) violated("the bytes are not a fixed point");
  if (norvale::canonicalJSONData(body) != data) violated("the bytes are not the body's");

  NoteSaveEnvelope corrupted = envelope;
  corrupted.corruptRequestDataForTesting(seed % data.size());
  try {
    (void)corrupted.request();
    violated("a changed byte went unnoticed");
  } catch (const BridgeFailure&) {
  }
  if (envelope.request() != reread) violated("a copy's corruption reached the original");
}

void checkBody(const json& body, std::size_t seed) {
  const std::optional<NoteSaveEnvelope> envelope = build(body, kEdit, kOperation);
  if (envelope.has_value() != expectedAcceptance(body)) {
    violated(envelope ? "a body outside the rules was accepted" : "a valid body was refused");
  }
  if (envelope) checkAccepted(*envelope, body, seed);
}

void checkIDs(std::string_view input) {
  const std::size_t newline = input.find('\n');
  const std::string operation(input.substr(0, newline));
  const std::string editID(newline == std::string_view::npos ? std::string_view(kEdit)
                                                             : input.substr(newline + 1));
  const json body = {{"base_revision", 1},
                     {"base_order_version", 1},
                     {"block_operations", json::array({json::object()})}};
  const bool accepted = build(body, editID, operation).has_value();
  if (accepted != (canonicalIDText(operation) && canonicalIDText(editID))) {
    violated(accepted ? "a non-canonical id was accepted" : "a canonical id was refused");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == 'I') {
    checkIDs(input.substr(1));
    return 0;
  }
  json body;
  try {
    body = norvale::StrictJSON::parse(input, kParseLimit);
  } catch (...) {
    return 0;  // not JSON: the parser's own fuzzers cover that
  }
  std::size_t seed = 0;
  for (unsigned char c : input) seed = seed * 31 + c;
  checkBody(body, seed);
  return 0;
}
