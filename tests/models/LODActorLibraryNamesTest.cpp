// The LOD actor library's name lookups as a map's objects make them: the same few names again and
// again, in any case, between changes of the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"

namespace kvr {
namespace {

// The lowest index of an item named alike without regard to case; -1 when none is.
int Expected(const TXLODActorLibrary& ALibrary, const std::string& AName) {
  for (int i = 0; i < ALibrary.Count(); ++i)
    if (SameText(ALibrary.GetItem(i)->LibActorName(), AName)) return i;
  return -1;
}

TEST(LODActorLibraryNames, RepeatedLookupsFollowEveryChangeOfTheLibrary) {
  TXLODActorLibrary library;
  auto add = [&](const char* AName) { library.Add()->SetLibActorName(AName); };
  for (const char* name : {"Pine", "Oak", "Hall", "House", "Tower", "Worker"}) add(name);
  // More names than a few, each in more than one case, and one the library lacks at first.
  const std::vector<std::string> asked = {"Pine", "Oak",   "PINE",   "oak",  "Hall",  "Birch",
                                          "house", "Tower", "Worker", "pine", "Birch", "Oak"};
  auto askAll = [&](const char* AWhen) {
    for (int round = 0; round < 3; ++round)
      for (const std::string& name : asked)
        EXPECT_EQ(library.IndexOfName(name), Expected(library, name)) << AWhen << ", " << name;
  };
  askAll("as made");
  add("Birch");
  askAll("after an item named as one missing before");
  add("oak");
  askAll("after a second item named alike");
  library.GetItem(0)->SetLibActorName("Spruce");
  askAll("after an item was renamed");
  EXPECT_EQ(library.IndexOfName("spruce"), 0);
  EXPECT_EQ(library.IndexOfName("Pine"), -1);
  library.GetItem(1)->Assign(*library.GetItem(2));
  askAll("after an item took another's name by assignment");
  EXPECT_EQ(library.IndexOfName("Oak"), 7);
  library.Clear();
  askAll("after clearing");
  add("Oak");
  askAll("after an item was added to the emptied library");
  EXPECT_EQ(library.FindByName("OAK"), library.GetItem(0));
}

}  // namespace
}  // namespace kvr
