/*
 * Moves an actor through its animation frames and works out the matrix for its current place.
 * DoProgress hands the elapsed time to AdvanceTime, which gathers it in CurrentFrameDelta as a
 * fraction of a frame; whole frames go to AdvanceFrames, which steps through NextFrame and
 * SetCurrentFrame and raises the events. The matrix methods read the same current frame and
 * fraction. A second frame range can be mixed in while CurrentFrameBlend is not negative. Named
 * frame ranges are kept in a collection that is saved and loaded as lines of text.
 */
#include "models/XBaseActor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRUtils.h"
#include "models/KVRSkinnedMesh.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "script/logic/XDateTimeManager.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

// ---- TXAnimation -------------------------------------------------------------------------------

void TXAnimation::SetStartFrame(int32_t Value) {
  // Keeps 0 <= start <= end by dragging the end along: setting the start of 10 to 20 to 30 gives
  // 30 to 30.
  FStartFrame = std::max(Value, 0);
  if (FEndFrame < FStartFrame) FEndFrame = FStartFrame;
}

void TXAnimation::SetEndFrame(int32_t Value) {
  FEndFrame = std::max(Value, 0);
  // Here the start gives way instead: setting the end of 10 to 20 to 5 gives 5 to 5.
  if (FStartFrame > FEndFrame) FStartFrame = FEndFrame;
}

std::string TXAnimation::AsString() const {
  // Writes a line such as "walk",0,29,-1, which SetAsString reads back.
  return Format("\"%s\",%d,%d,%d", Name().c_str(), FStartFrame, FEndFrame, AAGroup);
}

void TXAnimation::SetAsString(const std::string& Line) {
  // The name ends at the first comma even inside quotes, which is why SaveToStream refuses names
  // that hold one.
  const size_t first = Line.find(',');
  const size_t nameStart = !Line.empty() && Line[0] == '"' ? 1 : 0;
  size_t nameEnd = first == std::string::npos ? Line.size() : first;
  // The quotes are optional, and each is dropped only where it stands at the edge of the name.
  if (nameEnd > nameStart && Line[nameEnd - 1] == '"') --nameEnd;
  SetName(nameEnd > nameStart ? Line.substr(nameStart, nameEnd - nameStart) : std::string());
  const std::string rest = first == std::string::npos ? std::string() : Line.substr(first + 1);
  const size_t second = rest.find(',');
  SetStartFrame(StrToInt(rest.substr(0, second)));
  const std::string tail = second == std::string::npos ? std::string() : rest.substr(second + 1);
  const size_t third = tail.find(',');
  // The end is set after the start and so wins when the two are in the wrong order: 20,10 is read
  // as 10 to 10.
  SetEndFrame(StrToInt(tail.substr(0, third)));
  // A line without a group, or with one that is no number, gets group -1.
  AAGroup = -1;
  if (third != std::string::npos) {
    int32_t group = -1;
    if (TryStrToInt(tail.substr(third + 1), group)) AAGroup = group;
  }
}

std::string TXAnimation::DisplayText() const {
  return Format("%d - %s (%d) [%d - %d]", GetIndex(), Name().c_str(), AAGroup, FStartFrame, FEndFrame);
}

void TXAnimation::Assign(const TPersistent* Source) {
  if (const auto* a = dynamic_cast<const TXAnimation*>(Source)) {
    SetName(a->Name());
    // The fields are copied past the setters, since the source already holds an ordered pair.
    FStartFrame = a->FStartFrame;
    FEndFrame = a->FEndFrame;
    AAGroup = a->AAGroup;
    return;
  }
  TKVRCollectionItem::Assign(Source);
}

// ---- TXAnimations ------------------------------------------------------------------------------

const TKVRCollectionItemClass* TXAnimations::ItemBaseClass() const { return KVRItemClassOf<TXAnimation>(); }

TXAnimation* TXAnimations::Add() { return static_cast<TXAnimation*>(AddItem(KVRItemClassOf<TXAnimation>())); }

