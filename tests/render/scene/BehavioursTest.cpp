// Behaviours and object effects: their collections' rules, the deferred count, the stream form by
// class name inside a scene object, and the structured-text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRScene.h"

namespace kvrtest {

using kvr::KVRItemClassOf;
using kvr::TKVRBaseSceneObject;

// A behaviour with one setting, stored after the base form.
class TSpin : public kvr::TKVRBehaviour {
public:
  using TKVRBehaviour::TKVRBehaviour;
  // The caption serves as the name of an item that was never named: the unnamed TFade in
  // StructuredTextForm reads back as "Fade".
  static std::string ClassCaption() { return "Spin"; }
  // Property names match without regard to case. An unknown name falls through and leaves Speed as
  // it was, so a caller gets no sign of a misspelt name.
  void SetFloatProperty(const std::string& name, float value) override {
    if (kvr::SameText(name, "Speed")) Speed = value;
  }
  float GetFloatProperty(const std::string& name) override { return kvr::SameText(name, "speed") ? Speed : 0; }
  // The base part has to be written first, as ReadFromFiler takes the parts back in this order and
  // no property name marks where Speed begins.
  void WriteToFiler(kvr::TWriter& w) override {
    TKVRBehaviour::WriteToFiler(w);
    w.WriteSingle(Speed);
  }
  // Mirrors WriteToFiler call for call. Reading Speed before the base part would take the item's
  // own leading fields for a float.
  void ReadFromFiler(kvr::TReader& r) override {
    TKVRBehaviour::ReadFromFiler(r);
    Speed = r.ReadSingle();
  }
  float Speed = 0;
};

// Counts its Detaching calls, so a test can tell that deleting an item from the collection gave it
// that call.
class TFade : public kvr::TKVRObjectPostEffect {
public:
  using TKVRObjectPostEffect::TKVRObjectPostEffect;
  static std::string ClassCaption() { return "Fade"; }
  void Detaching() override { ++Detached; }
  // Static because the item is already freed when the count is checked. Every TFade adds to it, so
  // a test sets it to 0 before it counts.
  static inline int Detached = 0;
};

class TGlow : public kvr::TKVRObjectPrePostEffect {
public:
  using TKVRObjectPrePostEffect::TKVRObjectPrePostEffect;
  static std::string ClassCaption() { return "Glow"; }
};

// Logs its pool passes; which of them it takes part in is chosen per object.
class TPooled : public kvr::TKVRObjectEffect {
public:
  using TKVRObjectEffect::TKVRObjectEffect;
  static std::string ClassCaption() { return "Pooled"; }
  // The three flags are read at each pass, so a test may set them after the item has joined its
  // collection.
  bool IsPreEffect() const override { return Pre; }
  bool IsPostEffect() const override { return Post; }
  bool UsesPoolPass() const override { return Pool; }
  void PoolRenderPre(kvr::TRenderContextInfo&) override { Log->push_back(Name() + ".pre"); }
  void PoolRenderPost(kvr::TRenderContextInfo&) override { Log->push_back(Name() + ".post"); }
  bool Pre = false, Post = false, Pool = false;
  // Not owned. It has to be set before a pool pass reaches the item, as the pass methods use it
  // without a null check.
  std::vector<std::string>* Log = nullptr;
};

// Registers the streamed item classes once for the whole suite. TPooled is left out because its
// test creates it directly and never reads it from a stream.
class Behaviours : public ::testing::Test {
protected:
  // Reading a scene object back has only the stored class name to go by, so these classes must be
  // registered before the stream test reads.
  static void SetUpTestSuite() {
    for (const kvr::TKVRCollectionItemClass* c : {KVRItemClassOf<TSpin>(), KVRItemClassOf<TFade>(), KVRItemClassOf<TGlow>()})
      kvr::RegisterKVRCollectionItemClass(c);
  }
  // Takes out the same three classes. The list has to match the one in SetUpTestSuite, or a
  // registration would outlast the suite.
  static void TearDownTestSuite() {
    for (const kvr::TKVRCollectionItemClass* c : {KVRItemClassOf<TSpin>(), KVRItemClassOf<TFade>(), KVRItemClassOf<TGlow>()})
      kvr::UnregisterKVRCollectionItemClass(c);
  }
};

// Each collection accepts classes derived from its own base, so a behaviour is refused by
// Effects() and an effect by Behaviours().
TEST_F(Behaviours, CollectionsTakeTheirOwnKindAndNameTheirPath) {
  TKVRBaseSceneObject obj;
  obj.SetName("Hero");
  EXPECT_TRUE(obj.Behaviours()->CanAddClass(KVRItemClassOf<TSpin>()));
  EXPECT_FALSE(obj.Behaviours()->CanAddClass(KVRItemClassOf<kvr::TKVRObjectPostEffect>()));
  EXPECT_FALSE(obj.Behaviours()->CanAddClass(KVRItemClassOf<TFade>()));
  EXPECT_TRUE(obj.Effects()->CanAddClass(KVRItemClassOf<TFade>()));
  EXPECT_FALSE(obj.Effects()->CanAddClass(KVRItemClassOf<TSpin>()));
  EXPECT_EQ(obj.Behaviours()->ItemBaseClass(), KVRItemClassOf<kvr::TKVRBehaviour>());
  EXPECT_EQ(obj.Effects()->ItemBaseClass(), KVRItemClassOf<kvr::TKVRObjectEffect>());

  kvr::TKVRCollectionItem* spin = obj.Behaviours()->AddItem(KVRItemClassOf<TSpin>());
  EXPECT_EQ(spin->GetNamePath(), "Hero.Behaviours[0]");
  EXPECT_EQ(obj.Effects()->AddItem(KVRItemClassOf<TFade>())->GetNamePath(), "Hero.Effects[0]");
  // With no owner there is no object name or property to build a path from, so the class name
  // stands alone.
  kvr::TKVRObjectEffects loose(nullptr);
  EXPECT_EQ(loose.GetNamePath(), "TKVRObjectEffects");

  // The downcast holds because AddItem was given the class of TSpin above.
  auto* b = static_cast<TSpin*>(spin);
  EXPECT_EQ(b->GetOwnerSceneObject(), &obj);
  EXPECT_TRUE(b->GetOwnerVisible());
  // The behaviour asks its owner each time instead of keeping a copy, so hiding the object shows
  // at once.
  obj.SetVisible(false);
  EXPECT_FALSE(b->GetOwnerVisible());
  b->SetFloatProperty("SPEED", 2.5f);
  b->SetFloatProperty("unknown", 9);
  EXPECT_EQ(b->GetFloatProperty("Speed"), 2.5f);
  EXPECT_EQ(b->GetIntProperty("Speed"), 0) << "another type's getter gives the neutral value";
}

TEST_F(Behaviours, DeferredCountFollowsEveryWayAnEffectChanges) {
  TKVRBaseSceneObject obj;
  kvr::TKVRObjectEffects* effects = obj.Effects();
  auto* fade = static_cast<TFade*>(effects->AddItem(KVRItemClassOf<TFade>()));
  auto* glow = static_cast<TGlow*>(effects->AddItem(KVRItemClassOf<TGlow>()));
  EXPECT_TRUE(obj.HasEffects());
  fade->SetDeferred(true);
  fade->SetDeferred(true);
  EXPECT_EQ(effects->DeferredCount(), 1) << "setting it twice counts once";
  // Setting the property by name has to reach the same counting as SetDeferred, which takes the
  // count from 1 to 2.
  glow->SetBoolProperty("deferred", true);
  EXPECT_TRUE(glow->GetBoolProperty("DEFERRED"));
  EXPECT_EQ(effects->DeferredCount(), 2);

  TFade::Detached = 0;
  // Item 0 is the fade, so that pointer is dead from here on. The glow is still deferred and keeps
  // the count at 1.
  effects->Delete(0);
  EXPECT_EQ(TFade::Detached, 1);
  EXPECT_EQ(effects->DeferredCount(), 1) << "deleting a deferred effect";
  delete glow;  // freed directly, it leaves the collection and the count
  EXPECT_EQ(effects->DeferredCount(), 0);
  EXPECT_EQ(effects->Count(), 0);
  EXPECT_FALSE(obj.HasEffects()) << "an empty collection holds no effect";

  kvr::TKVRObjectEffect free(nullptr);
  free.SetDeferred(true);
  EXPECT_FALSE(free.Deferred()) << "outside a collection nothing is stored";
  EXPECT_EQ(free.GetEffectsAlpha(), 1);

  // Assigning collections copies Deferred through the counting setter.
  TKVRBaseSceneObject a, b;
  static_cast<TGlow*>(a.Effects()->AddItem(KVRItemClassOf<TGlow>()))->SetDeferred(true);
  a.Effects()->GetObjectEffect(0)->SetEffectsAlpha(0.25f);
  // Assign creates effects of b's own: clearing b further down leaves the alpha of 0.25 in a.
  b.Assign(&a);
  EXPECT_EQ(b.Effects()->DeferredCount(), 1);
  EXPECT_TRUE(b.Effects()->GetObjectEffect(0)->Deferred());
  b.Effects()->Clear();
  EXPECT_EQ(b.Effects()->DeferredCount(), 0);
  EXPECT_EQ(a.Effects()->EffectsAlpha(), 0.25f);
}

TEST_F(Behaviours, PoolPassesReachOnlyEffectsThatUseThem) {
  std::vector<std::string> log;
  kvr::TKVRObjectEffects effects(nullptr);
  struct TCase {
    const char* Name;
    // Pre and Post choose the passes and Pool admits the effect to them at all: "a" joins both
    // passes, "b" and "c" one each, and "d" none although its other two flags are set.
    bool Pre, Post, Pool;
  } cases[] = {{"a", true, true, true}, {"b", true, false, true}, {"c", false, true, true}, {"d", true, true, false}};
  for (const TCase& c : cases) {
    auto* e = static_cast<TPooled*>(effects.AddItem(KVRItemClassOf<TPooled>()));
    e->SetName(c.Name);
    e->Pre = c.Pre;
    e->Post = c.Post;
    e->Pool = c.Pool;
    // The log is declared before the collection, so it outlives the effects that point to it.
    e->Log = &log;
  }
  kvr::TRenderContextInfo rci;
  rci.Clear();
  effects.RenderPoolPreEffects(rci);
  effects.RenderPoolPostEffects(rci);
  // Each pass walks the collection in the order of adding, and the two passes are separate calls,
  // so both pre entries come before the first post entry.
  EXPECT_EQ(log, (std::vector<std::string>{"a.pre", "b.pre", "a.post", "c.post"}));
}

TEST_F(Behaviours, StreamedInsideTheirObjectByClassName) {
  TKVRBaseSceneObject src;
  auto* spin = static_cast<TSpin*>(src.Behaviours()->AddItem(KVRItemClassOf<TSpin>()));
  spin->SetName("turn");
  spin->Speed = 4;
  // A second item of the same class makes the writer refer back to a class it has already named,
  // which the read below has to follow.
  src.Behaviours()->AddItem(KVRItemClassOf<TSpin>());
  src.Effects()->AddItem(KVRItemClassOf<TFade>())->SetName("fade");
  static_cast<TFade*>(src.Effects()->GetItems(0))->SetDeferred(true);

  kvr::TMemoryStream stream;
  {
    // The block ends the writer's life before the bytes are looked at.
    kvr::TWriter w(stream);
    w.WriteProperties(src);
  }
  const std::string bytes(stream.View());
  // The effect's item: the count, its class name, the item's 0 and name, the behaviour's 0, the
  // effect's 0 and Deferred.
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. The name
  // stands in a literal of its own because f, a, d and e are hex digits and would be taken into
  // the escape before them.
  const std::string effectItem = "\x02\x01"s + "\x06\x05TFade"s + "\x02\x00"s + "\x06\x04" "fade"s + "\x02\x00\x02\x00\x09"s;
  EXPECT_NE(bytes.find(effectItem), std::string::npos);

  // Writing left the position at the end, so reading has to start over from 0.
  stream.SetPosition(0);
  TKVRBaseSceneObject dst;
  {
    kvr::TReader r(stream);
    r.ReadProperties(dst);
  }
  ASSERT_EQ(dst.Behaviours()->Count(), 2);
  // The dynamic cast proves that the reader created a real TSpin from the stored name, not just
  // some behaviour.
  auto* readSpin = dynamic_cast<TSpin*>(dst.Behaviours()->GetBehaviour(0));
  ASSERT_NE(readSpin, nullptr);
  EXPECT_EQ(readSpin->Name(), "turn");
  EXPECT_EQ(readSpin->Speed, 4);
  EXPECT_NE(dynamic_cast<TSpin*>(dst.Behaviours()->GetBehaviour(1)), nullptr) << "the second by class number";
  ASSERT_EQ(dst.Effects()->Count(), 1);
  auto* fade = dynamic_cast<TFade*>(dst.Effects()->GetObjectEffect(0));
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->Name(), "fade");
  EXPECT_TRUE(fade->Deferred());
  // The flag read from the stream has to be counted too, or the count would be 0 beside a deferred
  // effect.
  EXPECT_EQ(dst.Effects()->DeferredCount(), 1);
}

