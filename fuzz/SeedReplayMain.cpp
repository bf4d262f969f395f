// The main of a fuzz target outside the fuzz build: runs the target once on
// an empty input and once on every file under the folders it is given, each
// in a buffer of exactly its size (so the sanitizers see a read past its
// end), in path order, and prints how many ran. A fault aborts the program
// through the sanitizers or the target's own checks, as libFuzzer would.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "base/files/BoundedRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Seeds are small; a larger file is a mistake in the seed folder.
constexpr std::size_t kMaxSeedBytes = 64u << 20;

void runOne(const std::vector<std::uint8_t>& bytes) {
  // A fresh allocation of exactly the input's size, never the vector's
  // spare capacity.
  const auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
  std::copy(bytes.begin(), bytes.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(argv[i], error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) seeds.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds under the given folders\n");
    return 2;
  }
  std::sort(seeds.begin(), seeds.end());

  runOne({});
  for (const auto& seed : seeds) runOne(norvale::files::readFileBounded(seed, kMaxSeedBytes));
  std::printf("%s: %zu seed inputs run, 0 findings\n", argv[0], seeds.size());
  return 0;
}
