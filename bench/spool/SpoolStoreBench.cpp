// What keeping a recording's audio on disk costs. Each iteration of
// BM_StoreBesidePlainWrite stores one chunk in a real session spool (seal,
// exclusive write of a temporary, fsync, rename without replacing) and,
// right before it, writes a plain file of the chunk's PCM size with one
// fsync in the same folder, so both see the same disk at the same moment;
// the plain_to_store counter is plain time / store time (1.0: the store
// costs no more than a bare write). The store runs on the recording's main
// thread, so its own time is the main thread's time per chunk (p50, p99).
// 240000 bytes is the largest chunk; 48000 bytes is one second of one
// source, the size a recording's batches close at in practice.
// BM_SealEnvelope is the CPU part alone; real_time_x compares it with the
// two sources' 96000 bytes a second. BM_MetadataAndSeal adds the chunk's
// digest, computed when its batch closes.
//
// The spool lives under NORVALE_SPOOL_BENCH_DIR, else XDG_DATA_HOME, else
// the temporary folder; the folder's filesystem is printed first.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/Sha256.h"
#include "base/crypto/SymmetricKey.h"
#include "base/crypto/UUID.h"
#include "bench/BenchmarkRun.h"
#include "bench/SmokeRun.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetainedChunkMetadata.h"
#include "features/recording/spool/RetainedSpoolScope.h"
#include "features/recording/spool/SpoolRetentionAuthorization.h"

