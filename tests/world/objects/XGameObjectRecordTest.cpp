// The game object record: a tree written and read back, the bytes of a minimal record, older
// versions and target tags, the framing of a player's section recovering after a misread, the
// children matched by race and type, and damaged records (cut short, nested too deep, counts that
// cannot fit, unknown classes) that fail without reading past the stream.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "models/XDynamicUniforms.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "tests/world/behaviours/TestBehaviours.h"
#include "tests/world/objects/ChildrenFixtures.h"
#include "world/grid/XCollisionMask.h"
#include "world/groups/XGroups.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertySelection.h"
#include "world/objects/XTrackPoint.h"

namespace kvr::test {
namespace {

class RecordTest : public ObjectWorldTest {
protected:
  void SetUp() override {
    ObjectWorldTest::SetUp();
    RegisterTestBehaviours();
  }
  // A plain type without a state machine.
  TXProperties& PlainType(const std::string& ABase, const std::string& ARace = "Humans") {
    TXProperties& p = AddType(ARace, ABase);
    p.StateMachineProperty()->Enabled = false;
    p.StateMachineProperty()->Active = false;
    return p;
  }
  // The framing of a player's section around each object's record.
  static void WriteFramed(TStream& AStream, TXGameObject& AObject) {
    WriteStreamString(&AStream, "GameObjectBegin");
    WriteStreamString(&AStream, AObject.GetRaceName());
    WriteStreamString(&AStream, AObject.GetBaseName());
    TXPropertyWriter(AStream).Vector(AObject.Position()->GetAsAffineVector());
    AObject.SaveRecord(&AStream);
    WriteStreamString(&AStream, "GameObjectEnd");
  }
  // The section's reader: each framed object is made by the player and reads its record; a
  // failed creation or a record that stops early is passed over through the end marker.
  std::vector<TXGameObject*> ReadFramed(TStream& AStream, TXPlayer* APlayer) {
    std::vector<TXGameObject*> made;
    while (SeekStreamTag(&AStream, "GameObjectBegin")) {
      std::string race, base;
      ReadStreamString(&AStream, race);
      ReadStreamString(&AStream, base);
      TXPropertyReader r(AStream);
      const TAffineVector at = r.Vector();
      r.Finish("framing");
      auto* o = dynamic_cast<TXGameObject*>(APlayer->CreateGameObject(race, base, at));
      if (o) {
        o->LoadRecord(&AStream);
        made.push_back(o);
      }
      if (!SeekStreamTag(&AStream, "GameObjectEnd")) break;
    }
    return made;
  }
  // Reads a record from its bytes, which other bytes follow to show where reading stopped; checks
  // that the read took the whole record and no more, then resolves the targets it named.
  void ReadWholeRecord(TXGameObject& AObject, const std::string& ABytes) {
    TMemoryStream s;
    s.WriteBuffer(ABytes.data(), int64_t(ABytes.size()));
    s.WriteValue(int32_t(0x12345678));
    s.SetPosition(0);
    EXPECT_TRUE(AObject.LoadRecord(&s));
    EXPECT_EQ(s.Position(), int64_t(ABytes.size()));
    Players.ResolveTargetInfos();
  }
  static std::unique_ptr<TMemoryStream> Copy(TMemoryStream& AFrom, int64_t ASize = -1) {
    auto s = std::make_unique<TMemoryStream>();
    s->WriteBuffer(AFrom.Memory(), ASize < 0 ? AFrom.Size() : ASize);
    s->SetPosition(0);
    return s;
  }
};

TEST_F(RecordTest, ATreeComesBackWithItsStateChildrenBehavioursAndTarget) {
  TXProperties& fort = AddType("Humans", "Fort");
  AddNotingState(fort, "Idle");
  AddNotingState(fort, "Alarm");
  fort.DecalProperty()->Enabled = true;
  fort.DecalProperty()->DefaultDecalName = "Ground";
  TXPFXProperty* pfx = fort.PFXProperty();
  pfx->Enabled = true;
  pfx->BehavioursStored = true;
  pfx->EffectsStored = true;
  TXProperties& banner = PlainType("Banner");
  TXProperties& stone = PlainType("Stone");
  stone.MainProperty()->StaticObject = true;
  (void)banner;

  TXGameObject* target = Make("Humans", "Fort", {1, 0, 1});
  TXGameObject* fortObject = Make("Humans", "Fort", {20, 0, 30});
  TXGameObject& o = *fortObject;
  Partition.MakeUniqId(target);
  ASSERT_GT(target->UniqueId, 0);
  Partition.MakeUniqId(&o);
  o.SetCustomName("Keep");
  o.Direction()->SetVector(0, 0, -1);
  o.Scale()->SetVector(2, 3, 4);
  o.SetVisible(false);
  o.SetStatesTag(41);
  o.CollidedTag = 7;
  o.SetStateTargetPosition({4, 5, 6});
  o.SetStateTargetArrowAngle(1.25f);
  o.SetStateTargetObject(target);
  o.Picked = true;
  o.DelayExecuteState("Alarm", 2.5f);
  TXGameObject* b = o.CreateChildObject("Banner", "Humans");
  b->SetCustomName("flag");
  b->Position()->SetPoint(0, 3, 0);
  o.CreateChildObject("Stone", "Humans");
  auto* wheel = static_cast<TTestWheelBehaviour*>(o.Behaviours()->AddItem(KVRItemClassOf<TTestWheelBehaviour>()));
  wheel->Radius = 9;
  o.Effects()->AddItem(KVRItemClassOf<TTestGlowEffect>())->SetName("shine");
  ASSERT_NE(o.Decal, nullptr);
  static_cast<TTestDecal*>(o.Decal)->Width = 5;
  const std::string decalName = o.Decal->GetDecalName();

  TMemoryStream stream;
  WriteFramed(stream, o);
  const int32_t id = o.UniqueId;
  delete fortObject;
  stream.SetPosition(0);
  std::vector<TXGameObject*> read = ReadFramed(stream, Player(1));
  ASSERT_EQ(read.size(), 1u);
  TXGameObject& back = *read[0];
  Players.ResolveTargetInfos();

  EXPECT_EQ(back.GetCustomName(), "Keep");
  EXPECT_EQ(back.Position()->X(), 20);
  EXPECT_EQ(back.Position()->Z(), 30);
  EXPECT_EQ(back.Direction()->Z(), -1);
  EXPECT_EQ(back.Scale()->Y(), 3);
  EXPECT_FALSE(back.Visible());
  EXPECT_EQ(back.UniqueId, id);
  EXPECT_EQ(Partition.GetObjectByUniqId(id), &back);
  EXPECT_EQ(back.StatesTag, 41);
  EXPECT_EQ(back.CollidedTag, 7);
  EXPECT_EQ(back.StateTargetPosition().Y, 5);
  EXPECT_EQ(back.StateTargetArrowAngle(), 1.25f);
  EXPECT_EQ(back.StateTargetObject(), target);
  EXPECT_FALSE(back.Picked);
  EXPECT_EQ(back.DelayTime, 2.5f);
  EXPECT_EQ(back.DelayStateIndex, back.GetStateMachine()->IndexOfState("Alarm") + 1);
  // The static child was not stored; the banner was made from its race.
  ASSERT_EQ(back.GetCountChild(), 1);
  EXPECT_EQ(back.GetChildObject(0)->GetCustomName(), "flag");
  EXPECT_EQ(back.GetChildObject(0)->Position()->Y(), 3);
  ASSERT_EQ(back.Behaviours()->Count(), 1);
  EXPECT_EQ(static_cast<TTestWheelBehaviour*>(back.Behaviours()->GetItems(0))->Radius, 9);
  ASSERT_EQ(back.Effects()->Count(), 1);
  EXPECT_EQ(back.Effects()->GetItems(0)->Name(), "shine");
  // The object's decal (made with it) takes the stored name and settings.
  ASSERT_NE(back.Decal, nullptr);
  EXPECT_EQ(back.Decal->GetDecalName(), decalName);
  EXPECT_EQ(static_cast<TTestDecal*>(back.Decal)->Width, 5);
}

// The bytes of a record of a plain top-level object, field by field.
std::string PlainRecordBytes(TXGameObject& AObject, int32_t AVersion, const std::string& ATag = {},
                             const std::function<void(TXPropertyWriter&)>& APayload = nullptr) {
  TMemoryStream s;
  TXPropertyWriter w(s);
  w.String(AObject.GetCustomName());
  w.String(AObject.GetBaseName());
  w.String("Humans");
  w.String(AObject.Player->Name);
  w.Byte(0);
  w.Double(0);
  w.String(ATag);
  if (APayload) APayload(w);
  w.Vector({0, 0, 0});
  w.Single(0);
  w.Byte(0);
  w.String("");
  w.Int(0);
  w.Int(0);
  w.Byte(0);
  w.Byte(0);
  w.Int(0);
  w.Int(0);
  w.Byte(aarNone);
  w.Int(0);
  w.Single(0);
  w.Byte(afpNone);
  w.Int(0);
  w.Byte(aamNone);
  w.String("");
  w.Int(0);
  w.String("");
  w.Int(-1);
  w.Byte(2);
  w.Int(1000);
  for (int i = 0; i < 3; ++i) w.Int(0);
  w.String("");
  w.Vector(AObject.Direction()->GetAsAffineVector());
  w.Int(0);
  w.Vector(AObject.Position()->GetAsAffineVector());
  w.Single(-1);
  w.Vector({1, 1, 1});
  w.Byte(0);
  w.Int(0);
  w.Vector({0, 1, 0});
  w.Byte(1);
  w.Vector({0, 1, 0});
  w.Vector({1, 0, 0});
  AObject.GetAnimationController()->SaveToStream(&s);
  w.String("");
  AObject.CollisionInterface()->SaveToStream(&s);
  AObject.TrackPoint()->SaveToStream(&s);
  for (int relation = 0; relation < 6; ++relation) {
    w.Byte(0);
    w.Single(0);
    w.Byte(0);
    if (relation == 3) w.Byte(0);
  }
  w.String("");
  w.String("");
  static_cast<TXSpaceChild*>(AObject.SpaceChild())->WriteToStream(s);
  w.Int(0);
  w.Int(0);
  w.Byte(0);
  w.Int(0);
  w.Int(0);
  w.Int(AVersion);
  if (AVersion >= 1) w.Byte(0);
  if (AVersion >= 2) {
    w.Byte(0);
    w.Byte(1);
  }
  if (AVersion >= 4) w.Single(0);
  w.Int(0);
  return std::string(s.View());
}

TEST_F(RecordTest, APlainRecordHasTheFieldsInOrder) {
  PlainType("Peasant");
  TXGameObject* o = Make("Humans", "Peasant", {3, 0, 4});
  TMemoryStream s;
  o->SaveRecord(&s);
  EXPECT_EQ(std::string(s.View()), PlainRecordBytes(*o, 4));
  o->SaveRecord(nullptr);
  EXPECT_TRUE(o->LoadRecord(nullptr));
}

TEST_F(RecordTest, AReadObjectJoinsItsPoolsAndHandsItsUniformsToItsChildren) {
  PlainType("Tower");
  PlainType("Flag");
  TXLODActor actor;
  actor.DynamicUniforms().AddUniform()->UniformIndex = 3;
  actor.ShaderLODList().Add()->SetMaxDist(50);
  actor.ShaderLODList().UpdateRange();
  actor.ShaderLODList().Enabled = true;
  auto tree = [&](float ATowerValue, float AFlagValue) {
    TXGameObject* tower = Make("Humans", "Tower", {4, 0, 4});
    tower->SetLODActor(&actor);
    TXGameObject* flag = tower->CreateChildObject("Flag", "Humans");
    flag->SetLODActor(&actor);
    tower->ReleaseRenderPoolsRecursive();
    if (ATowerValue >= 0) {
      tower->EnsureDynamicUniforms();
      flag->EnsureDynamicUniforms();
      tower->DynamicUniforms->GetUniform(0)->SetValue1f(ATowerValue);
      flag->DynamicUniforms->GetUniform(0)->SetValue1f(AFlagValue);
    }
    return tower;
  };
  TXGameObject* saved = tree(0.75f, 0.1f);
  TMemoryStream s;
  saved->SaveRecord(&s);
  s.SetPosition(0);

  // A tree made without pool entries or uniform lists of its own.
  TXGameObject* read = tree(-1, -1);
  TXGameObject* flag = read->GetChildObject(0);
  ASSERT_EQ(Partition.SpaceChildOf(read)->ShaderLODList, nullptr);
  ASSERT_EQ(read->DynamicUniforms, nullptr);
  ASSERT_TRUE(read->LoadRecord(&s));
  EXPECT_NE(Partition.SpaceChildOf(read)->ShaderLODList, nullptr);
  EXPECT_NE(flag->RenderShaderLODList, nullptr);
  ASSERT_NE(read->DynamicUniforms, nullptr);
  EXPECT_EQ(read->DynamicUniforms->GetUniform(0)->GetValue1f(), 0.75f);
  // The child's own stored value gives way to its parent's.
  ASSERT_NE(flag->DynamicUniforms, nullptr);
  EXPECT_EQ(flag->DynamicUniforms->GetUniform(0)->GetValue1f(), 0.75f);
}

TEST_F(RecordTest, OlderVersionsAndTargetTagsReadAsStored) {
  PlainType("Peasant");
  TXGameObject* o = Make("Humans", "Peasant");
  Player(1)->Name = "Blue";
  struct TCase {
    int32_t Version;
    std::string Tag;
    std::function<void(TXPropertyWriter&)> Payload;
    TXScriptObject* Target;
  } cases[] = {
      {0, "TXPlayer", [](TXPropertyWriter& w) { w.String("blue"); }, Player(1)},
      {3, "p", [](TXPropertyWriter& w) { w.Int(1); }, Player(1)},
      {2, "i", [](TXPropertyWriter& w) { w.Int(0), w.Int(0); }, o},
      {4, "nonsense", nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    o->SetStateTargetArrowAngle(7);
    o->SetParentMatrixMode(true);
    ReadWholeRecord(*o, PlainRecordBytes(*o, c.Version, c.Tag, c.Payload));
    EXPECT_EQ(o->StateTargetObject(), c.Target);
    // Version 0 has none of the later fields; 3 reads like 2 (no arrow angle).
    EXPECT_EQ(o->StateTargetArrowAngle(), c.Version >= 4 ? 0 : 7);
    EXPECT_EQ(o->UsesParentMatrix(), c.Version < 2);
  }
}

TEST_F(RecordTest, ADesynchronisedRecordFailsTheLoadAndAStoppedOneIsPassedOver) {
  TXProperties& hut = PlainType("Hut");
  PlainType("Barn");
  PlainType("Ghost", "Elves");
  TXGameObject* a = Make("Humans", "Hut", {1, 0, 1});
  TXGameObject* b = Make("Humans", "Barn", {2, 0, 2});
  a->CreateChildObject("Ghost", "Elves");
  b->SetStatesTag(6);
  TMemoryStream s;
  WriteFramed(s, *a);
  WriteFramed(s, *b);
  delete a;
  delete b;

  // The child's race is gone: the first record stops at its child, the section goes on at the
  // end marker and the second object comes back whole.
  Races.FindRace("Elves")->Name = "Trolls";
  s.SetPosition(0);
  std::vector<TXGameObject*> read = ReadFramed(s, Player(0));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->GetCountChild(), 0);
  EXPECT_EQ(read[1]->GetBaseName(), "Barn");
  EXPECT_EQ(read[1]->StatesTag, 6);
  EXPECT_EQ(read[1]->Position()->X(), 2);

  // The class gained a machine: its block is expected where the record has none, and what is
  // read in its place does not fit.
  hut.StateMachineProperty()->Enabled = true;
  hut.StateMachineProperty()->Active = true;
  s.SetPosition(0);
  EXPECT_THROW(ReadFramed(s, Player(0)), EReadError);
}

TEST_F(RecordTest, TwoChildrenOfOneTypeReadIntoTheFirstAndAnUnknownRaceStops) {
  PlainType("Wheel");
  TXProperties& cart = PlainType("Cart");
  for (int i = 0; i < 2; ++i) {
    TXChildProperty* c = [&] {
      TXAutoChildrenProperty* ac = cart.AutoChildrenProperty();
      ac->Enabled = true;
      if (ac->GetMeshCount() == 0) ac->AddMesh();
      return ac->GetMesh(0)->AddChild();
    }();
    c->RaceName = "Humans";
    c->BaseName = "Wheel";
  }
  TXGameObject* o = Make("Humans", "Cart");
  ASSERT_EQ(o->GetCountChild(), 2);
  o->GetChildObject(0)->SetStatesTag(1);
  o->GetChildObject(1)->SetStatesTag(2);
  TMemoryStream s;
  o->SaveRecord(&s);

  TXGameObject* other = Make("Humans", "Cart");
  other->GetChildObject(1)->SetStatesTag(99);
  s.SetPosition(0);
  EXPECT_TRUE(other->LoadRecord(&s));
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(other->GetChildObject(0)->StatesTag, 2);
  EXPECT_EQ(other->GetChildObject(1)->StatesTag, 99);

  // The same record with the wheels of a race that does not exist: the children stop there.
  std::string bytes(s.View());
  for (size_t at = bytes.find("Humans", 10); at != std::string::npos; at = bytes.find("Humans", at + 1))
    bytes.replace(at, 6, "Dwarfs");
  TMemoryStream damaged;
  damaged.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  damaged.SetPosition(0);
  EXPECT_FALSE(other->LoadRecord(&damaged));
  EXPECT_EQ(other->GetCountChild(), 2);
  EXPECT_LT(damaged.Position(), damaged.Size());
}

TEST_F(RecordTest, ADecalThatCannotBePlacedIsReadIntoAScratchDecal) {
  TXProperties& well = PlainType("Well");
  well.DecalProperty()->Enabled = true;
  TXGameObject* o = Make("Humans", "Well");
  ASSERT_NE(o->Decal, nullptr);
  o->SetStatesTag(77);
  TMemoryStream s;
  o->SaveRecord(&s);
  well.DecalProperty()->Enabled = false;
  TXGameObject* other = Make("Humans", "Well");
  ASSERT_EQ(other->Decal, nullptr);
  // No partition for a new decal: the stored one is read and dropped, the rest stays in step.
  Project.Space = nullptr;
  s.SetPosition(0);
  EXPECT_TRUE(other->LoadRecord(&s));
  Project.Space = &Partition;
  EXPECT_EQ(Decals.Scratches, 1);
  EXPECT_EQ(other->Decal, nullptr);
  EXPECT_EQ(other->StatesTag, 77);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST_F(RecordTest, AnUnknownBehaviourClassAbandonsTheBlock) {
  TXProperties& mill = PlainType("Mill");
  mill.PFXProperty()->Enabled = true;
  mill.PFXProperty()->BehavioursStored = true;
  TXGameObject* o = Make("Humans", "Mill");
  o->Behaviours()->AddItem(KVRItemClassOf<TTestRimBehaviour>());
  TMemoryStream s;
  o->SaveRecord(&s);
  UnregisterKVRCollectionItemClass(KVRItemClassOf<TTestRimBehaviour>());
  s.SetPosition(0);
  const bool read = o->LoadRecord(&s);
  RegisterKVRCollectionItemClass(KVRItemClassOf<TTestRimBehaviour>());
  EXPECT_FALSE(read);
  EXPECT_EQ(o->Behaviours()->Count(), 0);
}

TEST_F(RecordTest, DamagedRecordsRaiseReadErrors) {
  PlainType("Post");
  TXGameObject* o = Make("Humans", "Post");
  // Nested 40 deep: refused beyond 32 levels.
  TXGameObject* at = o;
  for (int i = 0; i < 40; ++i) at = at->CreateChildObject("Post", "Humans");
  TMemoryStream deep;
  o->SaveRecord(&deep);
  TXGameObject* reader = Make("Humans", "Post");
  deep.SetPosition(0);
  EXPECT_THROW(reader->LoadRecord(&deep), EReadError);

  // A child count that the bytes left cannot hold.
  TXGameObject* flat = Make("Humans", "Post");
  std::string bytes = PlainRecordBytes(*flat, 4);
  bytes.replace(bytes.size() - 4, 4, std::string("\xff\xff\xff\x7f", 4));
  TMemoryStream counted;
  counted.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  counted.SetPosition(0);
  EXPECT_THROW(flat->LoadRecord(&counted), EReadError);
}

TEST_F(RecordTest, ARecordCutAtAnyByteFailsWithoutReadingPastTheEnd) {
  TXProperties& fort = AddType("Humans", "Fort");
  AddNotingState(fort, "Idle");
  fort.DecalProperty()->Enabled = true;
  fort.PFXProperty()->Enabled = true;
  fort.PFXProperty()->BehavioursStored = true;
  PlainType("Banner");
  TXGameObject* o = Make("Humans", "Fort", {5, 0, 5});
  o->CreateChildObject("Banner", "Humans")->CreateChildObject("Banner", "Humans");
  o->Behaviours()->AddItem(KVRItemClassOf<TTestWheelBehaviour>());
  TMemoryStream whole;
  o->SaveRecord(&whole);
  TXGameObject* reader = Make("Humans", "Fort");
  int32_t failures = 0;
  for (int64_t size = 0; size < whole.Size(); ++size) {
    std::unique_ptr<TMemoryStream> cut = Copy(whole, size);
    bool ok = true;
    try {
      ok = reader->LoadRecord(cut.get());
    } catch (const EReadError&) {
      ok = false;
    }
    failures += !ok;
    EXPECT_LE(cut->Position(), size);
  }
  EXPECT_EQ(failures, whole.Size());
  std::unique_ptr<TMemoryStream> full = Copy(whole);
  EXPECT_TRUE(reader->LoadRecord(full.get()));
}

// What finishing a run's reader gives: "ok", or the message it fails with.
std::string FinishOutcome(TXPropertyReader& AReader) {
  try {
    AReader.Finish("run");
    return "ok";
  } catch (const EReadError& e) {
    return e.what();
  }
}

// A run of fixed-size fields read at once gives what the fields read one by one give, wherever the
// bytes are cut: the same values before the cut, zeros after it, the same failure and message.
TEST(PropertyReaderRuns, ARunCutAnywhereReadsAsItsFieldsOneByOne) {
  struct TRun {
    TAffineVector V{};
    int32_t I = 0;
    bool B = false;
    uint8_t Y = 0;
    float F = 0;
    bool operator==(const TRun& A) const {
      return V.X == A.V.X && V.Y == A.V.Y && V.Z == A.V.Z && I == A.I && B == A.B && Y == A.Y && F == A.F;
    }
  };
  TMemoryStream whole;
  TXPropertyWriter w(whole);
  w.Vector({1.5f, -2, 3});
  w.Int(-70000);
  w.Bool(true);
  w.Byte(200);
  for (int i = 0; i < 3; ++i) w.Byte(0);
  w.Single(0.25f);
  const std::string bytes(whole.View());
  ASSERT_EQ(bytes.size(), 25u);
  auto read = [](auto& AFields, TRun& ARun) {
    ARun.V = AFields.Vector();
    ARun.I = AFields.Int();
    ARun.B = AFields.Bool();
    ARun.Y = AFields.Byte();
    AFields.Skip(3);
    ARun.F = AFields.Single();
  };
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    TStringStream a(bytes.substr(0, cut)), b(bytes.substr(0, cut));
    TXPropertyReader ra(a), rb(b);
    TRun run, single;
    ra.Fields(bytes.size(), [&](auto& AFields) { read(AFields, run); });
    read(rb, single);
    EXPECT_EQ(run, single);
    const std::string result = FinishOutcome(ra);
    EXPECT_EQ(result, FinishOutcome(rb));
    EXPECT_EQ(a.Position(), b.Position());
    if (cut == bytes.size()) {
      EXPECT_EQ(run, (TRun{{1.5f, -2, 3}, -70000, true, 200, 0.25f}));
      EXPECT_EQ(result, "ok");
      EXPECT_EQ(a.Position(), int64_t(cut));
    } else {
      EXPECT_EQ(result, "Stream read error (run)");
    }
  }
}

// An enumeration inside a run: in range it reads as one by one; out of range the reader fails as
// one by one, with the same message and the stream left where it was, and the fields before it
// hold the same values.
TEST(PropertyReaderRuns, AnEnumerationOutOfRangeFailsTheRunsReaderAsOneByOne) {
  struct TRead {
    int32_t I = 0;
    uint8_t E = 0;
    bool operator==(const TRead&) const = default;
  };
  auto read = [](auto& AFields, TRead& ARead) {
    ARead.I = AFields.Int();
    ARead.E = AFields.Ordinal(3);
    AFields.Single();
  };
  for (const uint8_t value : {uint8_t(0), uint8_t(2), uint8_t(3), uint8_t(7), uint8_t(255)}) {
    SCOPED_TRACE(int(value));
    TMemoryStream whole;
    TXPropertyWriter w(whole);
    w.Int(41);
    w.Byte(value);
    w.Single(0.5f);
    w.Int(9);
    const std::string bytes(whole.View());
    TStringStream a(bytes), b(bytes);
    TXPropertyReader ra(a), rb(b);
    TRead run, single;
    ra.Fields(9, [&](auto& AFields) { read(AFields, run); });
    read(rb, single);
    EXPECT_EQ(run, single);
    // What follows the run reads as it does one by one: the next field, or zero once failed.
    EXPECT_EQ(ra.Int(), rb.Int());
    const std::string result = FinishOutcome(ra);
    EXPECT_EQ(result, FinishOutcome(rb));
    EXPECT_EQ(result, value < 3 ? "ok" : "Stream read error (run)");
    EXPECT_EQ(a.Position(), b.Position());
    EXPECT_EQ(a.Position(), value < 3 ? int64_t(bytes.size()) : 0);
  }
}

// The collision block's request kinds are enumerations: a stored kind in range is taken over, one
// out of range refuses the record as a damaged one, and the object keeps the block it had.
TEST_F(RecordTest, ACollidedRequestKindOutOfRangeRefusesTheRecord) {
  TXProperties& cart = PlainType("Cart");
  cart.CollisionMeshProperty()->Enabled = true;
  TXGameObject* o = Make("Humans", "Cart", {2, 0, 2});
  TXCollisionMeshProperty& mesh = *o->Properties()->CollisionMeshProperty();
  mesh.CollidedExecRQFOVFr = 12345.5f;  // marks where the block stands in the record
  mesh.UnCollidedExecRQFOVNl = 7.25f;
  TMemoryStream whole;
  o->SaveRecord(&whole);
  const std::string bytes(whole.View());
  const float mark = 12345.5f;
  const size_t fov = bytes.find(std::string(reinterpret_cast<const char*>(&mark), 4));
  ASSERT_NE(fov, std::string::npos);
  ASSERT_GT(fov, 0u);
  struct TCase {
    uint8_t Kind;
    bool Taken;
  };
  for (const TCase c : {TCase{0, true}, TCase{uint8_t(cerqFull), true}, TCase{uint8_t(cerqFull + 1), false},
                        TCase{0xFF, false}}) {
    SCOPED_TRACE(int(c.Kind));
    std::string changed = bytes;
    changed[fov - 1] = char(c.Kind);
    TXGameObject* reader = Make("Humans", "Cart");
    TXCollisionMeshProperty& read = *reader->Properties()->CollisionMeshProperty();
    const TXCollidedExecRQ before = read.CollidedExecRQFr;
    TMemoryStream s;
    s.WriteBuffer(changed.data(), int64_t(changed.size()));
    s.SetPosition(0);
    std::string error;
    try {
      EXPECT_TRUE(reader->LoadRecord(&s));
    } catch (const EReadError& e) {
      error = e.what();
    }
    if (c.Taken) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read.CollidedExecRQFr, TXCollidedExecRQ(c.Kind));
      EXPECT_EQ(read.CollidedExecRQFOVFr, 12345.5f);
      EXPECT_EQ(read.UnCollidedExecRQFOVNl, 7.25f);
      EXPECT_EQ(s.Position(), int64_t(changed.size()));
    } else {
      EXPECT_EQ(error, "Stream read error (game object record)");
      EXPECT_EQ(read.CollidedExecRQFr, before);
      EXPECT_EQ(read.CollidedExecRQFOVFr, 35.0f);
      EXPECT_EQ(read.UnCollidedExecRQFOVNl, 35.0f);
    }
  }
}

