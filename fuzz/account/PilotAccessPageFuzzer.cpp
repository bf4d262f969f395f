// One page of the operator's list, read as the operator window reads it,
// then shown with its first account selected. Besides surviving every input
// under the sanitizers, it holds these properties:
//   - a page is accepted only whole: at most 100 user objects, each giving an
//     account, in the reply's order;
//   - every account has a UUID id, a non-empty name, usage counters within
//     0 … 2^53 − 1, and a list title and detail line;
//   - "next page" is offered exactly for a full page of 100.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/UUID.h"
#include "base/json/BridgeFailure.h"
#include "base/json/StrictJSON.h"
#include "features/account/access/PilotAccessRules.h"
#include "features/account/access/PilotAccount.h"

namespace {

using json = nlohmann::json;
using norvale::PilotAccessRules;
using norvale::PilotAccount;

constexpr std::size_t kParseLimit = 1 << 20;
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "operator page fault: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json reply;
  try {
    reply = norvale::StrictJSON::parse(std::string_view(reinterpret_cast<const char*>(data), size),
                                       kParseLimit);
  } catch (const norvale::BridgeFailure&) {
    return 0;
  }
  const std::optional<std::vector<PilotAccount>> rows = PilotAccessRules::page(reply);
  if (!rows) return 0;
  const json& users = reply.at("users");
  require(users.is_array() && users.size() == rows->size() && rows->size() <= 100,
          "accepted part of a page, or more than 100");
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const PilotAccount& account = (*rows)[i];
    require(PilotAccount::parse(users[i]) == account, "accounts out of the reply's order");
    require(norvale::crypto::UUID::parse(account.id).has_value(), "account id not a UUID");
    require(!account.name.empty(), "account without a name");
    require(account.openai >= 0 && account.openai <= kMaxSafeInteger && account.deepgram >= 0 &&
                account.deepgram <= kMaxSafeInteger,
            "usage counter out of range");
    require(!account.listTitle().empty() && !account.detail().empty() && !account.status().empty(),
            "an account shows nothing");
  }
  const std::optional<std::size_t> selected =
      rows->empty() ? std::nullopt : std::optional<std::size_t>(0);
  const auto content = PilotAccessRules::render(false, *rows, selected, "");
  require(content.next == (rows->size() == 100), "next page offered for a page that is not full");
  require(!PilotAccessRules::render(true, *rows, selected, "").next, "next page while busy");
  return 0;
}
