#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "features/recording/ingress/AudioIngressMemory.h"

namespace norvale {
namespace {

using Memory = AudioIngressMemory;
using AdmissionKind = Memory::Admission::Kind;
using NextKind = Memory::Next::Kind;

Memory::Metadata metadataFor(AudioSource source, std::uint64_t start = 0) {
  Memory::Metadata metadata;
  metadata.source = source;
  metadata.monoStartNS = start;
  return metadata;
}

struct CountingWake {
  int calls = 0;
  void install(Memory& memory) {
    memory.setWake([this] { ++calls; });
  }
};

Memory::Ticket admit(Memory& memory, std::int64_t bytes, std::uint64_t mediaNS,
                     AudioSource source = AudioSource::microphone, std::uint64_t start = 0) {
  auto admission = memory.reserve(bytes, mediaNS, metadataFor(source, start));
  EXPECT_EQ(admission.kind, AdmissionKind::admitted);
  return admission.ticket;
}

TEST(AudioIngressMemory, AdmitsUpToEachLimitAndRetiresOnTheFirstBufferBeyond) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::uint64_t>> held;  // microphone bytes, media
    AudioSource source;
    std::int64_t bytes;
    std::uint64_t mediaNS;
    AdmissionKind expected;
  };
  const std::vector<std::pair<std::int64_t, std::uint64_t>> sixtyThree(63, {100, 1'000});
  const std::vector<std::pair<std::int64_t, std::uint64_t>> sixtyFour(64, {100, 1'000});
  const std::vector<Case> cases = {
      {"64th slot", sixtyThree, AudioSource::system, 100, 1'000, AdmissionKind::admitted},
      {"65th slot", sixtyFour, AudioSource::system, 100, 1'000, AdmissionKind::exhausted},
      {"bytes to the limit",
       {{Memory::maximumBytes - 4'800, 1'000}},
       AudioSource::system,
       4'800,
       1'000,
       AdmissionKind::admitted},
      {"one byte over",
       {{Memory::maximumBytes - 4'800, 1'000}},
       AudioSource::system,
       4'801,
       1'000,
       AdmissionKind::exhausted},
      {"microphone media full",
       {{100, 500'000'000}},
       AudioSource::microphone,
       100,
       1,
       AdmissionKind::exhausted},
      {"system counted apart",
       {{100, 500'000'000}},
       AudioSource::system,
       100,
       500'000'000,
       AdmissionKind::admitted},
      {"zero bytes", {}, AudioSource::system, 0, 1'000, AdmissionKind::exhausted},
      {"zero media", {}, AudioSource::system, 100, 0, AdmissionKind::exhausted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Memory memory;
    for (const auto& [bytes, media] : c.held) admit(memory, bytes, media);
    auto admission = memory.reserve(c.bytes, c.mediaNS, metadataFor(c.source));
    EXPECT_EQ(admission.kind, c.expected);
    EXPECT_EQ(memory.isActive(), c.expected == AdmissionKind::admitted);
    if (c.expected == AdmissionKind::exhausted) {
      ASSERT_TRUE(admission.retirement);
      EXPECT_TRUE(admission.retirement->wasActive);
      // Retired for good: nothing of either source gets in afterwards.
      EXPECT_EQ(memory.reserve(10, 10, metadataFor(AudioSource::system)).kind,
                AdmissionKind::closed);
    }
  }
}

TEST(AudioIngressMemory, HandsOutCopiesStrictlyInAdmissionOrder) {
  Memory memory;
  CountingWake wake;
  wake.install(memory);
  const auto a = admit(memory, 8, 10, AudioSource::microphone, 1);
  const auto b = admit(memory, 8, 10, AudioSource::system, 2);
  AudioIngressOwnedCopy copyA(memory, a);
  AudioIngressOwnedCopy copyB(memory, b);

  ASSERT_TRUE(memory.publish(copyB));
  EXPECT_EQ(wake.calls, 0) << "the oldest buffer is still being copied";
  EXPECT_EQ(memory.takeNext().kind, NextKind::idle);

  ASSERT_TRUE(memory.publish(copyA));
  EXPECT_EQ(wake.calls, 1);
  auto first = memory.takeNext();
  ASSERT_EQ(first.kind, NextKind::work);
  EXPECT_EQ(first.work->metadata.monoStartNS, 1u);
  first.work->owner.release();
  auto second = memory.takeNext();
  ASSERT_EQ(second.kind, NextKind::work);
  EXPECT_EQ(second.work->metadata.monoStartNS, 2u);
  second.work->owner.release();
  EXPECT_EQ(memory.takeNext().kind, NextKind::idle);
  EXPECT_EQ(memory.usage().count, 0u);
  EXPECT_EQ(memory.usage().freePages, Memory::pageCount);
}

TEST(AudioIngressMemory, SkipsTheHoleOfACopyGivenUpWhileCopying) {
  Memory memory;
  CountingWake wake;
  wake.install(memory);
  const auto a = admit(memory, 8, 10);
  const auto b = admit(memory, 8, 10);
  const auto c = admit(memory, 8, 10);
  AudioIngressOwnedCopy copyA(memory, a);
  AudioIngressOwnedCopy copyB(memory, b);
  AudioIngressOwnedCopy copyC(memory, c);
  copyB.release();  // its copy failed
  ASSERT_TRUE(memory.publish(copyC));
  ASSERT_TRUE(memory.publish(copyA));
  auto first = memory.takeNext();
  ASSERT_EQ(first.kind, NextKind::work);
  EXPECT_EQ(first.work->owner.ticket(), a);
  first.work->owner.release();
  auto next = memory.takeNext();
  ASSERT_EQ(next.kind, NextKind::work);
  EXPECT_EQ(next.work->owner.ticket(), c);
  next.work->owner.release();
  const auto usage = memory.usage();
  EXPECT_EQ(usage.count, 0u);
  EXPECT_EQ(usage.bytes, 0);
  EXPECT_EQ(usage.microphoneMediaNS, 0u);
}

TEST(AudioIngressMemory, YieldsTheFinishOnceAfterTheQueueDrains) {
  Memory memory;
  CountingWake wake;
  wake.install(memory);
  memory.close();
  EXPECT_EQ(wake.calls, 1);
  EXPECT_EQ(memory.reserve(8, 10, metadataFor(AudioSource::system)).kind, AdmissionKind::closed);
  EXPECT_EQ(memory.takeNext().kind, NextKind::finish);
  EXPECT_EQ(memory.takeNext().kind, NextKind::idle);
  memory.pumpYielded();
  EXPECT_EQ(wake.calls, 1) << "the finish is handed out once";
}

TEST(AudioIngressMemory, RetirementHandsBackReadyCopiesAndRefusesLatePublishes) {
  Memory memory;
  const auto ready = admit(memory, 8, 10);
  const auto copying = admit(memory, 8, 10);
  AudioIngressOwnedCopy readyCopy(memory, ready);
  AudioIngressOwnedCopy copyingCopy(memory, copying);
  ASSERT_TRUE(memory.publish(readyCopy));
  {
    auto retirement = memory.retire();
    EXPECT_TRUE(retirement.wasActive);
    EXPECT_EQ(retirement.ownerCount, 1u);
  }
  EXPECT_FALSE(memory.retire().wasActive) << "a second retirement reports nothing";
  EXPECT_FALSE(memory.publish(copyingCopy));
  copyingCopy.release();
  EXPECT_EQ(memory.usage().count, 0u);
  EXPECT_EQ(memory.usage().freePages, Memory::pageCount);
  EXPECT_EQ(memory.takeNext().kind, NextKind::idle);
}

TEST(AudioIngressMemory, CopiesKeepTheirBytesAcrossPagesAndSlots) {
  Memory memory;
  std::vector<std::vector<std::uint8_t>> inputs;
  std::vector<AudioIngressOwnedCopy> copies;
  // Sizes that straddle page boundaries, one as large as a microphone callback.
  for (std::int64_t size : {4'095, 4'097, 1'228'800, 3, 9'000}) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(size));
    const auto ticket = admit(memory, size, 1'000, AudioSource::system);
    copies.emplace_back(memory, ticket);
    copies.back().write(0, {bytes.data(), bytes.size() / 2});
    copies.back().write(bytes.size() / 2,
                        {bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2});
    inputs.push_back(std::move(bytes));
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::vector<std::uint8_t> out(inputs[i].size());
    copies[i].read(out);
    EXPECT_EQ(out, inputs[i]) << "copy " << i;
  }
  copies.clear();
  EXPECT_EQ(memory.usage().freePages, Memory::pageCount);
}

TEST(AudioIngressMemory, ContiguousRoomIsTheCopyInPlaceOrNothing) {
  Memory memory;
  const auto fill = [](AudioIngressOwnedCopy& copy, std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    copy.write(0, bytes);
    return bytes;
  };
  const auto inPlace = [](const AudioIngressOwnedCopy& copy) {
    const auto room = copy.contiguous();
    return std::vector<std::uint8_t>(room.begin(), room.end());
  };
  auto a = std::make_unique<AudioIngressOwnedCopy>(memory, admit(memory, 8'000, 1));
  const auto filled1 = fill(*a, 8'000, 1);
  EXPECT_EQ(inPlace(*a), filled1);
  // A released room is taken back whole by the next admission of its size.
  a.reset();
  a = std::make_unique<AudioIngressOwnedCopy>(memory, admit(memory, 8'000, 1));
  const auto filled2 = fill(*a, 8'000, 1);
  EXPECT_EQ(inPlace(*a), filled2);
  AudioIngressOwnedCopy b(memory, admit(memory, 100, 1));
  const auto filled3 = fill(b, 100, 2);
  EXPECT_EQ(inPlace(b), filled3);

  // A's two pages come back and are handed out again one at a time, so the
  // next two-page room is split: it reads as nothing in place, and read()
  // still gathers it whole.
  a.reset();
  AudioIngressOwnedCopy c(memory, admit(memory, 100, 1));
  const auto filled4 = fill(c, 100, 3);
  EXPECT_EQ(inPlace(c), filled4);
  AudioIngressOwnedCopy d(memory, admit(memory, 8'000, 1));
  const auto dBytes = fill(d, 8'000, 4);
  EXPECT_TRUE(d.contiguous().empty());
  std::vector<std::uint8_t> gathered(dBytes.size());
  d.read(gathered);
  EXPECT_EQ(gathered, dBytes);
}

TEST(AudioIngressMemory, FindsPagesForEveryAdmissionWithinTheLimits) {
  // 64 tickets of one byte over a page each waste the most pages; the pool
  // still holds them next to a buffer that fills the byte limit.
  Memory memory;
  std::vector<AudioIngressOwnedCopy> copies;
  std::int64_t held = 0;
  for (int i = 0; i < 63; ++i) {
    copies.emplace_back(memory, admit(memory, Memory::pageBytes + 1, 1, AudioSource::system));
    held += Memory::pageBytes + 1;
  }
  const auto last =
      memory.reserve(Memory::maximumBytes - held, 1, metadataFor(AudioSource::microphone));
  EXPECT_EQ(last.kind, AdmissionKind::admitted);
  EXPECT_TRUE(memory.isActive());
}

}  // namespace
}  // namespace norvale
