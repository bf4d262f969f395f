// Medians of interleaved runs (one of each in the smoke run), printed as one
// line per figure, exit 1 when a target is missed or a check failed:
//
// - commit_durable_2k / commit_durable_max: TemplateEditorCoordinator::commit
//   of a new draft sequence (raw check, then the sealed store's save: check,
//   encoding, folder walk, seal, exclusive temporary file, fsync, rename,
//   folder fsync) until it returns with the draft durable, beside
//   writeFileAtomically of the same sealed bytes into the same folder.
//   Target: at most 1.5 times the plain write. The key read is timed apart
//   (key_read_us) and taken out of the commit's time; here it is an
//   in-memory secret store, a real Secret Service read is a D-Bus round trip.
// - projection_check_encode: validateTemplateEditingProjection plus
//   canonicalJSONData of a maximal editor's panel members (30 sections at
//   the compiled limit, a conflict with three versions, 100 kept drafts)
//   beside canonicalJSONData alone. Target: at most 3 times the encoding.
//
// The folder is NORVALE_TEMPLATES_BENCH_DIR, else a fresh one under /tmp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/crypto/AESGCM.h"
#include "base/crypto/SymmetricKey.h"
#include "base/files/AtomicFile.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "base/json/CanonicalJSON.h"
#include "bench/SmokeRun.h"
#include "features/drafts/store/KeychainSealedDraftKeys.h"
#include "features/summaries/templates-editor/OfflineTemplateEditorHostForTesting.h"
#include "features/summaries/templates-editor/TemplateDraftStore.h"
#include "features/summaries/templates-editor/TemplateEditingProjection.h"
#include "features/summaries/templates-editor/TemplateEditorCoordinator.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace norvale {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Acknowledgement = TemplateEditorCoordinator::Acknowledgement;

// A commit was not durable, or the maximal editor failed its own check:
// nothing was measured.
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

std::string sectionID(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "a0000000-0000-4000-8000-%012d", n);
  return id;
}

// A template at the sending limits: 30 sections, compiled exactly 20000.
TemplateDraftFields maximalFields(const char* mark) {
  TemplateDraftFields fields;
  fields.name = repeated(mark, 100);
  fields.description = repeated("説", 500);
  fields.icon = "note";
  fields.category = "TEAM";
  fields.modelPolicy = {"AUTO", {}};
  fields.meetingContext = repeated("会", 2000);
  for (int n = 0; n < 30; ++n)
    fields.sections.push_back({sectionID(n), repeated("題", 100), repeated("指", 494)});
  return fields;
}

TemplateDraftFields smallFields(const char* mark) {
  TemplateDraftFields fields = maximalFields(mark);
  fields.name = repeated(mark, 10);
  fields.description = "毎週の定例会議の要点。";
  fields.meetingContext = repeated("会", 100);
  fields.sections.resize(3);
  for (auto& section : fields.sections) {
    section.title = "決定事項";
    section.instruction = repeated("指", 150);
  }
  return fields;
}

