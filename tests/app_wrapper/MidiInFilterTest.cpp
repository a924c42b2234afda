// The JACK MIDI input's filter: events in, whole messages out.
#include "MidiInFilter.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One table row: the three flags go to SetIgnored in the order sysex, timing, sensing; each entry
// of events is fed as one event, and messages lists what must come out, in order, across all of
// them.
struct FilterCase
{
  const char* name;
  bool sysex, timing, sensing; // ignored
  std::vector<Bytes> events;
  std::vector<Bytes> messages;
};

// Drains Next after every Feed and before the next event goes in, so each message is seen against
// the event that completed it. The bytes are copied at once, so nothing relies on the returned
// pointer after a later call.
std::vector<Bytes> Messages(MidiInFilter& filter, const std::vector<Bytes>& events)
{
  std::vector<Bytes> out;
  for (const Bytes& e : events)
  {
    filter.Feed(e.data(), e.size());
    const unsigned char* m;
    size_t n;
    while (filter.Next(m, n)) out.emplace_back(m, m + n);
  }
  return out;
}

class MidiInFilterTest : public testing::TestWithParam<FilterCase>
{};

TEST_P(MidiInFilterTest, HandsOnWholeMessagesOnly)
{
  const FilterCase& c = GetParam();
  auto filter = std::make_unique<MidiInFilter>();
  filter->SetIgnored(c.sysex, c.timing, c.sensing);
  EXPECT_EQ(Messages(*filter, c.events), c.messages);
}

constexpr bool Y = true, N = false;

