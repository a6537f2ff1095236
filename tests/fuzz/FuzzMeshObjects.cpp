// Mesh model archives: a mesh object list (plain and morphable mesh objects, every face-group
// kind, morph targets), a face-group list and a skeleton. The first byte picks the class that
// reads the archive; what reads back is then counted, collected, flattened, morphed and written,
// all of which walk the indices the load accepted.
#include <memory>
#include <string>
#include <vector>

#include "../models/MeshModel.h"
#include "FuzzSupport.h"
#include "models/KVRMeshObjects.h"
#include "models/KVRSkeleton.h"

namespace {

using namespace kvr;

const std::vector<std::string> GClasses = {"TMeshObjectList", "TMorphableMeshObject", "TFaceGroups", "TSkeleton"};

void BuildSkeleton(TSkeleton& ASkeleton) {
  auto* root = new TSkeletonBone(&ASkeleton.RootBones);
  root->BoneName = "root";
  auto* child = new TSkeletonBone(root);
  child->BoneNumber = 1;
  auto* frame = new TSkeletonFrame(&ASkeleton.FrameList);
  frame->Translations.Add(1, 2, 3);
  frame->Translations.Add(0, 1, 0);
  frame->EulerAngles.Add(0.5f, 0, 0);
  frame->EulerAngles.Add(0, 0, 0.25f);
}

void Exercise(TMeshObject& AMesh) {
  TAffineVectorList tex, normals;
  std::unique_ptr<TAffineVectorList> corners(AMesh.CollectTriangles(&tex, &normals));
  TAffineVector a{}, b{}, c{};
  for (int t = 0, n = AMesh.TriangleTotal(); t < n && t < 4096; ++t) AMesh.TrianglePositions(t, a, b, c);
  AMesh.BuildTangentFrame();
  if (auto* morph = dynamic_cast<TMorphableMeshObject*>(&AMesh)) {
    morph->MorphTo(0);
    morph->MorphLerp(0, 1, 0.5f);
  }
  AMesh.FlattenIndices();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TMeshObjectList list;
  kvr::test::BuildModel(list);
  ASeeds.Add("mesh_objects", WithSelector(0, list.SaveToString()));
  ASeeds.Add("morphable", WithSelector(1, list.ItemAt(1)->SaveToString()));
  ASeeds.Add("face_groups", WithSelector(2, list.ItemAt(0)->Groups.SaveToString()));
  TSkeleton skeleton;
  BuildSkeleton(skeleton);
  ASeeds.Add("skeleton", WithSelector(3, skeleton.SaveToString()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  if (in.Selector >= GClasses.size()) return 0;
  std::unique_ptr<TPersistentObject> object = CreatePersistentObjectByName(GClasses[in.Selector]);
  try {
    object->LoadFromString(std::string(reinterpret_cast<const char*>(in.Data), in.Size));
    if (auto* list = dynamic_cast<TMeshObjectList*>(object.get())) {
      for (int i = 0; i < list->Count(); ++i) Exercise(*list->ItemAt(i));
      TAffineVector lo, hi;
      list->CalcBounds(lo, hi);
      list->MorphTargetCount();
    } else if (auto* mesh = dynamic_cast<TMeshObject*>(object.get())) {
      Exercise(*mesh);
    } else if (auto* skeleton = dynamic_cast<TSkeleton*>(object.get())) {
      skeleton->RootBones.PrepareWorldMatrices();
      (void)skeleton->BoneByNumberCached(0);
    }
    (void)object->SaveToString();
  } catch (const std::exception&) {
  }
  return 0;
}
