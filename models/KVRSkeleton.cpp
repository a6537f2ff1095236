/*
 * Turns stored rotations and translations into one matrix per bone, chains these through a bone
 * tree into world matrices, and saves, loads and draws the tree. PrepareWorldMatrices takes entry
 * BoneNumber of the skeleton's active frame for each bone and multiplies it by the parent's world
 * matrix, so parents are finished before their children. DrawBones only uses the stored world
 * matrices, which must therefore be prepared first. The frame matrices, the active frame and the
 * number lookup are built on first use and then kept, so a change to the underlying data shows
 * only after the matching flush or clear.
 */
#include "models/KVRSkeleton.h"

#include <charconv>
#include <cmath>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "models/KVROwnedLists.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

// Takes a 3x3 rotation row by row and pads it to 4x4. Vectors are rows here, so a translation
// belongs in row 3, which the caller fills in.
TMatrix4f Rows(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return TMatrix4f{{{a, b, c, 0}, {d, e, f, 0}, {g, h, i, 0}, {0, 0, 0, 1}}};
}

// Cuts a line at its single spaces and parses each field with "." as the decimal point.
std::vector<float> Fields(const std::string& Line) {
  std::vector<float> result;
  size_t start = 0;
  while (true) {
    const size_t end = Line.find(' ', start);
    const std::string field = Line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    float value = 0;
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
    // A field that is not entirely a number counts as 0 but keeps its place: "1 x 3" gives 1, 0,
    // 3. Two spaces in a row enclose an empty field, which is also 0.
    if (parsed.ec != std::errc() || parsed.ptr != field.data() + field.size()) value = 0;
    result.push_back(value);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

// Depth of the bone being read, so that a damaged archive cannot nest bones without bound.
thread_local int BoneReadDepth = 0;

}  // namespace

// ---- TSkeletonFrame --------------------------------------------------------------------------

TSkeletonFrame::TSkeletonFrame(TSkeletonFrameList* Owner) : FOwner(Owner) {
  if (Owner != nullptr) Owner->Add(this);
}

TSkeletonFrame::~TSkeletonFrame() {
  // Takes a frame that is deleted directly out of its list. A list freeing its items clears the
  // owner link first, so this step is then skipped.
  if (FOwner != nullptr) FOwner->Remove(this);
}

void TSkeletonFrame::WriteToArchive(TVirtualWriter& Writer) const {
  Writer.WriteInteger(1);
  Writer.WriteString(FrameName);
  Translations.WriteToArchive(Writer);
  EulerAngles.WriteToArchive(Writer);
  Orientations.WriteToArchive(Writer);
  Writer.WriteInteger(RotationKind);
}

void TSkeletonFrame::ReadFromArchive(TVirtualReader& Reader) {
  const int32_t version = ReadVersion(Reader, *this, 1);
  FlushMatrices();
  try {
    FrameName = Reader.ReadString();
    Translations.ReadFromArchive(Reader);
    EulerAngles.ReadFromArchive(Reader);
    // Version 0 data ends after the Euler angles; orientations and the rotation kind follow only
    // in version 1.
    if (version == 1) {
      Orientations.ReadFromArchive(Reader);
      const int32_t kind = Reader.ReadInteger();
      // The check comes before the cast to eight bits, because a stored 256 would otherwise turn
      // into 0 and pass as rkEuler.
      if (kind != rkEuler && kind != rkQuaternion) RaiseMeshReadError("rotation kind " + std::to_string(kind));
      RotationKind = static_cast<uint8_t>(kind);
    }
  } catch (...) {
    ClearFrame();
    throw;
  }
}

const std::vector<TMatrix4f>& TSkeletonFrame::LocalMatrices() {
  // Edits to the public lists or to RotationKind are not noticed here; call FlushMatrices after
  // them.
  if (FCacheBuilt) return FMatrixCache;
  const int n = GetBoneCount();
  FMatrixCache.assign(static_cast<size_t>(n), IdentityMatrix);
  for (int i = 0; i < n; ++i) {
    TMatrix4f& m = FMatrixCache[static_cast<size_t>(i)];
    if (RotationKind == rkQuaternion) {
      TQuaternion q = Orientations[i];
      const float len = std::sqrt(q.ImagX * q.ImagX + q.ImagY * q.ImagY + q.ImagZ * q.ImagZ + q.Real * q.Real);
      // A zero quaternion is left as it is, which avoids a division by zero; all products below
      // are then 0 and the rotation becomes the identity.
      if (len > 0) q = {q.ImagX / len, q.ImagY / len, q.ImagZ / len, q.Real / len};
      const float x = q.ImagX, y = q.ImagY, z = q.ImagZ, w = q.Real;
      // Example: a quarter turn about Z has z = w = 0.7071, so the first row becomes (0, 1, 0) and
      // the X axis turns onto Y, as the Euler branch does for the same angle.
      m = Rows(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),  //
               2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),  //
               2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
    } else {
      const TAffineVector a = EulerAngles[i];
      // Angles are in radians and are applied about X, then Y, then Z. An angle of 0 leaves m
      // unchanged, so its multiplication is skipped.
      if (a.X != 0) {
        const float c = std::cos(a.X), s = std::sin(a.X);
        m = Rows(1, 0, 0, 0, c, s, 0, -s, c);
      }
      if (a.Y != 0) {
        const float c = std::cos(a.Y), s = std::sin(a.Y);
        m = MatrixMultiply(m, Rows(c, 0, -s, 0, 1, 0, s, 0, c));
      }
      if (a.Z != 0) {
        const float c = std::cos(a.Z), s = std::sin(a.Z);
        m = MatrixMultiply(m, Rows(c, s, 0, -s, c, 0, 0, 0, 1));
      }
    }
    const TAffineVector t = i < Translations.Count() ? Translations[i] : TAffineVector{0, 0, 0};
    // Set after the rotation is complete, so the translation itself is not rotated.
    m[3] = {t.X, t.Y, t.Z, 1};
  }
  FCacheBuilt = true;
  return FMatrixCache;
}

