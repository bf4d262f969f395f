/*
 * Feeds the policy hand-made readings with explicit times and checks at which reading an offer
 * appears. Most rules are rows of one table, each row a sequence of readings played into a fresh
 * policy. Separate tests cover tokens, suspending, the quarantine and the age limit of an offer,
 * where the policy's state has to be looked at between readings or the limit is checked on the
 * offer itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/meetings/activity/MeetingActivityInvitationPolicy.h"

namespace norvale {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;
// Far from zero, so that a time just before the start, such as kStart - 1, does not wrap.
constexpr std::uint64_t kStart = 1'000 * kSecond;

// The pid follows from the object, so samples with the same object and bundle share one identity:
// object 1 has pid 4001 throughout. Device lists are filled only for a direction that is on. An
// idle sample therefore has no input devices, and going from idle to recording is not taken for a
// device change.
MeetingActivityProcessSample process(std::uint32_t object, const char* bundle, bool input,
                                     bool output = false, std::uint32_t inputDevice = 7) {
  MeetingActivityProcessSample sample;
  sample.object = object;
  sample.pid = 4000 + object;
  sample.bundle = bundle;
  sample.input = input;
  sample.output = output;
  if (input) sample.inputDevices = {inputDevice};
  if (output) sample.outputDevices = {3};
  return sample;
}

const MeetingActivityProcessSample zoomIdle = process(1, "us.zoom.xos", false);
const MeetingActivityProcessSample zoomRecording = process(1, "us.zoom.xos", true);
// The same identity as zoomRecording but on device 8 instead of 7, so only the device comparison
// can tell them apart.
const MeetingActivityProcessSample zoomOnOtherMic = process(1, "us.zoom.xos", true, false, 8);
const MeetingActivityProcessSample zoomPlaying = process(1, "us.zoom.xos", false, true);
const MeetingActivityProcessSample teamsRecording = process(2, "com.microsoft.teams2", true);
const MeetingActivityProcessSample teamsIdle = process(2, "com.microsoft.teams2", false);
// Object and bundle are those of zoomRecording, but the pid is 5001 instead of 4001. That alone
// makes it a different identity, which the consumed list does not know.
const MeetingActivityProcessSample zoomRestarted = [] {
  MeetingActivityProcessSample sample = process(1, "us.zoom.xos", true);
  sample.pid = 5001;
  return sample;
}();
const MeetingActivityProcessSample browserRecording = process(3, "org.mozilla.firefox", true);

// With otherInput set, a reading counts as activity even when it lists no process. The quarantine
// test uses this to break the silence.
MeetingActivityRead reading(std::vector<MeetingActivityProcessSample> processes,
                            bool otherInput = false) {
  return MeetingActivityRead{std::move(processes), otherInput};
}

// An empty read stands for a reading that failed, which is not the same as a reading without
// processes. An empty offer means that none may appear at this step.
struct Step {
  double at;  // seconds after kStart
  std::optional<MeetingActivityRead> read;
  std::optional<MeetingActivitySourceKind> offer;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  std::set<MeetingActivitySourceKind> disabled = {};
};

// Every step states its expected result, including the steps without an offer, so an offer that
// comes too early fails as surely as one that is missing. Times are in seconds after kStart, and
// most steps are 1 s apart: just enough to confirm a candidate and well within the gap of 3 s.
TEST(MeetingActivityInvitationPolicy, OffersOnlyConfirmedSingleInputStarts) {
  using enum MeetingActivitySourceKind;
  const std::optional<MeetingActivitySourceKind> none;
  // Starts from a plausible recording sample and changes one thing, so that this change alone
  // makes the reading implausible.
  auto badSample = [](auto change) {
    MeetingActivityProcessSample sample = process(1, "us.zoom.xos", true);
    change(sample);
    return reading({sample});
  };
  // Two rows mark the limit for re-arming. Both are offered at 2 s and quiet from 3 s. In one the
  // last quiet reading is at 7.9 s, 4.9 s into the silence, so the recording at 8.9 s finds the
  // process still consumed and clears its idle time. In the other the quiet reading at 8 s
  // completes 5 s, the start at 9 s becomes a candidate and the reading at 10 s brings the offer.
  const Sequence sequences[] = {
      {"third reading offers, a fourth does not",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom},
        {3, reading({zoomRecording}), none}}},
      {"half a second is too early, the candidate stays",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {1.5, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom}}},
      {"already recording at the first reading is never offered for that use",
       {{0, reading({teamsRecording}), none},
        {1, reading({teamsRecording}), none},
        {2, reading({teamsRecording}), none},
        {3, reading({teamsRecording}), none}}},
      {"two recording applications clear the candidate",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording, browserRecording}), none},
        {3, reading({zoomRecording}), none},
        {4, reading({zoomRecording}), none}}},
      {"a device change drops the candidate for good",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomOnOtherMic}), none},
        {3, reading({zoomOnOtherMic}), none},
        {4, reading({zoomOnOtherMic}), none}}},
      {"a 3.5 s gap resets and the next reading counts as a first one",
       {{0, reading({zoomIdle}), none},
        {3.5, reading({zoomRecording}), none},
        {4.5, reading({zoomRecording}), none},
        {5.5, reading({zoomRecording}), none}}},
      {"a failed reading resets",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, std::nullopt, none},
        {3, reading({zoomRecording}), none},
        {4, reading({zoomRecording}), none}}},
      {"a clock going back resets",
       {{1, reading({zoomIdle}), none},
        {2, reading({zoomRecording}), none},
        {1.5, reading({zoomRecording}), none},
        {2.5, reading({zoomRecording}), none}}},
      {"a disabled kind is not offered",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), none}},
       {zoom}},
      {"another kind stays offered when one is disabled",
       {{0, reading({teamsIdle}), none},
        {1, reading({teamsRecording}), none},
        {2, reading({teamsRecording}), teams}},
       {zoom, browser}},
      {"a new process is no start while another one already records",
       {{0, reading({teamsRecording}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), none},
        {3, reading({zoomRecording}), none}}},
      {"a new process starting alone is a start",
       {{0, reading({}), none},
        {1, reading({browserRecording}), none},
        {2, reading({browserRecording}), browser}}},
      {"an unlisted bundle makes the reading implausible",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording, process(9, "com.microsoft.teams", false)}), none},
        {3, reading({zoomRecording}), none},
        {4, reading({zoomRecording}), none}}},
      {"two input devices, pid 0, object 0, a repeated object, a repeated device reset",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, badSample([](auto& s) {
           // Both devices are valid and different; what fails is the rule that a recording process
           // has exactly one input device. In this row an idle and a recording reading after each
           // bad one build a new candidate for the next bad one to clear.
           s.inputDevices = {7, 8};
         }),
         none},
        {3, reading({zoomIdle}), none},
        {4, reading({zoomRecording}), none},
        {5, badSample([](auto& s) { s.pid = 0; }), none},
        {6, reading({zoomIdle}), none},
        {7, reading({zoomRecording}), none},
        {8, badSample([](auto& s) { s.object = 0; }), none},
        {9, reading({zoomIdle}), none},
        {10, reading({zoomRecording}), none},
        {11, reading({zoomRecording, process(1, "org.mozilla.firefox", false)}), none},
        {12, reading({zoomIdle}), none},
        {13, reading({zoomRecording}), none},
        {14, badSample([](auto& s) {
           // The sample is not playing, yet its output list is still checked, and the repeated 3
           // is enough to refuse the reading.
           s.outputDevices = {3, 3};
         }),
         none},
        {15, reading({zoomIdle}), none},
        {16, reading({zoomRecording}), none},
        {17, badSample([](auto& s) { s.pid = 2'147'483'648u; }), none}}},
      {"idle for 4.9 s keeps the process consumed",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom},
        {3, reading({zoomIdle}), none},
        {4, reading({zoomIdle}), none},
        {5, reading({zoomIdle}), none},
        {6, reading({zoomIdle}), none},
        {7, reading({zoomIdle}), none},
        {7.9, reading({zoomIdle}), none},
        {8.9, reading({zoomRecording}), none},
        {9.9, reading({zoomRecording}), none},
        {10.9, reading({zoomRecording}), none}}},
      {"idle for 5 s re-arms the process and its next start is offered",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom},
        {3, reading({zoomIdle}), none},
        {4, reading({zoomIdle}), none},
        {5, reading({zoomIdle}), none},
        {6, reading({zoomIdle}), none},
        {7, reading({zoomIdle}), none},
        {8, reading({zoomIdle}), none},
        {9, reading({zoomRecording}), none},
        {10, reading({zoomRecording}), zoom}}},
      {"the same application started again under a new pid is offered again",
       {{0, reading({}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom},
        {3, reading({}), none},
        {4, reading({zoomRestarted}), none},
        {5, reading({zoomRestarted}), zoom}}},
      {"playing keeps a consumed process consumed",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom},
        {3, reading({zoomPlaying}), none},
        {4, reading({zoomPlaying}), none},
        {5, reading({zoomPlaying}), none},
        {6, reading({zoomPlaying}), none},
        {7, reading({zoomPlaying}), none},
        {8, reading({zoomPlaying}), none},
        {9, reading({zoomRecording}), none},
        {10, reading({zoomRecording}), none}}},
      {"a process back after 5 s away becomes the candidate although another one recorded",
       {{0, reading({zoomIdle}), none},
        {1, reading({zoomRecording}), none},
        {2, reading({zoomRecording}), zoom},
        {3, reading({}), none},
        {4, reading({}), none},
        {5, reading({}), none},
        {6, reading({}), none},
        {7, reading({}), none},
        {8, reading({}), none},
        {9, reading({teamsRecording}), none},
        {10, reading({zoomRecording}), none},
        {11, reading({zoomRecording}), zoom}}},
  };
  // The last row is the least obvious. The process is away from 3 s, and at 8 s it is re-armed
  // while absent. Another application becomes the candidate at 9 s. At 10 s the first one is back
  // as the only recorder; it is missing from the previous reading, in which the other one
  // recorded, so only the re-armed note makes this a start. The reading at 11 s confirms it.
  for (const Sequence& sequence : sequences) {
    // A new policy for each row, since consumed processes would otherwise carry over and suppress
    // offers in later rows.
    MeetingActivityInvitationPolicy policy;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      const Step& step = sequence.steps[i];
      // The product is cut to whole nanoseconds. Whole and half seconds convert exactly; a
      // fraction like 7.9 may be off by one, so a row should not place such a time right on a
      // limit.
      const std::uint64_t now = kStart + static_cast<std::uint64_t>(step.at * kSecond);
      auto offer = policy.observe(step.read, now, sequence.disabled);
      // This does not stop the test, so the offer is looked at below only when both sides have
      // one.
      EXPECT_EQ(offer.has_value(), step.offer.has_value())
          << sequence.name << ", reading " << i + 1;
      if (offer && step.offer) {
        EXPECT_EQ(offer->source, *step.offer) << sequence.name << ", reading " << i + 1;
        // An offer carries the time of the reading that confirmed it, not of the one that made the
        // candidate. In the first row that is kStart + 2 s, although the recording was first seen
        // at 1 s.
        EXPECT_EQ(offer->createdAt, now) << sequence.name;
      }
    }
  }
}

// The reading with the first process idle is needed between the two starts. An unknown process
// counts as a start only when nobody recorded in the reading before, so without that pause the
// second application would get no offer.
TEST(MeetingActivityInvitationPolicy, EveryOfferHasItsOwnToken) {
  MeetingActivityInvitationPolicy policy;
  std::vector<MeetingActivityInvitation> offers;
  // Two distinct processes started one after the other, each offered once.
  const std::vector<MeetingActivityRead> readings = {
      reading({}),
      reading({zoomRecording}),
      reading({zoomRecording}),
      reading({zoomIdle}),
      reading({zoomIdle, teamsRecording}),
      reading({zoomIdle, teamsRecording}),
  };
  // Steps of 1 s are the shortest that still confirm a candidate at the next reading.
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (auto offer = policy.observe(readings[i], kStart + i * kSecond, {}))
      offers.push_back(*offer);
  }
  // The offers come from the third and the sixth reading. The count must hold before the two are
  // compared, hence the assertion that ends the test.
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_FALSE(offers[0].token == offers[1].token);
  // The first process has been quiet only from the fourth to the sixth reading, 2 s, so it is not
  // yet re-armed.
  EXPECT_TRUE(policy.consumed(zoomRecording.identity()));
  EXPECT_TRUE(policy.consumed(teamsRecording.identity()));
}

TEST(MeetingActivityInvitationPolicy, SuspendKeepsWhatWasOffered) {
  MeetingActivityInvitationPolicy policy;
  EXPECT_FALSE(policy.observe(reading({zoomIdle}), kStart, {}));
  EXPECT_FALSE(policy.observe(reading({zoomRecording}), kStart + kSecond, {}));
  EXPECT_TRUE(policy.observe(reading({zoomRecording}), kStart + 2 * kSecond, {}));
  // Clears the previous reading, the last time and the candidate; the consumed process stays on
  // its list.
  policy.suspend();
  // Resuming an hour later is no gap: the memory was forgotten on purpose.
  const std::uint64_t later = kStart + 3600 * kSecond;
  // The first reading after the pause starts the idle time anew. The hour in between does not
  // count as silence, or the process would be re-armed here.
  EXPECT_FALSE(policy.observe(reading({zoomIdle}), later, {}));
  EXPECT_FALSE(policy.observe(reading({zoomRecording}), later + kSecond, {}));
  // For a process not offered before, these three readings would bring an offer. Here the consumed
  // list prevents it.
  EXPECT_FALSE(policy.observe(reading({zoomRecording}), later + 2 * kSecond, {}));
  EXPECT_TRUE(policy.consumed(zoomRecording.identity()));
}

TEST(MeetingActivityInvitationPolicy, TooManyProcessesQuarantineUntilFiveQuietSeconds) {
  std::vector<MeetingActivityProcessSample> crowd;
  // One process more than a reading may hold. All are idle, so the crowd itself is no activity.
  for (std::uint32_t object = 1; object <= 257; ++object)
    crowd.push_back(process(object, "org.mozilla.firefox", false));
  std::vector<MeetingActivityProcessSample> crowdMinusOne(crowd.begin(), crowd.end() - 1);

  MeetingActivityInvitationPolicy policy;
  // 257 in one reading is beyond the plausible size: a reset, no quarantine.
  EXPECT_FALSE(policy.observe(reading(crowd), kStart, {}));
  // The size check in takePlausible refuses the reading before the tracked identities are counted.
  EXPECT_FALSE(policy.quarantined());

  // 256 present plus one consumed before are 257 tracked identities.
  MeetingActivityProcessSample early = process(300, "us.zoom.xos", true);
  // The reset before makes this a first reading, and a process already recording in a first
  // reading is consumed without an offer. Its object 300 lies outside the crowd's 1 to 257, so it
  // adds an identity of its own.
  EXPECT_FALSE(policy.observe(reading({early}), kStart + kSecond, {}));
  ASSERT_TRUE(policy.consumed(early.identity()));
  EXPECT_FALSE(policy.observe(reading(crowdMinusOne), kStart + 2 * kSecond, {}));
  EXPECT_TRUE(policy.quarantined());
  // Entering the quarantine empties the consumed list, which is why the same identity is no longer
  // known.
  EXPECT_FALSE(policy.consumed(early.identity()));

  // Another application's recording keeps the quarantine going.
  std::uint64_t now = kStart + 2 * kSecond;
  // The overflowing reading was quiet and had already started the idle time at 2 s. The first
  // reading here clears it; otherwise the one at 7 s, 5 s later, would end the quarantine.
  for (int i = 0; i < 6; ++i) {
    now += kSecond;
    EXPECT_FALSE(policy.observe(reading({}, true), now, {}));
  }
  EXPECT_TRUE(policy.quarantined());
  // Quiet from here: 5 s of it end the quarantine.
  for (int i = 0; i < 5; ++i) {
    // These readings fall at 9 to 13 s after the start. The first one only begins the quiet time,
    // so the fifth is no more than 4 s into it.
    now += kSecond;
    EXPECT_FALSE(policy.observe(reading({zoomIdle}), now, {}));
    EXPECT_TRUE(policy.quarantined()) << i;
  }
  // Now at 14 s: 14 - 9 = 5 s of silence, which is just enough.
  now += kSecond;
  EXPECT_FALSE(policy.observe(reading({zoomIdle}), now, {}));
  EXPECT_FALSE(policy.quarantined());
  // Detection works again, with the quiet reading as the previous one.
  EXPECT_FALSE(policy.observe(reading({zoomRecording}), now + kSecond, {}));
  // The start became a candidate one second earlier, so this reading confirms it. An earlier offer
  // would have failed the check above.
  EXPECT_TRUE(policy.observe(reading({zoomRecording}), now + 2 * kSecond, {}));
}

TEST(MeetingActivityInvitation, IsCurrentForJustUnderThirtySeconds) {
  const MeetingActivityInvitation offer{crypto::UUID::random(), MeetingActivitySourceKind::zoom,
                                        kStart};
  EXPECT_TRUE(offer.current(kStart));
  // One nanosecond short of 30 s.
  EXPECT_TRUE(offer.current(kStart + 29'999'999'999));
  EXPECT_FALSE(offer.current(kStart + 30'000'000'000));
  // A time before the creation must be caught as such. The times are unsigned, so a plain
  // subtraction would wrap to a huge age.
  EXPECT_FALSE(offer.current(kStart - 1));
}

}  // namespace
}  // namespace norvale
