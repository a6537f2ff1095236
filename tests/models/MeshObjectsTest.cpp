/*
 * Checks the mesh model from its archive form to its geometry. The archive tests save a model,
 * often the one from BuildModel, and read it back, or build byte strings by hand to pin the
 * format, older versions and the refusal of damaged input. The later tests build small meshes
 * whose coordinates encode their own index, so that collected corners, flattened groups and
 * blended targets can be read off as plain numbers. Objects made with an owner enter its list in
 * their constructor, which is why many results of new are not kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "MeshArchive.h"
#include "MeshModel.h"
#include "core/rtl/RtlExceptions.h"
#include "models/KVRMesh.h"
#include "models/KVRMeshObjects.h"

namespace kvr {
namespace {

using test::BuildModel;
using test::MakeArchive;

// Lays the vectors out as X, Y, Z in a row, so item i starts at 3 * i and whole lists can be
// compared exactly with one expectation.
std::vector<float> Flat(const TAffineVectorList& l) {
  std::vector<float> r;
  for (int i = 0; i < l.Count(); ++i) r.insert(r.end(), {l[i].X, l[i].Y, l[i].Z});
  return r;
}

// An empty list gives an empty vector, since both ends are then the same pointer.
std::vector<int> Ints(const TIntegerList& l) { return std::vector<int>(l.List(), l.List() + l.Count()); }


TEST(MeshObjectArchive, RoundTripKeepsEveryField) {
  TMeshObjectList list;
  BuildModel(list);
  const std::string archive = list.SaveToString();
  TMeshObjectList back;
  back.LoadFromString(archive);
  ASSERT_EQ(back.Count(), 2);
  const TMeshObject* a = back.ItemAt(0);
  // The owner must be the list that did the reading, not the one that was saved.
  EXPECT_EQ(a->Owner(), &back);
  EXPECT_EQ(a->MeshName, "body");
  EXPECT_EQ(Flat(a->Positions), Flat(list.ItemAt(0)->Positions));
  EXPECT_EQ(Flat(a->TextureCoords), Flat(list.ItemAt(0)->TextureCoords));
  EXPECT_EQ(a->LightmapCoords.Count(), 8);
  EXPECT_EQ(a->VertexColors.Count(), 8);
  EXPECT_EQ(a->Layout, mlFaceGroups);
  EXPECT_EQ(a->DrawOptions, 1);
  EXPECT_EQ(a->BinormalSlot(), 3);
  // BuildModel sets only the binormal slot, so 1 is the default tangent slot carried through the
  // archive.
  EXPECT_EQ(a->TangentSlot(), 1);
  // Asking for set 3 in BuildModel also made sets 0 to 2, which gives four.
  ASSERT_EQ(a->ExtraCoordCount(), 4);
  // ExtraCoordSet is not const because it can add sets. Set 3 is already there, so the cast
  // changes nothing in the read object.
  EXPECT_EQ(Flat(*const_cast<TMeshObject*>(a)->ExtraCoordSet(3)), (std::vector<float>{7, 8, 9}));
  ASSERT_EQ(a->Groups.Count(), 7);
  // BuildModel adds these groups in the order of their primitive values 0 to 4, so the group index
  // doubles as the expected primitive and as the number in the material name.
  for (int i = 0; i < 5; ++i) {
    const auto* g = dynamic_cast<const TFGVertexIndexList*>(a->Groups.GetItem(i));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Primitive, i);
    EXPECT_EQ(g->GroupMaterialName, "m" + std::to_string(i));
    EXPECT_EQ(g->LightmapSlot, -1);
    EXPECT_EQ(g->MeshObject(), a);
  }
  // The cast checks that the archive brought back the concrete class and not just some face group.
  const auto* nt = dynamic_cast<const TFGVertexNormalTexIndexList*>(a->Groups.GetItem(5));
  ASSERT_NE(nt, nullptr);
  EXPECT_EQ(Ints(nt->NormalIndexList), (std::vector<int>{7, 6, 5}));
  EXPECT_EQ(Ints(nt->TexCoordIndexList), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(nt->LightmapSlot, 4);
  const auto* tc = dynamic_cast<const TFGIndexTexCoordList*>(a->Groups.GetItem(6));
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(Flat(tc->GroupTexCoords), Flat(static_cast<TFGIndexTexCoordList*>(list.ItemAt(0)->Groups.GetItem(6))->GroupTexCoords));
  const auto* b = dynamic_cast<const TMorphableMeshObject*>(back.ItemAt(1));
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->Visible);
  ASSERT_EQ(b->MorphTargets.Count(), 2);
  EXPECT_EQ(b->MorphTargets.TargetAt(1)->MeshName, "frame1");
  EXPECT_EQ(b->MorphTargets.TargetAt(1)->Owner(), &b->MorphTargets);
  // Target 1 was built with the positions (i, 1, 0) for i from 0 to 2.
  EXPECT_EQ(Flat(b->MorphTargets.TargetAt(1)->Positions), (std::vector<float>{0, 1, 0, 1, 1, 0, 2, 1, 0}));
  // Nothing is lost or changed: writing the read model again gives the same bytes.
  EXPECT_EQ(back.SaveToString(), archive);
}

// Each class level writes its own version ahead of its fields. The base level uses version 0 as
// long as no lightmap slot is set and moves to version 1 only when there is a slot to store.
TEST(MeshObjectArchive, FaceGroupFormIsByteExact) {
  TFGVertexIndexList g;
  g.GroupMaterialName = "stone";
  g.Indices.Add3(2, 1, 0);
  g.Primitive = fpFan;
  const std::string expected = MakeArchive([&](TVirtualWriter& w) {
    // The order is base version, material name, version of the index list class, indices and
    // primitive, where 3 is the fan.
    w.WriteInteger(0);
    w.WriteString("stone");
    w.WriteInteger(0);
    g.Indices.WriteToArchive(w);
    w.WriteInteger(3);
  });
  EXPECT_EQ(g.SaveToString(), expected);
  g.LightmapSlot = 2;
  const std::string withSlot = MakeArchive([&](TVirtualWriter& w) {
    // Only the base version rises to 1, and the slot follows the name. The index list part keeps
    // version 0 and the same bytes.
    w.WriteInteger(1);
    w.WriteString("stone");
    w.WriteInteger(2);
    w.WriteInteger(0);
    g.Indices.WriteToArchive(w);
    w.WriteInteger(3);
  });
  EXPECT_EQ(g.SaveToString(), withSlot);
}

TEST(MeshObjectArchive, OlderVersionsReadWithDefaults) {
  TAffineVectorList three;
  three.Add(0, 0, 0);
  three.Add(1, 0, 0);
  three.Add(0, 1, 0);
  const TAffineVectorList empty;
  // Writes the part shared by all mesh objects. The visible flag exists from version 1 on, so
  // version 0 ends after the two vector lists.
  auto baseForm = [&](TVirtualWriter& w, int version) {
    w.WriteInteger(version);
    w.WriteString("old");
    three.WriteToArchive(w);
    empty.WriteToArchive(w);
    if (version == 1) w.WriteBoolean(false);
  };
  TBaseMeshObject base;
  // Set to the opposite of the default first, so the true seen after the load must come from
  // reading version 0 and not from a value left over.
  base.Visible = false;
  base.LoadFromString(MakeArchive([&](TVirtualWriter& w) { baseForm(w, 0); }));
  EXPECT_TRUE(base.Visible);
  EXPECT_EQ(base.Positions.Count(), 3);

  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    const std::string archive = MakeArchive([&](TVirtualWriter& w) {
      // The mesh object's own version comes after the complete base part, so the two numbers vary
      // independently.
      baseForm(w, 1);
      w.WriteInteger(version);
      empty.WriteToArchive(w);  // texture coordinates
      if (version == 1) {
        TTexPointList lightmap;
        lightmap.Add(0.5f, 0.5f);
        lightmap.WriteToArchive(w);
      }
      TVectorList().WriteToArchive(w);
      TFaceGroups().WriteToArchive(w);
      w.WriteInteger(mlStrip);
      w.WriteInteger(77);  // read and ignored
      // The draw options are stored as one raw byte and not as an archive integer.
      const uint8_t options = 1;
      w.Write(&options, 1);
    });
    TMeshObject mesh;
    // A stale entry shows whether the load starts clean: version 0 must leave no lightmap
    // coordinates, and version 1 just the one it stores, not two.
    mesh.LightmapCoords.Add(9, 9);
    mesh.LoadFromString(archive);
    EXPECT_FALSE(mesh.Visible);
    EXPECT_EQ(mesh.Layout, mlStrip);
    EXPECT_EQ(mesh.DrawOptions, 1);
    EXPECT_EQ(mesh.LightmapCoords.Count(), version == 0 ? 0 : 1);
    EXPECT_EQ(mesh.ExtraCoordCount(), 0);
    // These versions store no slots, so the defaults 2 and 1 have to come back.
    EXPECT_EQ(mesh.BinormalSlot(), 2);
    EXPECT_EQ(mesh.TangentSlot(), 1);
  }

  TFaceGroup group;
  // Version 0 has no slot field, so the old 5 must be reset to -1. As an unset slot is written as
  // version 0 again, saving gives the same bytes.
  group.LightmapSlot = 5;
  const std::string v0 = MakeArchive([](TVirtualWriter& w) {
    w.WriteInteger(0);
    w.WriteString("grass");
  });
  group.LoadFromString(v0);
  EXPECT_EQ(group.LightmapSlot, -1);
  EXPECT_EQ(group.SaveToString(), v0);
}

TEST(MeshObjectArchive, UnknownVersionIsRefusedBeforeFurtherFields) {
  // Each archive ends right after the refused version, so reading any further field would fail
  // with a read error instead of the version error.
  const TFaceGroup groupForm;
  // Default objects supply a valid base part, so the reader gets through it and meets the refused
  // version at the level of the derived class.
  const TBaseMeshObject baseForm;
  struct Case {
    std::unique_ptr<TPersistentObject> object;
    std::string archive;
    std::string message;
  };
  std::vector<Case> cases;
  // An archive that holds nothing but a version number.
  auto versionOnly = [](int v) { return MakeArchive([v](TVirtualWriter& w) { w.WriteInteger(v); }); };
  cases.push_back({std::make_unique<TBaseMeshObject>(), versionOnly(2), "TBaseMeshObject: unknown archive version 2"});
  cases.push_back({std::make_unique<TFaceGroup>(), versionOnly(2), "TFaceGroup: unknown archive version 2"});
  cases.push_back({std::make_unique<TMeshObject>(), baseForm.SaveToString() + versionOnly(3),
                   "TMeshObject: unknown archive version 3"});
  cases.push_back({std::make_unique<TMeshMorphTarget>(), baseForm.SaveToString() + versionOnly(1),
                   "TMeshMorphTarget: unknown archive version 1"});
  cases.push_back({std::make_unique<TFGVertexIndexList>(), groupForm.SaveToString() + versionOnly(1),
                   "TFGVertexIndexList: unknown archive version 1"});
  // A negative version must be refused as well, which a check of the upper limit alone would miss.
  // The part before it covers both the face group and the index list levels.
  cases.push_back({std::make_unique<TFGIndexTexCoordList>(), TFGVertexIndexList().SaveToString() + versionOnly(-1),
                   "TFGIndexTexCoordList: unknown archive version -1"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.object->LoadFromString(c.archive);
      // Without this line a load that raises nothing would skip the catch block and pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EFilerException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// Damaged archives: every case raises a read error and leaves the list empty.
TEST(MeshObjectArchive, DamagedInputLeavesTheListEmpty) {
  // The damage is done to the model before it is saved, so the archive itself is well formed and
  // only its contents contradict each other.
  struct Case {
    const char* name;
    std::function<void(TMeshObjectList&)> damage;
  };
  // BuildModel makes eight positions and eight normals, so valid indices run from 0 to 7. An 8 is
  // the first value past the end, and -1 covers the other side.
  const std::vector<Case> cases = {
      {"index beyond the positions", [](TMeshObjectList& l) { static_cast<TFGVertexIndexList*>(l.ItemAt(0)->Groups.GetItem(0))->Indices.Add(8); }},
      {"negative index", [](TMeshObjectList& l) { static_cast<TFGVertexIndexList*>(l.ItemAt(0)->Groups.GetItem(1))->Indices[0] = -1; }},
      {"normal index beyond the normals", [](TMeshObjectList& l) { static_cast<TFGVertexNormalTexIndexList*>(l.ItemAt(0)->Groups.GetItem(5))->NormalIndexList[1] = 8; }},
      {"short normal index list", [](TMeshObjectList& l) { static_cast<TFGVertexNormalTexIndexList*>(l.ItemAt(0)->Groups.GetItem(5))->NormalIndexList.Delete(0); }},
      {"texture coordinates fewer than indices", [](TMeshObjectList& l) { static_cast<TFGIndexTexCoordList*>(l.ItemAt(0)->Groups.GetItem(6))->GroupTexCoords.Delete(0); }},
      {"positions removed", [](TMeshObjectList& l) { l.ItemAt(0)->Positions.Clear(); }},
      {"nine extra coordinate sets", [](TMeshObjectList& l) { l.ItemAt(0)->ExtraCoordSet(7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMeshObjectList list;
    BuildModel(list);
    c.damage(list);
    std::string archive = list.SaveToString();
    if (std::string(c.name) == "nine extra coordinate sets") {
      // The writer holds at most eight sets, so the count is raised in the bytes: 8 -> 9.
      TMeshObjectList good;
      BuildModel(good);
      // Asking for set 7 makes sets 0 to 7, so the count in the archive is 8.
      good.ItemAt(0)->ExtraCoordSet(7);
      archive = good.SaveToString();
      const std::string eight = MakeArchive([](TVirtualWriter& w) { w.WriteInteger(8); });
      const std::string nine = MakeArchive([](TVirtualWriter& w) { w.WriteInteger(9); });
      // The model has other lists of eight items, so the bytes of an 8 alone could match too
      // early. The first extra set is empty, and adding its bytes to the search singles out the
      // count of sets.
      TAffineVectorList set;
      const std::string afterCount = set.SaveToString();
      const size_t at = archive.find(eight + afterCount);
      ASSERT_NE(at, std::string::npos);
      archive.replace(at, eight.size(), nine);
    }
    TMeshObjectList back;
    // The target is filled beforehand, so the check for zero items proves that a failed load also
    // drops the old contents.
    BuildModel(back);
    EXPECT_THROW(back.LoadFromString(archive), EReadError);
    EXPECT_EQ(back.Count(), 0);
  }
}

// A list takes only items of its own kind that it read itself; freeing a refused read touches
// nothing else (a cut archive after an item of another kind once freed that item as a face group).
TEST(MeshObjectArchive, ListsReadOnlyTheirOwnItems) {
  // Cut is the number of bytes taken off the end of the saved list, with 0 leaving it whole.
  struct TCase {
    const char* Name;
    std::function<void(TPersistentObjectList&)> Fill;
    size_t Cut;
  };
  const std::vector<TCase> cases = {
      {"a morph target among face groups",
       [](TPersistentObjectList& l) {
         l.Add(new TFGVertexIndexList);
         l.Add(new TMeshMorphTarget);
         l.Add(new TFGVertexIndexList);
       },
       0},
      {"a morph target, then the archive cut short",
       [](TPersistentObjectList& l) {
         l.Add(new TMeshMorphTarget);
         l.Add(new TFGIndexTexCoordList);
       },
       5},
      {"a nil face group", [](TPersistentObjectList& l) { l.Add(new TFGVertexIndexList), l.Add(nullptr); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The general list accepts items of different classes and null, so it can write archives that
    // a face group list would not produce itself.
    TPersistentObjectList raw;
    c.Fill(raw);
    std::string archive = raw.SaveToString();
    raw.Clean();
    archive.resize(archive.size() - c.Cut);
    TFaceGroups groups;
    // Puts one group into the list before the load; it must be gone after the refusal too.
    new TFGVertexIndexList(&groups);
    // The base exception is expected because the cases fail in different ways, by a wrong item or
    // by running out of bytes.
    EXPECT_THROW(groups.LoadFromString(archive), Exception);
    EXPECT_EQ(groups.Count(), 0);
  }
}

TEST(MeshObjectArchive, EveryTruncationFailsCleanly) {
  TMeshObjectList list;
  BuildModel(list);
  const std::string archive = list.SaveToString();
  // Tries each proper prefix, from no bytes at all up to one byte short. The full length is left
  // out because it loads.
  for (size_t n = 0; n < archive.size(); ++n) {
    TMeshObjectList back;
    EXPECT_THROW(back.LoadFromString(archive.substr(0, n)), Exception) << n;
    ASSERT_EQ(back.Count(), 0) << n;
  }
}

// ---- Face groups -----------------------------------------------------------------------------

TEST(FaceGroups, TriangleCountsByPrimitive) {
  struct Case {
    uint8_t primitive;
    int indices;
    int triangles;
  };
  // Incomplete primitives are dropped: 7 indices make 7 / 3 = 2 triangles, and 6 quad indices make
  // one quad of 2 triangles. Strips and fans give n - 2, but a strip of 1 gives 0 and not -1. The
  // unknown primitive 7 also gives 0.
  const Case cases[] = {{fpTriangles, 7, 2}, {fpFlatTriangles, 6, 2}, {fpStrip, 5, 3}, {fpStrip, 1, 0},
                        {fpFan, 5, 3},       {fpQuads, 6, 2},         {fpQuads, 8, 4}, {7, 9, 0}};
  for (const Case& c : cases) {
    TFGVertexIndexList g;
    g.Primitive = c.primitive;
    g.Indices.AddSerie(0, 1, c.indices);
    EXPECT_EQ(g.TriangleCount(), c.triangles) << int(c.primitive) << " " << c.indices;
  }
}

// A mesh object whose position i is (i, 0, 0) and one group of the given primitive over 0..n-1.
struct TOneGroup {
  TMeshObject mesh;
  TFGVertexIndexList* group;
  // The index list is 0 to n - 1, so index, position number and X coordinate are all the same
  // value.
  TOneGroup(uint8_t primitive, int n) {
    for (int i = 0; i < n; ++i) mesh.Positions.Add(float(i), 0, 0);
    mesh.Layout = mlFaceGroups;
    group = new TFGVertexIndexList(&mesh.Groups);
    group->Primitive = primitive;
    group->Indices.AddSerie(0, 1, n);
  }
  // Since X equals the position number, the result reads as the vertex indices of the corners in
  // the order they were collected. Null stands for the lists that are not wanted.
  std::vector<float> Collected() const {
    TAffineVectorList out;
    group->CollectTriangles(&out, nullptr, nullptr);
    std::vector<float> xs;
    for (int i = 0; i < out.Count(); ++i) xs.push_back(out[i].X);
    return xs;
  }
};

TEST(FaceGroups, CollectedCornersAndTriangleAccess) {
  struct Case {
    uint8_t primitive;
    int n;
    std::vector<float> corners;
  };
  // The second strip triangle comes out as 3, 2, 1 instead of 1, 2, 3, so that it faces the same
  // way as its neighbours. Six quad indices give one quad split into 0, 1, 2 and 0, 2, 3, with two
  // indices left over.
  const Case cases[] = {{fpFan, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
                        {fpStrip, 5, {0, 1, 2, 3, 2, 1, 2, 3, 4}},
                        {fpQuads, 6, {0, 1, 2, 0, 2, 3}},
                        {fpTriangles, 7, {0, 1, 2, 3, 4, 5}},
                        {9, 6, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.primitive));
    TOneGroup one(c.primitive, c.n);
    EXPECT_EQ(one.Collected(), c.corners);
    // Collecting and counting must agree, also for an unknown primitive, where both give nothing.
    EXPECT_EQ(int(c.corners.size()), one.group->TriangleCount() * 3);
  }
  TOneGroup quads(fpQuads, 8);
  TAffineVector a{-1, -1, -1}, b = a, c = a;
  // Eight indices make two quads and so triangles 0 to 3. Triangle 3 is the second half of the
  // quad 4, 5, 6, 7, which gives the corners 4, 6 and 7.
  quads.mesh.TrianglePositions(3, a, b, c);
  EXPECT_EQ(a.X, 4);
  EXPECT_EQ(b.X, 6);
  EXPECT_EQ(c.X, 7);
  // Past the last triangle nothing changes.
  TAffineVector d{-1, -1, -1};
  // The same variable is passed for all three corners, so a write to any of them would show.
  quads.mesh.TrianglePositions(4, d, d, d);
  EXPECT_EQ(d.X, -1);
}

TEST(FaceGroups, EmptySourceListsStayAlignedWithZeros) {
  TOneGroup strip(fpStrip, 5);
  TAffineVectorList positions, normals;
  // Five strip indices give 3 triangles and 9 corners. The mesh has no normals, yet one zero
  // vector per corner is added so that both lists can be walked with the same index.
  strip.group->CollectTriangles(&positions, nullptr, &normals);
  EXPECT_EQ(positions.Count(), 9);
  ASSERT_EQ(normals.Count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(normals[i].X + normals[i].Y + normals[i].Z, 0);

  // Quads of a group with its own coordinates give one coordinate per collected corner.
  TMeshObject mesh;
  for (int i = 0; i < 4; ++i) mesh.Positions.Add(float(i), 0, 0);
  auto* tc = new TFGIndexTexCoordList(&mesh.Groups);
  tc->Primitive = fpQuads;
  // The texture coordinate of each index equals its position, so the two collected lists must
  // match corner by corner.
  for (int i = 0; i < 4; ++i) tc->AddIndexTexCoord(i, float(i), 0);
  TAffineVectorList p, t;
  tc->CollectTriangles(&p, &t, nullptr);
  EXPECT_EQ(Flat(p), Flat(t));
}

TEST(FaceGroups, SeparateIndexListsFallBackToIndices) {
  TMeshObject mesh;
  for (int i = 0; i < 3; ++i) {
    mesh.Positions.Add(float(i), 0, 0);
    mesh.Normals.Add(0, float(i), 0);
  }
  auto* g = new TFGVertexNormalTexIndexList(&mesh.Groups);
  g->Indices.Add3(0, 1, 2);
  TAffineVector a{}, b{}, c{};
  // The group has no normal indices yet, so corner 1 uses vertex index 1, whose normal has Y = 1.
  g->TriangleNormals(0, a, b, c);
  EXPECT_EQ(b.Y, 1);
  // Once the normal indices are filled they take over, and all three corners read normal 2.
  g->NormalIndexList.Add3(2, 2, 2);
  g->TriangleNormals(0, a, b, c);
  EXPECT_EQ(a.Y, 2);
  EXPECT_EQ(b.Y, 2);
}

TEST(FaceGroups, FlattenKeepsTheDataOfEveryGroup) {
  TMorphableMeshObject mesh;
  for (int i = 0; i < 4; ++i) {
    mesh.Positions.Add(float(i), 0, 0);
    mesh.Normals.Add(0, 0, float(i));
  }
  mesh.Layout = mlFaceGroups;
  auto* target = new TMeshMorphTarget(&mesh.MorphTargets);
  // Target positions start at 10, which keeps them apart from the base positions after the
  // reordering.
  for (int i = 0; i < 4; ++i) target->Positions.Add(float(10 + i), 0, 0);
  auto* g1 = new TFGVertexIndexList(&mesh.Groups);
  g1->Indices.Add3(3, 2, 1);
  auto* g2 = new TFGVertexNormalTexIndexList(&mesh.Groups);
  g2->Indices.Add3(0, 1, 2);
  g2->NormalIndexList.Add3(3, 3, 3);
  TAffineVectorList before, after;
  delete mesh.CollectTriangles(nullptr, &before);
  // The returned list belongs to the caller, so it is held in a smart pointer.
  std::unique_ptr<TAffineVectorList> cornersBefore(mesh.CollectTriangles(nullptr, nullptr));
  // Gives each group its own run of vertices, so that its indices simply count upwards. Positions,
  // normals and morph targets have to be reordered together, or they would no longer line up.
  mesh.Groups.FlattenAll();
  std::unique_ptr<TAffineVectorList> cornersAfter(mesh.CollectTriangles(nullptr, &after));
  EXPECT_EQ(Flat(*cornersAfter), Flat(*cornersBefore));
  // The first group's indices 3, 2, 1 bring the normals 3, 2, 1, and the second group's own normal
  // indices bring normal 3 three times.
  EXPECT_EQ(Flat(mesh.Normals), (std::vector<float>{0, 0, 3, 0, 0, 2, 0, 0, 1, 0, 0, 3, 0, 0, 3, 0, 0, 3}));
  // The emptied normal index list of the second group collects no normals.
  EXPECT_EQ(Flat(after), (std::vector<float>{0, 0, 3, 0, 0, 2, 0, 0, 1}));
  // The first group takes vertices 0 to 2, so the second one starts at 3.
  EXPECT_EQ(Ints(g2->Indices), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(g2->NormalIndexList.Count(), 0);
  // The targets follow the same vertex order 3, 2, 1, 0, 1, 2, which gives 13, 12, 11, 10, 11, 12.
  // Left in the old order they would move the wrong vertices.
  EXPECT_EQ(Flat(target->Positions), (std::vector<float>{13, 0, 0, 12, 0, 0, 11, 0, 0, 10, 0, 0, 11, 0, 0, 12, 0, 0}));
  EXPECT_NO_THROW(mesh.CheckIndices());
}

// ---- Mesh objects ----------------------------------------------------------------------------

TEST(MeshObjects, TrianglesOfPlainLayouts) {
  TMeshObject strip;
  strip.Layout = mlStrip;
  strip.Positions.Add(0, 0, 0);
  strip.Positions.Add(1, 0, 0);
  // Two positions give 2 - 2 = 0 triangles.
  EXPECT_EQ(strip.TriangleTotal(), 0);

  TBaseMeshObject seven;
  for (int i = 0; i < 7; ++i) seven.Positions.Add(float(i), 0, 0);
  std::unique_ptr<TAffineVectorList> corners(seven.CollectTriangles(nullptr, nullptr));
  // Seven positions are not a whole number of triangles, and nothing is collected, not even the
  // first six.
  EXPECT_EQ(corners->Count(), 0);

  TAffineVector lo, hi;
  TBaseMeshObject none;
  // Without positions the bounds are inverted, with the low end at plus infinity and the high end
  // at minus infinity, so they cannot pass for a box at the origin.
  none.CalcBounds(lo, hi);
  EXPECT_TRUE(std::isinf(lo.X) && lo.X > 0);
  EXPECT_TRUE(std::isinf(hi.Z) && hi.Z < 0);

  TMeshObject box;
  box.Positions.Add(0, 0, 0);
  box.Positions.Add(2, 3, 4);
  // Points on the faces and corners of the box count as inside; the last point is just beyond it
  // in Z.
  EXPECT_TRUE(box.ContainsPoint({2, 3, 4}));
  EXPECT_TRUE(box.ContainsPoint({0, 1, 0}));
  EXPECT_FALSE(box.ContainsPoint({2, 3, 4.001f}));
}

TEST(MeshObjects, StripNormalsFaceOneWay) {
  TMeshObject mesh;
  mesh.Positions.Add(0, 0, 0);
  mesh.Positions.Add(1, 0, 0);
  mesh.Positions.Add(0, 1, 0);
  mesh.Positions.Add(1, 1, 0);
  TIntegerList indices;
  indices.AddSerie(0, 1, 4);
  // Read as a strip, the four indices make two triangles. If the second were left as 1, 2, 3 it
  // would face -Z, and the normals at the shared vertices 1 and 2 would cancel out.
  mesh.ComputeNormals(indices, 1);
  ASSERT_EQ(mesh.Normals.Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(mesh.Normals[i].Z, 1) << i;
  // Per-corner normals: one new normal per vertex met, indices appended per corner.
  TIntegerList normalIndices;
  // Read as a plain list, the four indices make one triangle. Its three normals are appended after
  // the four present, as numbers 4 to 6, which makes seven.
  mesh.ComputeNormals(indices, 0, &normalIndices);
  EXPECT_EQ(mesh.Normals.Count(), 7);
  EXPECT_EQ(Ints(normalIndices), (std::vector<int>{4, 5, 6}));
  // Triangles naming missing vertices are skipped.
  TIntegerList bad;
  bad.Add3(0, 1, 99);
  // Without a list for normal indices the normals are rebuilt one per position, so the count
  // returns from 7 to 4 although the only triangle is skipped.
  mesh.ComputeNormals(bad, 0);
  EXPECT_EQ(mesh.Normals.Count(), 4);
}

TEST(MeshObjects, TangentsFollowTheTextureGradient) {
  // A quad in the XY plane with S along X and T along Y. Sorting by T finds the line of constant
  // T, so tangents lie along X and binormals along Y.
  TMeshObject mesh;
  // Positions and texture coordinates use the same numbers, so S grows with X and T with Y.
  const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : uv) {
    mesh.Positions.Add(c[0], c[1], 0);
    mesh.Normals.Add(0, 0, 1);
    mesh.TextureCoords.Add(c[0], c[1], 0);
  }
  mesh.Layout = mlStrip;
  mesh.BuildTangentFrame();
  EXPECT_TRUE(mesh.TangentFrameReady);
  ASSERT_EQ(mesh.TangentList()->Count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The absolute value is taken because the test fixes only the axis and not the direction along
    // it.
    EXPECT_NEAR(std::fabs(mesh.TangentList()->GetItem(i).X), 1, 1e-5);
    EXPECT_NEAR(std::fabs(mesh.BinormalList()->GetItem(i).Y), 1, 1e-5);
  }
  // Resetting fills the lists with fixed axes, X for tangents and Z for binormals, instead of
  // computed ones.
  mesh.ResetTangentFrame();
  EXPECT_EQ(mesh.TangentList()->GetItem(2).X, 1);
  EXPECT_EQ(mesh.BinormalList()->GetItem(2).Z, 1);
  // Eight sets are numbered 0 to 7, so slot 8 lies just outside and there is no list to return.
  mesh.SetTangentSlot(8);
  EXPECT_EQ(mesh.TangentList(), nullptr);
}

TEST(StripConversion, TurnsOddTriangles) {
  TIntegerList strip, list;
  strip.AddSerie(0, 1, 5);
  ConvertStripToList(strip, list);
  EXPECT_EQ(Ints(list), (std::vector<int>{0, 1, 2, 3, 2, 1, 2, 3, 4}));
  TIntegerList two, unchanged;
  two.AddSerie(0, 1, 2);
  unchanged.Add(42);
  // Two indices hold no triangle, so the output keeps the 42 it already had and is neither cleared
  // nor extended.
  ConvertStripToList(two, unchanged);
  EXPECT_EQ(Ints(unchanged), (std::vector<int>{42}));
  TAffineVectorList vertices, out;
  vertices.Add(5, 0, 0);
  vertices.Add(6, 0, 0);
  TIntegerList indices;
  // Index 7 lies beyond the two vertices and gives a zero vector, which keeps three corners per
  // triangle.
  indices.Add3(1, 0, 7);
  ConvertIndexedStripToList(vertices, indices, out);
  EXPECT_EQ(Flat(out), (std::vector<float>{6, 0, 0, 5, 0, 0, 0, 0, 0}));
}

// ---- Morph targets and the list --------------------------------------------------------------

struct TMorphFixture {
  // Must stay declared before the mesh, whose initialiser passes the address of this list to the
  // constructor.
  TMeshObjectList list;
  TMorphableMeshObject* mesh = new TMorphableMeshObject(&list);
  explicit TMorphFixture(int targets) {
    // The starting position matches no target, so any value left from before a morph would stand
    // out.
    mesh->Positions.Add(-1, -1, -1);
    mesh->Normals.Add(0, 0, 1);
    for (int t = 0; t < targets; ++t) {
      auto* target = new TMeshMorphTarget(&mesh->MorphTargets);
      // The X coordinate carries the target number. Only even targets get a normal, and its length
      // is 5, so renormalising it would be visible.
      for (int i = 0; i < 2; ++i) target->Positions.Add(float(t), float(i), 0);
      if (t % 2 == 0) target->Normals.Add(0, 3, 4);
    }
  }
};

TEST(MorphTargets, MorphToAndLerp) {
  TMorphFixture f(6);
  // A factor of 0 gives exactly target 2, and the mesh grows from one position to the target's
  // two.
  f.mesh->MorphLerp(2, 5, 0);
  EXPECT_EQ(Flat(f.mesh->Positions), (std::vector<float>{2, 0, 0, 2, 1, 0}));
  EXPECT_EQ(Flat(f.mesh->Normals), (std::vector<float>{0, 3, 4}));  // not renormalised
  f.mesh->MorphLerp(2, 5, 1);
  EXPECT_EQ(Flat(f.mesh->Positions), (std::vector<float>{5, 0, 0, 5, 1, 0}));
  EXPECT_EQ(Flat(f.mesh->Normals), (std::vector<float>{0, 3, 4}));  // target 5 has no normals
  // Halfway between targets 0 and 4 X is 2. Blended normals are brought back to unit length, so Y
  // becomes 3 / 5 = 0.6.
  f.mesh->MorphLerp(0, 4, 0.5f);
  EXPECT_EQ(Flat(f.mesh->Positions), (std::vector<float>{2, 0, 0, 2, 1, 0}));
  EXPECT_NEAR(f.mesh->Normals[0].Y, 0.6, 1e-6);
  // Out-of-range targets do nothing.
  for (int bad : {-1, 6, 1000}) {
    f.mesh->MorphTo(bad);
    f.mesh->MorphLerp(bad, 0, 0.5f);
    f.mesh->MorphLerp(0, bad, 0.5f);
  }
  EXPECT_EQ(Flat(f.mesh->Positions), (std::vector<float>{2, 0, 0, 2, 1, 0}));
  // A shorter second target blends over its own count.
  f.mesh->MorphTargets.TargetAt(1)->Positions.Delete(1);
  // Only the first position exists in both targets, so the mesh ends with one, at (0 + 1) / 2 =
  // 0.5.
  f.mesh->MorphLerp(0, 1, 0.5f);
  EXPECT_EQ(Flat(f.mesh->Positions), (std::vector<float>{0.5f, 0, 0}));
}

TEST(MorphTargets, ListCountsAndBounds) {
  TMeshObjectList list;
  auto* a = new TMorphableMeshObject(&list);
  auto* b = new TMorphableMeshObject(&list);
  new TMeshObject(&list);
  for (int i = 0; i < 10; ++i) new TMeshMorphTarget(&a->MorphTargets);
  for (int i = 0; i < 8; ++i) new TMeshMorphTarget(&b->MorphTargets);
  // The list reports the smaller of 10 and 8, the number of targets that both morphable meshes
  // have. The plain mesh object is passed over and does not pull the result down to 0.
  EXPECT_EQ(list.MorphTargetCount(), 8);
  TMeshObjectList plain;
  new TMeshObject(&plain);
  EXPECT_EQ(plain.MorphTargetCount(), 0);

  TMeshObjectList empty;
  TAffineVector lo, hi;
  // An empty list starts from 1e30 and -1e30, unlike a single mesh object without positions, which
  // gives infinities.
  empty.CalcBounds(lo, hi);
  EXPECT_EQ(lo.X, 1e30f);
  EXPECT_EQ(hi.Y, -1e30f);
  // Freeing a mesh object takes it out of its list.
  delete b;
  // Two of the three objects are left. Without the removal the list would keep a pointer to freed
  // memory.
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace kvr