TXAnimation* TXAnimations::FindByName(const std::string& Name) const {
  const int i = IndexOfName(Name);
  return i >= 0 ? GetItem(i) : nullptr;
}

void TXAnimations::SaveToStream(TStream& Stream) const {
  // All names are checked before anything is written, so a refused name leaves the stream
  // untouched.
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Name().find_first_of(",\r\n") != std::string::npos)
      throw EWriteError("AAF: the name of animation " + std::to_string(i) + " holds a comma or a line break");
  std::string text = "AAF\r\n" + std::to_string(Count()) + "\r\n";
  for (int i = 0; i < Count(); ++i) text += GetItem(i)->AsString() + "\r\n";
  Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TXAnimations::LoadFromStream(TStream& Stream) {
  // The old entries are gone before reading starts, so a load that fails does not bring them back.
  Clear();
  std::string line;
  // The heading line is read past without being compared; the second line holds the count.
  ReadStreamLine(&Stream, line);
  if (!ReadStreamLine(&Stream, line)) line.clear();
  const int32_t count = StrToInt(line);
  // Stops at the stated count or at the end of the stream, whichever comes first.
  for (int32_t i = 0; i < count && ReadStreamLine(&Stream, line); ++i) Add()->SetAsString(line);
}

bool TXAnimations::SaveToFile(const std::string& Name) const {
  return SaveFile(Name, [this](TStream& Stream) { SaveToStream(Stream); });
}

void TXAnimations::LoadFromFile(const std::string& Name) {
  std::unique_ptr<TStream> stream = CreateFileStream(Name, fmFileLoad);
  if (!stream) return;
  LoadFromStream(*stream);
  // Set only after loading has succeeded, so a failed load keeps the earlier name.
  FileName = Name;
}

// ---- TXBaseActor: state ------------------------------------------------------------------------

TXActorRenderStatistics& ActorRenderStatistics() {
  // One record shared by all actors, created on the first call.
  static TXActorRenderStatistics statistics;
  return statistics;
}

TXBaseActor::TXBaseActor(TComponent* Owner)
    : TKVRBaseMesh(Owner), FTransformationFrames(std::make_unique<TSkeletonFrame>()) {
  IncludeObjectStyle(osDirectDraw);
  SetVisible(false);
  // Makes the frames read Orientations rather than EulerAngles, so each frame needs a quaternion
  // beside its translation.
  FTransformationFrames->RotationKind = rkQuaternion;
  ResetAnimationState();
}

TXBaseActor::~TXBaseActor() { FreeHandleList(); }

void TXBaseActor::ResetAnimationState() {
  // Equal start and end frames also keep AdvanceTime from doing anything until a range is set.
  FStartFrame = FEndFrame = FCurrentFrame = 0;
  Reference = aarNone;
  CurrentFrameDelta = 0;
  FrameInterpolation = afpNone;
  Interval = OrignInterval = 100;
  AnimationMode = aamNone;
  OnFrameChanged = OnEndFrameReached = OnStartFrameReached = nullptr;
  Animations = nullptr;
  // A negative CurrentFrameBlend means that no second range is mixed in.
  CurrentFrameBlend = StartFrameBlend = EndFrameBlend = -1;
  FOptions = 0;
  FMaterialIndex = -1;
  OnMaterialChanged = nullptr;
  FRenderOptimizeOptions = 0;
  GotColors = false;
  ScaleFrames = 1;
  SetUseMeshMaterials(false);
}

int32_t TXBaseActor::GetFrameCount() {
  switch (Reference) {
    case aarMorph: {
      // Multiplied in 64 bits and then capped, so a large scale cannot overflow: 20 morph targets
      // at scale 3 count as 60 frames.
      const int64_t n = static_cast<int64_t>(MeshObjects().MorphTargetCount()) * Scale();
      return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    }
    case aarTransform:
      return FTransformationFrames->GetBoneCount();
    default:
      return 0;
  }
}