// Worked example, RunningStatusInsideAnEvent: 0x90 60 100 is a note-on, 64 100 reuses 0x90, and
// the lone 67 lacks its second byte and is dropped. 0xD3 takes one data byte, so 9 and 10 become
// two messages. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
  Events, MidiInFilterTest,
  testing::Values(
    FilterCase{"OneMessageEach", Y, Y, Y, {{0x90, 60, 100}, {0xC9, 42}, {0xF6}, {0xF2, 1, 2}},
               {{0x90, 60, 100}, {0xC9, 42}, {0xF6}, {0xF2, 1, 2}}},
    FilterCase{"SysexIgnoredSplitOverEventsIsDroppedWhole", Y, Y, Y,
               {{0xF0, 0x7E, 1, 2}, {3, 4, 5, 6}, {7, 8}, {9, 0xF7}, {0x80, 60, 0}}, {{0x80, 60, 0}}},
    FilterCase{"SysexKeptSplitOverEventsIsAssembled", N, Y, Y, {{0xF0, 0x7E, 1}, {2, 3}, {4, 0xF7}, {0xB0, 7, 9}},
               {{0xF0, 0x7E, 1, 2, 3, 4, 0xF7}, {0xB0, 7, 9}}},
    FilterCase{"RealTimeInsideSysexPassesAndLeavesItWhole", N, N, N, {{0xF0, 1, 0xF8, 2}, {0xFE, 3, 0xF7}},
               {{0xF8}, {0xFE}, {0xF0, 1, 2, 3, 0xF7}}},
    FilterCase{"RealTimeInsideIgnoredSysexFollowsItsOwnFlag", Y, N, Y, {{0xF0, 1, 0xF8, 2, 0xFE}, {3, 0xF7, 0xFA}},
               {{0xF8}, {0xFA}}},
    FilterCase{"RealTimeBetweenStatusAndData", N, N, N, {{0x90, 0xF8, 60, 0xFC, 100}}, {{0xF8}, {0xFC}, {0x90, 60, 100}}},
    FilterCase{"TimingAndSensingIgnored", N, Y, Y, {{0xF8}, {0xF1, 0x23}, {0xFE}, {0xFA}, {0xF3, 5}},
               {{0xFA}, {0xF3, 5}}},
    FilterCase{"TimingAndSensingKept", N, N, N, {{0xF8}, {0xF1, 0x23}, {0xFE}}, {{0xF8}, {0xF1, 0x23}, {0xFE}}},
    FilterCase{"DataWithoutStatusIsDropped", Y, Y, Y, {{60, 100}, {0x40}, {0x90, 60, 100}}, {{0x90, 60, 100}}},
    // A note-on cut short must not turn into a note-off padded with zeros.
    FilterCase{"TruncatedMessagesAreDropped", Y, Y, Y, {{0x90, 60}, {0xF2, 1}, {0xB0}, {0xC0, 1}}, {{0xC0, 1}}},
    FilterCase{"AMessageIsNotCompletedByTheNextEvent", Y, Y, Y, {{0x90, 60}, {100}}, {}},
    FilterCase{"SeveralMessagesInOneEvent", Y, Y, Y, {{0x90, 60, 100, 0xC1, 5, 0xF6, 0x80, 60, 0}},
               {{0x90, 60, 100}, {0xC1, 5}, {0xF6}, {0x80, 60, 0}}},
    FilterCase{"RunningStatusInsideAnEvent", Y, Y, Y, {{0x90, 60, 100, 64, 100, 67}, {0xD3, 9, 10}},
               {{0x90, 60, 100}, {0x90, 64, 100}, {0xD3, 9}, {0xD3, 10}}},
    FilterCase{"RunningStatusDoesNotCrossEvents", Y, Y, Y, {{0x90, 60, 100}, {64, 100}}, {{0x90, 60, 100}}},
    FilterCase{"SystemCommonEndsRunningStatus", Y, Y, Y, {{0x90, 60, 100, 0xF3, 1, 64, 100}}, {{0x90, 60, 100}, {0xF3, 1}}},
    FilterCase{"ASysexCutByAStatusIsDropped", N, Y, Y, {{0xF0, 1, 2}, {0x90, 60, 100}, {3, 0xF7}}, {{0x90, 60, 100}}},
    FilterCase{"ASysexCutByAnotherSysexIsDropped", N, Y, Y, {{0xF0, 1, 0xF0, 2, 0xF7}}, {{0xF0, 2, 0xF7}}},
    FilterCase{"UndefinedStatusesAndAStrayEndAreDropped", N, N, N, {{0xF4, 1}, {0xF5}, {0xF7}, {0xF9}, {0xFD}},
               {{0xF9}, {0xFD}}},
    FilterCase{"EmptyEventsChangeNothing", N, Y, Y, {{0xF0, 1}, {}, {0xF7}}, {{0xF0, 1, 0xF7}}}),
  [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(MidiInFilter, ASysexLongerThanTheBufferIsDroppedWholeAndTheNextFits)
{
  auto filter = std::make_unique<MidiInFilter>();
  filter->SetIgnored(false, true, true);
  // Exactly kMostBytes bytes from 0xF0 to 0xF7, the largest sysex the test expects to pass.
  Bytes longest(MidiInFilter::kMostBytes, 0x11);
  longest.front() = 0xF0;
  longest.back() = 0xF7;
  Bytes tooLong(longest);
  // One data byte more than longest, so it exceeds the buffer by exactly one.
  tooLong.insert(tooLong.begin() + 1, 0x22);
  // Split like a server would, across the buffer's end.
  const std::vector<Bytes> events = {Bytes(tooLong.begin(), tooLong.begin() + 30000),
                                     Bytes(tooLong.begin() + 30000, tooLong.end()), longest};
  const std::vector<Bytes> out = Messages(*filter, events);
  // Only longest comes out: the overlong sysex is dropped rather than cut, and it does not spoil
  // the message that follows.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], longest);
}

TEST(MidiInFilter, ResetForgetsASysexUnderWay)
{
  auto filter = std::make_unique<MidiInFilter>();
  filter->SetIgnored(false, true, true);
  Messages(*filter, {{0xF0, 1, 2}});
  // Without Reset the tail would finish the sysex; after it, 3 is data without a status and 0xF7 a
  // stray end, so nothing comes out.
  filter->Reset();
  EXPECT_TRUE(Messages(*filter, {{3, 0xF7}}).empty());
}

TEST(MidiInFilter, AnIgnoreChangeMidSysexKeepsWhatItsStartDecided)
{
  auto filter = std::make_unique<MidiInFilter>();
  filter->SetIgnored(true, true, true);
  Messages(*filter, {{0xF0, 1}});
  // Sysex is now kept, but the one begun at 0xF0 1 was begun while ignored, and the first
  // expectation shows its tail stays dropped; the second shows a new sysex follows the new flag.
  filter->SetIgnored(false, true, true);
  EXPECT_TRUE(Messages(*filter, {{2, 0xF7}}).empty()) << "its tail must not pass as a message";
  EXPECT_EQ(Messages(*filter, {{0xF0, 3, 0xF7}}), std::vector<Bytes>{Bytes({0xF0, 3, 0xF7})});
}

TEST(MidiInFilter, FeedingAndReadingAllocateNothing)
{
  auto filter = std::make_unique<MidiInFilter>();
  filter->SetIgnored(false, false, false);
  // Expected output is four messages: 0xF8, the whole sysex and both note-ons, with the lone 0xC0
  // dropped.
  const Bytes events[] = {{0xF0, 1, 2}, {0xF8, 3, 0xF7, 0x90, 60, 100, 61, 100}, {0xC0}};
  const unsigned char* m;
  size_t n;
  size_t messages = 0;
  // Made after the filter is built and set, and messages are only counted, never copied, so the
  // count covers Feed and Next alone.
  CountAllocations counter;
  for (const Bytes& e : events)
  {
    filter->Feed(e.data(), e.size());
    while (filter->Next(m, n)) ++messages;
  }
  EXPECT_EQ(counter.Count(), 0u);
  EXPECT_EQ(messages, 4u);
}

} // namespace
