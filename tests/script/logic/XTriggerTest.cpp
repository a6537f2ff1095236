// Triggers on a manual cadencer: when their events run their machine's states, what the manager's
// and the triggers' flags and the project's mode gate, state code that frees what its runner walks,
// and the binary and text forms, damaged ones included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRCadencer.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"
#include "script/runtime/XDMScript.h"
#include "support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// What the states wrote.
std::string GNotes;
void Note(std::string AText) { GNotes += AText; }
// Empties the notes as it returns them, so each call yields what was written since the call
// before.
std::string Transcript() { return std::exchange(GNotes, {}); }
// The class of the running code's owner.
void NoteOwner() {
  // Outside a running state there may be no current machine, and a machine may have no owner; both
  // are noted as "-".
  const TXScriptStateMachine* m = GetDMScript()->CurrentStateMachine();
  GNotes += m && m->Owner() ? m->Owner()->ClassName() : "-";
}

class TRig;
// The rig whose manager state code reaches (the last one made that is still alive).
TRig* GRig = nullptr;
// Declared ahead of TRig because the natives below need them; the bodies follow the class, where
// its members can be used.
TXTriggerManager* Manager();
void ClearTriggers() { Manager()->Clear(); }
void DeleteTrigger(int32_t AIndex) { Manager()->DeleteTrigger(AIndex); }
void FreeManager();

void RegisterTestNatives() {
  TXDMScript* m = GetDMScript();
  // The script object outlives the rigs and each rig registers on construction, so one known name
  // is enough to tell that the natives are already there.
  if (m->FindFunction("TNote")) return;
  m->Register<&Note>("procedure TNote(s: String)");
  m->Register<&NoteOwner>("procedure TNoteOwner");
  m->Register<&ClearTriggers>("procedure TClearTriggers");
  m->Register<&DeleteTrigger>("procedure TDeleteTrigger(i: Integer)");
  m->Register<&FreeManager>("procedure TFreeManager");
}

// A project that has nothing but its cadencer and its mode.
class TProject final : public TXScriptProject {
public:
  // The getters that return references need real objects and get the empty ones declared below;
  // what the tests do not use and is returned by pointer is null.
  TXScriptPlayers& GetPlayers() override { return Players; }
  TXScriptStateMachineLibrary& GetStateMachineLibrary() override { return Library; }
  TXScriptResourceSet& GetResource() override { return Resource; }
  TXTriggerManager* GetTriggerManager() override { return Triggers; }
  TXScriptAIRegions& GetAIRegionManager() override { return Regions; }
  TXCameraTrackList* GetCameraTrackList() override { return nullptr; }
  TXScriptRenderTree* GetRenderTree() override { return nullptr; }
  TXScriptGuiRoot* GetGuiBaseControl() override { return nullptr; }
  TKVRCadencer* GetCadencer() override { return &Cadencer; }
  TXProjectMode GetMode() const override { return Mode; }
  TKVRCadencer Cadencer;
  TXProjectMode Mode = pmRun;
  // Not owned here: TRig creates and frees the manager, and this is null once state code has freed
  // it.
  TXTriggerManager* Triggers = nullptr;

private:
  struct TPlayers final : TXScriptPlayers {
    int32_t Count() const override { return 0; }
    TXScriptPlayer* GetPlayer(int32_t) const override { return nullptr; }
    TXScriptPlayer* FindPlayer(std::string_view) const override { return nullptr; }
  } Players;
  struct TLibrary final : TXScriptStateMachineLibrary {
    int32_t Count() const override { return 0; }
    TXScriptStateMachine* GetItem(int32_t) const override { return nullptr; }
  } Library;
  struct TResource final : TXScriptResourceSet {
    TXLocaleTable* GetLocaleTable() override { return nullptr; }
    TXLocaleTableList* GetLocaleTableList() override { return nullptr; }
    TXWideTable* GetWideTable() override { return nullptr; }
    TXWideTableList* GetWideTableList() override { return nullptr; }
  } Resource;
  struct TRegions final : TXScriptAIRegions {
    void ClearCachedScriptFunctions() override {}
  } Regions;
};