int32_t ScaledIntoRange(int32_t F, int32_t S, int32_t Start, int32_t End) {
  if (S == 1) return F;
  int32_t t = F / S;
  // The lower limit is rounded up and the upper one down, so only stored frames lying wholly
  // inside the range are used. With S = 4 and the range 10 to 39 the limits are 3 and 9: frame 10
  // gives 2 and is raised to 3, frame 39 gives 9. At scale 1 the frame is returned unclamped.
  const int32_t lo = (Start + S - 1) / S;
  const int32_t hi = (End - S + 1) / S;
  if (t > hi) {
    t = hi;
  } else if (t < lo) {
    t = lo;
  }
  return t;
}

int32_t TXBaseActor::StoredFrame(int32_t F) const { return ScaledIntoRange(F, Scale(), FStartFrame, FEndFrame); }

int32_t TXBaseActor::StoredBlendFrame(int32_t F) const {
  return ScaledIntoRange(F, Scale(), StartFrameBlend, EndFrameBlend);
}

float TXBaseActor::BlendWeight() const {
  const int32_t s = Scale();
  const int32_t lo = s == 1 ? StartFrameBlend : (StartFrameBlend + s - 1) / s;
  const int32_t hi = s == 1 ? EndFrameBlend : (EndFrameBlend - s + 1) / s;
  // A range of a single stored frame has no length to fade over, and dividing by it is avoided.
  if (hi == lo) return 0;
  const float b = static_cast<float>(StoredBlendFrame(CurrentFrameBlend));
  // Falls from 1 at the low end of the blend range to 0 at its high end. At scale 1, with the
  // range 10 to 20 and frame 15, the weight is (20 - 15) / 10 = 0.5.
  return std::clamp((static_cast<float>(hi) - (b + CurrentFrameDelta)) / static_cast<float>(hi - lo), 0.0f, 1.0f);
}

// ---- Time and frames ---------------------------------------------------------------------------

void TXBaseActor::DoProgress(const TKVRProgressTimes& Times) {
  TKVRBaseMesh::DoProgress(Times);
  AdvanceTime(Times);
}

void TXBaseActor::AdvanceTime(const TKVRProgressTimes& Times) {
  // Interval is a divisor below, so values under 1 end here together with the cases that have
  // nothing to play.
  if (AnimationMode == aamNone || Interval < 1 || FStartFrame == FEndFrame || GetFrameCount() < 2) return;
  // Tools and tests run without a game clock: then the rate is 1.
  const TXDateTimeManager* clock = DateTimeManager();
  const double rate = clock != nullptr ? clock->CurrentIntervalFactor() : 1.0;
  // Interval is in milliseconds per frame. At 100 and rate 1, a step of 0.25 seconds adds 2.5
  // frames: two whole steps and a fraction of 0.5.
  CurrentFrameDelta = static_cast<float>(CurrentFrameDelta + rate * Times.deltaTime * 1000 / Interval);
  if (std::isnan(CurrentFrameDelta)) CurrentFrameDelta = 0;  // a step that was no number
  // A sum of exactly 1 does not step yet; it waits for the next progress call.
  if (!(CurrentFrameDelta > 1.0f)) return;
  const float whole = std::trunc(CurrentFrameDelta);
  // Infinity minus infinity is not a number, so an infinite delta keeps no fraction.
  const float fraction = std::isfinite(CurrentFrameDelta) ? CurrentFrameDelta - whole : 0.0f;
  // A step of many whole cycles moves as far as their remainder: every mode repeats within
  // 2 x range x (range - 1) steps, so the frame reached is the same, with fewer events.
  const int64_t range = std::max<int64_t>(std::llabs(static_cast<int64_t>(FEndFrame) - FStartFrame) + 1, 2);
  // For a range of 4 frames this is 24, a multiple of both the loop of 4 steps and the bounce of
  // 6.
  const int64_t cycle = 2 * range * (range - 1);
  // Casting a float beyond the 64-bit range is undefined, so such values take the largest integer
  // instead.
  int64_t steps = whole >= 9.0e18f ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(whole);
  // One full cycle is kept on top of the remainder, so 100 steps with a cycle of 24 become 28.
  // That still passes both ends of the range, so their events fire and a single play reaches its
  // end.
  if (steps > 2 * cycle) steps = cycle + steps % cycle;
  AdvanceFrames(static_cast<int32_t>(std::min<int64_t>(steps, std::numeric_limits<int32_t>::max())));
  CurrentFrameDelta = fraction;
}