TemplateDraftScope benchScope() {
  return TemplateDraftScope("http://127.0.0.1:4317", "0f8fad5b-d9cb-469f-a165-70867728950e",
                            "7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

// The keys of the store with their reads timed.
class TimedKeys final : public SealedDraftKeys {
 public:
  explicit TimedKeys(SealedDraftKeys& inner) : inner_(inner) {}
  std::optional<std::vector<std::uint8_t>> read(const std::string& account) override {
    const auto start = Clock::now();
    auto key = inner_.read(account);
    spent += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return key;
  }
  void create(std::span<const std::uint8_t> key, const std::string& account) override {
    inner_.create(key, account);
  }
  double spent = 0;

 private:
  SealedDraftKeys& inner_;
};

bool commitDurable(const std::filesystem::path& folder, bool large) {
  FakeGenericPasswordStore secrets;
  KeychainSealedDraftKeys keychain(secrets, TemplateDraftTraits::keychainService);
  TimedKeys keys(keychain);
  TemplateDraftStore store(folder / (large ? "large" : "small") / "TemplateDrafts" / "v1", keys);
  ManualExecutor executor;
  const auto fieldsFor = large ? maximalFields : smallFields;
  TemplateDraftRecord first(benchScope(), crypto::UUID::random(), fieldsFor("名"));
  store.save(first);  // makes the folders and the key
  TemplateEditorCoordinator editor(executor, first, true,
                                   std::make_unique<OfflineTemplateEditorHostForTesting>(&store));
  const TemplateDraftFields one = fieldsFor("名"), other = fieldsFor("称");

  const std::string plaintext = TemplateDraftTraits::encode(editor.record());
  const crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  const std::string associated =
      TemplateDraftTraits::associatedData(first.scope, editor.record().id);
  const std::vector<std::uint8_t> sealed = crypto::aesGcmSeal(
      key, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()},
      {reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size()});
  const std::filesystem::path plain =
      store.fileURL(first.scope, editor.record().id).parent_path() / "plain-write-baseline";
  // What the commit does besides writing, each timed on its own.
  std::vector<double> rawChecks, recordChecks, encodings, seals;
  for (int run = 0, runs = bench::measuredOrLeast(20, 1); run < runs; ++run) {
    rawChecks.push_back(microsecondsOf([&] { one.validateRaw(); }));
    recordChecks.push_back(microsecondsOf([&] { editor.record().validate(); }));
    encodings.push_back(
        microsecondsOf([&] { (void)TemplateDraftTraits::encode(editor.record()); }));
    seals.push_back(microsecondsOf([&] {
      (void)crypto::aesGcmSeal(
          key, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()},
          {reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size()});
    }));
  }
  std::vector<double> commits, writes, keyReads, saves;
  for (int run = 0, runs = bench::measuredOrLeast(60, 1); run < runs; ++run) {
    const std::int64_t next = editor.record().draftSeq + 1;
    keys.spent = 0;
    const double whole = microsecondsOf([&] { editor.commit(next, run % 2 == 0 ? other : one); });
    if (editor.durableSeq() != next) {
      std::printf("FAILED: commit_durable: the draft was not durable after the commit\n");
      gFailed = true;
      return false;
    }
    keyReads.push_back(keys.spent);
    commits.push_back(whole - keys.spent);
    writes.push_back(microsecondsOf([&] { files::writeFileAtomically(plain, sealed); }));
    keys.spent = 0;
    const double saved = microsecondsOf([&] { store.save(editor.record()); });
    saves.push_back(saved - keys.spent);
  }
  std::filesystem::remove(plain);
  const double ratio = median(commits) / median(writes);
  std::printf(
      "commit_durable_%s plaintext_bytes=%zu commit_us=%.1f plain_write_us=%.1f ratio=%.2f "
      "target<=1.5 (apart: key_read_us=%.1f; of the commit: store_save_us=%.1f "
      "raw_check_us=%.1f record_check_us=%.1f encode_us=%.1f seal_us=%.1f)\n",
      large ? "max" : "2k", plaintext.size(), median(commits), median(writes), ratio,
      median(keyReads), median(saves), median(rawChecks), median(recordChecks), median(encodings),
      median(seals));
  return ratio <= 1.5;
}

json maximalProjection() {
  ManualExecutor executor;
  TemplateDraftRecord record(benchScope(), crypto::UUID::random(), maximalFields("名"),
                             std::string("16fd2706-8baf-433b-82eb-8c7fada847da"), 7, 5, 3,
                             maximalFields("元"));
  TemplateEditorCoordinator editor(executor, record, true,
                                   std::make_unique<OfflineTemplateEditorHostForTesting>());
  json shown = editor.snapshot();
  shown["saveState"] = "CONFLICT";
  shown["canSelect"] = false;
  shown["canDelete"] = false;
  shown["conflict"] = {{"serverVersion", 4},
                       {"baseFields", maximalFields("元").wire()},
                       {"serverFields", maximalFields("他").wire()},
                       {"localFields", shown["fields"]}};
  json inventory = json::array();
  for (int n = 0; n < 100; ++n) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-0000000000d0", n);
    inventory.push_back({{"clientDraftId", id}, {"state", n % 2 ? "LOCAL" : "PENDING"}});
  }
  return json{{"templateEditor", shown},
              {"templateOperation", nullptr},
              {"templateDeleteConfirmation", nullptr},
              {"templateDraftInventory", inventory}};
}

bool projectionCheckAndEncode() {
  const json state = maximalProjection();
  try {
    validateTemplateEditingProjection(state);
  } catch (const std::exception& error) {
    std::printf("FAILED: projection_check_encode: the maximal editor does not pass the check: %s\n",
                error.what());
    gFailed = true;
    return false;
  }
  std::vector<double> checked, encoded;
  std::size_t bytes = 0;
  for (int run = 0, runs = bench::measuredOrLeast(200, 1); run < runs; ++run) {
    checked.push_back(microsecondsOf([&] {
      validateTemplateEditingProjection(state);
      bytes = canonicalJSONData(state).size();
    }));
    encoded.push_back(microsecondsOf([&] { bytes = canonicalJSONData(state).size(); }));
  }
  const double ratio = median(checked) / median(encoded);
  std::printf(
      "projection_check_encode bytes=%zu check_and_encode_us=%.1f encode_us=%.1f ratio=%.2f "
      "target<=3\n",
      bytes, median(checked), median(encoded), ratio);
  return ratio <= 3.0;
}

}  // namespace
}  // namespace norvale

int main() {
  const char* chosen = std::getenv("NORVALE_TEMPLATES_BENCH_DIR");
  norvale::files::TemporaryDirectoryForTesting temporary;
  const std::filesystem::path folder =
      chosen && *chosen ? std::filesystem::path(chosen) : temporary.path();
  bool met = norvale::commitDurable(folder, false);
  met = norvale::commitDurable(folder, true) && met;
  met = norvale::projectionCheckAndEncode() && met;
  return norvale::gFailed ? 1 : norvale::bench::targetsExitStatus(met);
}