// An enabled manager on the project's manual cadencer (steps of 0.25 s) with the process-wide
// clock at its normal speed.
class TRig {
public:
  TRig() {
    RegisterTestNatives();
    // In manual mode time moves when Progress is called, and 4 FPS make each call 0.25 s, a value
    // that doubles hold exactly.
    Project.Cadencer.SetMode(cmManual);
    Project.Cadencer.FPS = 4;
    Project.Triggers = new TXTriggerManager(nullptr, &Project);
    Project.Triggers->SetCadencer(&Project.Cadencer);
    Project.Triggers->SetEnabled(true);
    // FPrevious has already taken the old value of GRig, since member initializers run before this
    // body.
    GRig = this;
    // Must be read before MakeGlobal puts this rig's clock in its place, or the destructor would
    // have nothing to go back to.
    FOldClock = DateTimeManager();
    Clock.MakeGlobal();
    GNotes.clear();
  }
  ~TRig() {
    // This body runs before the members are destroyed, so the manager goes while its cadencer and
    // project still exist, and the global clock stops pointing at Clock before Clock is gone.
    // Nested rigs must end in reverse order, as locals do, for GRig and the clock to be restored
    // properly.
    FreeManager();
    GRig = FPrevious;
    SetDateTimeManager(FOldClock);
  }
  TXTriggerManager& M() { return *Project.Triggers; }
  void FreeManager() {
    // May run twice, first from state code and then from the destructor; the pointer is cleared so
    // that the second call deletes null, which does nothing.
    delete Project.Triggers;
    Project.Triggers = nullptr;
  }
  // A trigger whose machine has one state per name, each running its code.
  TXTrigger* AddTrigger(const std::vector<std::pair<std::string, std::string>>& AStates) {
    TXTrigger* t = M().AddTrigger();
    for (const auto& [name, code] : AStates) {
      TXDWSState* s = t->StateMachine().NewState();
      s->Name = name;
      s->SetCodeText(code);
    }
    return t;
  }
  // The event is returned with its default name and enabled, so that a test can rename it, disable
  // it or read its counters.
  static TXTriggerEvent* AddEvent(TXTrigger* ATrigger, TXTriggerEventType AType, double AStart, double AEnd,
                                  double APeriod, std::string AState) {
    TXTriggerEvent* e = ATrigger->TriggerEvents().Add();
    e->EventType = AType;
    e->StartTime = AStart;
    e->EndTime = AEnd;
    e->Period = APeriod;
    e->OnEventState = std::move(AState);
    e->Enabled = true;
    return e;
  }
  // Steps the cadencer; for each step that ran code, "<step><notes> ".
  std::string Steps(int ACount) {
    std::string r;
    for (int i = 1; i <= ACount; ++i) {
      Project.Cadencer.Progress();
      // A step without notes leaves no entry, so the numbers in the result are exactly the steps
      // at which code wrote something.
      if (const std::string n = Transcript(); !n.empty()) r += std::to_string(FStep + i) + n + " ";
    }
    // Numbering goes on from one call to the next: after two steps, the first of the next call is
    // step 3.
    FStep += ACount;
    return r;
  }

  TProject Project;
  TXDateTimeManager Clock;

private:
  TRig* FPrevious = GRig;
  TXDateTimeManager* FOldClock;
  int FStep = 0;
};

TXTriggerManager* Manager() { return GRig->Project.Triggers; }
void FreeManager() { GRig->FreeManager(); }

