// Medians of interleaved runs (one of each in the smoke run), printed as one
// line per figure, exit 1 when a target is missed or a check failed:
//
// - draft_save_2k / draft_save_256k: RecipeDraftStore::save of a record whose
//   stored JSON is about 2 KB / 256 KB (validate, encode, folder walk and
//   inventory, seal, exclusive temporary file, fsync, rename, folder fsync)
//   beside writeFileAtomically of the same sealed bytes into the same
//   folder. Target: at most 1.5 times the plain write. The key comes from an
//   in-memory secret store, so the key read is not in the figure; a real
//   Secret Service read is a D-Bus round trip timed on its own elsewhere.
// - state_check_encode: RecipeWire::state plus canonicalJSONData of a
//   maximal recipes state beside canonicalJSONData alone. Target: at most 3
//   times the encoding.
//
// The folder is NORVALE_RECIPES_BENCH_DIR, else a fresh one under /tmp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/AESGCM.h"
#include "base/crypto/SymmetricKey.h"
#include "base/files/AtomicFile.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/CanonicalJSON.h"
#include "bench/SmokeRun.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/recipes/drafts/RecipeDraftStore.h"
#include "features/recipes/rules/RecipeWire.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The maximal state failed its own check: nothing was measured.
bool gFailed = false;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double microsecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string repeated(const char* piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

RecipeDraftRecord draftOfSize(bool large) {
  RecipeDraftScope scope("http://127.0.0.1:4317", "0f8fad5b-d9cb-469f-a165-70867728950e",
                         "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  RecipeDraftFields fields = RecipeDraftFields::blank();
  fields.name = "週次定例の要点";
  fields.description = "毎週の定例会議から決定事項と次の行動をまとめる。";
  // The large record stores about 256 KiB: its prompt, and half of it in
  // the acknowledged fields and in both sides of a conflict.
  fields.prompt = large ? repeated("あ", 34000) : repeated("要点をまとめてください。", 40);
  RecipeDraftRecord record(scope, crypto::UUID::random(), fields);
  if (large) {
    RecipeDraftFields side = fields;
    side.prompt = repeated("い", 17000);
    record.itemId = "16fd2706-8baf-433b-82eb-8c7fada847da";
    record.baseVersion = 2;
    record.acknowledgedFields = side;
    record.conflict = RecipeDraftConflict{3, side, side};
  }
  return record;
}

bool draftSave(const std::filesystem::path& folder, bool large) {
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keys(secrets, RecipeDraftTraits::keychainService);
  // A folder per run: each run has a key store of its own, and the store
  // never makes a second key for an account folder that holds drafts.
  RecipeDraftStore store(folder / (large ? "large" : "small") / "RecipeDrafts" / "v1", keys);
  RecipeDraftRecord record = draftOfSize(large);
  store.save(record);  // makes the folders and the key
  const std::string plaintext = RecipeDraftTraits::encode(record);
  const crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  const std::string associated = RecipeDraftTraits::associatedData(record.scope, record.id);
  const std::vector<std::uint8_t> sealed = crypto::aesGcmSeal(
      key, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()},
      {reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size()});
  const std::filesystem::path plain =
      store.fileURL(record.scope, record.id).parent_path() / "plain-write-baseline";
  std::vector<double> saves, writes, checks, encodings;
  for (int run = 0, runs = bench::measuredOrLeast(20, 1); run < runs; ++run) {
    checks.push_back(microsecondsOf([&] { record.validate(); }));
    encodings.push_back(microsecondsOf([&] { (void)RecipeDraftTraits::encode(record); }));
  }
  for (int run = 0, runs = bench::measuredOrLeast(60, 1); run < runs; ++run) {
    ++record.draftSeq;
    saves.push_back(microsecondsOf([&] { store.save(record); }));
    writes.push_back(microsecondsOf([&] { files::writeFileAtomically(plain, sealed); }));
  }
  std::filesystem::remove(plain);
  const double ratio = median(saves) / median(writes);
  std::printf(
      "draft_save_%s plaintext_bytes=%zu save_us=%.1f plain_write_us=%.1f ratio=%.2f "
      "target<=1.5 (of the save: validate_us=%.1f encode_us=%.1f)\n",
      large ? "256k" : "2k", plaintext.size(), median(saves), median(writes), ratio, median(checks),
      median(encodings));
  return ratio <= 1.5;
}

json maximalState() {
  json items = json::array();
  for (int n = 0; n < 20; ++n) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", n);
    items.push_back({{"id", id},
                     {"revision", 9007199254740991},
                     {"name", repeated("名", 100)},
                     {"description", repeated("説", 500)},
                     {"scenario", "AFTER"},
                     {"target", "MULTIPLE"},
                     {"origin", "USER"},
                     {"saved", true},
                     {"canEdit", true},
                     {"canCopy", true}});
  }
  json detail = items[0];
  detail["prompt"] = repeated("命", 20000);
  json drafts = json::array(), models = json::array(), targets = json::array();
  for (int n = 0; n < 100; ++n) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-0000000000d0", n);
    drafts.push_back({{"clientDraftId", id}, {"state", "LOCAL"}});
    models.push_back({{"id", "model-" + std::to_string(n)},
                      {"label", repeated("モ", 150)},
                      {"available", n % 2 == 0}});
  }
  for (int n = 0; n < 20; ++n) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-0000000000e0", n);
    targets.push_back({{"id", id}, {"label", repeated("会", 500)}});
  }
  return json{
      {"schemaVersion", 2},
      {"epoch", 9007199254740991},
      {"revision", 9007199254740991},
      {"targetRevision", 9007199254740991},
      {"active", true},
      {"loading", false},
      {"loadFailed", false},
      {"status", repeated("状", 2000)},
      {"tab", "DISCOVER"},
      {"query", repeated("検", 200)},
      {"scenario", "ALL"},
      {"items", items},
      {"canPrevious", true},
      {"canNext", true},
      {"detail", detail},
      {"saveAvailable", true},
      {"saveOperation", nullptr},
      {"selectedTarget", {{"kind", "MEETINGS"}, {"ids", {targets[0]["id"]}}, {"label", "会"}}},
      {"contextFolderTarget", nullptr},
      {"contextMine", false},
      {"targetPicker",
       {{"revision", 9007199254740991},
        {"query", repeated("検", 200)},
        {"loading", false},
        {"status", ""},
        {"items", targets},
        {"canPrevious", true},
        {"canNext", true}}},
      {"models", models},
      {"selectedModelId", "model-0"},
      {"run", {{"phase", "IDLE"}, {"ticket", nullptr}}},
      {"lastResultTicket", nullptr},
      {"canCreate", true},
      {"draftInventory", drafts},
      {"editorOpen", false},
      {"canRun", true},
      {"canResetRun", false}};
}