// Works out the following frame without changing anything, so InterpolatedFrameMatrix can also use
// it to look ahead.
int32_t TXBaseActor::NextFrame() const {
  switch (AnimationMode) {
    case aamNone:
    case aamPlayOnce:
      return std::min(FCurrentFrame + 1, FEndFrame);
    case aamLoop:
    case aamBounceForward:
      if (FCurrentFrame + 1 <= FEndFrame) return FCurrentFrame + 1;
      // Past the end the loop wraps: in the range 10 to 20, frame 20 leads to 20 + 10 - 20 = 10. A
      // bounce turns round in SetCurrentFrame when it arrives at the end.
      return std::min(FEndFrame, FCurrentFrame + FStartFrame - FEndFrame);
    case aamBounceBackward:
    case aamLoopBackward:
      if (FCurrentFrame - 1 >= FStartFrame) return FCurrentFrame - 1;
      return std::max(FStartFrame, FEndFrame + FCurrentFrame - FStartFrame);
    default:
      return FCurrentFrame;
  }
}

int32_t TXBaseActor::NextBlendFrame() const {
  // Depends on the order of the mode values: those after aamBounceForward count as running
  // backward. AdvanceFrames uses the same test, so the two must stay alike.
  if (AnimationMode > aamBounceForward) return std::max(CurrentFrameBlend - 1, StartFrameBlend);
  return std::min(CurrentFrameBlend + 1, EndFrameBlend);
}

void TXBaseActor::AdvanceFrames(int32_t Count) {
  if (CurrentFrameBlend >= 0) {
    const int64_t moved = AnimationMode > aamBounceForward ? static_cast<int64_t>(CurrentFrameBlend) - Count
                                                           : static_cast<int64_t>(CurrentFrameBlend) + Count;
    // The blend range is played once and never wraps. In the range 10 to 20, frame 18 moved by 5
    // reaches 23, and the blend is switched off.
    CurrentFrameBlend = moved < StartFrameBlend || moved > EndFrameBlend ? -1 : static_cast<int32_t>(moved);
  }
  // Handlers may free the actor: nothing of it is touched once it is gone.
  const TFreeWatch watch = WatchFree();
  for (int32_t i = 0; i < Count; ++i) {
    // Frames are taken one at a time because SetCurrentFrame can turn the direction or end the
    // play, and the events belong to each frame passed.
    SetCurrentFrame(NextFrame());
    if (!watch.OwnerAlive()) return;
    if (OnEndFrameReached && FCurrentFrame == FEndFrame) {
      OnEndFrameReached(this);
    } else if (OnStartFrameReached && FCurrentFrame == FStartFrame) {
      OnStartFrameReached(this);
    }
    if (!watch.OwnerAlive()) return;
  }
}

void TXBaseActor::SetCurrentFrame(int32_t Frame) {
  // Setting the same frame again raises no event and keeps the fraction already gathered.
  if (Frame == FCurrentFrame) return;
  const int32_t count = GetFrameCount();
  // Without any frames there is no upper limit, and only negative values are corrected.
  if (count > 0 && Frame > count - 1) {
    Frame = count - 1;
  } else if (Frame < 0) {
    Frame = 0;
  }
  FCurrentFrame = Frame;
  CurrentFrameDelta = 0;
  if (AnimationMode == aamPlayOnce && FCurrentFrame == FEndFrame) {
    // Ending the mode is what stops a single play: AdvanceTime does nothing from then on.
    AnimationMode = aamNone;
  } else if (AnimationMode == aamBounceForward && FCurrentFrame == FEndFrame) {
    AnimationMode = aamBounceBackward;
  } else if (AnimationMode == aamBounceBackward && FCurrentFrame == FStartFrame) {
    AnimationMode = aamBounceForward;
  }
  // Called last, so the handler sees the new frame and the new mode.
  if (OnFrameChanged) OnFrameChanged(this);
}