TEST(Triggers, EventsFireOnTheCadencerByTypeAndWindow) {
  struct Case {
    const char* what;
    TXTriggerEventType type;
    double start, end, period;
    float speed;
    const char* want;
  };
  // Step times are 0.25 to 1.5 s and a speed of 200 is the normal one. A period of 400 ms gathers
  // 0.25 and then 0.5 s, so it fires at each second step; at speed 400 one step already brings 0.5
  // s. In the window of 0.75 to 1.25 gathering covers steps 3, 4 and 5, reaches 0.5 s at step 4
  // and has 0.25 s left at the end.
  const Case cases[] = {
      {"one-shot at its start", tetOneShot, 0.5, 0, 0, 200, "2x "},
      {"one-shot without a window", tetOneShot, 0, 0, 0, 200, "1x "},
      {"continuous in its exact window", tetContinuous, 0.5, 1.0, 0, 200, "2x 3x 4x "},
      {"continuous on one exact time", tetContinuous, 0.75, 0.75, 0, 200, "3x "},
      {"continuous without a window", tetContinuous, 0, 0, 0, 200, "1x 2x 3x 4x 5x 6x "},
      {"periodic at the normal speed", tetPeriodic, 0, 0, 400, 200, "2x 4x 6x "},
      {"periodic at twice the speed", tetPeriodic, 0, 0, 400, 400, "1x 2x 3x 4x 5x 6x "},
      {"periodic in a window", tetPeriodic, 0.75, 1.25, 400, 200, "4x "},
      {"periodic without a period", tetPeriodic, 0, 0, 0, 200, ""},
  };
  for (const Case& c : cases) {
    TRig rig;
    rig.Clock.SetSpeedFactor(c.speed);
    TXTrigger* t = rig.AddTrigger({{"s", "TNote('x');"}});
    TXTriggerEvent* e = TRig::AddEvent(t, c.type, c.start, c.end, c.period, "s");
    const std::string got = rig.Steps(6);
    EXPECT_EQ(got, c.want) << c.what;
    // The state writes one 'x' per run, so counting them compares FireCount with the runs that
    // really happened.
    EXPECT_EQ(size_t(e->FireCount), std::count(got.begin(), got.end(), 'x')) << c.what;
  }
}

// Events run from the last to the first, in triggers from the last to the first, each with the
// trigger as the owner of the running code.
TEST(Triggers, DueEventsRunTheirStatesLastFirstOwnedByTheTrigger) {
  TRig rig;
  TXTrigger* first = rig.AddTrigger({{"a", "TNote('a');"}, {"b", "TNote('b'); TNoteOwner;"}});
  TXTrigger* second = rig.AddTrigger({{"c", "TNote('c');"}});
  TRig::AddEvent(first, tetContinuous, 0, 0, 0, "a");
  TRig::AddEvent(first, tetContinuous, 0, 0, 0, "B");  // states are found without regard to case
  TRig::AddEvent(second, tetOneShot, 0, 0, 0, "c");
  // In step 1 the second trigger comes first with "c", then the first trigger's events from the
  // back: "b" with its owner, then "a". The one-shot is spent by step 2.
  EXPECT_EQ(rig.Steps(2), "1cbTXTriggera 2bTXTriggera ");
  EXPECT_EQ(first->StateMachine().Owner(), first);
  // The state that ran last stays current; with events going from last to first, that is the first
  // event's state.
  EXPECT_EQ(first->StateMachine().GetCurrentStateName(), "a");

  // A state the machine does not have: the lookup's log line, nothing runs, the firing counts.
  kvrtest::TLogCapture log;
  // Added last to the second trigger, so its failed lookup comes before the first trigger's
  // events, which must still run.
  TXTriggerEvent* lost = TRig::AddEvent(second, tetContinuous, 0, 0, 0, "missing");
  EXPECT_EQ(rig.Steps(1), "3bTXTriggera ");
  EXPECT_EQ(lost->FireCount, 1);
  EXPECT_TRUE(log.Contains("missing"));
}