// FrameName and RotationKind are kept; only the entries and the matrices built from them go.
void TSkeletonFrame::ClearFrame() {
  Translations.Clear();
  EulerAngles.Clear();
  Orientations.Clear();
  FlushMatrices();
}

void TSkeletonFrame::LoadFromTextLines(const std::vector<std::string>& Lines) {
  RotationKind = rkQuaternion;
  ClearFrame();
  // An odd last line is ignored: five lines give two entries.
  for (size_t k = 0; k < Lines.size() / 2; ++k) {
    TAffineVector t{0, 0, 0};
    float r[4] = {0, 0, 0, 1};
    const std::string& tl = Lines[2 * k];
    const std::string& rl = Lines[2 * k + 1];
    // A line without a space counts as absent and leaves the default, a zero translation or the
    // identity rotation. In a line with a space, missing fields are 0, so "1 2" gives (1, 2, 0).
    if (tl.find(' ') != std::string::npos) {
      const std::vector<float> f = Fields(tl);
      for (size_t i = 0; i < 3; ++i) t[static_cast<int>(i)] = i < f.size() ? f[i] : 0;
    }
    if (rl.find(' ') != std::string::npos) {
      const std::vector<float> f = Fields(rl);
      for (size_t i = 0; i < 4; ++i) r[i] = i < f.size() ? f[i] : 0;
    }
    Translations.Add(t);
    // Negating the first three parts gives the conjugate, which for a unit quaternion is the
    // opposite rotation. Both lists grow together, so entry k of each belongs to the same pair of
    // lines.
    Orientations.Add(TQuaternion{-r[0], -r[1], -r[2], r[3]});
  }
}

// ---- TSkeletonFrameList ----------------------------------------------------------------------

void TSkeletonFrameList::InterpolatedMatrix(TMatrix4f& Out, int Track, int FrameA, int FrameB, float T) {
  // Set first so that each early return leaves a usable matrix in Out.
  Out = IdentityMatrix;
  if (Track < 0 || Track >= Count()) return;
  const std::vector<TMatrix4f>& m = FrameAt(Track)->LocalMatrices();
  const int n = static_cast<int>(m.size());
  if (FrameA < 0 || FrameA >= n || FrameB < 0 || FrameB >= n) return;
  const TMatrix4f& a = m[static_cast<size_t>(FrameA)];
  const TMatrix4f& b = m[static_cast<size_t>(FrameB)];
  // Blends the numbers, not the angles: halfway between no turn and a quarter turn about Z the
  // first row is (0.5, 0.5, 0), shorter than unit length. T is not clamped.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) Out[r][c] = a[r][c] * (1 - T) + b[r][c] * T;  // exact at 0 and 1
}

