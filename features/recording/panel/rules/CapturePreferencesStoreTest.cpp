/*
 * Exercises the preferences store against an in-memory UserDefaults, so stored text and the number
 * of writes can be inspected directly. The tests cover which scopes get a key, how each record
 * version and each kind of broken record reads, and what a save writes, skips or refuses. Reading
 * cases plant their record under the derived key without going through save, since save can only
 * produce version 3. The last test checks the rules of CapturePreferences on which the store
 * relies.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

// The valid base case: a normalised origin, one bar and a lower-case device UUID. The refused
// scopes in the key test are variations of it.
constexpr std::string_view kScope = "https://api.example.jp|0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kWorkspace = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Sets five fields explicitly, so an expected value states its microphone flag as well and does
// not lean on the defaults of CapturePreferences.
CapturePreferences make(std::vector<AudioSource> sources, std::string policy, std::string mode,
                        std::optional<std::string> uid, bool valid) {
  CapturePreferences value;
  value.sources = std::move(sources);
  value.policy = std::move(policy);
  value.microphoneMode = std::move(mode);
  value.microphoneUID = std::move(uid);
  value.microphonePreferenceValid = valid;
  return value;
}

// Trailing spaces keep the JSON valid while raising its byte count. The record must not be longer
// than the size asked for, as the unsigned subtraction would wrap.
std::string padded(std::string record, std::size_t size) {
  record.append(size - record.size(), ' ');
  return record;
}

TEST(CapturePreferencesStore, KeyDerivation) {
  const std::optional<std::string> key = CapturePreferencesStore::key(kScope, kWorkspace);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->rfind("QuorelCapturePreferences.v1.", 0), 0u);
  // A SHA-256 digest is 32 bytes, hence 64 hexadecimal characters after the prefix.
  EXPECT_EQ(key->size(), std::string("QuorelCapturePreferences.v1.").size() + 64);
  // Upper-case UUIDs address the same record.
  EXPECT_EQ(
      CapturePreferencesStore::key("https://api.example.jp|0F8FAD5B-D9CB-469F-A165-70867728950E",
                                   "1B4E28BA-2FA1-41D2-883F-0016D3CCA427"),
      key);
  EXPECT_NE(CapturePreferencesStore::key(kScope, "2c4e28ba-2fa1-41d2-883f-0016d3cca427"), key);

  // In turn: a second bar, an empty device, no bar, an upper-case host, a trailing slash and a
  // scheme that is not accepted. The host and slash cases show that an origin is not normalised on
  // the caller's behalf.
  for (const std::string_view scope :
       {std::string_view("https://api.example.jp|0f8fad5b-d9cb-469f-a165-70867728950e|x"),
        std::string_view("https://api.example.jp|"), std::string_view("https://api.example.jp"),
        std::string_view("https://API.example.jp|0f8fad5b-d9cb-469f-a165-70867728950e"),
        std::string_view("https://api.example.jp/|0f8fad5b-d9cb-469f-a165-70867728950e"),
        std::string_view("ftp://api.example.jp|0f8fad5b-d9cb-469f-a165-70867728950e")}) {
    EXPECT_FALSE(CapturePreferencesStore::key(scope, kWorkspace)) << scope;
  }
  EXPECT_FALSE(CapturePreferencesStore::key(kScope, "workspace"));

  MemoryUserDefaults defaults;
  CapturePreferencesStore store(defaults);
  // Without a key, reading gives the unconfigured preferences and saving fails before it reaches
  // the storage, so the write count stays at zero.
  EXPECT_EQ(store.value("bad", kWorkspace), CapturePreferences::unconfigured());
  EXPECT_FALSE(store.save(CapturePreferences::unconfigured(), "bad", kWorkspace));
  EXPECT_EQ(defaults.writeCount(), 0u);
}

TEST(CapturePreferencesStore, ReadsEveryRecordVersion) {
  const CapturePreferences unconfigured = CapturePreferences::unconfigured();
  // Expected where not even sources and policy can be read. It differs from the rows that keep
  // those two and lose only the microphone part.
  const CapturePreferences damaged =
      make({AudioSource::microphone}, "DISCARD", "DEFAULT", std::nullopt, false);
  const std::vector<AudioSource> both{AudioSource::microphone, AudioSource::system};
  // The stored member is the raw preference value: a string literal becomes a JSON string holding
  // the record's text and is not parsed here. Only the "not text" row stores an object.
  struct Case {
    std::string name;
    nlohmann::json stored;
    CapturePreferences expected;
  };
  // Long enough to be refused as a UID, yet the whole record stays far below 4096 bytes, so the
  // UID check is what this row reaches and not the size limit.
  const std::string longUID(600, 'u');
  // Broken version 1 rows expect unconfigured preferences, while broken version 2 and 3 rows keep
  // their sources and policy with the flag cleared. The oversized version 1 row is 54 bytes of
  // JSON plus 1000 spaces, so 1054: over the version 1 limit of 1024 but under the general 4096.
  // The last row is one byte over that general limit, so it reads as damaged before its version is
  // looked at.
  const std::vector<Case> cases{
      {"v1", R"({"schemaVersion":1,"sources":["SYSTEM","MIC"],"policy":"RETAIN"})",
       make(both, "RETAIN", "DEFAULT", std::nullopt, true)},
      {"v1 null policy", R"({"schemaVersion":1,"sources":["MIC"],"policy":null})", unconfigured},
      {"v1 duplicate sources", R"({"schemaVersion":1,"sources":["MIC","MIC"],"policy":null})",
       unconfigured},
      {"v1 extra key", R"({"schemaVersion":1,"sources":["SYSTEM"],"policy":null,"x":1})",
       unconfigured},
      {"v1 over 1024 bytes",
       R"({"schemaVersion":1,"sources":["SYSTEM"],"policy":null})" + std::string(1000, ' '),
       unconfigured},
      {"v2 device",
       R"({"schemaVersion":2,"sources":["MIC"],"policy":"RETAIN","microphoneUID":"usb-1"})",
       make({AudioSource::microphone}, "RETAIN", "DEVICE", "usb-1", true)},
      {"v2 empty uid",
       R"({"schemaVersion":2,"sources":["SYSTEM"],"policy":"RETAIN","microphoneUID":""})",
       make({AudioSource::system}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"v2 control in uid",
       R"({"schemaVersion":2,"sources":["MIC"],"policy":null,"microphoneUID":"a\u0007"})",
       make({AudioSource::microphone}, "DISCARD", "DEFAULT", std::nullopt, false)},
      {"v3 auto",
       R"({"schemaVersion":3,"sources":["MIC","SYSTEM"],"policy":"DISCARD","microphoneMode":"AUTO","microphoneUID":null})",
       make(both, "DISCARD", "AUTO", std::nullopt, true)},
      {"v3 auto with uid",
       R"({"schemaVersion":3,"sources":["MIC"],"policy":"RETAIN","microphoneMode":"AUTO","microphoneUID":"x"})",
       make({AudioSource::microphone}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"v3 device without uid",
       R"({"schemaVersion":3,"sources":["MIC"],"policy":"RETAIN","microphoneMode":"DEVICE","microphoneUID":null})",
       make({AudioSource::microphone}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"v3 device uid too long",
       R"({"schemaVersion":3,"sources":["MIC"],"policy":"RETAIN","microphoneMode":"DEVICE","microphoneUID":")" +
           longUID + "\"}",
       make({AudioSource::microphone}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"v3 lower-case mode",
       R"({"schemaVersion":3,"sources":["MIC"],"policy":"RETAIN","microphoneMode":"auto","microphoneUID":null})",
       make({AudioSource::microphone}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"version 4", R"({"schemaVersion":4,"sources":["SYSTEM"],"policy":"RETAIN"})",
       make({AudioSource::system}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"version true", R"({"schemaVersion":true,"sources":["SYSTEM"],"policy":"RETAIN"})",
       make({AudioSource::system}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"no version", R"({"sources":["SYSTEM"],"policy":"RETAIN"})",
       make({AudioSource::system}, "RETAIN", "DEFAULT", std::nullopt, false)},
      {"three sources",
       R"({"schemaVersion":2,"sources":["MIC","SYSTEM","MIC"],"policy":null,"microphoneUID":null})",
       damaged},
      {"empty sources",
       R"({"schemaVersion":3,"sources":[],"policy":null,"microphoneMode":"AUTO","microphoneUID":null})",
       damaged},
      {"not json", "{", damaged},
      {"array", "[]", damaged},
      {"not text", nlohmann::json{{"schemaVersion", 3}}, damaged},
      {"4097 bytes", padded(R"({"schemaVersion":1,"sources":["SYSTEM"],"policy":null})", 4097),
       damaged},
  };
  for (const Case& row : cases) {
    // Fresh storage for each row, so a record left by an earlier one cannot satisfy a later one.
    MemoryUserDefaults defaults;
    CapturePreferencesStore store(defaults);
    defaults.setValue(*CapturePreferencesStore::key(kScope, kWorkspace), row.stored);
    EXPECT_EQ(store.value(kScope, kWorkspace), row.expected) << row.name;
  }
}

TEST(CapturePreferencesStore, SaveWritesVersionThreeAndReadsItBack) {
  MemoryUserDefaults defaults;
  CapturePreferencesStore store(defaults);
  EXPECT_EQ(store.value(kScope, kWorkspace), CapturePreferences::unconfigured());

  // The sources are given in the opposite order to the one expected below, which shows that
  // addingSources settles their order.
  const CapturePreferences both =
      store.value(kScope, kWorkspace).addingSources({AudioSource::system, AudioSource::microphone});
  EXPECT_EQ(both.sources, (std::vector<AudioSource>{AudioSource::microphone, AudioSource::system}));
  ASSERT_TRUE(store.save(both, kScope, kWorkspace));
  // Pins the exact text: keys sorted, no whitespace, and a null UID written out. The null has to
  // be there because the version 3 reader requires all five keys.
  EXPECT_EQ(defaults.value(*CapturePreferencesStore::key(kScope, kWorkspace)),
            nlohmann::json(R"({"microphoneMode":"DEFAULT","microphoneUID":null,"policy":"DISCARD",)"
                           R"("schemaVersion":3,"sources":["MIC","SYSTEM"]})"));
  EXPECT_EQ(store.value(kScope, kWorkspace), both);
  // An unchanged value is not written again.
  const std::size_t writes = defaults.writeCount();
  EXPECT_TRUE(store.save(both, kScope, kWorkspace));
  EXPECT_EQ(defaults.writeCount(), writes);

  // Changes the mode and the UID together, so the text differs from the stored record and a real
  // write has to happen.
  const CapturePreferences device = both.selectingMicrophone("DEVICE", "usb-7");
  ASSERT_TRUE(store.save(device, kScope, kWorkspace));
  EXPECT_EQ(store.value(kScope, kWorkspace), device);

  // Refusals write nothing.
  const std::size_t before = defaults.writeCount();
  // Refused for its flag alone; its sources, policy and UID are those just saved successfully.
  CapturePreferences distrusted = device;
  distrusted.microphonePreferenceValid = false;
  EXPECT_FALSE(store.save(distrusted, kScope, kWorkspace));
  // Here the flag is valid, and the refusal comes from the payload check, which does not accept an
  // empty source list.
  CapturePreferences none = device;
  none.sources.clear();
  EXPECT_FALSE(store.save(none, kScope, kWorkspace));
  EXPECT_EQ(defaults.writeCount(), before);
  // The value saved next must differ from the stored one. Saving device again would skip the write
  // and return true even with writes failing.
  defaults.failWrites = true;
  EXPECT_FALSE(store.save(both, kScope, kWorkspace));
  EXPECT_EQ(store.value(kScope, kWorkspace), device);
}

// Covers both directions of the microphone flag: addingSources may clear it but does not restore
// it, while selecting a microphone sets it again.
TEST(CapturePreferences, AddingSourcesKeepsTheMicrophoneButRechecksIt) {
  const CapturePreferences valid =
      CapturePreferences::unconfigured().selectingMicrophone("DEVICE", "usb-1");
  EXPECT_TRUE(valid.microphonePreferenceValid);
  EXPECT_TRUE(valid.addingSources({AudioSource::system}).microphonePreferenceValid);
  // The DEFAULT mode does not go with a UID. Adding an empty list shows that the recheck happens
  // even when no source is added.
  EXPECT_FALSE(CapturePreferences::unconfigured()
                   .selectingMicrophone("DEFAULT", "usb-1")
                   .addingSources({})
                   .microphonePreferenceValid);
  // Starts from a mode and UID that are consistent, so only the flag that was already cleared can
  // explain the false result after adding a source.
  CapturePreferences distrusted = CapturePreferences::unconfigured();
  distrusted.microphonePreferenceValid = false;
  EXPECT_FALSE(distrusted.addingSources({AudioSource::system}).microphonePreferenceValid);
  EXPECT_TRUE(distrusted.selectingMicrophone("AUTO", std::nullopt).microphonePreferenceValid);
  // An absent policy appears as null in the payload, but addingSources fills in DISCARD even with
  // nothing to add.
  CapturePreferences noPolicy;
  noPolicy.policy.reset();
  EXPECT_EQ(noPolicy.payload(), nlohmann::json::parse(R"({"sources":["MIC"],"policy":null})"));
  EXPECT_EQ(noPolicy.addingSources({}).policy, "DISCARD");
}

}  // namespace
}  // namespace norvale
