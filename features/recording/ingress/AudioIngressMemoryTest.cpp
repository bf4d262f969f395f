/*
 * Exercises the ingress memory's budget, order, finish and retirement rules from a single thread,
 * so each outcome depends only on the order of the calls. A test reserves tickets, wraps them in
 * owned copies, publishes or releases those, then takes work by hand in the pump's place. The
 * source and start time in the metadata tell buffers apart when they come back out. Usage counters
 * then show whether slots, bytes, media and pages were returned. Copies are declared after the
 * memory they point into, so they are destroyed before it.
 */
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

// The start time serves as a label for recognising a buffer at takeNext(). The buffer count and
// size keep their defaults, because reserve() only stores them; the memory's own admit() would
// check them against the byte count.
Memory::Metadata metadataFor(AudioSource source, std::uint64_t start = 0) {
  Memory::Metadata metadata;
  metadata.source = source;
  metadata.monoStartNS = start;
  return metadata;
}

// The installed action captures this object's address, so it must stay in place while the memory
// can still wake. The memory's destructor itself wakes nothing.
struct CountingWake {
  int calls = 0;
  void install(Memory& memory) {
    memory.setWake([this] { ++calls; });
  }
};

// Goes through reserve(), not the memory's admit(), so the entry stays in the copying state. Its
// room is held until an owned copy of the ticket is released or, once published, the memory lets
// it go.
Memory::Ticket admit(Memory& memory, std::int64_t bytes, std::uint64_t mediaNS,
                     AudioSource source = AudioSource::microphone, std::uint64_t start = 0) {
  auto admission = memory.reserve(bytes, mediaNS, metadataFor(source, start));
  // A fatal assertion needs a void function, so a refusal is only recorded here and the ticket
  // returned is then a default one.
  EXPECT_EQ(admission.kind, AdmissionKind::admitted);
  return admission.ticket;
}

// Admits and publishes: the memory holds the copy until the queue takes it.
void publishNew(Memory& memory, std::int64_t bytes, std::uint64_t mediaNS,
                AudioSource source = AudioSource::microphone, std::uint64_t start = 0) {
  AudioIngressOwnedCopy copy(memory, admit(memory, bytes, mediaNS, source, start));
  // Publishing disowns the local copy, so its destruction at the end of this helper leaves the
  // entry held. A failed assertion leaves only this helper, not the calling test.
  ASSERT_TRUE(memory.publish(copy));
}

