// The frame-animated actor: a base mesh that advances a current frame from the cadencer's steps
// in one of seven animation modes, interpolates between neighbouring frames, cross-fades from a
// previous frame range, fires events when the frame changes and when a range end is reached,
// and can compile one display list per stored frame. Beside it the list of an actor's named
// frame ranges, kept in the AAF text file.
//
// Frames are those of the mesh objects' morph targets (or skinned bone frames, which the kvs
// reader counts as morph targets), or of a list of rigid transformation frames. With ScaleFrames
// S above 1 the mesh data hold one stored frame per S actor frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game/XBaseActorTypes.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRSkeleton.h"
#include "render/scene/KVRCollection.h"

namespace kvr {

class TKVRListHandle;
class TSkinnedMeshObject;

// ---- The animation list ------------------------------------------------------------------------

class TXAnimation : public TKVRCollectionItem {
 public:
  explicit TXAnimation(TKVRCollection* Collection) : TKVRCollectionItem(Collection) {}
  static std::string ClassCaption() { return "Animation"; }

  int32_t StartFrame() const { return FStartFrame; }
  int32_t EndFrame() const { return FEndFrame; }
  // Negative values become 0; the other end follows when it would be passed.
  void SetStartFrame(int32_t Value);
  void SetEndFrame(int32_t Value);
  // One line of the AAF file: "\"name\",start,end,group".
  std::string AsString() const;
  // Raises EConvertError when a frame field is no decimal integer (the fields before it are set).
  void SetAsString(const std::string& Line);
  // "index - name (group) [start - end]".
  std::string DisplayText() const;
  void Assign(const TPersistent* Source) override;

  // The index of the sibling actor that holds the range, -1 for this actor.
  int32_t AAGroup = -1;

 private:
  int32_t FStartFrame = 0, FEndFrame = 0;
};

class TXAnimations : public TKVRCollection {
 public:
  explicit TXAnimations(TPersistent* Owner = nullptr) : TKVRCollection(Owner) {}

  TXAnimation* Add();
  TXAnimation* GetItem(int Index) const { return static_cast<TXAnimation*>(GetItems(Index)); }
  // The first whose name matches without regard to case; nil when none.
  TXAnimation* FindByName(const std::string& Name) const;
  const TKVRCollectionItemClass* ItemBaseClass() const override;

  // Raises EWriteError, writing nothing, for a name that holds a comma or a line break (the
  // reader would cut it there).
  void SaveToStream(TStream& Stream) const;
  // Empties the list, then reads the lines the count line announces (fewer when the stream
  // ends). A count or frame field that is no decimal integer raises EConvertError and keeps the
  // items read so far.
  void LoadFromStream(TStream& Stream);
  // An atomic save through the file layer; false when it cannot begin.
  bool SaveToFile(const std::string& Name) const;
  // Nothing changes when the file cannot be opened; FileName is set after the read. Names taken
  // from other files are confined by the caller.
  void LoadFromFile(const std::string& Name);

  std::string FileName;
};

// ---- The actor ---------------------------------------------------------------------------------

enum TXActorOption : uint8_t { aoNone, aoRenderOptimize };
using TXActorOptions = uint8_t;  // bit i: option i
enum TXBaseActorRenderOptimizeOption : uint8_t { baroCompileFrameOnRequest };
using TXBaseActorRenderOptimizeOptions = uint8_t;

// What drawn actors added up to since the last reset.
struct TXActorRenderStatistics {
  int64_t Triangles = 0;
  int64_t Actors = 0;
  // Of the objects, the terrain's water cells.
  int64_t WaterCells = 0;
};
TXActorRenderStatistics& ActorRenderStatistics();

// The stored frame of frame F with S frames per stored frame: F div S clamped into the stored
// bounds of the range Start .. End (the upper bound wins); F itself when S is 1.
int32_t ScaledIntoRange(int32_t F, int32_t S, int32_t Start, int32_t End);

class TXBaseActor : public TKVRBaseMesh {
 public:
  explicit TXBaseActor(TComponent* Owner = nullptr);
  ~TXBaseActor() override;

  // Every field to its reset value, the events and Animations cleared, UseMeshMaterials off.
  virtual void ResetAnimationState();

  void DoProgress(const TKVRProgressTimes& Times) override;
  // Advances by the step's delta time at the game clock's rate (1 without a clock).
  void AdvanceTime(const TKVRProgressTimes& Times);
  int32_t GetFrameCount();
  int32_t NextFrame() const;
  int32_t NextBlendFrame() const;
  void AdvanceFrames(int32_t Count);
  void SetCurrentFrame(int32_t Frame);
  int32_t CurrentFrame() const { return FCurrentFrame; }
  int32_t StartFrame() const { return FStartFrame; }
  int32_t EndFrame() const { return FEndFrame; }
  void SetStartFrame(int32_t Value);
  void SetEndFrame(int32_t Value);
  // Without any check or event.
  void SetDirectStartFrame(int32_t Value) { FStartFrame = Value; }
  void SetDirectEndFrame(int32_t Value) { FEndFrame = Value; }
  void SetDirectCurrentFrame(int32_t Value) { FCurrentFrame = Value; }

