// The manager's lists are reached through their own header: the core's list classes cannot share
// a unit with the compiler's headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "script/runtime/XDMScriptLists.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// Checks the object that holds the manager's lists: the shared instance starts empty, a refresh by
// file mask refills the name list, and the file stream belongs to the lists. The first test only
// reads the shared instance; the other two build their own TXDMScriptLists, so they leave nothing
// in it.
TEST(ManagerLists, SharedListsStartEmpty) {
  TXDMScriptLists& l = ScriptManagerLists();
  EXPECT_EQ(&l, &ScriptManagerLists());
  EXPECT_EQ(l.Array()->GrowthDelta(), 16);
  for (TPersistentObjectList* list : {l.Array(), l.RayCastList(), l.GroupsList(), l.GameObjectList()}) {
    EXPECT_EQ(list->Count(), 0);
  }
  EXPECT_EQ(l.VectorArray()->Count(), 0);
  EXPECT_EQ(l.FileList()->Count(), 0);
  EXPECT_EQ(l.FileStream(), nullptr);
}

TEST(ManagerLists, RefreshFileListReplacesTheNames) {
  TXDMScriptLists lists;
  test::TempDir dir;
  dir.Write("a.txt", "1");
  dir.Write("b.txt", "2");
  dir.Write("c.dat", "3");
  std::filesystem::create_directory(dir.Path() / "sub.txt");  // folders are not files
  EXPECT_EQ(lists.RefreshFileList((dir.Path() / "*.txt").string()), 2);
  std::vector<std::string> names;
  for (int i = 0; i < lists.FileList()->Count(); ++i) names.push_back(lists.FileList()->Strings(i));
  // The order in which the files are found is not checked, so the names are sorted before
  // comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(lists.RefreshFileList((dir.Path() / "*.dat").string()), 1);
  // Appending would give 3 here: the two .txt names plus c.dat.
  EXPECT_EQ(lists.FileList()->Count(), 1);
  EXPECT_EQ(lists.RefreshFileList((dir.Path() / "none*").string()), 0);
  EXPECT_EQ(lists.FileList()->Count(), 0);
}

TEST(ManagerLists, SettingAnotherFileStreamFreesThePrevious) {
  TXDMScriptLists lists;
  int freed = 0;
  struct TCounted : TMemoryStream {
    int* Freed;
    explicit TCounted(int* AFreed) : Freed(AFreed) {}
    ~TCounted() override { ++*Freed; }
  };
  lists.SetFileStream(std::make_unique<TCounted>(&freed));
  TStream* first = lists.FileStream();
  EXPECT_NE(first, nullptr);
  lists.SetFileStream(std::make_unique<TCounted>(&freed));
  EXPECT_EQ(freed, 1);
  // The counter is declared after lists and is destroyed first, so the last stream must be freed
  // here, while its destructor can still count.
  lists.SetFileStream(nullptr);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(lists.FileStream(), nullptr);
}

}  // namespace
}  // namespace kvr