bool stateCheckAndEncode() {
  const json state = maximalState();
  if (!RecipeWire::state(state)) {
    std::printf("FAILED: state_check_encode: the maximal state does not pass the check\n");
    gFailed = true;
    return false;
  }
  std::vector<double> checked, encoded;
  std::size_t bytes = 0;
  for (int run = 0, runs = bench::measuredOrLeast(200, 1); run < runs; ++run) {
    checked.push_back(microsecondsOf([&] {
      if (RecipeWire::state(state)) bytes = canonicalJSONData(state).size();
    }));
    encoded.push_back(microsecondsOf([&] { bytes = canonicalJSONData(state).size(); }));
  }
  const double ratio = median(checked) / median(encoded);
  std::printf(
      "state_check_encode bytes=%zu check_and_encode_us=%.1f encode_us=%.1f ratio=%.2f "
      "target<=3\n",
      bytes, median(checked), median(encoded), ratio);
  return ratio <= 3.0;
}

}  // namespace
}  // namespace norvale

int main() {
  const char* chosen = std::getenv("NORVALE_RECIPES_BENCH_DIR");
  norvale::files::TemporaryDirectoryForTesting temporary;
  const std::filesystem::path folder =
      chosen && *chosen ? std::filesystem::path(chosen) : temporary.path();
  bool met = norvale::draftSave(folder, false);
  met = norvale::draftSave(folder, true) && met;
  met = norvale::stateCheckAndEncode() && met;
  return norvale::gFailed ? 1 : norvale::bench::targetsExitStatus(met);
}