// ---- Bones -----------------------------------------------------------------------------------

void TSkeletonBoneList::SetSkeleton(TSkeleton* Skeleton) {
  // Each bone is itself a list, so this call passes the link down the whole subtree.
  FSkeleton = Skeleton;
  for (int i = 0; i < Count(); ++i) BoneAt(i)->SetSkeleton(Skeleton);
}

void TSkeletonBoneList::WriteToArchive(TVirtualWriter& Writer) const {
  TPersistentObjectList::WriteToArchive(Writer);
  // Each class level appends its own version after the data of its base, so the readers must go
  // through the levels in the same order.
  Writer.WriteInteger(0);
}

void TSkeletonBoneList::ReadFromArchive(TVirtualReader& Reader) {
  ReadOwnedItems(Reader, [this](TSkeletonBone* b) { b->SetSkeleton(FSkeleton); });
  try {
    ReadVersion(Reader, *this, 0);
  } catch (...) {
    // The items were already read and linked at this point, so a bad version has to free them
    // here.
    Clear();
    throw;
  }
}

TSkeletonBone* TSkeletonBoneList::BoneByNumber(int32_t Number) const {
  // Searches depth first, a bone before its children, so the first match in that order wins when
  // numbers repeat.
  for (int i = 0; i < Count(); ++i)
    if (TSkeletonBone* bone = BoneAt(i)->BoneByNumber(Number)) return bone;
  return nullptr;
}

TSkeletonBone* TSkeletonBoneList::BoneByName(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (TSkeletonBone* bone = BoneAt(i)->BoneByName(Name)) return bone;
  return nullptr;
}

void TSkeletonBoneList::PrepareWorldMatrices() {
  for (int i = 0; i < Count(); ++i) BoneAt(i)->PrepareWorldMatrices();
}

// Top-level bones multiply by this matrix as their parent's, so it must hold a valid transform
// before any world matrix is prepared.
TSkeletonRootBoneList::TSkeletonRootBoneList() { WorldMatrix = IdentityMatrix; }

void TSkeletonRootBoneList::WriteToArchive(TVirtualWriter& Writer) const {
  TSkeletonBoneList::WriteToArchive(Writer);
  Writer.WriteInteger(0);
}

void TSkeletonRootBoneList::ReadFromArchive(TVirtualReader& Reader) {
  TSkeletonBoneList::ReadFromArchive(Reader);
  try {
    ReadVersion(Reader, *this, 0);
  } catch (...) {
    Clear();
    throw;
  }
}

void TSkeletonRootBoneList::DrawBones(TRenderContextInfo& rci) {
  float color[4] = {1, 1, 1, 1};
  GL->glGetFloatv(GL_CURRENT_COLOR, color);
  TKVRStateCache* states = rci.GLStates;
  const bool lighting = states != nullptr && states->IsEnabled(capLighting);
  const bool colorMaterial = states != nullptr && states->IsEnabled(capColorMaterial);
  GL->glColor4f(1, 1, 1, 1);
  for (int i = 0; i < Count(); ++i) BoneAt(i)->DrawBones(rci);
  GL->glColor4fv(color);
  if (states != nullptr) {
    states->SetGLState(capLighting, lighting);
    states->SetGLState(capColorMaterial, colorMaterial);
  }
}

TSkeletonBone::TSkeletonBone(TSkeletonBoneList* Parent) : FParent(Parent) {
  WorldMatrix = IdentityMatrix;
  if (Parent != nullptr) {
    Parent->Add(this);
    FSkeleton = Parent->Skeleton();
  }
}

TSkeletonBone::~TSkeletonBone() {
  // Frees the children while this list is still intact; their owner links are cleared first, so
  // they do not call back into it.
  TSkeletonBoneList::Clear();
  if (FParent != nullptr) FParent->Remove(this);
}

void TSkeletonBone::Clear() {
  BoneNumber = 0;
  BoneName.clear();
  TSkeletonBoneList::Clear();
}

