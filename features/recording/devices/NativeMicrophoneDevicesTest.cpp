/*
 * Tests the text and buffer-layout helpers directly, then the catalogue and route resolution
 * through a fake server. The catalogue tests set lenient against strict mode on the same devices,
 * since the two differ in whether a bad device is skipped or refuses the whole list. Refusals are
 * expected as AudioCaptureFailure. Each test builds its own fake.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/FakeMicrophoneDevices.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The limit counts bytes: 171 characters of three bytes each make 513 and fail, while 512
// single-byte letters pass.
TEST(NativeMicrophoneDevices, ValidUIDFollowsByteAndControlRules) {
  struct Case {
    std::string uid;
    bool valid;
  } cases[] = {
      {"", false},
      {repeated("a", 512), true},
      {repeated("a", 513), false},
      {repeated("\xE3\x81\x82", 171), false},  // 513 bytes, 171 characters
      {"mic\tone", false},
      {"mic\none", false},
      {"mic\x7F", false},
      {"mic\xC2\x85", true},  // U+0085 is not below U+0020
      {"alsa_input.pci-0000_00_1f.3.analog-stereo", true},
      {"bad\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeMicrophoneDevices::validUID(c.uid), c.valid) << c.uid;
}

// Covers the order of the steps: controls are removed, then the ends are trimmed, then the text is
// cut. With 255 letters, a space and "b", the cut at 256 units leaves the space at the end,
// because trimming is already done.
TEST(NativeMicrophoneDevices, LabelStripsTrimsAndCuts) {
  struct Case {
    std::string name;
    std::optional<std::string> label;
  } cases[] = {
      {"  Mic\n", "Mic"},
      {std::string("A\0B", 3), "AB"},
      {" \t\n \x01", std::nullopt},
      {"\xE3\x80\x80Mic\xC2\x85", "Mic"},  // ideographic space and NEXT LINE trimmed
      {repeated("a", 300), repeated("a", 256)},
      {repeated("a", 255) + "\xF0\x9F\x8E\xA4", repeated("a", 255)},
      {repeated("a", 255) + " b", repeated("a", 255) + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeMicrophoneDevices::label(c.name), c.label) << c.name;
}

// Builds a buffer list of exactly size bytes. The buffer count is written independently of size
// and channels, so a list that claims more than it holds can be made. size must still have room
// for the channels given: entry i is written at offset 8 + 16 * i.
std::vector<std::uint8_t> configuration(std::uint32_t buffers, std::vector<std::uint32_t> channels,
                                        std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), &buffers, 4);
  for (std::size_t i = 0; i < channels.size(); ++i)
    std::memcpy(bytes.data() + 8 + 16 * i, &channels[i], 4);
  return bytes;
}

TEST(NativeMicrophoneDevices, ChannelsReadsBufferListLayout) {
  EXPECT_EQ(NativeMicrophoneDevices::channels(configuration(0, {}, 8)), 0u);
  EXPECT_EQ(NativeMicrophoneDevices::channels(configuration(1, {2}, 24)), 2u);
  // The two channel counts lie at offsets 8 and 24 and add up to 3.
  EXPECT_EQ(NativeMicrophoneDevices::channels(configuration(2, {1, 2}, 40)), 3u);
  // Two buffers claimed in 24 bytes, where (24 - 8) / 16 leaves room for one; then one byte below
  // the minimum of 8 and one above the maximum of 65,536.
  for (auto bytes : {configuration(2, {1}, 24), std::vector<std::uint8_t>(7),
                     std::vector<std::uint8_t>(65'537)}) {
    try {
      NativeMicrophoneDevices::channels(bytes);
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const AudioCaptureFailure& failure) {
      EXPECT_EQ(failure.kind(), Kind::deviceUnavailable);
    }
  }
}

// Reduces devices to label and uid pairs, so an expected order can be written without ids.
std::vector<std::pair<std::string, std::string>> entries(
    const std::vector<NativeMicrophoneDevice>& devices) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& device : devices) out.emplace_back(device.label, device.route.uid);
  return out;
}

// The last two labels are the same text in two spellings, so their uids decide and "y" precedes
// "z". Sorting by raw bytes would put the decomposed label first, as "e" is below 0xC3. The output
// still shows each label as the server spelled it.
TEST(NativeMicrophoneDevices, CatalogueSortsByLabelThenUIDUnderCanonicalEquivalence) {
  FakeMicrophoneDevices server;
  server.devices = {{1, "2", "B"},
                    {2, "3", "A"},
                    {3, "1", "A"},
                    {4, "z", "e\xCC\x81"},  // e + combining acute
                    {5, "y", "\xC3\xA9"}};  // precomposed é
  NativeMicrophoneDevices devices(server);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(
      entries(devices.catalog(false)),
      (std::vector<P>{{"A", "1"}, {"A", "3"}, {"B", "2"}, {"\xC3\xA9", "y"}, {"e\xCC\x81", "z"}}));
}

// Each case places one bad device beside a good one. The numbers after the name are the channel
// count and the alive flag, and a final true makes the reads fail.
TEST(NativeMicrophoneDevices, LenientCatalogueSkipsWhatStrictOneRefuses) {
  struct Case {
    const char* what;
    FakeMicrophoneDevices::Device bad;
  } cases[] = {
      {"control character in uid", {7, "bad\tuid", "Bad"}},
      {"no label", {7, "empty", " \n"}},
      {"failing reads", {7, "broken", "Broken", 1, 1, true}},
      {"alive flag 2", {7, "odd", "Odd", 1, 2}},
      {"shared uid", {7, "x", "Twin"}},
  };
  for (const auto& c : cases) {
    FakeMicrophoneDevices server;
    server.devices = {{1, "x", "Mic"}, c.bad};
    NativeMicrophoneDevices devices(server);
    auto lenient = devices.catalog(false);
    // The twin takes the good device with it: both have uid "x", so lenient mode leaves out both.
    if (std::string(c.what) == "shared uid") {
      EXPECT_TRUE(lenient.empty()) << c.what;
    } else {
      ASSERT_EQ(lenient.size(), 1u) << c.what;
      EXPECT_EQ(lenient[0].route, (NativeMicrophoneRoute{"x", 1})) << c.what;
    }
    EXPECT_THROW(devices.catalog(true), AudioCaptureFailure) << c.what;
  }
}

TEST(NativeMicrophoneDevices, CatalogueLeavesOutDeadAndOutputOnlyDevicesEvenWhenComplete) {
  FakeMicrophoneDevices server;
  // "Gone" has channels but an alive flag of 0, and "Speaker" is alive with no input channels.
  // Neither is malformed, so strict mode leaves them out without throwing.
  server.devices = {{1, "mic", "Mic"}, {2, "gone", "Gone", 2, 0}, {3, "speaker", "Speaker", 0}};
  NativeMicrophoneDevices devices(server);
  EXPECT_EQ(devices.catalog(true).size(), 1u);
}

TEST(NativeMicrophoneDevices, CatalogueRefusesRepeatedAndTooManyIDs) {
  FakeMicrophoneDevices repeatedIDs;
  repeatedIDs.devices = {{1, "a", "A"}, {1, "b", "B"}};
  // Repeated ids throw even in lenient mode, although the two uids differ.
  EXPECT_THROW(NativeMicrophoneDevices(repeatedIDs).catalog(false), AudioCaptureFailure);

  FakeMicrophoneDevices many;
  // 257 ids is one more than the catalogue accepts.
  for (std::uint32_t i = 1; i <= 257; ++i)
    many.devices.push_back({i, "u" + std::to_string(i), "M"});
  EXPECT_THROW(NativeMicrophoneDevices(many).catalog(false), AudioCaptureFailure);

  FakeMicrophoneDevices zero;
  // Id 0 is skipped in lenient mode and refused in strict mode.
  zero.devices = {{0, "z", "Zero"}, {1, "a", "A"}};
  EXPECT_EQ(NativeMicrophoneDevices(zero).catalog(false).size(), 1u);
  EXPECT_THROW(NativeMicrophoneDevices(zero).catalog(true), AudioCaptureFailure);
}

TEST(NativeMicrophoneDevices, ResolveFindsUIDOrDefaultAndRefusesTheRest) {
  FakeMicrophoneDevices server;
  server.devices = {{4, "usb", "USB"}, {9, "builtin", "Built-in"}, {11, "speaker", "Speaker", 0}};
  server.defaultInput = 9;
  NativeMicrophoneDevices devices(server);
  EXPECT_EQ(devices.resolve(std::string("usb")), (NativeMicrophoneRoute{"usb", 4}));
  EXPECT_EQ(devices.resolve(std::nullopt), (NativeMicrophoneRoute{"builtin", 9}));

  // Resets the counter after the earlier lookups, so the check below covers just the two invalid
  // uids.
  server.reads = 0;
  EXPECT_THROW(devices.resolve(std::string("")), AudioCaptureFailure);
  EXPECT_THROW(devices.resolve(repeated("a", 513)), AudioCaptureFailure);
  EXPECT_EQ(server.reads, 0) << "an invalid uid is refused before reading";
  // This uid is well formed, so the catalogue is read and searched before the call throws.
  EXPECT_THROW(devices.resolve(std::string("missing")), AudioCaptureFailure);

  // Device 11 exists but has no input channels, so it is not in the catalogue and cannot serve as
  // the default.
  server.defaultInput = 11;  // not an input
  EXPECT_THROW(devices.resolve(std::nullopt), AudioCaptureFailure);
}

}  // namespace
}  // namespace norvale
