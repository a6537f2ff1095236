// Skeletons: frames of rigid transforms (one per bone, or one per animation frame), bone trees
// with world matrices, colliders and the skeleton that holds them for a base mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorLists.h"
#include "models/KVROwnedLists.h"

namespace kvr {

class TSkeletonFrameList;
class TSkeleton;
struct TRenderContextInfo;

enum TRotationKind : uint8_t { rkEuler = 0, rkQuaternion = 1 };

// Bone numbers a skeleton can hold; bone trees read from archives are at most this deep.
constexpr int32_t MaxBoneNumber = 65535;
constexpr int MaxBoneDepth = 256;

class TSkeletonFrame : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TSkeletonFrame)

 public:
  explicit TSkeletonFrame(TSkeletonFrameList* Owner = nullptr);
  ~TSkeletonFrame() override;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  // One matrix per entry, built when absent; a missing translation is the zero vector.
  const std::vector<TMatrix4f>& LocalMatrices();
  void FlushMatrices() { FMatrixCache.clear(); FCacheBuilt = false; }
  void ClearFrame();
  int GetBoneCount() const { return RotationKind == rkQuaternion ? Orientations.Count() : EulerAngles.Count(); }
  // Pairs of lines: a translation "x y z", then a rotation "a b c d" stored as (-a, -b, -c, d).
  void LoadFromTextLines(const std::vector<std::string>& Lines);

  TSkeletonFrameList* Owner() const { return FOwner; }
  void SetOwner(TSkeletonFrameList* Owner) { FOwner = Owner; }

  std::string FrameName;
  TAffineVectorList Translations;
  TAffineVectorList EulerAngles;
  TQuaternionList Orientations;
  uint8_t RotationKind = rkEuler;

 private:
  TSkeletonFrameList* FOwner = nullptr;
  std::vector<TMatrix4f> FMatrixCache;
  bool FCacheBuilt = false;
};

class TSkeletonFrameList : public TOwningList<TSkeletonFrameList, TSkeletonFrame> {
  KVR_PERSISTENT_CLASS(TSkeletonFrameList)

 public:
  explicit TSkeletonFrameList(TObject* Owner = nullptr) : FOwner(Owner) {}

  TSkeletonFrame* FrameAt(int Index) const { return ItemAt(Index); }
  // Entry FrameA and entry FrameB of frame Track blended by T; the identity when one is missing.
  void InterpolatedMatrix(TMatrix4f& Out, int Track, int FrameA, int FrameB, float T);
  TObject* Owner() const { return FOwner; }

 private:
  TObject* FOwner;
};

class TSkeletonBone;

class TSkeletonBoneList : public TOwningList<TSkeletonBoneList, TSkeletonBone> {
  KVR_PERSISTENT_CLASS(TSkeletonBoneList)

 public:
  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  TSkeletonBone* BoneAt(int Index) const { return ItemAt(Index); }
  virtual TSkeletonBone* BoneByNumber(int32_t Number) const;
  virtual TSkeletonBone* BoneByName(const std::string& Name) const;
  virtual void DrawBones(TRenderContextInfo&) {}
  virtual void PrepareWorldMatrices();

  TSkeleton* Skeleton() const { return FSkeleton; }
  void SetSkeleton(TSkeleton* Skeleton);

  TMatrix4f WorldMatrix;

 protected:
  TSkeleton* FSkeleton = nullptr;
};

class TSkeletonRootBoneList : public TSkeletonBoneList {
  KVR_PERSISTENT_CLASS(TSkeletonRootBoneList)

 public:
  TSkeletonRootBoneList();
  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;
  // Every root bone in opaque white by default; the GL colour, lighting and colour material
  // are put back afterwards.
  void DrawBones(TRenderContextInfo& rci) override;
};

class TSkeletonBone : public TSkeletonBoneList {
  KVR_PERSISTENT_CLASS(TSkeletonBone)

 public:
  // Appends itself to the parent list when given.
  explicit TSkeletonBone(TSkeletonBoneList* Parent = nullptr);
  ~TSkeletonBone() override;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  // Raises EReadError for a bone number outside 0..65535 or a tree deeper than 256 levels.
  void ReadFromArchive(TVirtualReader& Reader) override;
  void Clear() override;

  TSkeletonBone* BoneByNumber(int32_t Number) const override;
  TSkeletonBone* BoneByName(const std::string& Name) const override;
  // A point of size 5 in BoneColor at the bone's world position, a line from its parent bone,
  // then its children.
  void DrawBones(TRenderContextInfo& rci) override;
  // Entry BoneNumber of the active frame (identity when absent) times the parent's matrix.
  void PrepareWorldMatrices() override;

  TSkeletonBoneList* Parent() const { return FParent; }
  void SetOwner(TSkeletonBoneList* Parent) { FParent = Parent; }

  int32_t BoneNumber = 0;
  std::string BoneName;
  uint32_t BoneColor = 0xFFFFFFFFu;

 private:
  TSkeletonBoneList* FParent = nullptr;
};

// Items come only from archives that hold a collider class registered by name.
class TSkeletonColliderList : public TPersistentObjectList {
  KVR_PERSISTENT_CLASS(TSkeletonColliderList)

 public:
  TSkeletonColliderList() = default;
  ~TSkeletonColliderList() override;
  void Clear() override;
  void Clean() override { Clear(); }
  TSkeleton* Skeleton = nullptr;
};

class TSkeleton : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TSkeleton)

 public:
  explicit TSkeleton(TObject* Owner = nullptr);
  ~TSkeleton() override;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  // A copy of frame 0, or an empty frame when there is none; created on first use.
  TSkeletonFrame& ActiveFrame();
  // Nil for a number no bone carries inside the cache; EListError outside it.
  TSkeletonBone* BoneByNumberCached(int32_t Number);
  void FlushBoneCache() { FBoneCache.clear(); FCacheBuilt = false; }
  void ClearSkeleton();

  TObject* Owner() const { return FOwner; }
  TSkeletonRootBoneList RootBones;
  TSkeletonFrameList FrameList{this};
  TSkeletonColliderList ColliderList;

 private:
  TObject* FOwner;
  TSkeletonFrame* FActiveFrame = nullptr;
  std::vector<TSkeletonBone*> FBoneCache;
  bool FCacheBuilt = false;
};

void RegisterSkeletonClasses();

}  // namespace kvr
