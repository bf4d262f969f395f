/*
 * Tests the keys in the store, the key item's format, sealing and opening in one call, and the
 * seal made in pieces. Random sources with known output take the place of real ones, which makes
 * nonces repeatable and lets a test supply bad ones. Altered items and envelopes are made by
 * changing a field of a valid one, so a refusal can be traced to that field. The last test builds
 * the expected envelope by a separate route and compares the piecewise result with it byte by
 * byte.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/crypto/AESGCM.h"
#include "base/crypto/Base64.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingCrypto.h"
#include "features/notes/images/staging/NoteImageStagingFixturesForTesting.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingKey.h"
#include "features/notes/images/staging/NoteImageStagingSealing.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Kind = NoteImageStagingFailure::Kind;
using namespace staging_testing;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// Gives 1, 2, 3 and so on, continuing from one draw to the next. The counter is held through a
// shared pointer so that copies of the function go on counting together; a new call of counting()
// starts again at 1.
NoteImageStagingRandom counting() {
  auto next = std::make_shared<std::uint8_t>(1);
  return [next](std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = (*next)++;
    return bytes;
  };
}

// Ignores the number of bytes asked for, which is how a test hands over a nonce or key of the
// wrong length.
NoteImageStagingRandom fixed(std::vector<std::uint8_t> bytes) {
  return [bytes](std::size_t) { return bytes; };
}

NoteImageStagingKey freshKey() {
  return NoteImageStagingKey(NoteImageStagingKey::fresh(counting()));
}

json envelopeOf(const std::string& text) {
  return json::parse(text);
}

TEST(KeychainNoteImageStagingKeys, ReadsCreatesAddOnlyAndRefusesBadAccounts) {
  auto store = std::make_shared<FakeGenericPasswordStore>();
  KeychainNoteImageStagingKeys keys(store);
  const std::string account = scope().accountHash();
  // An absent key is an ordinary answer, nullopt, and not a failure.
  EXPECT_EQ(keys.read(account), std::nullopt);
  const auto item = NoteImageStagingKey::fresh(counting());
  keys.create(item, account);
  EXPECT_EQ(keys.read(account), item);
  // Looks into the store directly: the item is kept byte for byte under the service name and the
  // account hash. Changing either would leave keys already stored out of reach.
  EXPECT_EQ(store->storedValue({"jp.quorel.note-image-staging", account}), item);

  // Creating adds and never replaces. Overwriting the key would make records sealed under the
  // first one impossible to open.
  EXPECT_EQ(failureOf([&] { keys.create(NoteImageStagingKey::fresh(counting()), account); }),
            Kind::keyUnavailable);
  EXPECT_EQ(keys.read(account), item) << "the first key stays";

  // Taken before the malformed accounts are tried, so that the count can show that they caused no
  // lookup.
  const auto before = store->callCount(FakeGenericPasswordStore::Operation::copyMatching);
  // One name is a character short at 63. The other has the right length but upper-case digits,
  // while account hashes are lower-case.
  for (const std::string& bad : {account.substr(1), std::string(64, 'A')}) {
    EXPECT_EQ(failureOf([&] { keys.read(bad); }), Kind::keyUnavailable);
  }
  EXPECT_EQ(store->callCount(FakeGenericPasswordStore::Operation::copyMatching), before)
      << "a malformed account never reaches the store";
  EXPECT_EQ(failureOf([&] { keys.create(bytesOf("{}"), account); }), Kind::keyUnavailable);
}

// An unanswered question must not look like a missing key: a caller told nullopt could go on to
// create a new key although one exists. Each obstacle therefore has to throw.
TEST(KeychainNoteImageStagingKeys, LockedOrFailingStoreIsUnavailableNeverAbsent) {
  auto store = std::make_shared<FakeGenericPasswordStore>();
  KeychainNoteImageStagingKeys keys(store);
  const std::string account = scope().accountHash();
  store->setUnavailable(true);
  EXPECT_EQ(failureOf([&] { keys.read(account); }), Kind::keyUnavailable);
  store->setUnavailable(false);
  store->setForcedStatus(FakeGenericPasswordStore::Operation::copyMatching, -25308);
  EXPECT_EQ(failureOf([&] { keys.read(account); }), Kind::keyUnavailable);
  // Lifts the forced status; otherwise the last check would fail because of it and not because of
  // the stored item.
  store->setForcedStatus(FakeGenericPasswordStore::Operation::copyMatching, std::nullopt);
  // Placed in the store directly, past the checks in create(), so read() has to judge the item by
  // itself.
  store->add({"jp.quorel.note-image-staging", account}, std::vector<std::uint8_t>(513, '{'));
  EXPECT_EQ(failureOf([&] { keys.read(account); }), Kind::keyUnavailable);
}

TEST(NoteImageStagingKey, ParsesOnlyAWellFormedItem) {
  const auto item = NoteImageStagingKey::fresh(counting());
  const NoteImageStagingKey key(item);
  EXPECT_TRUE(NoteImageStagingJSON::uuid(key.id()));
  const json parsed = json::parse(item);
  struct Case {
    const char* name;
    json item;
    Kind failure;
  };
  // Adds the field if it is missing and replaces it otherwise, always on a new copy of the valid
  // item.
  auto with = [&](const char* field, json value) {
    json changed = parsed;
    changed[field] = std::move(value);
    return changed;
  };
  std::vector<std::uint8_t> thirtyOne(31, 7);
  // A wrong version, id or set of keys reads as `keyUnavailable`, while key bytes of the wrong
  // length are `corrupt`.
  const Case cases[] = {
      {"version 2", with("version", 2), Kind::keyUnavailable},
      {"upper-case id", with("key_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"),
       Kind::keyUnavailable},
      {"extra key", with("extra", 1), Kind::keyUnavailable},
      {"31 key bytes",
       with("key_base64", crypto::base64(std::string(thirtyOne.begin(), thirtyOne.end()))),
       Kind::corrupt},
  };
  // The altered item is written canonically, so its form gives no reason for refusal.
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf([&] { NoteImageStagingKey{bytesOf(canonicalJSONData(c.item))}; }),
              c.failure)
        << c.name;
  }
  // The same values, but indented: an item must be in canonical form, not merely parse to the
  // right content.
  EXPECT_EQ(failureOf([&] { NoteImageStagingKey{bytesOf(parsed.dump(1))}; }), Kind::corrupt);
  EXPECT_EQ(failureOf([] { NoteImageStagingKey{std::vector<std::uint8_t>()}; }), Kind::size);
}

// The first source gives one byte too few for a 32-byte key; the second gives the right number,
// but only zeros.
TEST(NoteImageStagingKey, FreshRefusesShortOrZeroRandomBytes) {
  EXPECT_EQ(failureOf([] { NoteImageStagingKey::fresh(fixed(std::vector<std::uint8_t>(31, 1))); }),
            Kind::keyUnavailable);
  EXPECT_EQ(failureOf([] { NoteImageStagingKey::fresh(fixed(std::vector<std::uint8_t>(32, 0))); }),
            Kind::keyUnavailable);
}

TEST(NoteImageStagingCrypto, SealsAndOpensOnlyForTheSameScopeAndIntent) {
  const auto key = freshKey();
  // An enhanced record is used because its associated data includes the meeting. For a raw record
  // the meeting is left out, and the row with another meeting would not be refused.
  const auto record =
      advancedTo(NoteImageStagingState::uploadAck, initial(scope(NoteImageDocumentKind::enhanced)));
  // One source serves both seals, so the second nonce continues the count. With a new counting()
  // for each call the two nonces would be equal.
  const auto random = counting();
  const std::string sealed = NoteImageStagingCrypto::seal(record, key, random);
  const std::string again = NoteImageStagingCrypto::seal(record, key, random);
  EXPECT_NE(envelopeOf(sealed)["nonce"], envelopeOf(again)["nonce"]);
  EXPECT_TRUE(sealed.starts_with("{\"ciphertext\":"));

  const auto opened = NoteImageStagingCrypto::open(bytesOf(sealed), key,
                                                   scope(NoteImageDocumentKind::enhanced), kIntent);
  EXPECT_TRUE(opened.sameValue(record));

  const char* otherMeeting = "9b2c1c7e-6a4d-4d3e-8f6a-2b1c0d9e8f7a";
  // Each scope differs from the sealing one in a single respect, and the associated data differs
  // with it, so authentication fails.
  const std::pair<const char*, NoteImageStagingScope> others[] = {
      {"another note", scope(NoteImageDocumentKind::enhanced, kOtherNote)},
      {"another meeting", scope(NoteImageDocumentKind::enhanced, kNote, otherMeeting)},
      {"another kind", scope(NoteImageDocumentKind::raw)},
  };
  for (const auto& [name, other] : others) {
    EXPECT_EQ(
        failureOf([&] { NoteImageStagingCrypto::open(bytesOf(sealed), key, other, kIntent); }),
        Kind::corrupt)
        << name;
  }
  EXPECT_EQ(failureOf([&] {
              NoteImageStagingCrypto::open(bytesOf(sealed), key,
                                           scope(NoteImageDocumentKind::enhanced),
                                           "16fd2706-8baf-433b-82eb-8c7fada847da");
            }),
            Kind::corrupt);
  // Another key is reported as `keyUnavailable`, so a caller can tell it from a damaged envelope.
  EXPECT_EQ(failureOf([&] {
              NoteImageStagingCrypto::open(bytesOf(sealed), freshKey(),
                                           scope(NoteImageDocumentKind::enhanced), kIntent);
            }),
            Kind::keyUnavailable);
}

TEST(NoteImageStagingCrypto, RefusesEnvelopesOfAnotherForm) {
  const auto key = freshKey();
  const auto record = initial();
  const json envelope = envelopeOf(NoteImageStagingCrypto::seal(record, key, counting()));
  // Writes the altered envelope canonically again, which leaves the changed field as the only
  // difference.
  auto with = [&](const char* field, json value) {
    json changed = envelope;
    changed[field] = std::move(value);
    return canonicalJSONData(changed);
  };
  struct Case {
    const char* name;
    std::string text;
    Kind failure;
  };
  // An unknown version or extra key gives `keyUnavailable`; damaged contents give `corrupt`. The
  // zero nonce and the changed tag have the right lengths, so a check of lengths alone would let
  // them through. The last row keeps the values and changes only the spacing.
  const Case cases[] = {
      {"sixth key", with("extra", 1), Kind::keyUnavailable},
      {"version 2", with("version", 2), Kind::keyUnavailable},
      {"13-byte nonce", with("nonce", crypto::base64(std::string(13, 'n'))), Kind::corrupt},
      {"15-byte tag", with("tag", crypto::base64(std::string(15, 't'))), Kind::corrupt},
      {"zero nonce", with("nonce", crypto::base64(std::string(12, '\0'))), Kind::corrupt},
      {"changed tag", with("tag", crypto::base64(std::string(16, 't'))), Kind::corrupt},
      {"space after a colon", envelope.dump().replace(envelope.dump().find(':'), 1, ": "),
       Kind::corrupt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        failureOf([&] { NoteImageStagingCrypto::open(bytesOf(c.text), key, scope(), kIntent); }),
        c.failure)
        << c.name;
  }
}

TEST(NoteImageStagingCrypto, SealRefusesABadNonce) {
  const auto key = freshKey();
  const auto record = initial();
  // One nonce is a byte short; the other has its 12 bytes, but they are zero.
  for (auto nonce : {std::vector<std::uint8_t>(11, 1), std::vector<std::uint8_t>(12, 0)}) {
    EXPECT_EQ(failureOf([&] { NoteImageStagingCrypto::seal(record, key, fixed(nonce)); }),
              Kind::durability);
  }
}

// A seal made a piece at a time, whatever the pieces, is the envelope
// written the plain way: the record's canonical text by the JSON writer,
// sealed in one go, the envelope written by the JSON writer. The record
// spans several 48 KiB stretches and its placement carries text that needs
// escaping, before and after the image's place in the text.
TEST(NoteImageStagingSealing, PiecesMakeTheEnvelopeOfTheWholeRecord) {
  const auto key = freshKey();
  auto record =
      NoteImageStagingRecord::initial(scope(), kIntent, png(150001), "image/png", kCreatedAt,
                                      "begin-key-0001", "upload-key-0001", "complete-key-01");
  record = advancedTo(NoteImageStagingState::placementReady, record);
  const std::string textBlock = "9b2c1c7e-6a4d-4d3e-8f6a-2b1c0d9e8f7a";
  const json paragraph = {
      {"id", textBlock},
      {"parent_id", nullptr},
      {"kind", "PARAGRAPH"},
      {"level", nullptr},
      {"checked", nullptr},
      {"inlines", json::array({{{"text", "「見出し」 \"quoted\" back\\slash\ttab\nline / é"},
                                {"marks", json::array()},
                                {"href", nullptr}}})},
      {"image_attachment_id", nullptr}};
  // The paragraph goes along with exactly one image insertion, as a placement body needs the
  // record's own image once.
  record.preparePlacement(
      kOperation, "placement-key-01",
      placementBody(json::array({insertOperation(paragraph), insertOperation(imageBlock())})),
      kCreatedAt + 1000);
  const std::vector<std::uint8_t> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

  const std::string plaintext = canonicalJSONData(record.value());
  const auto joined = record.text();
  // Checked ahead of the envelopes: if the three parts did not join into the canonical text, the
  // comparisons below would fail without showing that the cause lies before the encryption.
  EXPECT_EQ(joined.head + std::string(joined.image) + joined.tail, plaintext);
  EXPECT_EQ(record.data(), plaintext);
  const std::string aad = record.scope().aad(kIntent);
  const auto combined =
      crypto::aesGcmSealWithNonceForTesting(key.key(), nonce, bytesOf(plaintext), bytesOf(aad));
  // The combined form is the 12-byte nonce, the ciphertext and the 16-byte tag, so 12 + 16 = 28
  // bytes are not ciphertext.
  const auto body = std::span(combined).subspan(12, combined.size() - 28);
  const auto tag = std::span(combined).last(16);
  auto base64Of = [](std::span<const std::uint8_t> bytes) {
    return crypto::base64(std::string(bytes.begin(), bytes.end()));
  };
  // The canonical writer puts the keys in order, so their order in this list does not matter.
  const std::string expected = canonicalJSONData(json{{"version", 1},
                                                      {"key_id", key.id()},
                                                      {"nonce", base64Of(nonce)},
                                                      {"ciphertext", base64Of(body)},
                                                      {"tag", base64Of(tag)}});

  // Reads of 1 and 7 bytes cut through field names and Base64 groups. 65536 is the Base64 length
  // of one full stretch, but the opening text shifts the borders against it. The largest room
  // takes the envelope in a single read, which makes read() fill it from many stretches.
  for (const std::size_t room : {1u, 7u, 65536u, 262144u, 1u << 22}) {
    SCOPED_TRACE(room);
    // A new object for each size, since one gives its envelope only once. The nonce is the same
    // each time so that the results can be compared.
    NoteImageStagingSealing sealing(record, key, fixed(nonce));
    EXPECT_EQ(sealing.size(), expected.size());
    EXPECT_EQ(sealing.nonce(), base64Of(nonce));
    std::string made;
    std::vector<std::uint8_t> piece(room);
    while (const std::size_t count = sealing.read(piece))
      made.append(piece.begin(), piece.begin() + count);
    // Reading past the end keeps giving 0 and does not start over or finish the cipher again.
    EXPECT_EQ(sealing.read(piece), 0u);
    EXPECT_EQ(made, expected);
  }
  EXPECT_EQ(NoteImageStagingCrypto::seal(record, key, fixed(nonce)), expected);
  // Opening the separately built envelope shows that the expected text is itself valid and leads
  // back to the same record.
  EXPECT_TRUE(
      NoteImageStagingCrypto::open(bytesOf(expected), key, scope(), kIntent).sameValue(record));
}

}  // namespace
}  // namespace norvale