// Nothing steps while the manager is disabled, outside run mode, or for a disabled trigger or
// event or one without a state; a disabled trigger's events keep their accumulators.
TEST(Triggers, FlagsAndTheProjectModeGateTheSteps) {
  TRig rig;
  TXTrigger* t = rig.AddTrigger({{"s", "TNote('x');"}});
  TXTriggerEvent* e = TRig::AddEvent(t, tetPeriodic, 0, 0, 1000, "s");  // a quarter per step
  EXPECT_EQ(rig.Steps(2), "");
  EXPECT_DOUBLE_EQ(e->Accumulator, 0.5);
  // Four steps bring a whole second, so if a gate let them through, the accumulator would go from
  // 0.5 past the period of 1 s and the event would fire.
  const auto held = [&](const char* AWhy) {
    EXPECT_EQ(rig.Steps(4), "") << AWhy;
    EXPECT_DOUBLE_EQ(e->Accumulator, 0.5) << AWhy;
  };
  t->Enabled = false;
  held("disabled trigger");
  t->Enabled = true;
  rig.M().SetEnabled(false);
  held("disabled manager");
  rig.M().SetEnabled(true);
  rig.Project.Mode = pmEdit;
  held("edit mode");
  rig.Project.Mode = pmRun;
  e->Enabled = false;
  held("disabled event");
  e->Enabled = true;
  e->OnEventState.clear();
  held("event without a state");
  e->OnEventState = "s";
  // Two steps and five held runs of four make 22. Step 23 gathers 0.75 s and step 24 exactly 1.0
  // s, which is not enough; the event fires at step 25, when 1.25 s exceed the period.
  EXPECT_EQ(rig.Steps(3), "25x ");  // on from the kept half
  TXTriggerManager alone(nullptr, nullptr);  // without a project: never in run mode
  alone.SetEnabled(true);
  TXTrigger* other = alone.AddTrigger();
  TXTriggerEvent* o = TRig::AddEvent(other, tetPeriodic, 0, 0, 1000, "s");
  // This manager has no cadencer to drive it, so the step is handed to it directly, as delta and
  // time.
  alone.DoProgress({0.25, 0.25});
  EXPECT_EQ(o->Accumulator, 0);
}

TEST(Triggers, DoRunFiresEveryEventAtOnceWithoutCounting) {
  TRig rig;
  TXTrigger* t = rig.AddTrigger({{"a", "TNote('a');"}, {"b", "TNote('b');"}});
  TXTrigger* off = rig.AddTrigger({{"c", "TNote('c');"}});
  // Neither of the first two events could fire on a step now: one starts at 100 s, the other has a
  // window from 5 s and no period. DoRun ignores time and type but still honours the enabled
  // flags, which keep out the third event and the whole second trigger.
  TXTriggerEvent* late = TRig::AddEvent(t, tetOneShot, 100, 0, 0, "a");
  TRig::AddEvent(t, tetPeriodic, 5, 6, 0, "b");
  TRig::AddEvent(t, tetContinuous, 0, 0, 0, "a")->Enabled = false;
  TRig::AddEvent(off, tetContinuous, 0, 0, 0, "c");
  off->Enabled = false;
  rig.M().DoRun();
  // The order is the same as on a step, from the last event to the first.
  EXPECT_EQ(Transcript(), "ba");
  EXPECT_EQ(late->FireCount, 0);
  // Outside run mode even a direct run does nothing.
  rig.Project.Mode = pmEdit;
  rig.M().DoRun();
  EXPECT_EQ(Transcript(), "");
}

