// Render pools and shader LOD lists: band choice, shared shadow pools, the structured text form
// with the editor's LOD factor, and refills that keep their capacity.
#include <gtest/gtest.h>

#include <string>

#include "core/rtl/RtlComponent.h"
#include "core/text/KVRParser.h"
#include "models/XRenderPool.h"
#include "models/XShaderLOD.h"

namespace kvr {
namespace {

TObject* Obj(int i) { return reinterpret_cast<TObject*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }
TKVRLibMaterial* Mat(int i) { return reinterpret_cast<TKVRLibMaterial*>(static_cast<uintptr_t>(0x9000 + 16 * i)); }

// Gives both passes the same distances, so one squared distance picks the same band for colour and
// shadow. The second shader id is the first plus 100, which lets a test tell the two apart. The
// list's own range is not refreshed here; the caller does that after the last band.
void AddBand(TXShaderLODList& list, int32_t shader, float minDist, float maxDist, bool matDisable = false,
             bool noRender = false) {
  TXShaderLOD* lod = list.Add();
  lod->ShaderID = shader;
  lod->ShaderIDIM = shader + 100;
  lod->SetMinDist(minDist);
  lod->SetMaxDist(maxDist);
  lod->SetMinDistIM(minDist);
  lod->SetMaxDistIM(maxDist);
  lod->MatDisableInIMMode = matDisable;
  lod->NoRenderInIMMode = noRender;
}

// Bands 0..50 and 50..200.
void TwoBands(TXShaderLODList& list, bool matDisable = false, bool noRenderSecond = false) {
  AddBand(list, 1, 0, 50, matDisable);
  AddBand(list, 2, 50, 200, matDisable, noRenderSecond);
  list.UpdateRange();
}

TEST(ShaderLODTest, RangeAndLookups) {
  TXShaderLODList list;
  list.UpdateRange();
  EXPECT_EQ(list.MaxDist2(), 0);
  // Lookups take squared distances, and a band includes its lower bound but not its upper one. So
  // 100 (10 squared) falls in the first band, 2500 (50 squared) already in the second, and 40000
  // (200 squared) in none.
  EXPECT_EQ(list.FindShaderLOD(0), nullptr);  // an empty list accepts nothing
  TwoBands(list);
  EXPECT_EQ(list.MinDist(), 0);
  EXPECT_EQ(list.MaxDist(), 200);
  EXPECT_EQ(list.MaxDist2(), 40000);
  EXPECT_EQ(list.FindShaderLOD(100), list.GetItem(0));
  EXPECT_EQ(list.FindShaderLOD(2500), list.GetItem(1));
  EXPECT_EQ(list.FindShaderLOD(40000), nullptr);
  EXPECT_EQ(list.FindShadowShaderLOD(2499), list.GetItem(0));
  EXPECT_EQ(list.IndexOfShaderID(2), 1);
  EXPECT_EQ(list.IndexOfShaderID(7), -1);

  TXShaderLODList copy;
  list.Enabled = true;
  list.ChildPooled = poFull;
  list.SetChildPoolMax(30);
  // The copy must carry the list's settings and its computed range along with the bands, since
  // UpdateRange is not called on it. The pool limit of 30 reads back squared as 900.
  copy.Assign(list);
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetItem(1)->MaxDist2(), 40000);
  EXPECT_EQ(copy.MaxDist2(), 40000);
  EXPECT_TRUE(copy.Enabled);
  EXPECT_EQ(copy.ChildPooled, poFull);
  EXPECT_EQ(copy.ChildPoolMax2(), 900);
}

TEST(ShaderLODTest, BoundListsSortIntoBands) {
  struct TCase {
    const char* Name;
    bool Single;
    bool NoRenderSecond;
  };
  for (const TCase& c : {TCase{"one band", true, false}, TCase{"two bands", false, false},
                         TCase{"two bands, no shadow for the second", false, true}}) {
    TXShaderLODList list;
    if (c.Single) {
      AddBand(list, 1, 0, 50);
      list.UpdateRange();
    } else {
      TwoBands(list, false, c.NoRenderSecond);
    }
    TXRenderShaderLODPoolCollection pools;
    TXRenderShaderLODList* bound = pools.GetOrAddList(&list, Mat(1), 3, nullptr, nullptr, nullptr, nullptr);
    // Asking again with the same list, material and sort id returns the bound list already made,
    // not a second one.
    EXPECT_EQ(pools.GetOrAddList(&list, Mat(1), 3, nullptr, nullptr, nullptr, nullptr), bound) << c.Name;
    EXPECT_EQ(bound->GetMaterial(), Mat(1));
    EXPECT_EQ(bound->GetItem(0).ColorRenderPool->SortID, 3);
    // The return value is the index of the band that took the object, or -1 when the squared
    // distance lies outside every band and nothing is stored.
    EXPECT_EQ(bound->AddToColorPool(Obj(1), 100), 0) << c.Name;
    EXPECT_EQ(bound->AddToColorPool(Obj(2), 40000), -1) << c.Name;  // outside
    EXPECT_EQ(bound->ColorPoolObjectsAt(100)->size(), 1u);
    EXPECT_EQ(bound->ColorPoolObjectsAt(40000), nullptr);
    // The checks below need a second band.
    if (c.Single) continue;
    EXPECT_EQ(bound->AddToColorPool(Obj(3), 2500), 1) << c.Name;
    EXPECT_EQ(bound->GetItem(1).ColorRenderPool->Objects, TXPoolObjects{Obj(3)});
    // The shadow pass: the second band returns its index, and adds only when it draws shadows.
    EXPECT_EQ(bound->AddToShadowPool(Obj(4), 2500), 1) << c.Name;
    EXPECT_EQ(bound->AddToShadowPool(Obj(5), 10), 0) << c.Name;
    if (c.NoRenderSecond) {
      // A band that draws no shadows has no shadow render pool at all, though the add above still
      // reported its index 1. Callers must therefore expect null here even for a distance inside
      // the list's range.
      EXPECT_EQ(bound->GetItem(1).ShadowRenderPool, nullptr);
      EXPECT_EQ(bound->ShadowPoolObjectsAt(2500), nullptr);
      EXPECT_EQ(pools.ShadowShaderPools.GetCount(), 1);
    } else {
      EXPECT_EQ(*bound->ShadowPoolObjectsAt(2500), TXPoolObjects{Obj(4)});
    }
    EXPECT_EQ(*bound->ShadowPoolObjectsAt(10), TXPoolObjects{Obj(5)});
    // Takes no distance: the object goes straight to the last band, whose lower bound is 50
    // squared.
    EXPECT_EQ(bound->AddToLastColorPool(Obj(6)), 1);
    EXPECT_EQ(bound->LastMinDist2(), 2500);
  }
}

// Binds one shader list to two materials. Colour pools stay separate per material, while the
// shadow pool is shared exactly when the flag is set; a shared pool carries a null material
// because it belongs to neither.
TEST(ShaderLODTest, MaterialsShareOneShadowPoolWithMatDisableInIMMode) {
  for (bool disable : {true, false}) {
    TXShaderLODList list;
    TwoBands(list, disable);
    TXRenderShaderLODPoolCollection pools;
    TXRenderShaderLODList* a = pools.GetOrAddList(&list, Mat(1), 5, nullptr, nullptr, nullptr, nullptr);
    TXRenderShaderLODList* b = pools.GetOrAddList(&list, Mat(2), 6, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->GetItem(0).ColorRenderPool, b->GetItem(0).ColorRenderPool);
    EXPECT_EQ(a->GetItem(0).ColorShaderPool, b->GetItem(0).ColorShaderPool);  // one per shader
    EXPECT_EQ(a->GetItem(0).ShadowRenderPool == b->GetItem(0).ShadowRenderPool, disable);
    EXPECT_EQ(a->GetItem(0).ShadowRenderPool->Material, disable ? nullptr : Mat(1));
    // Two bands with different shaders give two shader pools, and each holds one render pool per
    // material.
    EXPECT_EQ(pools.ColorShaderPools.GetCount(), 2);
    EXPECT_EQ(pools.ColorShaderPools.GetItem(0)->RenderPools.GetCount(), 2);
  }
}

TEST(RenderPoolTest, LookupsAndBands) {
  TXRenderPoolCollection pools;
  // The range is passed as plain distances and squared inside, so 50 becomes 2500.
  TXRenderPoolItem* a = pools.GetOrAddItem(Obj(1), Mat(1), nullptr, nullptr, 0, 50);
  EXPECT_EQ(a->MaxDist2(), 2500);
  EXPECT_EQ(pools.GetOrAddItem(Obj(1), Mat(1), nullptr, nullptr, 0, 50), a);
  // Same key and material, another band: a second item.
  TXRenderPoolItem* b = pools.GetOrAddItem(Obj(1), Mat(1), nullptr, nullptr, 50, 100);
  EXPECT_NE(a, b);
  EXPECT_EQ(pools.GetCount(), 2);
  EXPECT_EQ(pools.FindItem(Obj(1), Mat(1)), b);  // from the last
  // The last two arguments are squares already: 81 comes back unchanged, unlike the 10 before
  // them.
  TXRenderPoolItem* im = pools.GetOrAddItemIM(Obj(2), nullptr, nullptr, nullptr, 0, 10, 4, 81);
  EXPECT_EQ(im->MaxDistIM2, 81);
  // The lookup by key ignores the range, so it finds the item made just above; an unknown key gets
  // a new item with a range of 0.
  EXPECT_EQ(pools.GetOrAddByKey(Obj(2), nullptr, nullptr, nullptr), im);
  EXPECT_EQ(pools.GetOrAddByKey(Obj(3), nullptr, nullptr, nullptr)->MaxDist(), 0);
}

TEST(RenderPoolTest, RefillingAGrownPoolKeepsEveryCapacity) {
  TXShaderLODList list;
  TwoBands(list);
  TXRenderShaderLODPoolCollection pools;
  TXRenderShaderLODList* bound = pools.GetOrAddList(&list, Mat(1), 0, nullptr, nullptr, nullptr, nullptr);
  auto fill = [&] {
    for (int i = 0; i < 1000; ++i) {
      // The largest value is 999 * 37 = 36963, so every object lands in a band: i = 0 to 67 stay
      // below 2500 and go to the first, the other 932 to the second.
      bound->AddToColorPool(Obj(i), float(i * 37 % 40000));
      bound->AddToShadowPool(Obj(i), float(i * 37 % 40000));
    }
  };
  fill();
  // Storage addresses and capacities are noted after the first fill, to be compared only.
  std::vector<const TObject* const*> data;
  std::vector<size_t> capacity;
  for (int i = 0; i < 2; ++i)
    for (TXRenderPoolItem* item : {bound->GetItem(i).ColorRenderPool, bound->GetItem(i).ShadowRenderPool}) {
      capacity.push_back(item->Objects.capacity());
      data.push_back(item->Objects.data());
    }
  // Resetting the shader pools empties the render pools beneath them, and colour and shadow need a
  // call each. The bound list stays usable because its render pools are kept.
  pools.ColorShaderPools.ResetObjects();
  pools.ShadowShaderPools.ResetObjects();
  EXPECT_TRUE(bound->GetItem(0).ColorRenderPool->Objects.empty());
  fill();
  // Walks the pools in the order in which they were recorded, colour before shadow within each
  // band, so k matches the same pool.
  int k = 0;
  for (int i = 0; i < 2; ++i)
    for (TXRenderPoolItem* item : {bound->GetItem(i).ColorRenderPool, bound->GetItem(i).ShadowRenderPool}) {
      EXPECT_EQ(item->Objects.capacity(), capacity[k]);
      EXPECT_EQ(item->Objects.data(), data[k]) << "no new storage";
      ++k;
    }
}

// The factor outlives the test that sets it, so the destructor puts back 1 even when a failed
// ASSERT returns early. Otherwise later tests would read scaled distances.
struct TFactorGuard {
  ~TFactorGuard() { SetConstLODFactor(1.0f); }
};

TEST(ShaderLODTest, StructuredTextRoundTripAndTheEditorFactor) {
  TXShaderLODList list;
  TwoBands(list, true, true);
  list.Enabled = true;
  list.ChildPooled = poLibMat;
  list.SetChildPoolMax(25);
  list.GetItem(0)->ShaderIDNoBones = 9;
  TKVRParserEx doc;
  // The section and child names form the path "Actor.ShaderLODList" by which the text is read back
  // below.
  list.SaveToParserStruct(doc.AddSection(nullptr, "Actor")->ForceChild("ShaderLODList"));
  const std::string text = doc.SaveToText();

  TKVRParserEx read;
  ASSERT_TRUE(read.LoadFromText(text));
  TXShaderLODList back;
  back.LoadFromParserStruct(read.FindPath("Actor.ShaderLODList"));
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_TRUE(back.Enabled);
  EXPECT_EQ(back.ChildPooled, poLibMat);
  EXPECT_EQ(back.ChildPoolMax(), 25);
  EXPECT_EQ(back.GetItem(0)->ShaderIDNoBones, 9);
  EXPECT_EQ(back.GetItem(1)->ShaderIDIM, 102);
  EXPECT_TRUE(back.GetItem(1)->NoRenderInIMMode);
  EXPECT_TRUE(back.GetItem(0)->MatDisableInIMMode);
  EXPECT_EQ(back.MaxDist2(), 40000);  // the range is updated after reading

  // The editor's factor 2 scales every distance once when read; a save writes them as held.
  TFactorGuard guard;
  SetConstLODFactor(2.0f);
  TXShaderLODList scaled;
  // Reads the same unscaled document again, so 200 becomes 400, 50 becomes 100 and the pool limit
  // 25 becomes 50.
  scaled.LoadFromParserStruct(read.FindPath("Actor.ShaderLODList"));
  EXPECT_EQ(scaled.GetItem(1)->MaxDist(), 400);
  EXPECT_EQ(scaled.GetItem(1)->MinDistIM(), 100);
  EXPECT_EQ(scaled.ChildPoolMax(), 50);
  EXPECT_EQ(scaled.MaxDist(), 400);
  TKVRParserEx saved;
  TKVRParserStruct* node = saved.AddSection(nullptr, "S");
  scaled.SaveToParserStruct(node);
  EXPECT_EQ(node->ReadSingle("ChildPoolMax", 0), 50);
  // Bands are saved as children of "List" in list order, so child 1 is the second band.
  EXPECT_EQ(node->FindChild("List")->GetChild(1)->ReadSingle("MaxDist", 0), 400);

  // A missing structure leaves an empty list.
  scaled.LoadFromParserStruct(nullptr);
  EXPECT_EQ(scaled.GetCount(), 0);
  EXPECT_FALSE(scaled.Enabled);
  EXPECT_EQ(scaled.MaxDist2(), 0);
}

}  // namespace
}  // namespace kvr