void TSkeletonBone::WriteToArchive(TVirtualWriter& Writer) const {
  TSkeletonBoneList::WriteToArchive(Writer);
  Writer.WriteInteger(0);
  Writer.WriteString(BoneName);
  Writer.WriteInteger(BoneNumber);
  Writer.WriteInteger(static_cast<int32_t>(BoneColor));
}

void TSkeletonBone::ReadFromArchive(TVirtualReader& Reader) {
  // The destructor lowers the counter on every exit, including a throw. Children are read inside
  // the base call below, so the counter equals the nesting level: 256 is accepted, 257 raises.
  struct TDepth {
    TDepth() { ++BoneReadDepth; }
    ~TDepth() { --BoneReadDepth; }
  } depth;
  if (BoneReadDepth > MaxBoneDepth) RaiseMeshReadError("bones nested deeper than " + std::to_string(MaxBoneDepth));
  TSkeletonBoneList::ReadFromArchive(Reader);
  try {
    ReadVersion(Reader, *this, 0);
    BoneName = Reader.ReadString();
    BoneNumber = Reader.ReadInteger();
    // The limit also bounds the lookup table of BoneByNumberCached, which has one slot per number
    // up to the highest in use.
    if (BoneNumber < 0 || BoneNumber > MaxBoneNumber) RaiseMeshReadError("bone number " + std::to_string(BoneNumber));
    BoneColor = static_cast<uint32_t>(Reader.ReadInteger());
  } catch (...) {
    Clear();
    throw;
  }
}

TSkeletonBone* TSkeletonBone::BoneByNumber(int32_t Number) const {
  if (BoneNumber == Number) return const_cast<TSkeletonBone*>(this);
  return TSkeletonBoneList::BoneByNumber(Number);
}

TSkeletonBone* TSkeletonBone::BoneByName(const std::string& Name) const {
  if (BoneName == Name) return const_cast<TSkeletonBone*>(this);
  return TSkeletonBoneList::BoneByName(Name);
}

void TSkeletonBone::DrawBones(TRenderContextInfo& rci) {
  // Goes through the state cache when there is one, so that its record of the point size stays in
  // step with GL.
  auto pointSize = [&rci](float Size) {
    if (rci.GLStates != nullptr) {
      rci.GLStates->SetPointSize(Size);
    } else {
      GL->glPointSize(Size);
    }
  };
  pointSize(5);
  GL->glBegin(GL_POINTS);
  // The lowest byte is red and the highest alpha: 0xFF0000FF is opaque red.
  GL->glColor4f((BoneColor & 0xFF) / 255.0f, (BoneColor >> 8 & 0xFF) / 255.0f, (BoneColor >> 16 & 0xFF) / 255.0f,
                (BoneColor >> 24 & 0xFF) / 255.0f);
  GL->glVertex3fv(&WorldMatrix[3].X);
  GL->glEnd();
  pointSize(1);
  // The parent of a top-level bone is the root list, not a bone, so the cast gives null and no
  // line is drawn.
  if (auto* parent = dynamic_cast<TSkeletonBone*>(FParent)) {
    GL->glBegin(GL_LINES);
    GL->glVertex3fv(&parent->WorldMatrix[3].X);
    GL->glVertex3fv(&WorldMatrix[3].X);
    GL->glEnd();
  }
  for (int i = 0; i < Count(); ++i) BoneAt(i)->DrawBones(rci);
}

void TSkeletonBone::PrepareWorldMatrices() {
  TMatrix4f local = IdentityMatrix;
  if (FSkeleton != nullptr) {
    const std::vector<TMatrix4f>& m = FSkeleton->ActiveFrame().LocalMatrices();
    if (BoneNumber >= 0 && BoneNumber < static_cast<int32_t>(m.size())) local = m[static_cast<size_t>(BoneNumber)];
  }
  // The parent's matrix is used as it stands, so starting at an inner bone needs an up-to-date
  // parent. Without rotations, a local offset (0, 2, 0) under a parent at (1, 0, 0) ends at (1, 2,
  // 0).
  WorldMatrix = FParent != nullptr ? MatrixMultiply(local, FParent->WorldMatrix) : local;
  TSkeletonBoneList::PrepareWorldMatrices();
}

// ---- Colliders and the skeleton --------------------------------------------------------------

