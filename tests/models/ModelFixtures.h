// Small writers of MD2 and kvs streams built from the formats' byte tables, and a morphable
// model for the kvm writer: the fixtures of the format tests and the fuzz targets' seeds.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/KVRSkinnedMesh.h"

namespace kvr::test {

// Little-endian bytes.
struct TBytes {
  std::string S;
  TBytes& I32(int32_t V) {
    for (int i = 0; i < 4; ++i) S.push_back(static_cast<char>(static_cast<uint32_t>(V) >> (8 * i)));
    return *this;
  }
  TBytes& I16(int16_t V) {
    S.push_back(static_cast<char>(V & 0xFF));
    S.push_back(static_cast<char>((static_cast<uint16_t>(V) >> 8) & 0xFF));
    return *this;
  }
  TBytes& U8(uint8_t V) {
    S.push_back(static_cast<char>(V));
    return *this;
  }
  TBytes& F(float V) {
    uint32_t u;
    std::memcpy(&u, &V, 4);
    return I32(static_cast<int32_t>(u));
  }
  TBytes& Fill(size_t N, char C) {
    S.append(N, C);
    return *this;
  }
};

// An MD2 model: Vertices per frame, byte coordinates (v, v + 1, 2v) scaled by (1, 2, 0.5) and
// moved by (frame, 0, 0); texture coordinates (8i, 4i) in texels; triangles of (vertex,
// texture coordinate) corners.
struct TMD2Fixture {
  int32_t SkinWidth = 64, SkinHeight = 32, Skins = 1, Vertices = 8, TexCoords = 8, Frames = 2;
  std::vector<std::array<int16_t, 6>> Triangles = {{5, 6, 7, 1, 2, 3}, {0, 1, 2, 0, 1, 2}};

  int32_t FrameSize() const { return 40 + 4 * Vertices; }
  std::string Write() const {
    TBytes b;
    b.S = "IDP2";
    b.I32(8).I32(SkinWidth).I32(SkinHeight).I32(FrameSize()).I32(Skins).I32(Vertices).I32(TexCoords);
    b.I32(static_cast<int32_t>(Triangles.size())).I32(0).I32(Frames);
    for (int i = 0; i < 6; ++i) b.I32(0);  // offsets: not read
    b.Fill(64 * static_cast<size_t>(Skins), 's');
    for (int i = 0; i < TexCoords; ++i) b.I16(static_cast<int16_t>(8 * i)).I16(static_cast<int16_t>(4 * i));
    for (const auto& t : Triangles)
      for (int16_t v : t) b.I16(v);
    for (int f = 0; f < Frames; ++f) {
      b.F(1).F(2).F(0.5f).F(static_cast<float>(f)).F(0).F(0);
      b.Fill(16, 'n');
      for (int v = 0; v < Vertices; ++v) b.U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v + 1)).U8(static_cast<uint8_t>(2 * v)).U8(0);
    }
    return b.S;
  }
};

// A kvs model of a bar along x with Bones bones; vertex v's pairs and every frame's bone poses
// are set by the test (defaults: every vertex fully on bone v % Bones; bone b at frame j moved
// by (j, b, 0) with rotation (0.1, 0.2, 0.3, 0.9)).
struct TKVSFixture {
  int32_t Frames = 4, Bones = 2, Vertices = 4, TexCoords = 4;
  std::vector<std::array<int32_t, 3>> Triangles = {{0, 1, 2}, {2, 1, 3}};
  std::vector<std::array<int32_t, 3>> TexTriangles = {{0, 1, 2}, {2, 1, 3}};
  std::vector<std::vector<std::pair<int32_t, float>>> Weights;  // per vertex; empty: the default
  // Pose of bone b at frame j: position, then quaternion x, y, z, w.
  std::array<float, 7> Pose(int32_t B, int32_t J) const {
    return {static_cast<float>(J), static_cast<float>(B), 0, 0.1f, 0.2f, 0.3f, 0.9f};
  }
  std::vector<std::array<float, 7>> Poses;  // Bones x Frames, bone-major; empty: Pose (b, j)

