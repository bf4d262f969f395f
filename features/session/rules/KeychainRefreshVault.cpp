/*
 * Reads, writes, creates and deletes one refresh token in a generic-password store. The
 * constructor fixes the item's service and account, and each call then addresses that same item.
 * Store calls run through one wrapper that turns SecretStoreError into a storage failure, while
 * unaccepted statuses are thrown as KeychainFailure. What is read is checked before it is returned
 * as a token.
 */
#include "features/session/rules/KeychainRefreshVault.h"

#include <cstdint>
#include <span>
#include <utility>

#include "base/check/Verify.h"
#include "features/session/rules/KeychainFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/secrets/SecretStoreError.h"

namespace norvale {

namespace {

std::string lowercasedASCII(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Changes ASCII letters alone and ignores the locale, so the account name comes out the same
    // everywhere.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool isWellFormedUTF8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Checks the bound before the byte, so a cut sequence is refused without reading past the end.
  // The second-byte tests below rely on it having passed.
  auto continuation = [&](std::size_t at) { return at < n && (bytes[at] & 0xC0) == 0x80; };
  while (i < n) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80) {
      i += 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      // Three bytes start at U+0800, encoded E0 A0 80; E0 80 AF has second byte 80, below A0, and
      // is refused.
      if (c == 0xE0 && bytes[i + 1] < 0xA0) return false;   // overlong
      if (c == 0xED && bytes[i + 1] >= 0xA0) return false;  // a surrogate
      i += 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      if (c == 0xF0 && bytes[i + 1] < 0x90) return false;   // overlong
      // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 would begin U+110000.
      if (c == 0xF4 && bytes[i + 1] >= 0x90) return false;  // above U+10FFFF
      i += 4;
    } else {
      // Reached by stray continuation bytes 80 to BF, by C0 and C1, which could only start
      // overlong forms, and by F5 to FF.
      return false;
    }
  }
  return true;
}

// Borrows the string's bytes; the string must outlive the view.
std::span<const std::uint8_t> byteView(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs one store call; a failure without a status becomes the vault's
// storage failure (never a fallback of any kind).
template <typename Call>
auto withStorageFailure(Call&& call) {
  // Other exceptions pass through unchanged.
  try {
    return call();
  } catch (const SecretStoreError&) {
    throw SessionFailure(SessionFailure::Kind::storage);
  }
}

}  // namespace

KeychainRefreshVault::KeychainRefreshVault(std::shared_ptr<GenericPasswordStore> store,
                                           std::string_view origin, std::string_view userID,
                                           std::string service)
    : store_(std::move(store)) {
  VERIFY(store_ != nullptr);
  item_.service = std::move(service);
  // Lower-casing makes both spellings of a user id address one item.
  item_.account = std::string(origin) + "|" + lowercasedASCII(userID);
}

std::optional<std::string> KeychainRefreshVault::read() {
  GenericPasswordStore::Match match =
      withStorageFailure([&] { return store_->copyMatching(item_); });
  if (match.status == GenericPasswordStore::itemNotFound) return std::nullopt;
  if (match.status != GenericPasswordStore::success) throw KeychainFailure(match.status);
  if (match.value.empty() || !isWellFormedUTF8(match.value)) {
    throw SessionFailure(SessionFailure::Kind::storage);
  }
  return std::string(match.value.begin(), match.value.end());
}

void KeychainRefreshVault::write(const std::string& token) {
  std::int32_t status = withStorageFailure([&] { return store_->update(item_, byteView(token)); });
  // Only a missing item leads to an add; another update failure keeps its status and is thrown
  // below.
  if (status == GenericPasswordStore::itemNotFound) {
    status = withStorageFailure([&] { return store_->add(item_, byteView(token)); });
  }
  if (status != GenericPasswordStore::success) throw KeychainFailure(status);
}

void KeychainRefreshVault::create(const std::string& token) {
  std::int32_t status = withStorageFailure([&] { return store_->add(item_, byteView(token)); });
  if (status != GenericPasswordStore::success) throw KeychainFailure(status);
}

void KeychainRefreshVault::remove() {
  std::int32_t status = withStorageFailure([&] { return store_->remove(item_); });
  if (status != GenericPasswordStore::success && status != GenericPasswordStore::itemNotFound) {
    throw KeychainFailure(status);
  }
}

}  // namespace norvale