namespace norvale {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTwoSourcesBytesPerSecond = 2 * 24000 * 2;

std::vector<std::uint8_t> speechLikePCM(std::size_t bytes) {
  std::vector<std::uint8_t> pcm(bytes);
  std::uint32_t state = 0x9E3779B9u;
  for (std::size_t i = 0; i < bytes; ++i) {
    state = state * 1664525u + 1013904223u;
    pcm[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return pcm;
}

// The folder the benchmark works in: a fresh private one under the chosen
// parent, removed afterwards.
class BenchFolder {
 public:
  BenchFolder() {
    const char* chosen = std::getenv("NORVALE_SPOOL_BENCH_DIR");
    if (!chosen || !*chosen) chosen = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path parent =
        chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(parent);
    std::string pattern = (std::filesystem::canonical(parent) / "spool-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no bench folder");
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The filesystem type of a folder as /proc/self/mounts names it (the
// longest mount point that holds the folder).
std::string filesystemOf(const std::filesystem::path& folder) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest;
  std::string best, bestType = "unknown";
  const std::string path = folder.string();
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    const bool holds =
        path == point || (path.starts_with(point) && (point == "/" || path[point.size()] == '/'));
    if (holds && point.size() >= best.size()) {
      best = point;
      bestType = type + " on " + device + " (" + point + ")";
    }
  }
  return bestType;
}

// One spool under `root`, authorised for an hour on its own clock.
struct BenchSpool {
  explicit BenchSpool(const std::filesystem::path& root)
      : session(crypto::UUID::random()), keys(std::make_shared<MemoryAudioSpoolKeyStore>()) {
    RetainedAudioSpool::Options options{
        .root = root,
        .sessionID = session,
        .keyStore = keys,
        .scope = RetainedSpoolScope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b"),
        .authorization = SpoolRetentionAuthorization(session, 1000, 1000 + 3600, 10, false, 1, 1),
        .monotonicNow = [] { return 20.0; }};
    spool = std::make_unique<RetainedAudioSpool>(std::move(options));
  }
  ~BenchSpool() {
    try {
      if (spool) spool->destroy();
    } catch (const std::exception&) {
      // The bench folder goes with everything in it.
    }
  }
  crypto::UUID session;
  std::shared_ptr<MemoryAudioSpoolKeyStore> keys;
  std::unique_ptr<RetainedAudioSpool> spool;
};

// A plain file of `bytes` written at once and synced, as a bare save would.
void plainWrite(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("plain open");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) throw std::runtime_error("plain write");
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0) throw std::runtime_error("plain fsync");
  ::close(fd);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_StoreBesidePlainWrite(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const BenchFolder folder;
  BenchSpool bench(folder.path() / "NorvaleJP-AudioSpool");
  const std::vector<std::uint8_t> pcm = speechLikePCM(bytes);
  const crypto::UUID segment = crypto::UUID::random();
  std::vector<double> plain;
  std::vector<double> stored;
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    const RetainedChunkMetadata metadata =
        RetainedChunkMetadata::make(bench.session, sequence, AudioSource::microphone, segment,
                                    sequence * (bytes / 2), 1000 + sequence, pcm, 1);
    const auto plainStart = Clock::now();
    plainWrite(bench.spool->directory() / ("plain-" + std::to_string(sequence)), pcm);
    const auto storeStart = Clock::now();
    bench.spool->store(pcm, metadata);
    const auto storeEnd = Clock::now();
    plain.push_back(std::chrono::duration<double>(storeStart - plainStart).count());
    stored.push_back(std::chrono::duration<double>(storeEnd - storeStart).count());
    state.SetIterationTime(stored.back());
    ++sequence;
  }
  double plainSum = 0;
  double storeSum = 0;
  for (double t : plain) plainSum += t;
  for (double t : stored) storeSum += t;
  state.counters["plain_ms"] = 1000 * plainSum / static_cast<double>(plain.size());
  state.counters["store_ms"] = 1000 * storeSum / static_cast<double>(stored.size());
  state.counters["plain_to_store"] = plainSum / storeSum;
  state.counters["store_p50_ms"] = 1000 * percentile(stored, 0.50);
  state.counters["store_p99_ms"] = 1000 * percentile(stored, 0.99);
  state.counters["plain_p50_ms"] = 1000 * percentile(plain, 0.50);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StoreBesidePlainWrite)
    ->Arg(240000)
    ->Arg(48000)
    ->Iterations(bench::measuredOrLeast(200, 1))
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Where a store's time goes, step by step, the way the spool takes them:
// sealing into the envelope, creating the temporary, writing, the digest
// check while the kernel starts writing the bytes out, fsync, and closing
// with the rename that gives the chunk its name. Beside it, a plain file of the PCM's size and one
// of the envelope's size, each written and synced, show how much of the gap is the larger file
// alone. Counters are mean milliseconds a chunk.
void BM_StoreSteps(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const BenchFolder folder;
  const std::vector<std::uint8_t> pcm = speechLikePCM(bytes);
  const crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  const crypto::UUID session = crypto::UUID::random();
  const crypto::UUID segment = crypto::UUID::random();
  const int directory = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) throw std::runtime_error("bench folder open");
  std::vector<std::uint8_t> scratch;
  std::string envelope;
  enum Step { digest, seal, create, write, sync, rename, plainPCM, plainEnvelope, steps };
  const char* names[steps] = {"digest_ms", "seal_ms",   "create_ms",    "write_ms",
                              "fsync_ms",  "rename_ms", "plain_pcm_ms", "plain_envelope_ms"};
  double totals[steps] = {};
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    const RetainedChunkMetadata metadata = RetainedChunkMetadata::make(
        session, sequence, AudioSource::microphone, segment, sequence * (bytes / 2), 1000, pcm, 1);
    auto mark = Clock::now();
    const auto lap = [&](Step step) {
      const auto now = Clock::now();
      totals[step] += std::chrono::duration<double>(now - mark).count();
      mark = now;
    };
    plainWrite(folder.path() / ("plain-" + std::to_string(sequence)), pcm);
    lap(plainPCM);
    const std::string name = std::to_string(sequence) + ".sealed";
    RetainedAudioSpool::sealEnvelope(key, pcm, metadata, scratch, envelope);
    lap(seal);
    struct stat existing {};
    if (::fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
      throw std::runtime_error("chunk exists");
    const std::string temporary = "." + crypto::UUID::random().uppercaseString() + ".tmp";
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("temporary open");
    lap(create);
    std::size_t done = 0;
    while (done < envelope.size()) {
      const ssize_t wrote = ::write(fd, envelope.data() + done, envelope.size() - done);
      if (wrote <= 0) throw std::runtime_error("envelope write");
      done += static_cast<std::size_t>(wrote);
    }
    lap(write);
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    benchmark::DoNotOptimize(crypto::sha256Hex(pcm) == metadata.sha256);
    lap(digest);
    if (::fsync(fd) != 0) throw std::runtime_error("envelope fsync");
    lap(sync);
    ::close(fd);
    if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) != 0)
      throw std::runtime_error("rename");
    lap(rename);
    plainWrite(folder.path() / ("plain-envelope-" + std::to_string(sequence)),
               std::vector<std::uint8_t>(envelope.begin(), envelope.end()));
    lap(plainEnvelope);
    ++sequence;
  }
  ::close(directory);
  const auto count = static_cast<double>(state.iterations());
  double store = 0;
  for (int step = digest; step <= rename; ++step) store += totals[step];
  for (int step = 0; step < steps; ++step)
    state.counters[names[step]] = 1000 * totals[step] / count;
  state.counters["store_ms"] = 1000 * store / count;
  state.counters["plain_to_store"] = totals[plainPCM] / store;
}
BENCHMARK(BM_StoreSteps)
    ->Arg(240000)
    ->Iterations(bench::measuredOrLeast(200, 1))
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->Unit(benchmark::kMillisecond);