TSkeletonColliderList::~TSkeletonColliderList() { Clear(); }

void TSkeletonColliderList::Clear() {
  FreeItems();
  TPersistentObjectList::Clear();
}

TSkeleton::TSkeleton(TObject* Owner) : FOwner(Owner) {
  RootBones.SetSkeleton(this);
  ColliderList.Skeleton = this;
}

TSkeleton::~TSkeleton() { ClearSkeleton(); }

void TSkeleton::WriteToArchive(TVirtualWriter& Writer) const {
  const bool colliders = ColliderList.Count() > 0;
  // The version doubles as a flag: 1 says that a collider list follows the frames, 0 that none
  // does.
  Writer.WriteInteger(colliders ? 1 : 0);
  RootBones.WriteToArchive(Writer);
  FrameList.WriteToArchive(Writer);
  if (colliders) ColliderList.WriteToArchive(Writer);
}

void TSkeleton::ReadFromArchive(TVirtualReader& Reader) {
  const int32_t version = ReadVersion(Reader, *this, 1);
  ClearSkeleton();
  try {
    RootBones.ReadFromArchive(Reader);
    RootBones.SetSkeleton(this);
    FrameList.ReadFromArchive(Reader);
    if (version == 1) ColliderList.ReadFromArchive(Reader);
  } catch (...) {
    ClearSkeleton();
    throw;
  }
}

TSkeletonFrame& TSkeleton::ActiveFrame() {
  if (FActiveFrame == nullptr) {
    FActiveFrame = new TSkeletonFrame();
    // Later changes to frame 0 do not reach this copy; it stays until ClearSkeleton deletes it.
    if (FrameList.Count() > 0) FActiveFrame->Assign(static_cast<const TPersistentObject*>(FrameList.FrameAt(0)));
  }
  return *FActiveFrame;
}

TSkeletonBone* TSkeleton::BoneByNumberCached(int32_t Number) {
  if (!FCacheBuilt) {
    std::vector<const TSkeletonBoneList*> pending{&RootBones};
    while (!pending.empty()) {
      const TSkeletonBoneList* list = pending.back();
      pending.pop_back();
      for (int i = list->Count() - 1; i >= 0; --i) {
        TSkeletonBone* bone = list->BoneAt(i);
        pending.push_back(bone);
        // Numbers outside the range a skeleton holds are never cached.
        if (bone->BoneNumber < 0 || bone->BoneNumber > MaxBoneNumber) continue;
        const size_t at = static_cast<size_t>(bone->BoneNumber);
        if (FBoneCache.size() <= at) FBoneCache.resize(at + 1, nullptr);
        // With repeated numbers the last one written stays: a child replaces a parent of the same
        // number, whereas BoneByNumber returns the parent.
        FBoneCache[at] = bone;
      }
    }
    FCacheBuilt = true;
  }
  // The table ends at the highest number found: with bones 2 and 5, number 3 returns null and 6
  // raises. The table holds plain pointers, so flush it after adding, deleting or renumbering
  // bones.
  if (Number < 0 || static_cast<size_t>(Number) >= FBoneCache.size())
    throw EListError("List index out of bounds (" + std::to_string(Number) + ")");
  return FBoneCache[static_cast<size_t>(Number)];
}

void TSkeleton::ClearSkeleton() {
  // The lookup goes first because its pointers would dangle once the bones are freed.
  FlushBoneCache();
  RootBones.Clear();
  FrameList.Clear();
  delete FActiveFrame;
  FActiveFrame = nullptr;
  ColliderList.Clear();
}

void RegisterSkeletonClasses() {
  RegisterPersistentClass<TSkeletonFrame>();
  RegisterPersistentClass<TSkeletonFrameList>();
  RegisterPersistentClass<TSkeletonBoneList>();
  RegisterPersistentClass<TSkeletonRootBoneList>();
  RegisterPersistentClass<TSkeletonBone>();
  RegisterPersistentClass<TSkeletonColliderList>();
  RegisterPersistentClass<TSkeleton>();
}

namespace {
// The comma expression lets a constant's initialiser run the registration during static
// initialisation; the value itself carries no information.
const bool SkeletonClassesRegistered = (RegisterSkeletonClasses(), true);
}

}  // namespace kvr