// State code may free its trigger, every trigger or the manager: the step goes on with what is
// left and touches nothing freed.
TEST(Triggers, StateCodeMayFreeWhatTheStepWalks) {
  struct Case {
    const char* what;
    const char* code;
    const char* want;
  };
  // The freeing code is in the second trigger, index 1, which is walked first. When it deletes
  // only its own trigger, the walk goes on to the first trigger, giving "1xa" and then "2a"; in
  // the other two cases nothing is left for the first step to go on to, nor for step 2.
  const Case cases[] = {
      {"its own trigger", "TNote('x'); TDeleteTrigger(1);", "1xa 2a "},
      {"every trigger", "TNote('x'); TClearTriggers;", "1x "},
      {"the manager", "TNote('x'); TFreeManager;", "1x "},
  };
  for (const Case& c : cases) {
    TRig rig;
    TXTrigger* first = rig.AddTrigger({{"a", "TNote('a');"}});
    TXTrigger* second = rig.AddTrigger({{"x", c.code}, {"y", "TNote('y');"}});
    TRig::AddEvent(first, tetContinuous, 0, 0, 0, "a");
    // Stands before the event that frees, so it would run after it; no 'y' in the results shows
    // that the rest of a freed trigger's events are dropped.
    TRig::AddEvent(second, tetContinuous, 0, 0, 0, "y");
    TRig::AddEvent(second, tetContinuous, 0, 0, 0, "x");
    EXPECT_EQ(rig.Steps(2), c.want) << c.what;
    // Null in the last case, where state code freed the manager and there is no count to check.
    if (Manager()) {
      EXPECT_EQ(Manager()->GetCount(), std::string(c.what) == "its own trigger" ? 1 : 0) << c.what;
    }
  }
}

TEST(Triggers, ManagerListAndCadencer) {
  TRig rig;
  TXTrigger* a = rig.M().AddTrigger();
  TXTrigger* b = rig.M().AddTrigger();
  EXPECT_EQ(a->TriggerName, "Trigger0");
  EXPECT_EQ(b->TriggerName, "Trigger1");
  EXPECT_TRUE(a->Enabled);
  EXPECT_EQ(a->Manager(), &rig.M());
  // TriggerName is a plain field without a uniqueness check, so both triggers now match the lookup
  // below.
  b->TriggerName = "trigger0";
  EXPECT_EQ(rig.M().FindTrigger("TRIGGER0"), b);  // from the last, without regard to case
  EXPECT_EQ(rig.M().FindTrigger("none"), nullptr);
  EXPECT_EQ(rig.M().IndexOf(b), 1);
  EXPECT_EQ(rig.M().GetTrigger(2), nullptr);
  // An index out of range and a null trigger are both ignored, so the count stays at 2.
  rig.M().DeleteTrigger(5);
  rig.M().DeleteTrigger(nullptr);
  EXPECT_EQ(rig.M().GetCount(), 2);
  rig.M().DeleteTrigger(a);
  EXPECT_EQ(rig.M().GetTrigger(0), b);
  // One trigger is left, so the new one gets number 1, a name that the deleted trigger did not
  // have.
  EXPECT_EQ(rig.M().AddTrigger()->TriggerName, "Trigger1");

  TXTriggerManager fresh(nullptr, &rig.Project);
  EXPECT_FALSE(fresh.Enabled());
  {
    // Lives in an inner scope so that it dies before the manager that subscribed to it.
    TKVRCadencer cadencer;
    fresh.SetCadencer(&cadencer);
    EXPECT_TRUE(cadencer.IsSubscribed(&fresh));
  }
  EXPECT_EQ(fresh.Cadencer(), nullptr);  // a freed cadencer is dropped
}

// A trigger's machine given from elsewhere is an instance of it with its first state current and
// the trigger as its owner.
TEST(Triggers, AssignedMachineStartsAtItsFirstState) {
  TRig rig;
  TXStateMachine source;
  TXDWSState* s = source.NewState();
  s->Name = "first";
  source.NewState()->Name = "second";
  // Moves the source off its first state, so that the check shows that the trigger's machine
  // starts afresh and does not take over the source's current state.
  source.SwitchTo("second");
  TXTrigger* t = rig.M().AddTrigger();
  t->SetStateMachine(&source);
  EXPECT_EQ(t->StateMachine().GetCurrentStateName(), "first");
  EXPECT_EQ(t->StateMachine().Owner(), t);
  EXPECT_EQ(t->StateMachine().GetStateCount(), 2);
}