void TXBaseActor::SetStartFrame(int32_t Value) {
  // A frame that does not exist is ignored rather than clamped, so the model has to be loaded
  // before its range is set.
  if (Value < 0 || Value >= GetFrameCount() || Value == FStartFrame) return;
  FStartFrame = Value;
  if (FEndFrame < FStartFrame) FEndFrame = FStartFrame;
  if (FCurrentFrame < FStartFrame) SetCurrentFrame(FStartFrame);
}

void TXBaseActor::SetEndFrame(int32_t Value) {
  if (Value < 0 || Value >= GetFrameCount() || Value == FEndFrame) return;
  FEndFrame = Value;
  if (FCurrentFrame > FEndFrame) SetCurrentFrame(FEndFrame);
}

void TXBaseActor::CopyFrameState(const TXBaseActor& Source) {
  const int32_t count = GetFrameCount();
  if (Source.FStartFrame < count) FStartFrame = Source.FStartFrame;
  if (Source.FEndFrame < count) FEndFrame = Source.FEndFrame;
  if (Source.FCurrentFrame < count) FCurrentFrame = Source.FCurrentFrame;
  Reference = Source.Reference;
  CurrentFrameDelta = Source.CurrentFrameDelta;
  AnimationMode = Source.AnimationMode;
  FrameInterpolation = Source.FrameInterpolation;
  CurrentFrameBlend = Source.CurrentFrameBlend;
  StartFrameBlend = Source.StartFrameBlend;
  EndFrameBlend = Source.EndFrameBlend;
}

void TXBaseActor::Assign(const TPersistent* Source) {
  TKVRBaseMesh::Assign(Source);
  const auto* a = dynamic_cast<const TXBaseActor*>(Source);
  if (a == nullptr) return;
  // Both actors then refer to the same collection, so loading a model into one of them clears the
  // animations of the other.
  Animations = a->Animations;
  AnimationMode = a->AnimationMode;
  FOptions = a->FOptions;
  OnFrameChanged = a->OnFrameChanged;
  OnEndFrameReached = a->OnEndFrameReached;
  OnStartFrameReached = a->OnStartFrameReached;
  Material()->SetMaterialLibrary(a->Material()->MaterialLibrary());
  SetMaterialLibrary(a->MaterialLibrary());
  OnMaterialChanged = a->OnMaterialChanged;
  FRenderOptimizeOptions = a->FRenderOptimizeOptions;
  // The frames are copied into this actor's own object, unlike the animations above.
  FTransformationFrames->Assign(a->FTransformationFrames.get());
  GotColors = a->GotColors;
  ScaleFrames = a->ScaleFrames;
  FIdentityTLFFrame = a->FIdentityTLFFrame;
  // Comes after the transformation frames are assigned, because CopyFrameState checks the copied
  // numbers against this actor's frame count.
  CopyFrameState(*a);
}

void TXBaseActor::SetOptions(TXActorOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  StructureChanged();
}

void TXBaseActor::SetRenderOptimizeOptions(TXBaseActorRenderOptimizeOptions Value) {
  FRenderOptimizeOptions = Value;
  DestroyHandle();
  StructureChanged();
}

void TXBaseActor::FinishLoading() {
  FStartFrame = 0;
  // Becomes -1 for a model without frames; AdvanceTime then stays idle because of its own test of
  // the frame count.
  FEndFrame = GetFrameCount() - 1;
  FCurrentFrame = 0;
  CurrentFrameBlend = -1;
  if (OnFrameChanged) OnFrameChanged(this);
  ResetMaterialIndex();
  TKVRBaseMesh::FinishLoading();
}

