#include "features/session/rules/KeychainFixtureProbe.h"

#include <optional>
#include <string_view>

namespace norvale {

namespace {

using Bytes = KeychainFixtureStore::Bytes;

// Fictional values; none of them is a credential.
constexpr std::size_t spoolValueSize = 32;
constexpr std::uint8_t firstSpoolByte = 0x5A;
constexpr std::uint8_t secondSpoolByte = 0xA5;
constexpr std::string_view firstRefreshText = "SAMPLEVAL-VAULTBOX-TESTA";
constexpr std::string_view rotatedRefreshText = "PLACEHOLD-VAULTITEM-TURNED";

Bytes ownedBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// True when the call returns without throwing.
template <typename Call>
bool succeeds(Call&& call) {
  try {
    call();
    return true;
  } catch (...) {
    // The probe's answer is only whether the call succeeded.
    return false;
  }
}

// True when `store` reads successfully and holds exactly `expected`
// (nothing, when `expected` is nothing).
bool readsAs(const KeychainFixtureStore& store, const std::optional<Bytes>& expected) {
  try {
    return store.read()() == expected;
  } catch (...) {
    // A store that cannot be read does not hold the expected value.
    return false;
  }
}

}  // namespace

KeychainFixtureProbe::Result KeychainFixtureProbe::run(
    const KeychainFixtureStore& spool, const KeychainFixtureStore& refresh,
    const std::function<void(const Bytes&)>& rotateRefresh) {
  if (!readsAs(spool, std::nullopt) || !readsAs(refresh, std::nullopt)) {
    return {"FAILED_KEYCHAIN_ROUNDTRIP", "NOT_RUN"};
  }

  const Bytes firstSpool(spoolValueSize, firstSpoolByte);
  const Bytes secondSpool(spoolValueSize, secondSpoolByte);
  const Bytes firstRefresh = ownedBytes(firstRefreshText);
  const Bytes rotatedRefresh = ownedBytes(rotatedRefreshText);

  // The spool item is removed whatever happened (a create that threw may
  // still have left one); the refresh item only once its create succeeded.
  bool refreshCreated = false;
  auto sequence = [&]() -> bool {
    if (!succeeds([&] { spool.create()(firstSpool); }) || !readsAs(spool, firstSpool)) {
      return false;
    }
    if (succeeds([&] { spool.create()(secondSpool); }) || !readsAs(spool, firstSpool)) {
      return false;
    }
    if (!succeeds([&] { refresh.create()(firstRefresh); })) return false;
    refreshCreated = true;
    if (!readsAs(refresh, firstRefresh)) return false;
    return succeeds([&] { rotateRefresh(rotatedRefresh); }) && readsAs(refresh, rotatedRefresh);
  };
  const bool sequencePassed = sequence();

  bool cleanupPassed = succeeds([&] { spool.remove()(); });
  if (refreshCreated) cleanupPassed = succeeds([&] { refresh.remove()(); }) && cleanupPassed;
  cleanupPassed = readsAs(spool, std::nullopt) && cleanupPassed;
  if (refreshCreated) cleanupPassed = readsAs(refresh, std::nullopt) && cleanupPassed;

  if (!cleanupPassed) return {"FAILED_KEYCHAIN_CLEANUP", "FAILED"};
  if (sequencePassed) return {"PASS", "PASS"};
  return {"FAILED_KEYCHAIN_ROUNDTRIP", "PASS"};
}

}  // namespace norvale
