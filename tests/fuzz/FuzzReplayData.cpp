// The replay data of a map file: read within its bytes (a count or length that does not fit raises
// EReadError and leaves no records); replay data that reads writes the same records back.
#include "FuzzRecordFixture.h"
#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TRecordFixture& f = RecordFixture();
  kvr::TXRecordManager& m = f.Manager;
  m.SetMode(2);
  m.EnableRecording();
  m.ReplayInfo().SetName("replay");
  kvr::TXPlayerGroup* g = f.World.Players->GetPlayer(0)->Groups().GetGroup(0);
  for (int i = 0; i < 3; ++i) {
    f.World.Groups.AddWaypoint(g);
    f.World.Planner.PlanMove(g, {float(i), 0, 1});
    m.SetClock(0.5 * i);
    m.Tick();
  }
  kvr::TMemoryStream s;
  m.WriteReplayData(s);
  ASeeds.Add("three", s);
  m.Reset();
  kvr::TMemoryStream empty;
  m.WriteReplayData(empty);
  ASeeds.Add("empty", empty);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvr::TXRecordManager& m = kvrfuzz::RecordFixture().Manager;
  std::unique_ptr<kvr::TMemoryStream> in = kvrfuzz::InputStream(AData, ASize);
  try {
    m.ReadReplayData(*in);
  } catch (const kvr::EReadError&) {
    if (m.GetRecordCount() != 0) std::abort();
    return 0;
  }
  std::vector<std::vector<uint8_t>> first;
  for (int i = 0; i < m.GetRecordCount(); ++i) first.push_back(kvrtest::PayloadOf(*m.GetRecord(i)));
  kvr::TMemoryStream out;
  m.WriteReplayData(out);
  out.Seek(0, kvr::soBeginning);
  m.ReadReplayData(out);
  if (m.GetRecordCount() != int(first.size())) std::abort();
  for (int i = 0; i < m.GetRecordCount(); ++i)
    if (kvrtest::PayloadOf(*m.GetRecord(i)) != first[size_t(i)]) std::abort();
  m.Reset();
  return 0;
}
