// Persistent object archives: an object list whose items are created by class name (nested lists,
// the typed lists of the maths layer, nil items), and each typed list read alone. The first byte
// picks the class that reads the archive.
#include <vector>

#include "FuzzSupport.h"
#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorLists.h"

namespace {

using namespace kvr;

const std::vector<std::string> GClasses = {"TPersistentObjectList", "TAffineVectorList", "TVectorList",
                                           "TMatrixList",           "TQuaternionList",   "TTexPointList",
                                           "TIntegerList",          "TSingleList",       "TByteList"};

// Frees the items of the list and of every list nested in it (lists free only their own items).
void CleanTree(TPersistentObjectList& AList) {
  std::vector<TPersistentObjectList*> lists{&AList};
  for (size_t i = 0; i < lists.size(); ++i)
    for (int k = 0; k < lists[i]->Count(); ++k)
      if (auto* nested = dynamic_cast<TPersistentObjectList*>(lists[i]->GetItem(k))) lists.push_back(nested);
  // Innermost first: a nested list is emptied before its own list frees it.
  for (size_t i = lists.size(); i-- > 0;) lists[i]->Clean();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  auto* points = new TAffineVectorList;
  points->Add(1, 2, 3);
  points->Add(-0.0f, 1e30f, -7);
  auto* ints = new TIntegerList;
  ints->AddSerie(-5, 3, 20);
  auto* inner = new TPersistentObjectList;
  inner->Add(new TIntegerList);
  inner->AddNils(2);
  auto* deeper = new TPersistentObjectList;
  deeper->Add(new TTexPointList);
  inner->Add(deeper);
  TPersistentObjectList list;
  list.Add(points);
  list.Add(ints);
  list.Add(nullptr);
  list.Add(inner);
  list.Add(new TAffineVectorList);  // the class again: stored by its index
  list.Add(new TVectorList);
  list.Add(new TMatrixList);
  list.Add(new TQuaternionList);
  list.Add(new TSingleList);
  list.Add(new TByteList);
  ASeeds.Add("list", WithSelector(0, list.SaveToString()));
  for (size_t k = 1; k < GClasses.size(); ++k) {
    for (int i = 0; i < list.Count(); ++i) {
      auto* item = dynamic_cast<TPersistentObject*>(list.GetItem(i));
      if (item && item->ClassName() == GClasses[k]) {
        ASeeds.Add(GClasses[k], WithSelector(static_cast<uint8_t>(k), item->SaveToString()));
        break;
      }
    }
  }
  CleanTree(list);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  if (in.Selector >= GClasses.size()) return 0;
  std::unique_ptr<TPersistentObject> object = CreatePersistentObjectByName(GClasses[in.Selector]);
  try {
    object->LoadFromString(std::string(reinterpret_cast<const char*>(in.Data), in.Size));
    (void)object->SaveToString();
  } catch (const std::exception&) {
  }
  if (auto* list = dynamic_cast<TPersistentObjectList*>(object.get())) CleanTree(*list);
  return 0;
}