std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string F64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string Text(const std::string& s) { return I32(int32_t(s.size())) + s; }
// The machine's part of the fixture comes from its own writer, so these tests do not depend on how
// a machine is laid out.
std::string EmptyMachine() {
  TXStateMachine m;
  TStringStream s("");
  m.SaveToStream(&s);
  return s.DataString();
}
std::string Event(const std::string& AName, double AStart, uint8_t AType, const std::string& AState) {
  // Same record layout as the manager writes for an event: the end is one second after the start,
  // the period is 250 ms, the mode is 0 and the event is enabled.
  return Text(AName) + F64(AStart) + F64(AStart + 1) + F64(250) + char(AType) + char(0) + Text(AState) + char(1);
}

// Two triggers with events and states, the second disabled.
void BuildSample(TRig& ARig) {
  TXTrigger* a = ARig.AddTrigger({{"s", "TNote('s');"}, {"t", "TNote('t');"}});
  // The line break checks that the forms carry more than one line of text.
  a->TriggerDescription = "opens\r\nthe gate";
  a->FreeEventOnEnd = true;
  // A start of 0.1 has no exact float, which lets the tests tell the binary form's full precision
  // from the text form's single one.
  TRig::AddEvent(a, tetPeriodic, 0.1, 2.5, 250, "s")->SetName("tick");
  TRig::AddEvent(a, tetOneShot, 1, 0, 0, "t")->Enabled = false;
  // Makes a state other than the first current, so that a load which merely started at the first
  // state would be noticed.
  a->StateMachine().SwitchTo("t");
  TXTrigger* b = ARig.AddTrigger({});
  b->TriggerName = "Silent";
  b->Enabled = false;
  TRig::AddEvent(b, tetContinuous, 3, 4, 0, "");
}

std::string Binary(TXTriggerManager& AManager) {
  TStringStream s("");
  AManager.SaveToStream(&s);
  return s.DataString();
}

TEST(Triggers, BinaryFormRoundTripsAndRepeatedEventNamesKeepTheirDefault) {
  TRig rig;
  BuildSample(rig);
  const std::string saved = Binary(rig.M());
  TRig read;
  // Both the flag and the extra trigger differ from what was saved: loading must replace the
  // trigger and leave the flag alone.
  read.M().SetEnabled(false);
  read.M().AddTrigger();
  // The load must stop right after the triggers, so that other data can follow them in the same
  // stream.
  TStringStream in(saved + "tail");
  read.M().LoadFromStream(&in);
  EXPECT_EQ(in.Position(), int64_t(saved.size()));
  EXPECT_FALSE(read.M().Enabled());  // not part of the form
  ASSERT_EQ(read.M().GetCount(), 2);
  TXTrigger* a = read.M().GetTrigger(0);
  EXPECT_EQ(a->TriggerName, "Trigger0");
  EXPECT_EQ(a->TriggerDescription, "opens\r\nthe gate");
  EXPECT_TRUE(a->FreeEventOnEnd);
  EXPECT_EQ(a->StateMachine().GetCurrentStateName(), "t");
  EXPECT_EQ(a->StateMachine().Owner(), a);
  ASSERT_EQ(a->TriggerEvents().Count(), 2);
  EXPECT_EQ(a->TriggerEvents().GetItem(0)->Name(), "tick");
  EXPECT_EQ(a->TriggerEvents().GetItem(0)->StartTime, 0.1);  // full precision
  EXPECT_FALSE(read.M().GetTrigger(1)->Enabled);
  // Writing the loaded triggers again and comparing bytes covers the stored fields that are not
  // checked one by one above.
  EXPECT_EQ(Binary(read.M()), saved);
  read.M().SetEnabled(true);
  // "tick" has its window from 0.1 s and a period of 250 ms. Step 1 gathers exactly 0.25 s, which
  // does not exceed the period, so it fires at step 2.
  EXPECT_EQ(read.Steps(2), "2s ");  // the states came back and run

  const std::string machine = EmptyMachine();
  // One trigger with two events that are both named "E". The second cannot take the name when it
  // is added and keeps the default for its index, which the bytes written back must show.
  const std::string fixture = I32(1) + Text("T") + Text("") + char(1) + char(0) + I32(2) +
                              Event("E", 0, 2, "s") + Event("E", 1, 1, "s") + machine;
  TStringStream dup(fixture);
  read.M().LoadFromStream(&dup);
  ASSERT_EQ(read.M().GetCount(), 1);
  const TXTriggerEvents& events = read.M().GetTrigger(0)->TriggerEvents();
  EXPECT_EQ(events.GetItem(0)->Name(), "E");
  EXPECT_EQ(events.GetItem(1)->Name(), "Event1");
  EXPECT_EQ(events.GetItem(1)->EventType, tetContinuous);
  EXPECT_EQ(Binary(read.M()), I32(1) + Text("T") + Text("") + char(1) + char(0) + I32(2) + Event("E", 0, 2, "s") +
                                  Event("Event1", 1, 1, "s") + machine);

  read.M().LoadFromStream(nullptr);  // clears, reads nothing
  EXPECT_EQ(read.M().GetCount(), 0);
  // There is nothing to check here but that a null stream is accepted.
  read.M().SaveToStream(nullptr);
}

