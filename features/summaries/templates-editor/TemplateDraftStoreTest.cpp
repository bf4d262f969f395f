/*
 * Runs the template draft store against a temporary directory and a fake keychain. The fixture
 * builds records, store and paths; the tests then cover the bytes that bind a file to its owner,
 * saving and loading, the refusals with their kinds, and the limit on files. Some tests reach past
 * the store to the files or to SealedDraftDisk, so they depend on the folder layout that
 * workspaceFolder() repeats.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/crypto/CryptoError.h"
#include "base/crypto/Sha256.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/CanonicalJSON.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/drafts/store/SealedDraftDisk.h"
#include "features/summaries/templates-editor/TemplateDraftFailure.h"
#include "features/summaries/templates-editor/TemplateDraftStore.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

namespace fs = std::filesystem;
using Kind = TemplateDraftFailure::Kind;

constexpr const char* kStoreOrigin = "http://127.0.0.1:4317";
constexpr const char* kStoreActor = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kStoreWorkspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kStoreOtherWorkspace = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kStoreItem = "9b2e8f10-1c4d-4a55-9a61-3f0e2b7c8d11";

// Writes the number as eight hexadecimal digits at the front, so 1 gives 00000001 and 100 gives
// 00000064. The buffer holds the 36 characters of a UUID and the terminating zero.
crypto::UUID storeDraftID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return *crypto::UUID::parse(text);
}

// Catches draft failures only. Other exceptions pass through, which is why the test of failed
// authentication uses EXPECT_THROW instead.
std::optional<Kind> storeFailureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const TemplateDraftFailure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

class TemplateDraftStoreTest : public ::testing::Test {
 protected:
  static TemplateDraftScope scope(const char* workspace = kStoreWorkspace) {
    return TemplateDraftScope(kStoreOrigin, kStoreActor, workspace);
  }

  static TemplateDraftFields content(const std::string& name) {
    return TemplateDraftFields{name,
                               "説明",
                               "note",
                               "GENERAL",
                               {"MANUAL", "model-1"},
                               "定例会議",
                               {{"a0000000-0000-4000-8000-000000000001", "要点", "三行で"},
                                {"a0000000-0000-4000-8000-000000000002", "宿題", "担当者つき"}}};
  }

  // A saved template with an unsent edit and a deletion being sent.
  static TemplateDraftRecord record(int n, const char* workspace = kStoreWorkspace) {
    // The numbers are draftSeq 4, acknowledgedSeq 3 and baseVersion 2. The deletion below repeats
    // 4 and 2, and its body expects version 2; otherwise the record would be refused on saving.
    TemplateDraftRecord draft(scope(workspace), storeDraftID(n), content("下書き"), kStoreItem, 4,
                              3, 2, content("保存済み"));
    draft.pending =
        TemplateDraftRequest("DELETE", std::string("/v1/templates-recipes/") + kStoreItem,
                             canonicalJSONData(nlohmann::json{{"expected_version", 2}}),
                             "c56a4180-65aa-42ec-a945-5fd21dec0538", 4, 2, "DELETE",
                             "e2f1a3b4-5c6d-4e7f-8091-a2b3c4d5e6f7");
    return draft;
  }

  TemplateDraftStore store() { return TemplateDraftStore(root(), keys); }
  fs::path root() const { return temporary.path() / "TemplateDrafts" / "v1"; }
  // Account and workspace each become a folder named by a hash. The account text leaves the
  // workspace out, so the default scope serves for either workspace.
  fs::path workspaceFolder(const char* workspace = kStoreWorkspace) const {
    return root() / crypto::sha256Hex(TemplateDraftTraits::accountText(scope())) /
           crypto::sha256Hex(std::string(workspace));
  }

  files::TemporaryDirectoryForTesting temporary;
  // Declared before the keys because members are initialised in declaration order and the keys are
  // built from it.
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys{secrets, TemplateDraftTraits::keychainService};
};

TEST_F(TemplateDraftStoreTest, AccountAndAssociatedDataAreTheDocumentedBytes) {
  // No "purpose" member: drafts sealed by earlier versions must still open.
  EXPECT_EQ(TemplateDraftTraits::associatedData(scope(), storeDraftID(1)),
            std::string("{\"actor\":\"") + kStoreActor +
                "\",\"clientDraft\":\"00000001-0000-4000-8000-000000000000\",\"origin\":\"" +
                kStoreOrigin + "\",\"schema\":1,\"workspace\":\"" + kStoreWorkspace + "\"}");
  EXPECT_EQ(TemplateDraftTraits::accountText(scope()),
            std::string("{\"actor\":\"") + kStoreActor + "\",\"origin\":\"" + kStoreOrigin + "\"}");
}

TEST_F(TemplateDraftStoreTest, RecordsRoundTripUnderTheTemplateKeychainItem) {
  TemplateDraftStore drafts = store();
  const TemplateDraftRecord pendingDelete = record(1);
  drafts.save(pendingDelete);
  TemplateDraftRecord deleted = record(2);
  // A receipt may not stand beside a pending request, so that is cleared first. Version 3 is one
  // above the record's base version 2.
  deleted.pending.reset();
  deleted.deletionReceipt = TemplateDeletionReceipt(kStoreItem, 3);
  drafts.save(deleted);

  EXPECT_EQ(drafts.load(scope(), storeDraftID(1)), pendingDelete);
  EXPECT_EQ(drafts.load(scope(), storeDraftID(2)), deleted);
  EXPECT_EQ(drafts.draftIDs(scope()),
            (std::vector<crypto::UUID>{storeDraftID(1), storeDraftID(2)}));
  EXPECT_TRUE(drafts.draftIDs(scope(kStoreOtherWorkspace)).empty());
  EXPECT_TRUE(secrets
                  .storedValue({"jp.quorel.template-drafts",
                                crypto::sha256Hex(TemplateDraftTraits::accountText(scope()))})
                  .has_value());
  // Two drafts of one account share a single keychain item.
  EXPECT_EQ(secrets.itemCount(), 1u);

  drafts.remove(scope(), storeDraftID(1));
  drafts.remove(scope(), storeDraftID(1));  // already gone: still a success
  EXPECT_EQ(drafts.draftIDs(scope()), std::vector<crypto::UUID>{storeDraftID(2)});
  // Called with the other workspace's scope, yet the draft in the first one is gone: the purge
  // covers the account, not one workspace.
  drafts.purgeActor(scope(kStoreOtherWorkspace));
  EXPECT_TRUE(drafts.draftIDs(scope()).empty());
}

TEST_F(TemplateDraftStoreTest, RefusalsAreTemplateDraftFailures) {
  TemplateDraftStore drafts = store();
  TemplateDraftRecord broken = record(1);
  // The request still carries its confirmation id and the DELETE method, neither of which an
  // update may have. The missing root afterwards shows that the record is checked before anything
  // is written.
  broken.pending->kind = "UPDATE";  // a DELETE that forgot its kind
  EXPECT_EQ(storeFailureOf([&] { drafts.save(broken); }), Kind::invalid);
  EXPECT_FALSE(fs::exists(root()));

  drafts.save(record(1));
  // Moved into another workspace's folder: authentication fails.
  fs::create_directories(workspaceFolder(kStoreOtherWorkspace));
  // The copy keeps the right file name, but the workspace is part of the associated data it was
  // sealed with, so opening it for the other workspace fails.
  fs::copy_file(workspaceFolder() / storeDraftID(1).lowercaseString(),
                workspaceFolder(kStoreOtherWorkspace) / storeDraftID(1).lowercaseString());
  EXPECT_THROW(drafts.load(scope(kStoreOtherWorkspace), storeDraftID(1)), crypto::CryptoError);

  // An authentic file naming another draft inside.
  SealedDraftDisk disk(root(), keys);
  // Writes through the disk layer to get around the store's checks: record 1 is sealed under the
  // name and associated data of draft 2. It opens correctly, so only comparing the id inside can
  // reveal the mismatch.
  disk.save({crypto::sha256Hex(TemplateDraftTraits::accountText(scope())),
             crypto::sha256Hex(std::string(kStoreWorkspace)), storeDraftID(2).lowercaseString()},
            TemplateDraftTraits::encode(record(1)),
            TemplateDraftTraits::associatedData(scope(), storeDraftID(2)));
  EXPECT_EQ(storeFailureOf([&] { drafts.load(scope(), storeDraftID(2)); }), Kind::invalid);

  // A draft that was never saved is reported as a storage failure, not as an empty result.
  EXPECT_EQ(storeFailureOf([&] { drafts.load(scope(), storeDraftID(9)); }), Kind::storage);
  // Must come after the cases above, which need the key. From here even the draft saved earlier
  // cannot be loaded.
  secrets.setUnavailable(true);
  EXPECT_EQ(storeFailureOf([&] { drafts.load(scope(), storeDraftID(1)); }), Kind::keyUnavailable);
  // A relative root is refused when the store is constructed, before any draft is touched.
  EXPECT_EQ(storeFailureOf([&] { TemplateDraftStore(fs::path("relative/root"), keys); }),
            Kind::storage);
}

TEST_F(TemplateDraftStoreTest, HundredFilesPerAccountIsTheQuota) {
  TemplateDraftStore drafts = store();
  for (int n = 1; n <= 100; ++n) {
    // Odd numbers go to one workspace and even ones to the other, 50 each. The refusal of number
    // 101 therefore shows that the limit counts the whole account.
    TemplateDraftRecord draft(scope(n % 2 ? kStoreWorkspace : kStoreOtherWorkspace),
                              storeDraftID(n), content("テンプレート"));
    drafts.save(draft);
  }
  TemplateDraftRecord extra(scope(), storeDraftID(101), content("テンプレート"));
  EXPECT_EQ(storeFailureOf([&] { drafts.save(extra); }), Kind::quota);
  // Draft 1 already has a file in this workspace, so saving it again replaces that file and works
  // even at the limit.
  TemplateDraftRecord again(scope(), storeDraftID(1), content("書き直し"));
  EXPECT_NO_THROW(drafts.save(again));
}

}  // namespace
}  // namespace norvale
