// The mesh model built in code that the archive tests and the fuzz target's seeds start from.
#pragma once

#include <string>

#include "models/KVRMeshObjects.h"

namespace kvr::test {

// A model built in code: a plain mesh object with every face-group kind and primitive and extra
// coordinate sets, and a morphable one with targets.
inline void BuildModel(TMeshObjectList& list) {
  auto* a = new TMeshObject(&list);
  a->MeshName = "body";
  for (int i = 0; i < 8; ++i) {
    a->Positions.Add(float(i), float(i % 3), float(i % 2));
    a->Normals.Add(0, 0, 1);
    a->TextureCoords.Add(i * 0.125f, 1 - i * 0.125f, 0);
    a->LightmapCoords.Add(i * 0.5f, 0.25f);
    a->VertexColors.Add(TVector4f{1, 0.5f, 0, 1});
  }
  a->Layout = mlFaceGroups;
  a->DrawOptions = 1;
  a->ExtraCoordSet(3)->Add(7, 8, 9);
  a->SetBinormalSlot(3);
  const uint8_t primitives[] = {fpTriangles, fpStrip, fpFlatTriangles, fpFan, fpQuads};
  for (uint8_t p : primitives) {
    auto* g = new TFGVertexIndexList(&a->Groups);
    g->Primitive = p;
    g->GroupMaterialName = "m" + std::to_string(p);
    g->Indices.AddSerie(0, 1, 6);
  }
  auto* nt = new TFGVertexNormalTexIndexList(&a->Groups);
  nt->Indices.Add3(0, 1, 2);
  nt->NormalIndexList.Add3(7, 6, 5);
  nt->TexCoordIndexList.Add3(1, 1, 1);
  nt->LightmapSlot = 4;
  auto* tc = new TFGIndexTexCoordList(&a->Groups);
  tc->AddIndexTexCoord(3, 0.1f, 0.2f);
  tc->AddIndexTexCoord(4, 0.3f, 0.4f);
  tc->AddIndexTexCoord(5, 0.5f, 0.6f);

  auto* b = new TMorphableMeshObject(&list);
  b->MeshName = "flag";
  b->Visible = false;
  for (int i = 0; i < 3; ++i) b->Positions.Add(float(i), 0, 0);
  for (int t = 0; t < 2; ++t) {
    auto* target = new TMeshMorphTarget(&b->MorphTargets);
    target->MeshName = "frame" + std::to_string(t);
    for (int i = 0; i < 3; ++i) target->Positions.Add(float(i), float(t), 0);
    target->Normals.Add(0, 1, 0);
  }
}

}  // namespace kvr::test
