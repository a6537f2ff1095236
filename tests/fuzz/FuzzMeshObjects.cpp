// Mesh model archives: a mesh object list (plain and morphable mesh objects, every face-group
// kind, morph targets), a face-group list and a skeleton. The first byte picks the class that
// reads the archive; what reads back is then counted, collected, flattened, morphed and written,
// all of which walk the indices the load accepted.
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "models/KVRMeshObjects.h"
#include "models/KVRSkeleton.h"

namespace {

using namespace kvr;

const std::vector<std::string> GClasses = {"TMeshObjectList", "TMorphableMeshObject", "TFaceGroups", "TSkeleton"};

void BuildModel(TMeshObjectList& AList) {
  auto* plain = new TMeshObject(&AList);
  plain->MeshName = "plain";
  for (int i = 0; i < 8; ++i) {
    plain->Positions.Add(float(i), float(i % 3), float(i % 2));
    plain->Normals.Add(0, 0, 1);
    plain->TextureCoords.Add(i * 0.125f, 1 - i * 0.125f, 0);
    plain->LightmapCoords.Add(i * 0.5f, 0.25f);
    plain->VertexColors.Add(TVector4f{1, 0.5f, 0, 1});
  }
  plain->Layout = mlFaceGroups;
  plain->DrawOptions = 1;
  plain->ExtraCoordSet(2)->Add(7, 8, 9);
  for (uint8_t p : {fpTriangles, fpStrip, fpFlatTriangles, fpFan, fpQuads}) {
    auto* g = new TFGVertexIndexList(&plain->Groups);
    g->Primitive = p;
    g->Indices.AddSerie(0, 1, 8);
  }
  auto* nt = new TFGVertexNormalTexIndexList(&plain->Groups);
  nt->Indices.Add3(0, 1, 2);
  nt->NormalIndexList.Add3(7, 6, 5);
  nt->TexCoordIndexList.Add3(1, 1, 1);
  nt->LightmapSlot = 3;
  auto* morph = new TMorphableMeshObject(&AList);
  morph->Layout = mlFaceGroups;
  for (int i = 0; i < 4; ++i) morph->Positions.Add(float(i), 0, 0);
  auto* tc = new TFGIndexTexCoordList(&morph->Groups);
  for (int32_t i : {0, 1, 2, 0, 2, 3}) tc->AddIndexTexCoord(i, 0.5f, 0.25f);
  for (int t = 0; t < 2; ++t) {
    auto* target = new TMeshMorphTarget(&morph->MorphTargets);
    for (int i = 0; i < 4; ++i) target->Positions.Add(float(i), float(t), 0);
    target->Normals.Add(0, 1, 0);
  }
}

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
  BuildModel(list);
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