  std::string Write() const {
    TBytes b;
    b.I32(Frames).I32(7).I32(Bones).I32(Vertices).I32(static_cast<int32_t>(Triangles.size())).I32(TexCoords);
    for (int v = 0; v < Vertices; ++v) b.F(static_cast<float>(v / 2)).F(static_cast<float>(v % 2)).F(0);
    for (const auto& t : Triangles) b.I32(t[0]).I32(t[1]).I32(t[2]);
    for (int i = 0; i < TexCoords; ++i) b.F(0.25f * static_cast<float>(i)).F(0.5f);
    for (const auto& t : TexTriangles) b.I32(t[0]).I32(t[1]).I32(t[2]);
    for (int v = 0; v < Vertices; ++v) {
      if (Weights.empty()) {
        b.I32(1).I32(v % Bones).F(1);
        continue;
      }
      const auto& pairs = Weights[static_cast<size_t>(v)];
      b.I32(static_cast<int32_t>(pairs.size()));
      for (const auto& [bone, w] : pairs) b.I32(bone).F(w);
    }
    for (int bone = 0; bone < Bones; ++bone)
      for (int j = 0; j < Frames; ++j) {
        const auto pose = Poses.empty() ? Pose(bone, j) : Poses[static_cast<size_t>(bone * Frames + j)];
        for (float x : pose) b.F(x);
      }
    return b.S;
  }
};

// A morphable mesh object of Targets targets of four vertices (target t: vertex i at (i, t, 0)),
// one face group of two triangles with their own texture coordinates, and optionally colours.
inline TMorphableMeshObject* BuildMorphModel(TKVRBaseMesh& Mesh, int Targets, bool Colors) {
  auto* m = new TMorphableMeshObject(&Mesh.MeshObjects());
  m->Layout = mlFaceGroups;
  auto* g = new TFGIndexTexCoordList(&m->Groups);
  const int corners[6] = {0, 1, 2, 2, 1, 3};
  for (int k = 0; k < 6; ++k) g->AddIndexTexCoord(corners[k], 0.1f * k, -0.05f * k);
  for (int t = 0; t < Targets; ++t) {
    auto* target = new TMeshMorphTarget(&m->MorphTargets);
    for (int i = 0; i < 4; ++i) target->Positions.Add(static_cast<float>(i), static_cast<float>(t), 0);
  }
  m->MorphTo(0);
  if (Colors)
    for (int i = 0; i < 4; ++i) m->VertexColors.Add(TVector4f{0.25f * i, 0.5f, 1, 0.75f});
  return m;
}

// A bar of three columns of two vertices along x (x = 0, 1, 2; y = -0.25, 0.25) in face group
// 0: column 0 on bone 0, column 2 on bone 1, column 1 half on each. Bone 0 stays; bone 1 turns
// about the z axis through (1, 0, 0) by 0.3 x f radians at frame f.
inline void BuildBendingBar(TSkinnedMeshObject& M, int Frames) {
  M.Layout = mlFaceGroups;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) {
      M.Positions.Add(static_cast<float>(c), r != 0 ? 0.25f : -0.25f, 0);
      M.Normals.Add(0, 0, 1);
      M.TextureCoords.Add(0.5f * c, static_cast<float>(r), 0);
    }
  auto* g = new TFGVertexNormalTexIndexList(&M.Groups);
  for (int c = 0; c < 2; ++c) {
    const int a = 2 * c;
    g->Indices.Add3(a, a + 2, a + 1);
    g->Indices.Add3(a + 1, a + 2, a + 3);
  }
  M.SetWeightsPerVertex(2);
  M.SetWeightCount(6);
  for (int r = 0; r < 2; ++r) {
    M.SetWeight(r, 0, 0, 1);
    M.SetWeight(2 + r, 0, 0, 0.5f);
    M.SetWeight(2 + r, 1, 1, 0.5f);
    M.SetWeight(4 + r, 0, 1, 1);
  }
  for (int b = 0; b < 2; ++b) {
    auto* track = new TSkeletonFrame(&M.BoneTracks);
    track->RotationKind = rkQuaternion;
    for (int f = 0; f < Frames; ++f) {
      const float a = b == 0 ? 0 : 0.3f * static_cast<float>(f);
      track->Orientations.Add(TQuaternion{0, 0, std::sin(a / 2), std::cos(a / 2)});
      track->Translations.Add(1 - std::cos(a), -std::sin(a), 0);
    }
  }
  M.TrackFrameCount = Frames;
}

}  // namespace kvr::test