// Reading one stored chunk back (open, envelope, base64, AES-GCM open,
// digest): a recovery reads each chunk three times (to announce it, to
// upload it, and to acknowledge it).
void BM_ReadChunk(benchmark::State& state) {
  const BenchFolder folder;
  BenchSpool bench(folder.path() / "NorvaleJP-AudioSpool");
  const std::vector<std::uint8_t> pcm = speechLikePCM(240000);
  const crypto::UUID segment = crypto::UUID::random();
  constexpr std::uint64_t kStored = 16;
  for (std::uint64_t sequence = 0; sequence < kStored; ++sequence) {
    bench.spool->store(
        pcm, RetainedChunkMetadata::make(bench.session, sequence, AudioSource::microphone, segment,
                                         sequence * 120000, 1000, pcm, 1));
  }
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    auto [metadata, read] = bench.spool->read(sequence++ % kStored);
    benchmark::DoNotOptimize(read.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
}
BENCHMARK(BM_ReadChunk)->Repetitions(bench::measuredOrLeast(5, 1))->Unit(benchmark::kMillisecond);

void BM_SealEnvelope(benchmark::State& state) {
  const std::vector<std::uint8_t> pcm = speechLikePCM(240000);
  const crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  const crypto::UUID session = crypto::UUID::random();
  const RetainedChunkMetadata metadata = RetainedChunkMetadata::make(
      session, 7, AudioSource::system, crypto::UUID::random(), 840000, 123456789, pcm, 1);
  // Reused from chunk to chunk, as a spool handle does.
  std::vector<std::uint8_t> scratch;
  std::string envelope;
  for (auto _ : state) {
    RetainedAudioSpool::sealEnvelope(key, pcm, metadata, scratch, envelope);
    benchmark::DoNotOptimize(envelope.data());
  }
  const std::size_t sealed = envelope.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
  state.counters["envelope_bytes"] = static_cast<double>(sealed);
  state.counters["real_time_x"] = benchmark::Counter(
      static_cast<double>(state.iterations() * pcm.size()) / kTwoSourcesBytesPerSecond,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SealEnvelope)
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->Unit(benchmark::kMillisecond);

// The digest the chunk's metadata carries is computed once more per chunk.
void BM_MetadataAndSeal(benchmark::State& state) {
  const std::vector<std::uint8_t> pcm = speechLikePCM(240000);
  const crypto::SymmetricKey key = crypto::SymmetricKey::generate();
  const crypto::UUID session = crypto::UUID::random();
  const crypto::UUID segment = crypto::UUID::random();
  std::vector<std::uint8_t> scratch;
  std::string envelope;
  for (auto _ : state) {
    const RetainedChunkMetadata metadata = RetainedChunkMetadata::make(
        session, 7, AudioSource::system, segment, 840000, 123456789, pcm, 1);
    RetainedAudioSpool::sealEnvelope(key, pcm, metadata, scratch, envelope);
    benchmark::DoNotOptimize(envelope.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
  state.counters["real_time_x"] = benchmark::Counter(
      static_cast<double>(state.iterations() * pcm.size()) / kTwoSourcesBytesPerSecond,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MetadataAndSeal)
    ->Repetitions(bench::measuredOrLeast(5, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  {
    const norvale::BenchFolder probe;
    std::printf("spool folder %s: %s\n", probe.path().parent_path().c_str(),
                norvale::filesystemOf(probe.path()).c_str());
  }
  return norvale::bench::runBenchmarks(argc, argv);
}
