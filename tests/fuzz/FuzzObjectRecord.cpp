// A game object record of a map (maps come from other players): a fort of a race read from the
// input, with its children made from their race by the reader, its decal, its stored behaviours
// and effects. A record either reads, stops (False) or raises EReadError, and never reads past
// the input.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "tests/support/KVRProjectDouble.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/behaviours/XBehaviours.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertySelection.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace {

// A stored behaviour with one float.
class TFuzzBehaviour : public kvr::TXBehaviour {
 public:
  // A stored integer comes before the float: the writer puts a zero there, and the reader takes it
  // and drops it. Both methods call the base class first, so the two must keep the same order or
  // Value is read from the wrong bytes.
  explicit TFuzzBehaviour(kvr::TKVRCollection* ACollection) : kvr::TXBehaviour(ACollection) {}
  static std::string ClassCaption() { return "Fuzz"; }
  void WriteToFiler(kvr::TWriter& AWriter) override {
    kvr::TXBehaviour::WriteToFiler(AWriter);
    AWriter.WriteInteger(int32_t{0});
    AWriter.WriteSingle(Value);
  }
  void ReadFromFiler(kvr::TReader& AReader) override {
    kvr::TXBehaviour::ReadFromFiler(AReader);
    AReader.ReadInteger();
    Value = AReader.ReadSingle();
  }
  float Value = 0;
};

// Keeps nothing but a name, and ignores tag and position. Its stream form is one four-byte integer
// whose value is dropped on reading, so the name does not survive a save and load.
class TDecal : public kvr::TXDecalLink {
 public:
  std::string GetDecalName() const override { return Name; }
  void SetDecalName(const std::string& AName) override { Name = AName; }
  void SetDecalTag(kvr::TObject*) override {}
  void SetDecalPosition(const kvr::TAffineVector&) override {}
  void WriteToStream(kvr::TStream& AStream) const override { AStream.WriteValue(int32_t(7)); }
  void ReadFromStream(kvr::TStream& AStream) override {
    // The check comes before the read, so a record cut off inside its decal ends in EReadError,
    // the one exception the fuzz target catches.
    if (AStream.Size() - AStream.Position() < 4) throw kvr::EReadError("Stream read error (decal)");
    int32_t v = 0;
    AStream.ReadBuffer(&v, 4);
  }
  std::string Name;
};

class TDecals : public kvr::TXDecalManagerService {
 public:
  // The requested name is ignored: each decal is named by the counter, "1" for the first and "2"
  // for the next. The decal comes from new and is freed through RemoveDecal.
  kvr::TXDecalLink* CreateDecal(kvr::TXGameObjectSpace*, const std::string&) override {
    auto* d = new TDecal();
    d->Name = std::to_string(++Counter);
    return d;
  }
  void RemoveDecal(kvr::TXDecalLink* ADecal) override { delete ADecal; }
  std::unique_ptr<kvr::TXDecalLink> NewScratchDecal() override { return std::make_unique<TDecal>(); }
  int32_t Counter = 0;
};

using TProject = kvr::test::TProjectDouble;

// Players in a partition; the race "Humans" has a fort (decal, stored behaviours and effects, a
// machine with two states) and a banner its children are made of.
struct TWorld {
  // Members are destroyed in reverse order, so the decal service, the project and the races
  // outlive the players and the partition declared after them.
  TDecals Decals;
  TProject Project;
  kvr::TXRaces Races{nullptr, nullptr};
  kvr::TXPlayers Players;
  kvr::TXSpacePartition Partition;
  kvr::TXPlayer* Player;
  kvr::TXBehaviourClassesRegistration Registration{kvr::KVRItemClassOf<TFuzzBehaviour>()};

  TWorld() {
    // The service is set before any race, type or player is made, and stays set until the
    // destructor has deleted the partition's children.
    kvr::SetProjectService(&Project);
    Project.MapWidth = Project.MapHeight = 32;
    Project.Space = &Partition;
    Project.Races = &Races;
    Project.Decals = &Decals;
    Players.SetProject(&Project);
    Partition.SetSize(32, 32, 2, 2);
    kvr::TXRace* race = Races.Add();
    race->Name = "Humans";
    Type(*race, "Fort", true);
    Type(*race, "Banner", false);
    Player = Players.AddPlayer();
  }
  ~TWorld() {
    // Children go first, while the project service is still set and every member is still alive.
    Partition.DeleteChildren();
    kvr::SetProjectService(nullptr);
  }
  // Both types get the main property and their race; only the fort goes on to decal, effects and
  // state machine.
  static void Type(kvr::TXRace& ARace, const std::string& ABase, bool AFort) {
    kvr::TXObjectItem* item = ARace.ObjectCollection()->Add();
    item->SetBaseName(ABase);
    kvr::TXProperties& p = *item->Properties();
    p.MainProperty()->Enabled = true;
    p.MainProperty()->RaceName = ARace.Name;
    if (!AFort) return;
    p.DecalProperty()->Enabled = true;
    p.PFXProperty()->Enabled = true;
    p.PFXProperty()->BehavioursStored = true;
    p.PFXProperty()->EffectsStored = true;
    p.StateMachineProperty()->Enabled = true;
    p.StateMachineProperty()->StateMachine()->NewState()->Name = "Idle";
    // The second state gives the index 1 used by the seeds a state to refer to.
    p.StateMachineProperty()->StateMachine()->NewState()->Name = "Run";
  }
  kvr::TXGameObject* Fort() {
    // Null when the created object is not a TXGameObject, which the fuzz target checks for.
    return dynamic_cast<kvr::TXGameObject*>(Player->CreateGameObject("Humans", "Fort", {4, 0, 4}));
  }
};

TWorld& World() {
  // Built on first use and shared by all inputs, so whatever an input creates must be removed
  // before the next one.
  static TWorld world;
  return world;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TWorld& w = World();
  kvr::TXGameObject* plain = w.Fort();
  kvr::TMemoryStream a;
  // The fort is saved bare first; the same object is then filled and saved again as the second
  // seed.
  plain->SaveRecord(&a);
  ASeeds.Add("fort", a);
  kvr::TXGameObject* banner = plain->CreateChildObject("Banner", "Humans");
  // A banner inside a banner, so the record nests two levels below the fort.
  banner->CreateChildObject("Banner", "Humans");
  // The cast holds because the item was made from that very class. One behaviour stores 3, the
  // next keeps 0.
  static_cast<TFuzzBehaviour*>(plain->Behaviours()->AddItem(kvr::KVRItemClassOf<TFuzzBehaviour>()))->Value = 3;
  plain->Behaviours()->AddItem(kvr::KVRItemClassOf<TFuzzBehaviour>());
  plain->SetStateTargetPosition({1, 2, 3});
  plain->DelayExecuteStateByIndex(1, 2);
  kvr::TMemoryStream b;
  plain->SaveRecord(&b);
  ASeeds.Add("fort_with_children_and_behaviours", b);
  delete plain;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TWorld& w = World();
  kvr::TXGameObject* o = w.Fort();
  if (!o) return 0;
  std::unique_ptr<kvr::TMemoryStream> in = kvrfuzz::InputStream(AData, ASize);
  try {
    // Any exception other than EReadError leaves this function and counts as a failure.
    o->LoadRecord(in.get());
  } catch (const kvr::EReadError&) {
  }
  // Reached after a full read and after EReadError alike, so the position is checked on both
  // paths.
  if (in->Position() > int64_t(ASize)) __builtin_trap();
  delete o;
  return 0;
}