TEST(Triggers, DamagedBinaryFormsRaiseAndLeaveTheManagerEmpty) {
  TRig rig;
  BuildSample(rig);
  const std::string saved = Binary(rig.M());
  // The manager is full before the first pass, so that pass also shows that a failed load discards
  // the triggers from before.
  for (size_t cut = 0; cut < saved.size(); ++cut) {
    TStringStream in(saved.substr(0, cut));
    EXPECT_THROW(rig.M().LoadFromStream(&in), EReadError) << cut;
    EXPECT_EQ(rig.M().GetCount(), 0) << cut;
  }
  // Each size promises more than the bytes that follow, or is negative. It must end in the same
  // read error as a cut stream, and must not be taken as an amount to reserve.
  const std::string huge[] = {
      I32(0x7FFFFFFF) + saved.substr(4),                               // trigger count
      I32(-1),                                                         // negative count
      I32(1) + I32(1 << 30) + "x",                                     // name length
      I32(1) + Text("T") + Text("") + char(1) + char(0) + I32(1 << 28),  // event count
  };
  for (const std::string& h : huge) {
    TStringStream in(h);
    EXPECT_THROW(rig.M().LoadFromStream(&in), EReadError);
    EXPECT_EQ(rig.M().GetCount(), 0);
  }
}

TEST(Triggers, BinaryFilesLogDamageWithTheirName) {
  test::TempDir dir;
  const std::string name = (dir.Path() / "triggers.bin").string();
  TRig rig;
  BuildSample(rig);
  ASSERT_TRUE(rig.M().SaveToBinFile(name));
  TRig read;
  read.M().LoadFromBinFile(name);
  EXPECT_EQ(read.M().GetCount(), 2);
  read.M().LoadFromBinFile((dir.Path() / "none.bin").string());  // missing: nothing changes
  EXPECT_EQ(read.M().GetCount(), 2);

  // A file stream is read as a memory stream would be and left just after the triggers.
  const std::string bytes = test::ReadFileBytes(name);
  // Extra bytes after the triggers make it visible where reading stops: the position must equal
  // the length of the triggers alone.
  dir.Write("tail.bin", bytes + "tail");
  std::unique_ptr<TStream> file = CreateFileStream((dir.Path() / "tail.bin").string(), fmFileLoad);
  read.M().LoadFromStream(file.get());
  EXPECT_EQ(read.M().GetCount(), 2);
  EXPECT_EQ(file->Position(), int64_t(bytes.size()));

  // Overwrites the good file with one that lacks its last three bytes. Unlike LoadFromStream,
  // loading by file name does not throw: it empties the manager and logs one line.
  dir.Write("triggers.bin", bytes.substr(0, bytes.size() - 3));
  // Capture begins after the earlier loads, so the single line counted below belongs to the
  // damaged file.
  kvrtest::TLogCapture log;
  read.M().LoadFromBinFile(name);
  EXPECT_EQ(read.M().GetCount(), 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find(name), std::string::npos);
}

