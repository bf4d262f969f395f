// StrictJSONScanner::parse against the bare reader (nlohmann::json::parse of
// the same bytes) on the three sizes of text the application reads most: a
// shell command, an editor frame and a large service reply; and the
// canonical writer on a shell state. Inputs are generated deterministically.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/json/CanonicalJSON.h"
#include "base/json/StrictJSONScanner.h"

namespace {

using json = nlohmann::json;

// Text generator over a seeded Mersenne Twister, whose sequence for a given seed is fixed by the
// C++ standard. Each input below builds its own Source with a different seed (1 to 4), so adding a
// draw to one input leaves the others as they were.
class Source {
 public:
  explicit Source(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t below(std::uint32_t n) { return random_() % n; }

  std::string hex(int count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < count; ++i) text += kDigits[below(16)];
    return text;
  }

  // Has the 8-4-4-4-12 shape of a version 4 UUID: the fixed "4" and "a" are its version and
  // variant digits, the rest is drawn.
  std::string uuid() {
    return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12);
  }

  // Adds no padding, so count should be a multiple of 4: 65536 characters stand for 49152 bytes.
  std::string base64(std::size_t count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) text += kAlphabet[below(64)];
    return text;
  }

  // Meeting-note prose: mostly Japanese, some ASCII, now and then an escape.
  std::string prose(int words) {
    // The escapes are spelled for raw JSON: "\\n" is a backslash and an n here, which a parser of
    // serviceReply turns into a newline. In shellState the same words are string values, so there
    // the writer has to escape the backslashes and quotes themselves.
    static const char* kWords[] = {"会議",         "議事録",  "次回の", "確認", "予定です。",
                                   "API",          "review",  "資料",   "共有", "対応",
                                   "お願いします", "Q3",      "\\n",    "担当", "締め切り",
                                   "\\\"OK\\\"",   "2024-06", "/v1/"};
    std::string text;
    for (int i = 0; i < words; ++i) {
      if (i) text += ' ';
      // The bound is the number of entries in kWords and must change with it: too large reads past
      // the array, too small leaves words undrawn.
      text += kWords[below(18)];
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

std::string shellCommand() {
  Source s(1);
  return R"({"protocol_version":1,"nonce":")" + s.hex(64) + R"(","seq":1842,"context_epoch":57,)" +
         R"("action":"OPEN_NOTE","payload":{"meeting_id":")" + s.uuid() +
         R"(","kind":"ENHANCED","source":"home/list","selection":[0,3,7],"focus":true,"page":null}})";
}

std::string editorFrame() {
  Source s(2);
  return R"({"protocol_version":1,"session_id":")" + s.uuid() + R"(","document_handle":")" +
         s.uuid() + R"(","nonce":")" + s.hex(64) +
         R"(","direction":"EDITOR_TO_NATIVE","message_id":")" + s.uuid() +
         R"(","seq":412,"type":"EDIT_CHUNK","payload":{"transfer_id":")" + s.uuid() +
         R"(","index":3,"base64":")" + s.base64(65536) + R"("}})";
}

std::string serviceReply() {
  Source s(3);
  std::string text = R"({"items":[)";
  // The size is tested before an item is added, so the last one may cross 4192256 bytes. An item
  // stays under about 1.5 KB, so the 2048 bytes held back also fit the closing text and the reply
  // ends just below 4 MiB.
  for (int i = 0; text.size() < 4 * 1024 * 1024 - 2048; ++i) {
    if (i) text += ',';
    // The added offsets fix the digit counts: 10 + below(18) gives days 10 to 27, and 100 +
    // below(900) gives three decimals.
    text += R"({"id":")" + s.uuid() + R"(","title":")" + s.prose(4) + R"(","revision":)" +
            std::to_string(s.below(100000)) + R"(,"order_version":)" + std::to_string(s.below(50)) +
            R"(,"created_at":"2024-06-)" + std::to_string(10 + s.below(18)) +
            R"(T09:30:00Z","duration_ms":)" + std::to_string(s.below(7200000)) +
            R"(,"confidence":0.)" + std::to_string(100 + s.below(900)) +
            R"(,"archived":false,"folder_id":null,"tags":["weekly","team-)" +
            std::to_string(s.below(9)) + R"("],"participants":[{"name":")" + s.prose(1) +
            R"(","email":"user)" + std::to_string(s.below(1000)) +
            R"(@example.test"},{"name":"Guest","email":null}],"summary":")" + s.prose(40) +
            R"(","blocks":[{"block":{"type":"paragraph","text":")" + s.prose(12) +
            R"("},"version":)" + std::to_string(1 + s.below(9)) + "}]}";
  }
  text += R"(],"next_cursor":null,"total":)" + std::to_string(123456) + "}";
  return text;
}

json shellState() {
  Source s(4);
  json state = json::object();
  for (int slot = 0; slot < 40; ++slot) {
    json rows = json::array();
    for (int r = 0; r < 6; ++r) {
      // A braced list becomes an object only while each element is a pair starting with a string;
      // otherwise nlohmann::json makes it an array.
      rows.push_back({{"id", s.uuid()},
                      {"title", s.prose(3)},
                      {"revision", s.below(100000)},
                      {"selected", r == 0},
                      {"url", "norvale-jp-shell://bundle/notes/" + s.hex(8)}});
    }
    char name[16];
    // Slots are inserted from slot39 down to slot00, but json's default object is a sorted map, so
    // this order does not reach the writers.
    std::snprintf(name, sizeof name, "slot%02d", 39 - slot);
    state[name] = {{"epoch", 1 + s.below(1000)},
                   {"ready", true},
                   {"message", s.prose(6)},
                   {"error", nullptr},
                   {"progress", 0.25 * s.below(4)},
                   {"items", rows},
                   {"page", {{"cursor", nullptr}, {"size", 50}}}};
  }
  return state;
}

const std::string& input(int which) {
  // The first call builds all three texts, before the caller's timed loop, and later calls return
  // the same strings, so both parsers read identical bytes.
  static const std::string texts[] = {shellCommand(), editorFrame(), serviceReply()};
  return texts[which];
}

// Indexed like the texts in input(), so both must keep the same order.
const char* kNames[] = {"shellCommand", "editorFrame64KiB", "serviceReply4MiB"};

void strictParse(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    // The value is destroyed inside the iteration, so freeing the tree is timed here as it is in
    // bareParse.
    json value = norvale::StrictJSONScanner::parse(text, text.size());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void bareParse(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    json value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void canonicalShellState(benchmark::State& state) {
  const json value = shellState();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = norvale::canonicalJSONData(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::to_string(bytes) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void bareDumpShellState(benchmark::State& state) {
  // The fixed seed makes this equal to the value canonicalShellState writes, so the two times
  // compare directly.
  const json value = shellState();
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}

// DenseRange includes both ends, so 0, 1 and 2 each select one text; a fourth text needs a wider
// range here and in bareParse.
BENCHMARK(strictParse)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareParse)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(canonicalShellState)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareDumpShellState)->Unit(benchmark::kMicrosecond);

}  // namespace