TEST_F(Behaviours, StructuredTextForm) {
  TKVRBaseSceneObject obj;
  auto* spin = static_cast<TSpin*>(obj.Behaviours()->AddItem(KVRItemClassOf<TSpin>()));
  spin->SetName("turn");
  kvr::TKVRParserStruct node;
  ASSERT_TRUE(spin->PropertiesToParser(&node));
  // Speed is missing here because TSpin overrides the stream methods but not the structured-text
  // ones.
  ASSERT_EQ(node.GetCount(), 2) << "ClassName and Name, nothing else";
  EXPECT_EQ(node.ReadString("ClassName"), "TSpin");
  EXPECT_EQ(node.ReadString("Name"), "turn");
  EXPECT_FALSE(spin->PropertiesToParser(nullptr));
  EXPECT_FALSE(spin->PropertiesFromParser(nullptr));

  auto* fade = static_cast<TFade*>(obj.Effects()->AddItem(KVRItemClassOf<TFade>()));
  fade->SetDeferred(true);
  kvr::TKVRParserStruct effectNode;
  ASSERT_TRUE(fade->PropertiesToParser(&effectNode));
  EXPECT_EQ(effectNode.ReadString("ClassName"), "TFade");
  EXPECT_TRUE(effectNode.ReadBoolean("Deferred"));

  auto* other = static_cast<TFade*>(obj.Effects()->AddItem(KVRItemClassOf<TFade>()));
  other->SetName("keep");
  kvr::TKVRParserStruct partial;
  // The node holds Deferred alone, to show that the fields it lacks are left as they are.
  partial.WriteBoolean("Deferred", true);
  ASSERT_TRUE(other->PropertiesFromParser(&partial));
  EXPECT_EQ(other->Name(), "keep") << "a missing name keeps the current one";
  EXPECT_TRUE(other->Deferred());
  // This node was written by an effect without a name of its own, yet it carries the caption as
  // Name, so "keep" is replaced.
  EXPECT_TRUE(other->PropertiesFromParser(&effectNode));
  EXPECT_EQ(other->Name(), "Fade");
  // The second read set Deferred on an effect that already had it. The count is one for each of
  // the two effects, not 3.
  EXPECT_EQ(obj.Effects()->DeferredCount(), 2);
}

}  // namespace kvrtest