TEST(Triggers, TextFormKeepsSinglePrecisionAndTheManagersEnabled) {
  test::TempDir dir;
  const std::string name = (dir.Path() / "triggers.txt").string();
  TRig rig;
  BuildSample(rig);
  ASSERT_TRUE(rig.M().SaveToTextFile(name));
  EXPECT_FALSE(rig.M().SaveToTextFile(""));
  TRig read;
  // Starts disabled so that the flag can be seen to come from the file, which the binary form does
  // not store.
  read.M().SetEnabled(false);
  read.M().LoadFromTextFile(name);
  EXPECT_TRUE(read.M().Enabled());
  ASSERT_EQ(read.M().GetCount(), 2);
  TXTrigger* a = read.M().GetTrigger(0);
  EXPECT_TRUE(a->FreeEventOnEnd);
  EXPECT_EQ(a->StateMachine().GetStateCount(), 2);
  EXPECT_EQ(a->StateMachine().GetCurrentStateName(), "t");
  EXPECT_EQ(a->StateMachine().Owner(), a);
  const TXTriggerEvent* tick = a->TriggerEvents().GetItem(0);
  EXPECT_EQ(tick->Name(), "tick");
  // The text holds a float, so the start comes back as 0.1f widened to double, about 1.5e-9 above
  // 0.1.
  EXPECT_EQ(tick->StartTime, double(0.1f));  // single precision
  EXPECT_NE(tick->StartTime, 0.1);
  EXPECT_EQ(tick->EventType, tetPeriodic);
  EXPECT_EQ(read.M().GetTrigger(1)->TriggerName, "Silent");
  EXPECT_FALSE(read.M().GetTrigger(1)->Enabled);
  EXPECT_EQ(read.Steps(2), "2s ");

  // The opposite value is saved and loaded over an enabled manager, to show that the flag is read
  // and not simply switched on.
  rig.M().SetEnabled(false);
  ASSERT_TRUE(rig.M().SaveToTextFile(name));
  read.M().LoadFromTextFile(name);
  EXPECT_FALSE(read.M().Enabled());
  read.M().LoadFromTextFile((dir.Path() / "none.txt").string());  // missing: nothing changes
  EXPECT_EQ(read.M().GetCount(), 2);

  // Without the node the manager is emptied and disabled; missing keys read as their defaults.
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr);
  // Enabled and still holding two triggers, so that both effects of the missing node can be seen.
  read.M().SetEnabled(true);
  read.M().FromParserStruct(section);
  EXPECT_EQ(read.M().GetCount(), 0);
  EXPECT_FALSE(read.M().Enabled());
  // A trigger node with nothing but a name. Its missing Enabled key reads as false, although a
  // trigger made by AddTrigger starts enabled.
  section->ForceChild("TriggerManager")->ForceChild("*")->WriteString("TriggerName", "Bare");
  read.M().FromParserStruct(section);
  ASSERT_EQ(read.M().GetCount(), 1);
  EXPECT_FALSE(read.M().GetTrigger(0)->Enabled);
  EXPECT_EQ(read.M().GetTrigger(0)->TriggerEvents().Count(), 0);
  EXPECT_EQ(read.M().GetTrigger(0)->StateMachine().GetStateCount(), 0);
}

}  // namespace
}  // namespace kvr