  // The stored frame of actor frame F, and of the blend frame F, under ScaleFrames.
  int32_t StoredFrame(int32_t F) const;
  int32_t StoredBlendFrame(int32_t F) const;
  // The cross-fade weight: 1 shows the old range, 0 the new; 0 for a range of one stored frame.
  float BlendWeight() const;

  void BuildList(TRenderContextInfo& rci) override;
  uint32_t GetHandle(TRenderContextInfo& rci) override;
  void DestroyHandle() override;
  // Actors are drawn only through RenderActor.
  void DoRender(TRenderContextInfo&, bool, bool) override {}
  void PrepareBuildList(TRenderContextInfo&) override {}
  void FinishLoading() override;
  // Nothing when the file does not exist; the animations are emptied first.
  void LoadFromStream(const std::string& FileName, TStream* Stream) override;
  void LoadFromFile(const std::string& FileName) override;
  void Assign(const TPersistent* Source) override;

  void RenderActor(TRenderContextInfo& rci);
  void RenderActorFrame(TRenderContextInfo& rci);

  int32_t MaterialIndex() const { return FMaterialIndex; }
  void SetMaterialIndex(int32_t Index);
  std::string MaterialName() const;
  void SetMaterialName(const std::string& Name);
  int32_t GetMaterialCount() const;
  void ResetMaterialIndex();

  TMatrix4f GetTransformationFrameMatrix(int32_t I);
  TVector4f GetTransformationFramePosition(int32_t I) const;
  TMatrix4f GetTransformationFrameRotation(int32_t I) const;
  TMatrix4f InterpolateTransformationFrames(int32_t A, int32_t B, float T) const;
  int32_t IdentityTLFFrame();
  // After the frames were read anew: the identity frame is looked for again.
  void ForgetIdentityTLFFrame() { FIdentityTLFFrame = -1; }

  void CopyFrameState(const TXBaseActor& Source);

  TXActorOptions Options() const { return FOptions; }
  void SetOptions(TXActorOptions Value);
  TXBaseActorRenderOptimizeOptions RenderOptimizeOptions() const { return FRenderOptimizeOptions; }
  void SetRenderOptimizeOptions(TXBaseActorRenderOptimizeOptions Value);
  TSkeletonFrame& TransformationFrameList() { return *FTransformationFrames; }
  // One display-list handle per stored frame, created on first use. An actor whose frames are
  // shared with others hands out the shared list.
  virtual std::vector<std::unique_ptr<TKVRListHandle>>& HandleList() { return FHandleList; }

  TActorAnimationReference Reference = aarNone;
  float CurrentFrameDelta = 0;
  TActorFrameInterpolation FrameInterpolation = afpNone;
  int32_t Interval = 100;
  int32_t OrignInterval = 100;
  TActorAnimationMode AnimationMode = aamNone;
  TKVRNotifyEvent OnFrameChanged, OnEndFrameReached, OnStartFrameReached, OnMaterialChanged;
  TXAnimations* Animations = nullptr;  // not owned
  int32_t CurrentFrameBlend = -1, StartFrameBlend = -1, EndFrameBlend = -1;
  bool GotColors = false;
  int32_t ScaleFrames = 1;

 protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXBaseActor(); }
  TSkinnedMeshObject* FirstSkinned() const;
  // The transformation frame matrix of the current frame, cross-faded while a blend runs; the
  // second interpolates towards the next frame by CurrentFrameDelta.
  TMatrix4f PlainFrameMatrix();
  TMatrix4f InterpolatedFrameMatrix();

 private:
  int32_t Scale() const { return ScaleFrames < 1 ? 1 : ScaleFrames; }
  void DrawCompiled(TRenderContextInfo& rci);
  void DrawWithColors(TRenderContextInfo& rci, bool Compiled);
  void CompileFrame(TKVRListHandle& Handle, int32_t Stored, TRenderContextInfo& rci, bool ThroughBuildList);
  void DropMorphData(int32_t Stored);
  void FreeHandleList();

  int32_t FStartFrame = 0, FEndFrame = 0, FCurrentFrame = 0;
  int32_t FMaterialIndex = -1;
  TXActorOptions FOptions = 0;
  TXBaseActorRenderOptimizeOptions FRenderOptimizeOptions = 0;
  std::unique_ptr<TSkeletonFrame> FTransformationFrames;
  int32_t FIdentityTLFFrame = -1;
  std::vector<std::unique_ptr<TKVRListHandle>> FHandleList;
};

}  // namespace kvr