void TXBaseActor::LoadFromStream(const std::string& FileName, TStream* Stream) {
  // A missing file leaves the present model and its animations as they are.
  if (!FileStreamExists(FileName)) return;
  if (Animations != nullptr) Animations->Clear();
  TKVRBaseMesh::LoadFromStream(FileName, Stream);
}

void TXBaseActor::LoadFromFile(const std::string& FileName) {
  if (!FileStreamExists(FileName)) return;
  if (Animations != nullptr) Animations->Clear();
  TKVRBaseMesh::LoadFromFile(FileName);
}

// ---- Materials ---------------------------------------------------------------------------------

int32_t TXBaseActor::GetMaterialCount() const {
  TKVRMaterialLibrary* library = Material()->MaterialLibrary();
  return library != nullptr ? library->Materials().Count() : 0;
}

void TXBaseActor::SetMaterialIndex(int32_t Index) {
  TKVRMaterialLibrary* library = Material()->MaterialLibrary();
  if (Index == FMaterialIndex || library == nullptr) return;
  const int32_t count = library->Materials().Count();
  // The order matters for an empty library: the index first becomes -1 and is then raised to 0,
  // and the material is set to null.
  if (Index > count - 1) Index = count - 1;
  if (Index < 0) Index = 0;
  FMaterialIndex = Index;
  Material()->SetLibMaterial(count > 0 ? library->Materials().GetItems(Index) : nullptr);
  if (OnMaterialChanged) OnMaterialChanged(this);
}

std::string TXBaseActor::MaterialName() const { return Material()->LibMaterialName(); }

void TXBaseActor::SetMaterialName(const std::string& Name) {
  TKVRMaterialLibrary* library = Material()->MaterialLibrary();
  if (library == nullptr) return;
  SetMaterialIndex(library->Materials().IndexOfName(Name));
}

void TXBaseActor::ResetMaterialIndex() {
  // With -1 stored, the next SetMaterialIndex call with a real index gets past its test for an
  // unchanged value.
  FMaterialIndex = -1;
  if (OnMaterialChanged) OnMaterialChanged(this);
}

// ---- Transformation frames ---------------------------------------------------------------------

TMatrix4f TXBaseActor::GetTransformationFrameMatrix(int32_t I) {
  const std::vector<TMatrix4f>& m = FTransformationFrames->LocalMatrices();
  // An index outside the frames gives the identity, so callers need not check it first.
  return I >= 0 && I < static_cast<int32_t>(m.size()) ? m[static_cast<size_t>(I)] : IdentityMatrix;
}

TVector4f TXBaseActor::GetTransformationFramePosition(int32_t I) const {
  TAffineVectorList& t = FTransformationFrames->Translations;
  if (I < 0 || I >= t.Count()) return {0, 0, 0, 0};
  return {t[I].X, t[I].Y, t[I].Z, 0};
}

namespace {

// The rotation of one entry as a matrix, through the frame's own conventions.
TMatrix4f RotationOf(const TSkeletonFrame& Frame, const TAffineVector* Angles, const TQuaternion* Q) {
  TSkeletonFrame one;
  one.RotationKind = Frame.RotationKind;
  // Only the pointer that fits the rotation kind is read, so callers pass null for the other.
  if (Frame.RotationKind == rkQuaternion) {
    one.Orientations.Add(*Q);
  } else {
    one.EulerAngles.Add(*Angles);
  }
  return one.LocalMatrices()[0];
}

}  // namespace

TMatrix4f TXBaseActor::GetTransformationFrameRotation(int32_t I) const {
  TSkeletonFrame& f = *FTransformationFrames;
  if (I < 0 || I >= f.GetBoneCount()) return IdentityMatrix;
  return f.RotationKind == rkQuaternion ? RotationOf(f, nullptr, &f.Orientations[I])
                                        : RotationOf(f, &f.EulerAngles[I], nullptr);
}

