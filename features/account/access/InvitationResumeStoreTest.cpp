/*
 * Tests the record's time rules and decoding directly, then the store class over a fake secret
 * store. record() supplies one valid record whose scope matches kStoredOrigin and kStoredActor,
 * and many refusal cases change a copy of it or of its JSON. The store tests share the fixture's
 * fake, whose forced statuses and call counts let them check failures and the calls a write makes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/CanonicalJSON.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationResumeKeychainFailure.h"
#include "features/account/access/InvitationResumeStore.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using json = nlohmann::json;

constexpr char kStoredOrigin[] = "https://api.example.jp";
constexpr char kStoredActor[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Passes InvitationToken::valid at 43 characters; the decode table expects 42 characters, or 42
// and a "=", to be refused.
const std::string kStoredToken(43, 'A');

// The times sit exactly on both limits, 60 and 600 seconds after issue, so one second more in a
// test is enough to break them.
InvitationResumeRecord record() {
  InvitationResumeRecord value;
  value.origin = kStoredOrigin;
  value.actor = kStoredActor;
  value.token = kStoredToken;
  value.challenge = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  value.phase = InvitationResumeRecord::Phase::code;
  value.issuedAt = 1'700'000'000;
  value.expiresAt = 1'700'000'600;
  value.resendAt = 1'700'000'060;
  value.acceptKey = "16fd2706-8baf-433b-82eb-8c7fada847da";
  return value;
}

json stored(const InvitationResumeRecord& value) {
  const std::vector<std::uint8_t> data = value.encoded();
  return json::parse(std::string(data.begin(), data.end()));
}

// Gives false both for another failure and for no failure at all, so a false result alone does not
// prove that something was thrown.
bool invalidRecord(const std::function<void()>& action) {
  try {
    action();
  } catch (const InvitationResumeFailure& failure) {
    return failure.kind() == InvitationResumeFailure::Kind::invalidRecord;
  } catch (...) {
    // Any other failure is "not an invalid record", which the case then reports.
  }
  return false;
}

TEST(InvitationResumeRecord, ValidityWindowsAndTheClock) {
  const InvitationResumeRecord base = record();
  EXPECT_TRUE(base.valid(1'700'000'000));
  // Expiry is exclusive: 1700000599.9 still lies inside the window, 1700000600 does not.
  EXPECT_TRUE(base.valid(1'700'000'599.9));
  EXPECT_FALSE(base.valid(1'700'000'600));  // expired
  EXPECT_FALSE(base.valid(1'699'999'999));  // the clock was set back
  InvitationResumeRecord changed = base;
  changed.resendAt = base.issuedAt + 61;
  EXPECT_FALSE(changed.valid(base.issuedAt));
  changed = base;
  changed.expiresAt = base.issuedAt + 601;
  EXPECT_FALSE(changed.valid(base.issuedAt));
  // A life of zero seconds fails issuedAt < expiresAt, although it keeps within the 600 second
  // limit.
  changed = base;
  changed.expiresAt = base.issuedAt;
  EXPECT_FALSE(changed.valid(base.issuedAt));
  changed = base;
  changed.issuedAt = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(changed.valid(base.issuedAt));
}

TEST(InvitationResumeRecord, DecodeTable) {
  const InvitationResumeRecord base = record();
  auto text = [](const json& object) { return canonicalJSONData(object); };
  EXPECT_EQ(InvitationResumeRecord::decode(text(stored(base)), kStoredOrigin, kStoredActor), base);

  std::vector<std::pair<std::string, json>> cases;
  // Each case starts from a fresh valid object and makes one change, so a failure points at the
  // check named by the case.
  auto with = [&](std::string name, auto change) {
    json object = stored(base);
    change(object);
    cases.emplace_back(std::move(name), object);
  };
  with("eleventh member", [](json& o) { o["extra"] = 1; });
  with("missing member", [](json& o) { o.erase("accept_key"); });
  with("version 2", [](json& o) { o["version"] = 2; });
  with("version 1.5", [](json& o) { o["version"] = 1.5; });
  with("phase in lower case", [](json& o) { o["phase"] = "code"; });
  with("upper-case challenge",
       [](json& o) { o["challenge"] = "7C9E6679-7425-40DE-944B-E07FC1F90AE7"; });
  with("accept key not a UUID", [](json& o) { o["accept_key"] = "x"; });
  with("token of 42", [](json& o) { o["token"] = std::string(42, 'A'); });
  with("token with =", [](json& o) { o["token"] = std::string(42, 'A') + "="; });
  with("other actor", [](json& o) { o["actor"] = "16fd2706-8baf-433b-82eb-8c7fada847da"; });
  with("other origin", [](json& o) { o["origin"] = "https://other.example.jp"; });
  with("time as text", [](json& o) { o["issued_at"] = "1700000000"; });
  with("time as boolean", [](json& o) { o["resend_at"] = true; });
  with("resend 61 s after", [](json& o) { o["resend_at"] = 1'700'000'061; });
  with("expiry 601 s after", [](json& o) { o["expires_at"] = 1'700'000'601; });
  for (const auto& [name, object] : cases) {
    const std::string record = text(object);
    EXPECT_TRUE(invalidRecord([&] {
      InvitationResumeRecord::decode(record, kStoredOrigin, kStoredActor);
    })) << name;
  }
  // The strict parser's own refusals pass through unchanged.
  EXPECT_FALSE(
      invalidRecord([&] { InvitationResumeRecord::decode("{", kStoredOrigin, kStoredActor); }));
  // The false above would also fit a call that returned normally; this line shows that it threw.
  EXPECT_THROW(InvitationResumeRecord::decode("{", kStoredOrigin, kStoredActor), std::exception);
}

class InvitationResumeStoreTest : public ::testing::Test {
 protected:
  InvitationResumeStore make(std::string actor = kStoredActor) {
    return InvitationResumeStore(kStoredOrigin, std::move(actor),
                                 InvitationResumeStore::Operations::over(secrets));
  }
  // Stores from make() all refer to this fake, so it has to outlive them. GoogleTest builds a new
  // fixture for each test, so items and call counts do not carry over.
  FakeGenericPasswordStore secrets;
};

TEST_F(InvitationResumeStoreTest, ScopeMustBeCanonical) {
  // Each pair has one bad half: an upper-case host or a trailing slash in the origin, or an actor
  // that is upper-case or no UUID.
  for (auto [origin, actor] : std::vector<std::pair<std::string, std::string>>{
           {"https://API.example.jp", kStoredActor},
           {"https://api.example.jp/", kStoredActor},
           {kStoredOrigin, "0F8FAD5B-D9CB-469F-A165-70867728950E"},
           {kStoredOrigin, "me"}}) {
    try {
      InvitationResumeStore(origin, actor, InvitationResumeStore::Operations::over(secrets));
      ADD_FAILURE() << origin << " " << actor;
    } catch (const InvitationResumeFailure& failure) {
      EXPECT_EQ(failure.kind(), InvitationResumeFailure::Kind::invalidScope);
    }
  }
}

TEST_F(InvitationResumeStoreTest, WritesReadsReplacesAndRemoves) {
  InvitationResumeStore store = make();
  EXPECT_FALSE(store.read());
  store.remove();  // a missing record counts as removed
  store.write(record());
  EXPECT_EQ(store.read(), record());
  // The account is put together by hand, so a change to the layout in item() fails here; records
  // saved under the old account would no longer be found.
  GenericPasswordItem item{InvitationResumeStore::kService,
                           std::string(kStoredOrigin) + "|" + kStoredActor};
  EXPECT_EQ(secrets.copyMatching(item).status, GenericPasswordStore::success);

  InvitationResumeRecord verified = record();
  verified.phase = InvitationResumeRecord::Phase::verified;
  store.write(verified);
  EXPECT_EQ(store.read(), verified);

  // Another user of the same origin finds nothing.
  EXPECT_FALSE(make("16fd2706-8baf-433b-82eb-8c7fada847da").read());

  store.remove();
  EXPECT_FALSE(store.read());
}

TEST_F(InvitationResumeStoreTest, RefusesRecordsThatWouldNotReadBack) {
  InvitationResumeStore store = make();
  InvitationResumeRecord bad = record();
  // One second past the resend limit, so the trial decode in write() throws, and the read below
  // finds that nothing was stored.
  bad.resendAt = bad.issuedAt + 61;
  EXPECT_TRUE(invalidRecord([&] { store.write(bad); }));
  EXPECT_FALSE(store.read());
}

TEST_F(InvitationResumeStoreTest, StoredDataIsCheckedWhenRead) {
  InvitationResumeStore store = make();
  GenericPasswordItem item{InvitationResumeStore::kService,
                           std::string(kStoredOrigin) + "|" + kStoredActor};
  const std::string long4097(4097, ' ');
  // Each value stops at a different check: the empty one at data->empty(), "{}" at the member list
  // in decode(), and 4097 spaces at the size limit of 4096, before parsing.
  for (const std::string& data : {std::string(), std::string("{}"), long4097}) {
    // Clears the item of the previous round, so that add does not meet it as a duplicate.
    secrets.remove(item);
    secrets.add(item, std::vector<std::uint8_t>(data.begin(), data.end()));
    EXPECT_TRUE(invalidRecord([&] { store.read(); })) << data.size();
  }
}

TEST_F(InvitationResumeStoreTest, ReplacingNeverDeletesAndAFailedReplaceKeepsTheOldRecord) {
  InvitationResumeStore store = make();
  store.write(record());
  InvitationResumeRecord verified = record();
  verified.phase = InvitationResumeRecord::Phase::verified;
  store.write(verified);
  EXPECT_EQ(store.read(), verified);
  EXPECT_EQ(secrets.callCount(FakeGenericPasswordStore::Operation::remove), 0u);

  // Since this status is not itemNotFound, the store operation returns it at once without trying
  // add, and write() throws it.
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::update, -25308);
  try {
    store.write(record());
    ADD_FAILURE() << "the write succeeded";
  } catch (const InvitationResumeKeychainFailure& failure) {
    EXPECT_EQ(failure.status(), -25308);
  }
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::update, std::nullopt);
  // The failed write carried phase code, so finding verified shows that the old record survived.
  EXPECT_EQ(store.read(), verified);
}

TEST_F(InvitationResumeStoreTest, AnItemAddedMeanwhileIsUpdatedOnce) {
  InvitationResumeStore store = make();
  // The add finds the item another writer just made.
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::add,
                          GenericPasswordStore::duplicateItem);
  GenericPasswordItem item{InvitationResumeStore::kService,
                           std::string(kStoredOrigin) + "|" + kStoredActor};
  EXPECT_EQ(store.read(), std::nullopt);
  try {
    // Update finds nothing, add reports the forced duplicate, and the second update finds nothing
    // again: two updates and one add, with no further retry.
    store.write(record());
  } catch (const InvitationResumeKeychainFailure& failure) {
    // The item is not there for the second update either: its status.
    EXPECT_EQ(failure.status(), GenericPasswordStore::itemNotFound);
  }
  EXPECT_EQ(secrets.callCount(FakeGenericPasswordStore::Operation::update), 2u);
  EXPECT_EQ(secrets.callCount(FakeGenericPasswordStore::Operation::add), 1u);
}

TEST_F(InvitationResumeStoreTest, StoreStatusesAreReported) {
  InvitationResumeStore store = make();
  // A status other than success and itemNotFound must surface as a failure; returning nullopt
  // would pass a store error off as no saved record.
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::copyMatching, -25293);
  try {
    store.read();
    ADD_FAILURE();
  } catch (const InvitationResumeKeychainFailure& failure) {
    EXPECT_EQ(failure.status(), -25293);
  }
  secrets.setForcedStatus(FakeGenericPasswordStore::Operation::remove, -25293);
  // remove() forgives itemNotFound alone; this status still throws.
  EXPECT_THROW(store.remove(), InvitationResumeKeychainFailure);
}

}  // namespace
}  // namespace norvale
