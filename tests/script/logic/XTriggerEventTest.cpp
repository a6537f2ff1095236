// Trigger events: when each type fires on a cadencer's steps, unique names, the display name and
// the binary records, damaged ones included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRMisc.h"
#include "script/logic/XTriggerEvent.h"

namespace kvr {
namespace {

// Steps an event along a manual cadencer and lists the steps (1-based) at which it fires,
// counting firings as the trigger does.
std::vector<int> FiringSteps(TXTriggerEvent& AEvent, int ASteps, double ADelta, float ARate) {
  std::vector<int> steps;
  // The time is i * ADelta and not a running sum, so rounding does not pile up: 5 * 0.1 is exactly
  // 0.5, which the case on one exact time depends on.
  for (int i = 1; i <= ASteps; ++i)
    if (AEvent.Step({ADelta, i * ADelta}, ARate)) {
      // Step's result says that the event is due; the count is raised here, before the next step
      // looks at the event again.
      ++AEvent.FireCount;
      steps.push_back(i);
    }
  return steps;
}

TEST(TriggerEvent, FiresByTypeAndWindow) {
  struct Case {
    const char* what;
    TXTriggerEventType type;
    double start, end, period;
    float rate;
    std::vector<int> want;
  };
  // The steps fall at 0.1 to 0.8 s, while Period is in milliseconds. A period of 250 gathers 0.1,
  // 0.2 and 0.3 s, fires at step 3 and starts again from zero, hence 3 and 6; with the excess
  // kept, 0.8 s would hold three firings. In the window from 0.35 gathering begins at step 4, so
  // 150 ms are passed at steps 5 and 7. Both ends of a window belong to it.
  const Case cases[] = {
      {"one-shot at its start", tetOneShot, 0.25, 0, 0, 1, {3}},  // EndTime unused
      {"one-shot with no window", tetOneShot, 0, 0, 0, 1, {1}},
      {"continuous in the window", tetContinuous, 0.2, 0.4, 0, 1, {2, 3, 4}},
      {"continuous without a window", tetContinuous, 0, 0, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"continuous on one exact time", tetContinuous, 0.5, 0.5, 0, 1, {5}},
      {"continuous on a time no step hits", tetContinuous, 0.55, 0.55, 0, 1, {}},
      {"periodic every 250 ms", tetPeriodic, 0, 0, 250, 1, {3, 6}},  // excess dropped at each firing
      {"periodic at twice the speed", tetPeriodic, 0, 0, 250, 2, {2, 4, 6, 8}},
      {"periodic in a window only", tetPeriodic, 0.35, 10, 150, 1, {5, 7}},
      {"periodic without a period", tetPeriodic, 0, 0, 0, 1, {}},
      {"periodic with a negative period", tetPeriodic, 0, 0, -100, 1, {}},
  };
  for (const Case& c : cases) {
    // A new list for each case, so that no FireCount or Accumulator carries over from the case
    // before.
    TXTriggerEvents events;
    TXTriggerEvent& e = *events.Add();
    e.EventType = c.type;
    e.StartTime = c.start;
    e.EndTime = c.end;
    e.Period = c.period;
    EXPECT_EQ(FiringSteps(e, 8, 0.1, c.rate), c.want) << c.what;
  }
}

TEST(TriggerEvent, AccumulatorHoldsOutsideTheWindowAndWithoutPeriod) {
  TXTriggerEvents events;
  TXTriggerEvent& e = *events.Add();
  e.EventType = tetPeriodic;
  e.Period = 1000;
  e.StartTime = 0.1;
  e.EndTime = 0.2;
  // The accumulator is in seconds and Period in milliseconds: 0.1 s of the 1000 ms have gathered,
  // so nothing is due yet.
  EXPECT_FALSE(e.Step({0.1, 0.1}, 1));
  EXPECT_DOUBLE_EQ(e.Accumulator, 0.1);
  EXPECT_FALSE(e.Step({0.1, 0.3}, 1));  // outside: kept
  EXPECT_DOUBLE_EQ(e.Accumulator, 0.1);
  // The next step, at 0.15, is back inside the window, so it is the zero period that keeps the
  // accumulator still.
  e.Period = 0;
  EXPECT_FALSE(e.Step({0.1, 0.15}, 1));
  EXPECT_DOUBLE_EQ(e.Accumulator, 0.1);
  e.EventMode = TXTriggerEventMode(1);  // no such mode: never steps
  // A continuous event at 0.15 lies in the window of 0.1 to 0.2 and would be due, so the false
  // result comes from the mode.
  e.EventType = tetContinuous;
  EXPECT_FALSE(e.Step({0.1, 0.15}, 1));
}

TEST(TriggerEvent, NamesAreUniqueWithinTheirTrigger) {
  TXTriggerEvents events;
  TXTriggerEvent* a = events.Add();
  TXTriggerEvent* b = events.Add();
  EXPECT_EQ(a->Name(), "Event0");
  EXPECT_EQ(b->Name(), "Event1");
  EXPECT_FALSE(b->SetName("Event0"));
  EXPECT_FALSE(b->SetName(""));
  EXPECT_FALSE(b->SetName("Event1"));  // its own name counts as taken
  EXPECT_TRUE(b->SetName("event0"));   // exact comparison
  // Uniqueness goes by the exact text but lookup ignores case, so after the rename both events
  // match and list order decides.
  EXPECT_EQ(events.FindEvent("EVENT0"), a);  // the first, without regard to case
  EXPECT_EQ(events.FindEvent("none"), nullptr);
  EXPECT_EQ(events.GetItem(2), nullptr);
  EXPECT_EQ(events.GetItem(-1), nullptr);

  struct Case {
    TXTriggerEventType type;
    const char* want;
  };
  // The same three values are set for each type and the text shows those the type uses: no end for
  // a one-shot, no period for a continuous event.
  const Case cases[] = {{tetOneShot, "Event0 (OneShot ST=1.5)"},
                        {tetContinuous, "Event0 (Continuous ST=1.5 ET=2)"},
                        {tetPeriodic, "Event0 (Periodic ST=1.5 ET=2 P=250)"}};
  a->StartTime = 1.5;
  a->EndTime = 2;
  a->Period = 250;
  for (const Case& c : cases) {
    a->EventType = c.type;
    EXPECT_EQ(a->GetDisplayName(), c.want);
  }
}

// Copies the bytes as they lie in memory, so the fixtures have the byte order of the machine that
// runs the test.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string F64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// A string is stored as a four-byte length followed by its characters, without a terminator.
std::string Text(const std::string& s) { return I32(int32_t(s.size())) + s; }
std::string EventRecord(const std::string& name, double st, double et, double p, uint8_t type, const std::string& state,
                        uint8_t enabled) {
  // The byte after the type is the mode, 0 for temCadencer. It is added as a char because a
  // literal "\0" would append nothing.
  return Text(name) + F64(st) + F64(et) + F64(p) + char(type) + char(0) + Text(state) + char(enabled);
}

TEST(TriggerEvent, BinaryRecordsRoundTripAndRepeatedNamesKeepTheDefault) {
  const std::string fixture = I32(3) + EventRecord("Open", 1, 2, 0, 0, "OnOpen", 1) +
                              EventRecord("Tick", 0, 0, 500, 2, "OnTick", 0) +
                              EventRecord("Open", 3, 4, 0, 1, "Again", 1);
  TKVRBoundedReader r(fixture);
  TXTriggerEvents events;
  // Parsing and adding are separate steps. When the third record is added, "Open" is already
  // taken, so the event keeps the default name for its index, 2.
  events.AddRecords(TXTriggerEvents::ReadRecords(r));
  r.Finish("events");
  ASSERT_EQ(events.Count(), 3);
  EXPECT_EQ(events.GetItem(2)->Name(), "Event2");
  EXPECT_EQ(events.GetItem(1)->EventType, tetPeriodic);
  EXPECT_EQ(events.GetItem(1)->Period, 500);
  EXPECT_EQ(events.GetItem(2)->OnEventState, "Again");

  TStringStream out("");
  events.WriteBinary(out);
  // Equal to the fixture except for the third name, which is written as the list now holds it.
  const std::string want = I32(3) + EventRecord("Open", 1, 2, 0, 0, "OnOpen", 1) +
                           EventRecord("Tick", 0, 0, 500, 2, "OnTick", 0) +
                           EventRecord("Event2", 3, 4, 0, 1, "Again", 1);
  EXPECT_EQ(out.DataString(), want);

  TXTriggerEvents copy;
  copy.Assign(events);
  TStringStream again("");
  copy.WriteBinary(again);
  EXPECT_EQ(again.DataString(), want);

  // Each proper prefix must fail, from no bytes at all to one byte short. The failure is kept in
  // the reader and not thrown, so the returned records are ignored here.
  for (size_t cut = 0; cut < fixture.size(); ++cut) {
    TKVRBoundedReader damaged(std::string_view(fixture).substr(0, cut));
    TXTriggerEvents::ReadRecords(damaged);
    EXPECT_TRUE(damaged.Failed()) << cut;
  }
  // The count promises far more records than the single one that follows, and not even that one
  // may be returned.
  const std::string huge = I32(0x7FFFFFFF) + EventRecord("A", 0, 0, 0, 0, "", 0);
  TKVRBoundedReader hugeReader(huge);
  EXPECT_TRUE(TXTriggerEvents::ReadRecords(hugeReader).empty());
  EXPECT_TRUE(hugeReader.Failed());
  // A name length of 2^30 with one byte behind it must fail on the length check.
  const std::string longName = I32(1) + I32(1 << 30) + "x";
  TKVRBoundedReader longReader(longName);
  TXTriggerEvents::ReadRecords(longReader);
  EXPECT_TRUE(longReader.Failed());
}

// The keyed form keeps single precision and reads unknown type and mode names as the first ones.
TEST(TriggerEvent, KeyedFormKeepsSinglePrecision) {
  TXTriggerEvents events;
  TXTriggerEvent& e = *events.Add();
  ASSERT_TRUE(e.SetName("Tick"));
  e.StartTime = 0.1;
  // Floats near 12345 are 1/1024 apart, so this value comes back as 12345.6787109375.
  e.EndTime = 12345.678901;
  e.Period = 250;
  e.EventType = tetPeriodic;
  e.OnEventState = "OnTick";
  e.Enabled = true;
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr);
  e.ToParserStruct(*node);
  EXPECT_EQ(node->ReadString("EventType"), "tetPeriodic");
  EXPECT_EQ(node->ReadString("EventMode"), "temCadencer");