TMatrix4f TXBaseActor::InterpolateTransformationFrames(int32_t A, int32_t B, float T) const {
  TSkeletonFrame& f = *FTransformationFrames;
  const int32_t n = f.GetBoneCount();
  if (n == 0) return IdentityMatrix;
  // An empty frame list has returned already, so the clamp has a valid range.
  A = std::clamp(A, 0, n - 1);
  B = std::clamp(B, 0, n - 1);
  TMatrix4f m;
  if (f.RotationKind == rkQuaternion) {
    // Quaternions are interpolated on the sphere, while Euler angles go through AnglesLerp; both
    // end as a matrix in RotationOf.
    const TQuaternion q = QuaternionSlerp(f.Orientations[A], f.Orientations[B], T);
    m = RotationOf(f, nullptr, &q);
  } else {
    const TAffineVector angles = AnglesLerp(f.EulerAngles[A], f.EulerAngles[B], T);
    m = RotationOf(f, &angles, nullptr);
  }
  const TVector4f pa = GetTransformationFramePosition(A), pb = GetTransformationFramePosition(B);
  // The fourth row holds the translation, mixed linearly: X going from 2 to 6 at T = 0.25 gives 3.
  m.V[3] = {pa.X + (pb.X - pa.X) * T, pa.Y + (pb.Y - pa.Y) * T, pa.Z + (pb.Z - pa.Z) * T, 1};
  return m;
}

int32_t TXBaseActor::IdentityTLFFrame() {
  TSkeletonFrame& f = *FTransformationFrames;
  // The identity frame is appended on first request and its index remembered. It then counts as
  // one more transformation frame, and with no frames at all none is added.
  if (f.GetBoneCount() > 0 && FIdentityTLFFrame < 0) {
    // The translation and the matching rotation list must grow together, since both are read with
    // the same index.
    f.Translations.Add(0, 0, 0);
    if (f.RotationKind == rkQuaternion) {
      f.Orientations.Add(TQuaternion{0, 0, 0, 1});
    } else {
      f.EulerAngles.Add(0, 0, 0);
    }
    // Drops the matrices computed before the new entry, so the next LocalMatrices call includes
    // it.
    f.FlushMatrices();
    FIdentityTLFFrame = f.GetBoneCount() - 1;
  }
  return FIdentityTLFFrame;
}

namespace {

// Mixes element by element: W = 0 gives A, and W = 1 gives B up to rounding.
TMatrix4f LerpMatrix(const TMatrix4f& A, const TMatrix4f& B, float W) {
  TMatrix4f out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.V[r][c] = A.V[r][c] + (B.V[r][c] - A.V[r][c]) * W;
  return out;
}

}  // namespace

TMatrix4f TXBaseActor::PlainFrameMatrix() {
  const int32_t s = Scale();
  const TMatrix4f m = GetTransformationFrameMatrix(FCurrentFrame / s);
  if (CurrentFrameBlend < 0) return m;
  // At weight 1 the blend range alone shows, and as the weight falls to 0 the main animation takes
  // over.
  return LerpMatrix(m, GetTransformationFrameMatrix(StoredBlendFrame(CurrentFrameBlend)), BlendWeight());
}

TMatrix4f TXBaseActor::InterpolatedFrameMatrix() {
  const int32_t s = Scale();
  // Taking the target from NextFrame makes loops and bounces move toward the frame that is really
  // played next. At scale 1, a loop over 10 to 20 goes from 20 toward 10.
  const TMatrix4f m = InterpolateTransformationFrames(FCurrentFrame / s, NextFrame() / s, CurrentFrameDelta);
  if (CurrentFrameBlend < 0) return m;
  // The second range is interpolated with the same fraction, so both animations move in step
  // before they are mixed.
  const TMatrix4f b = InterpolateTransformationFrames(StoredBlendFrame(CurrentFrameBlend),
                                                      StoredBlendFrame(NextBlendFrame()), CurrentFrameDelta);
  return LerpMatrix(m, b, BlendWeight());
}

}  // namespace kvr