// Every target tag in either case reads its own fields and names its target; a tag that differs
// from one by a letter, a letter more or a letter less names none and is followed by no fields.
TEST_F(RecordTest, TargetTagsAreMatchedWithoutRegardToCaseAndNearMissesNameNothing) {
  PlainType("Peasant");
  TXGameObject* o = Make("Humans", "Peasant");
  TXGameObject* target = Make("Humans", "Peasant", {3, 0, 3});
  Partition.MakeUniqId(target);
  ASSERT_GT(target->UniqueId, 0);
  target->SetCustomName("Scout");
  TXPlayer* owner = target->Player;
  ASSERT_NE(owner, nullptr);
  owner->Name = "Blue";
  auto* group = dynamic_cast<TXGroup*>(owner->AddGroup());
  ASSERT_NE(group, nullptr);
  group->Name = "Guards";
  const int32_t uid = target->UniqueId;
  const int32_t player = owner->GetIndex();
  const int32_t index = owner->IndexOfGameObject(target);
  ASSERT_GE(index, 0);
  const int32_t handle = TXGroup::GetHandle(group);
  using TPayload = std::function<void(TXPropertyWriter&)>;
  const TPayload byId = [&](TXPropertyWriter& w) { w.Int(uid); };
  const TPayload byIndex = [&](TXPropertyWriter& w) { w.Int(player), w.Int(index); };
  const TPayload byHandle = [&](TXPropertyWriter& w) { w.Int(handle); };
  const TPayload byPlayer = [&](TXPropertyWriter& w) { w.Int(player); };
  const TPayload byNames = [](TXPropertyWriter& w) {
    w.String("blue"), w.String("Peasant"), w.String("Humans"), w.String("Scout");
  };
  const TPayload byGroup = [](TXPropertyWriter& w) { w.String("Guards"); };
  const TPayload byPlayerName = [](TXPropertyWriter& w) { w.String("blue"); };
  struct TCase {
    std::string Tag;
    TPayload Payload;
    TXScriptObject* Target;
  } cases[] = {
      {"u", byId, target},
      {"U", byId, target},
      {"i", byIndex, target},
      {"I", byIndex, target},
      {"g", byHandle, group},
      {"G", byHandle, group},
      {"p", byPlayer, owner},
      {"P", byPlayer, owner},
      {"TXGameObject", byNames, target},
      {"txgameOBJECT", byNames, target},
      {"TXGroup", byGroup, group},
      {"txgroup", byGroup, group},
      {"TXPlayer", byPlayerName, owner},
      {"TXPLAYER", byPlayerName, owner},
      {"", nullptr, nullptr},
      {"x", nullptr, nullptr},
      {"uu", nullptr, nullptr},
      {"TXGroups", nullptr, nullptr},
      {"TXGrou", nullptr, nullptr},
      {"TXPlayes", nullptr, nullptr},
      {"TXGameObjekt", nullptr, nullptr},
      {"TXGameObjects", nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("tag \"" + c.Tag + "\"");
    o->SetStateTargetObject(owner);
    ReadWholeRecord(*o, PlainRecordBytes(*o, 4, c.Tag, c.Payload));
    EXPECT_EQ(o->StateTargetObject(), c.Target);
  }
}

}  // namespace
}  // namespace kvr::test
