// Action packages as they come from the network or a replay: every package is executed in
// playback and as a client's package on a host's manager (records for another player refused), and
// must end without a fault whatever its bytes.
#include "FuzzRecordFixture.h"
#include "FuzzSupport.h"

namespace {

// Records as the recording operations write them, for the seeds.
void RecordSamples(kvrfuzz::TRecordFixture& f) {
  kvr::TXRecordManager& m = f.Manager;
  kvrtest::TTestRecordWorld& w = f.World;
  kvr::TXPlayerGroup* g = w.Players->GetPlayer(0)->Groups().GetGroup(0);
  kvr::TXPlayerGroup* h = w.Players->GetPlayer(1)->Groups().GetGroup(1);
  m.SetMode(2);
  m.EnableRecording();
  kvrtest::G(g)->FormationChanged = true;
  kvrtest::G(g)->Move.ExtPointsBuild = true;
  w.Planner.PlanMove(g, {5, 0, 6});
  w.Planner.MoveAsWall(h);
  w.Planner.MoveAsCircle(g);
  m.RecordGridSettings(h);
  kvrtest::G(h)->Target.StretchWallMode = true;
  w.Groups.ApplyFormation(h);
  w.Groups.AddWaypoint(g);
  w.Groups.DeleteWaypoint(h, 2);
  w.Groups.ClearWaypoints(g);
  m.RecordObjectMovement(w.GetObjectAt(0));
  w.GetObjectAt(1)->SetStatesTag(4);
  w.GetObjectAt(2)->SetStateTargetObject(w.GetObjectAt(0));
  m.RecordObjectStates();
  if (m.BeginSynch(kvrtest::G(g)->GetStateMachine())) {
    m.SynchIntValue(0, false);
    m.SynchStringRegister(1);
    m.SynchState(0);
    m.EndSynch();
  }
  if (m.BeginCustomPackage(&w.Players->GetPlayer(1)->GlobalStateMachine(), 0)) {
    m.GetOpenPackage()->WriteInteger(7);
    m.EndCustomPackage();
  }
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TRecordFixture& f = RecordFixture();
  RecordSamples(f);
  const kvr::TXPackage& p = f.Manager.CurrentPackage();
  ASeeds.Add("all", std::string_view(reinterpret_cast<const char*>(p.GetPayload()), p.GetSize()));
  f.Manager.Reset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::TRecordFixture& f = kvrfuzz::RecordFixture();
  kvr::TXRecordManager& m = f.Manager;
  if (ASize == 0 || ASize > kvr::cMaxPackagePayload) return 0;
  kvr::TXPackage p;
  p.Init(kvr::cLanActions);
  p.WriteBuffer(AData, int32_t(ASize));
  kvrtest::RecordNotes().clear();
  m.Reset();
  m.SetMode(1);
  m.EnableRecording();
  m.ExecutePackage(p);
  // A client's package on a host in record mode: what takes effect is recorded again.
  m.SetMode(2);
  m.ExecutePackage(p, true);
  m.Tick();
  m.Reset();
  return 0;
}
