// A library actor loaded again after its library unloaded every actor (as each map change does):
// it must come out as a fresh actor loaded from the files as they are now, whether its file is
// unchanged, changed, damaged or takes part of its text from another file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelFiles.h"
#include "ModelFixtures.h"
#include "core/rtl/RtlStream.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "support/KVRLogCapture.h"

namespace kvr {
namespace {

// An actor file over the mesh "walker.kvm" with the sort id (none when negative) and the given
// extra lines in its section.
std::string ActorText(int SortId, const std::string& Extra = "") {
  return "section.begin\n" + (SortId >= 0 ? " SortID = " + std::to_string(SortId) + "\n" : std::string()) + Extra +
         " ActorList.Items.[0] : struct.begin\n  Name = S\n  LODList.Items.[0] : struct.begin\n"
         "   DistanceMin = 0\n   DistanceMax = 50\n   MeshObjects.LoadFromFile = walker.kvm\n"
         "  struct.end\n struct.end\nsection.end\n";
}

// The whole state an actor file holds, as the actor writes it.
std::string Saved(TXLODActor& Actor) {
  TStringStream out("");
  Actor.SaveToStream("", &out);
  return out.DataString();
}

struct TReloadCase {
  const char* Name;
  std::string FirstActor, SecondActor;
  // The file the actor text may take lines from ("sort.txt"): none when empty.
  std::string FirstIncluded, SecondIncluded;
  int FirstSortId, SecondSortId;
  // Whether the second text fails to read: the actor then keeps the fields set between the loads
  // that a load does not reset (its position) and is compared with no fresh one.
  bool Damaged;
};

TEST(LODActorReload, AnActorLoadedAgainIsTheActorItsFilesMakeNow) {
  // The actor's section takes the keys of section S of "sort.txt" first.
  const std::string including = "section.begin {refurl=sort.txt; refkey=S}" + ActorText(-1).substr(13);
  const std::string damaged = "section.begin\n SortID = 5\n struct.end\n";
  const std::vector<TReloadCase> cases = {
      {"unchanged file", ActorText(4), ActorText(4), "", "", 4, 4, false},
      {"changed, same size", ActorText(4), ActorText(6), "", "", 4, 6, false},
      {"changed, longer", ActorText(4), ActorText(4, " HorizonRadiusFactor = 3\n"), "", "", 4, 4, false},
      {"unchanged text, changed included file", including, including,
       "S : section.begin\n SortID = 7\nsection.end\n", "S : section.begin\n SortID = 9\nsection.end\n", 7, 9, false},
      {"damaged both times", damaged, damaged, "", "", 0, 0, true},
      {"damaged, then mended", damaged, ActorText(8), "", "", 0, 8, false},
  };
  for (const TReloadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TModelFolder folder;
    TKVRBaseMesh mesh;
    test::BuildMorphModel(mesh, 5, false);
    mesh.SaveToFile("walker.kvm");
    folder.Write("walker.lod", c.FirstActor);
    if (!c.FirstIncluded.empty()) folder.Write("sort.txt", c.FirstIncluded);

    TXLODActorLibrary library;
    TXLODActorLibItem* item = library.Add();
    item->SetLODActorFileName("walker.lod");
    {
      kvrtest::TLogCapture log;
      ASSERT_TRUE(item->LoadLODActor());
      EXPECT_EQ(log.Count("Parser load error"), c.FirstActor == damaged ? 1 : 0);
    }
    TXLODActor* actor = item->LODActor();
    EXPECT_EQ(actor->SortID, c.FirstSortId);
    // What the game and the editor may change in the shared actor meanwhile; a load resets it.
    actor->AddCollection()->Name = "Extra";
    actor->SetActorIndex(1);
    actor->SortID = 99;
    actor->Position()->SetPoint(1, 2, 3);
    actor->BonesChecked = true;
    actor->SqrDistanceToCamera = 5;
    library.UnloadAll();
    EXPECT_EQ(actor->ActorCount(), 0);

    folder.Write("walker.lod", c.SecondActor);
    if (!c.SecondIncluded.empty()) folder.Write("sort.txt", c.SecondIncluded);
    {
      kvrtest::TLogCapture log;
      ASSERT_TRUE(item->LoadLODActor());
      EXPECT_EQ(log.Count("Parser load error"), c.Damaged ? 1 : 0);
    }
    EXPECT_EQ(item->State(), 3);
    EXPECT_EQ(actor->SortID, c.SecondSortId);
    EXPECT_EQ(actor->ActorCount(), c.SecondActor == damaged ? 0 : 1);
    // Fields the file does not hold: a load resets them before it reads.
    EXPECT_FALSE(actor->BonesChecked);
    EXPECT_EQ(actor->SqrDistanceToCamera, 0);

    if (c.Damaged) continue;
    TXLODActorLibrary fresh;
    TXLODActorLibItem* other = fresh.Add();
    other->SetLODActorFileName("walker.lod");
    ASSERT_TRUE(other->LoadLODActor());
    EXPECT_EQ(Saved(*actor), Saved(*other->LODActor()));
  }
}

// An actor loaded many times over unchanged files: each load equals the first.
TEST(LODActorReload, RepeatedLoadsOfAnUnchangedFileStayEqual) {
  test::TModelFolder folder;
  TKVRBaseMesh mesh;
  test::BuildMorphModel(mesh, 5, false);
  mesh.SaveToFile("walker.kvm");
  folder.Write("walker.lod", ActorText(3, " HorizonRadiusFactor = 2\n"));
  TXLODActorLibrary library;
  TXLODActorLibItem* item = library.Add();
  item->SetLODActorFileName("walker.lod");
  ASSERT_TRUE(item->LoadLODActor());
  const std::string first = Saved(*item->LODActor());
  for (int i = 0; i < 3; ++i) {
    item->LODActor()->HorizonRadiusFactor = 5;
    library.UnloadAll();
    ASSERT_TRUE(item->LoadLODActor());
    EXPECT_EQ(Saved(*item->LODActor()), first) << "load " << i + 2;
    EXPECT_EQ(item->LODActor()->GetLevel(0, 0)->LevelMeshObjects().MorphTargetCount(), 5);
  }
}

}  // namespace
}  // namespace kvr