  TXTriggerEvents read;
  TXTriggerEvent& r = *read.Add();
  r.FromParserStruct(*node);
  EXPECT_EQ(r.Name(), "Tick");
  EXPECT_EQ(r.StartTime, double(0.1f));
  EXPECT_EQ(r.EndTime, double(12345.678901f));
  EXPECT_EQ(r.EventType, tetPeriodic);
  EXPECT_EQ(r.OnEventState, "OnTick");
  EXPECT_TRUE(r.Enabled);

  // The saved node is reused with two changes: a type name in other letter case, which still
  // matches, and a mode name that does not exist.
  node->WriteString("EventType", "TETCONTINUOUS");
  node->WriteString("EventMode", "nothing");
  TXTriggerEvent& other = *read.Add();
  other.FromParserStruct(*node);
  EXPECT_EQ(other.Name(), "Event1");  // "Tick" is taken
  EXPECT_EQ(other.EventType, tetContinuous);
  EXPECT_EQ(other.EventMode, temCadencer);
  TKVRParserEx empty;
  TXTriggerEvent& blank = *read.Add();
  // Set to something other than the first type, so that the check below shows that a missing key
  // resets the field.
  blank.EventType = tetPeriodic;
  blank.FromParserStruct(*empty.AddSection(nullptr));
  EXPECT_EQ(blank.EventType, tetOneShot);
  EXPECT_EQ(blank.Period, 0);
  EXPECT_FALSE(blank.Enabled);
}

}  // namespace
}  // namespace kvr