// Past a limit the oldest published copy goes (its own source's first, the
// other source's only for room the two share); the run is never retired for
// want of room, only for a request no budget could hold.
TEST(AudioIngressMemory, MakesRoomByLettingTheOldestPublishedCopyGo) {
  // One copy held before the tested request. With published false it stays in the copying state,
  // which victimLocked() passes over.
  struct Held {
    AudioSource source;
    std::int64_t bytes;
    std::uint64_t mediaNS;
    bool published = true;
  };
  struct Case {
    const char* name;
    std::vector<Held> held;
    AudioSource source;
    std::int64_t bytes;
    std::uint64_t mediaNS;
    AdmissionKind expected;
    std::uint64_t microphoneDroppedNS;
    std::uint64_t systemDroppedNS;
  };
  const auto mic = AudioSource::microphone;
  const auto sys = AudioSource::system;
  // 255 copies of one page each, far below the byte, media and page limits, so the slot count
  // alone decides these cases.
  const std::vector<Held> allButOneSlot(Memory::slotCount - 1, Held{mic, 100, 1'000});
  // After 256 admissions the tail has wrapped onto slot 0, which is still occupied. victimLocked()
  // then returns that slot at once, whichever source asks.
  const std::vector<Held> everySlot(Memory::slotCount, Held{mic, 100, 1'000});
  const std::vector<Held> everySlotBeingCopied(Memory::slotCount, Held{mic, 100, 1'000, false});
  // Three copies that fill the byte budget but for 4,800 bytes.
  const std::int64_t big = Memory::maximumEntryBytes;
  // The third copy is 4,194,304 - 3,145,728 - 4,800 = 1,043,776 bytes. The three take 384 + 384 +
  // 255 = 1,023 of the 1,280 pages, so bytes run out before pages do.
  const std::vector<Held> bytesFull = {
      {mic, big, 1'000}, {sys, big, 1'000}, {sys, Memory::maximumBytes - 2 * big - 4'800, 1'000}};
  const std::uint64_t fullMedia = Memory::maximumMediaNS;
  // Where media is full, a 1 ns request exceeds the 0 ns left, so a published microphone copy goes
  // with its whole 2 s. If that copy is still being written, the system copy is no help, since
  // shared room is not what is short, and the 1 ns request is dropped.
  const std::vector<Case> cases = {
      {"the last slot", allButOneSlot, sys, 100, 1'000, AdmissionKind::admitted, 0, 0},
      {"a full ring lets the oldest go", everySlot, sys, 100, 1'000, AdmissionKind::admitted, 1'000,
       0},
      {"bytes to the limit", bytesFull, sys, 4'800, 1'000, AdmissionKind::admitted, 0, 0},
      {"one byte over: the own source's oldest goes first", bytesFull, sys, 4'801, 1'000,
       AdmissionKind::admitted, 0, 1'000},
      {"one byte over, no own copy: the other source's goes", bytesFull, mic, 4'801, 1'000,
       AdmissionKind::admitted, 1'000, 0},
      {"microphone media full",
       {{mic, 100, fullMedia}},
       mic,
       100,
       1,
       AdmissionKind::admitted,
       fullMedia,
       0},
      {"system media counted apart",
       {{mic, 100, fullMedia}},
       sys,
       100,
       fullMedia,
       AdmissionKind::admitted,
       0,
       0},
      {"another source's copy never makes media room",
       {{sys, 100, 1'000}, {mic, 100, fullMedia, false}},
       mic,
       100,
       1,
       AdmissionKind::dropped,
       1,
       0},
      {"nothing published: the buffer itself goes", everySlotBeingCopied, sys, 100, 1'000,
       AdmissionKind::dropped, 0, 1'000},
      {"zero bytes", {}, sys, 0, 1'000, AdmissionKind::exhausted, 0, 0},
      {"zero media", {}, sys, 100, 0, AdmissionKind::exhausted, 0, 0},
      {"more than any budget", {}, sys, 100, fullMedia + 1, AdmissionKind::exhausted, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropped totals only grow and a retirement is final, so each case needs a new memory.
    Memory memory;
    // Keeps the unpublished copies alive through the request; destroying one earlier would give
    // its room back and change the case.
    std::vector<AudioIngressOwnedCopy> beingCopied;
    for (const auto& held : c.held) {
      if (held.published)
        publishNew(memory, held.bytes, held.mediaNS, held.source);
      else
        beingCopied.emplace_back(memory, admit(memory, held.bytes, held.mediaNS, held.source));
    }
    // No owner is made for an admitted ticket, so its room still counts in the usage read below.
    auto admission = memory.reserve(c.bytes, c.mediaNS, metadataFor(c.source));
    EXPECT_EQ(admission.kind, c.expected);
    const auto usage = memory.usage();
    EXPECT_EQ(usage.microphoneDroppedNS, c.microphoneDroppedNS);
    EXPECT_EQ(usage.systemDroppedNS, c.systemDroppedNS);
    EXPECT_LE(usage.count, Memory::slotCount);
    EXPECT_LE(usage.bytes, Memory::maximumBytes);
    EXPECT_LE(usage.microphoneMediaNS, Memory::maximumMediaNS);
    // Dropping a held copy or the new buffer leaves the run active; only the exhausted outcome
    // retires it.
    EXPECT_EQ(memory.isActive(), c.expected != AdmissionKind::exhausted);
    if (c.expected == AdmissionKind::exhausted) {
      ASSERT_TRUE(admission.retirement);
      EXPECT_TRUE(admission.retirement->wasActive);
      // Retired for good: nothing of either source gets in afterwards.
      EXPECT_EQ(memory.reserve(10, 10, metadataFor(AudioSource::system)).kind,
                AdmissionKind::closed);
    }
  }
}

// What was let go is told to the next buffer of the same source, so its
// conversion can mark the gap just before it; the other source is untouched.
TEST(AudioIngressMemory, TellsTheNextBufferOfTheSourceWhatWasLetGoBeforeIt) {
  // Without a wake action wakeLocked() returns false, so nothing is dispatched and the test takes
  // the copies itself.
  Memory memory;
  // 666,666,667 ns: two such buffers fit in 2 s, while three come to 2,000,000,001 ns, one too
  // many.
  const std::uint64_t third = Memory::maximumMediaNS / 3 + 1;
  publishNew(memory, 100, third, AudioSource::microphone, 1);
  publishNew(memory, 100, 10, AudioSource::system, 2);
  publishNew(memory, 100, third, AudioSource::microphone, 3);
  publishNew(memory, 100, third, AudioSource::microphone, 4);  // the first microphone copy goes
  // The drop of slot 0 walked past the system entry in slot 1 and charged its length to the
  // microphone entry with start 3.
  for (std::uint64_t expectedStart : {2u, 3u, 4u}) {
    auto next = memory.takeNext();
    ASSERT_EQ(next.kind, NextKind::work);
    EXPECT_EQ(next.work->metadata.monoStartNS, expectedStart);
    EXPECT_EQ(next.work->metadata.droppedBeforeNS, expectedStart == 3 ? third : 0u);
    // The head stays on an in-flight entry until it is released, and takeNext() would answer idle
    // meanwhile.
    next.work->owner.release();
  }
  // Nothing can go while every held copy is still being written: the new
  // buffer goes, and the source's next admission says so.
  AudioIngressOwnedCopy fifth(memory, admit(memory, 100, third, AudioSource::microphone, 5));
  AudioIngressOwnedCopy sixth(memory, admit(memory, 100, third, AudioSource::microphone, 6));
  EXPECT_EQ(memory.reserve(100, third, metadataFor(AudioSource::microphone, 7)).kind,
            AdmissionKind::dropped);
  ASSERT_TRUE(memory.publish(fifth));
  ASSERT_TRUE(memory.publish(sixth));
  // The refused buffer's length was waiting in the source's pending count. This admission takes it
  // over and resets the count, so it is told once.
  AudioIngressOwnedCopy eighth(memory, admit(memory, 100, 10, AudioSource::microphone, 8));
  ASSERT_TRUE(memory.publish(eighth));
  for (std::uint64_t expectedStart : {5u, 6u, 8u}) {
    auto next = memory.takeNext();
    ASSERT_EQ(next.kind, NextKind::work);
    EXPECT_EQ(next.work->metadata.monoStartNS, expectedStart);
    EXPECT_EQ(next.work->metadata.droppedBeforeNS, expectedStart == 8 ? third : 0u)
        << "the refused buffer's length, just before the next one";
    next.work->owner.release();
  }
  // One third for the published copy that went, one for the buffer refused while both held copies
  // were being written.
  EXPECT_EQ(memory.usage().microphoneDroppedNS, 2 * third);
  EXPECT_EQ(memory.usage().systemDroppedNS, 0u);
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

  // The head entry is now ready, so this publish wakes the pump, and that one wake covers both
  // copies: the pump stays scheduled until a take finds nothing to hand out.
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
  // Slot 1 becomes free while the head stays on slot 0, leaving a hole between two held entries.
  copyB.release();  // its copy failed
  ASSERT_TRUE(memory.publish(copyC));
  ASSERT_TRUE(memory.publish(copyA));
  auto first = memory.takeNext();
  ASSERT_EQ(first.kind, NextKind::work);
  // The three tickets have equal sizes and durations; slot and ordinal tell them apart.
  EXPECT_EQ(first.work->owner.ticket(), a);
  // Releasing slot 0 moves the head over the empty slot 1 to slot 2. Otherwise the next take would
  // find an unoccupied head and answer idle with a copy still queued.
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
  // The ring is already empty, so closing makes the finish due at once and wakes the pump without
  // any buffer.
  memory.close();
  EXPECT_EQ(wake.calls, 1);
  EXPECT_EQ(memory.reserve(8, 10, metadataFor(AudioSource::system)).kind, AdmissionKind::closed);
  EXPECT_EQ(memory.takeNext().kind, NextKind::finish);
  EXPECT_EQ(memory.takeNext().kind, NextKind::idle);
  // The idle take cleared the scheduled flag, and the ring is still empty and closing. Only the
  // finishing flag set by the first take prevents a second wake here.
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
  // A refused publish leaves the copy with its caller, who must still release it; retirement
  // returned only the published entry's room.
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
    // The start value is the size modulo 256 (255, 1, 0, 3 and 40), so a mix-up between copies
    // shows in the comparison.
    std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(size));
    const auto ticket = admit(memory, size, 1'000, AudioSource::system);
    copies.emplace_back(memory, ticket);
    // Writing in two parts makes the second start inside a page: for 9,000 bytes it begins at
    // 4,500, which is offset 404 of the second page.
    copies.back().write(0, {bytes.data(), bytes.size() / 2});
    copies.back().write(bytes.size() / 2,
                        {bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2});
    inputs.push_back(std::move(bytes));
  }
  // Reading starts only after all the writes, so a write that ran into another copy's pages would
  // show up here.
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
  // Held by pointer so that its room can be released in mid-test. It takes pages 0 and 1, and b
  // later takes page 2.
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
  // c took page 0, so this room gets page 1 and then page 3, as b still holds page 2. The two are
  // not consecutive.
  AudioIngressOwnedCopy d(memory, admit(memory, 8'000, 1));
  const auto dBytes = fill(d, 8'000, 4);
  EXPECT_TRUE(d.contiguous().empty());
  std::vector<std::uint8_t> gathered(dBytes.size());
  d.read(gathered);
  EXPECT_EQ(gathered, dBytes);
}

TEST(AudioIngressMemory, FindsPagesForEveryAdmissionWithinTheLimits) {
  // Tickets of one byte over a page each waste the most pages; the pool
  // still holds them next to buffers that fill the byte limit.
  Memory memory;
  std::vector<AudioIngressOwnedCopy> copies;
  std::int64_t held = 0;
  // 253 tickets of two pages each leave three slots: two for the largest buffers and one for the
  // remainder.
  for (std::size_t i = 0; i + 3 < Memory::slotCount; ++i) {
    copies.emplace_back(memory, admit(memory, Memory::pageBytes + 1, 1, AudioSource::system));
    held += Memory::pageBytes + 1;
  }
  for (int i = 0; i < 2; ++i) {
    copies.emplace_back(memory, admit(memory, Memory::maximumEntryBytes, 1, AudioSource::system));
    held += Memory::maximumEntryBytes;
  }
  // The remainder is 4,194,304 - 1,036,541 - 3,145,728 = 12,035 bytes. Above the single-entry
  // limit the request would retire the memory instead of testing the pool.
  ASSERT_LE(Memory::maximumBytes - held, Memory::maximumEntryBytes);
  const auto last =
      memory.reserve(Memory::maximumBytes - held, 1, metadataFor(AudioSource::microphone));
  // This admission reaches the slot and byte limits together, with 506 + 768 + 3 = 1,277 of 1,280
  // pages in use.
  EXPECT_EQ(last.kind, AdmissionKind::admitted);
  EXPECT_TRUE(memory.isActive());
  EXPECT_EQ(memory.usage().systemDroppedNS, 0u) << "nothing had to go";
}

}  // namespace
}  // namespace norvale
