/*
 * Keeps the process-wide table of model formats by extension and implements the scene object that
 * loads, holds, ray-casts and draws a model. A load finds the format by file name, lets its reader
 * fill the mesh objects, checks their indices, then scales, centres and calls FinishLoading.
 * StructureChanged is the common point of invalidation: it drops cached dimensions and prepared
 * materials and notifies the mesh objects, so code that changes geometry has to end there. The
 * next colour draw prepares the materials again. Both material libraries are referenced, not
 * owned, and Notification clears the pointers when one is removed.
 */
#include "models/KVRBaseMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

// ---- Registry --------------------------------------------------------------------------------

TKVRBaseMesh* TVectorFile::Owner() const { return dynamic_cast<TKVRBaseMesh*>(TDataFile::Owner()); }

// Add allocates the entries with new and hands them to the list, which has to release them.
TVectorFileFormatsList::~TVectorFileFormatsList() { FreeItems(); }

// A repeated extension is not refused: the new entry goes behind the old one and wins in FindExt.
// FormatAt casts without a check, so nothing but TVectorFileFormat objects may enter this list.
void TVectorFileFormatsList::Add(const std::string& Extension, const std::string& Description,
                                 const TVectorFileClass& Class) {
  auto* format = new TVectorFileFormat();
  // FindExt lowers the name it looks for and compares exactly, so the stored extension has to be
  // lower case too.
  format->Extension = LowerCase(Extension);
  format->VectorFileClass = Class;
  format->Description = Description;
  TPersistentObjectList::Add(format);
}

const TVectorFileClass* TVectorFileFormatsList::FindExt(const std::string& Extension) const {
  const std::string ext = LowerCase(Extension);
  // Going backwards lets a later registration override an earlier one. The result points into the
  // entry and is valid only as long as that entry lives.
  for (int i = Count() - 1; i >= 0; --i)
    if (FormatAt(i)->Extension == ext) return &FormatAt(i)->VectorFileClass;
  return nullptr;
}

const TVectorFileClass& TVectorFileFormatsList::FindFromFileName(const std::string& FileName) const {
  std::string ext = ExtractFileExt(FileName);
  // ExtractFileExt keeps the dot while the registry stores extensions without it: "model.3DS"
  // gives ".3DS", then "3DS", which FindExt matches as "3ds".
  if (!ext.empty()) ext.erase(0, 1);
  if (const TVectorFileClass* found = FindExt(ext)) return *found;
  throw EInvalidVectorFile("Unknown file extension (" + ext +
                           "), maybe you forgot to add the support unit to your uses? (KVRFile" + UpperCase(ext) + "?)");
}

TVectorFileFormatsList& GetVectorFileFormats() {
  // Built on the first call, so formats that register from static initialisers in other source
  // files find a constructed list whatever the initialisation order.
  static TVectorFileFormatsList formats;
  return formats;
}

void RegisterVectorFileFormat(const std::string& Extension, const std::string& Description,
                              const TVectorFileClass& Class) {
  GetVectorFileFormats().Add(Extension, Description, Class);
}

// ---- TKVRBaseMesh: loading -------------------------------------------------------------------

TKVRBaseMesh::TKVRBaseMesh(TComponent* Owner)
    : TKVRCustomSceneObject(Owner),
      FLoadScale(std::make_unique<TKVRCoordinates>(this, TVector4f{1, 1, 1, 1}, csPoint)),
      FMeshObjects(std::make_unique<TMeshObjectList>(this)),
      FSkeleton(std::make_unique<TSkeleton>(this)) {
  IncludeObjectStyle(osDoesTemperWithColorsOrFaceWinding);
}

TKVRBaseMesh::~TKVRBaseMesh() {
  // Dropping goes through FMeshObjects, so it has to happen before that list is reset.
  DropMaterials();
  FConnectivity.reset();
  FMeshObjects.reset();
  FSkeleton.reset();
}

void TKVRBaseMesh::ClearModel() {
  FMeshObjects->Clear();
  FSkeleton->ClearSkeleton();
}

void TKVRBaseMesh::LoadThroughFormat(const std::string& FileName, TStream* Stream, bool Clear) {
  if (Clear) ClearModel();
  const TVectorFileClass& formatClass = GetVectorFileFormats().FindFromFileName(FileName);
  // The format gets this mesh as its owner, and that is how its reader reaches the mesh objects to
  // fill.
  std::unique_ptr<TVectorFile> file(formatClass.Create(this));
  file->SetResourceName(FileName);
  PrepareVectorFile(*file);
  TKVRSceneBase* scene = Scene();
  if (scene != nullptr) scene->BeginUpdate();
  try {
    file->LoadFromStream(Stream);
    // Readers trust their files' indices and counts; what they built is checked before it can
    // be drawn.
    for (int i = 0; i < FMeshObjects->Count(); ++i) {
      try {
        FMeshObjects->ItemAt(i)->CheckIndices();
      } catch (const EReadError& e) {
        // Turns the plain read error into the exception that callers of a load expect, adding the
        // file and the mesh object that failed.
        throw EInvalidVectorFile(FileName + ": mesh object \"" + FMeshObjects->ItemAt(i)->MeshName + "\": " +
                                 e.Message());
      }
    }
  } catch (...) {
    // Reading may have taken the mesh out of its scene, so the scene is compared again before the
    // pointer from before the load is used.
    if (scene != nullptr && Scene() == scene) scene->EndUpdate();
    file.reset();
    // Objects read so far cannot be told from earlier ones here, so a failed read while adding
    // data also removes what the mesh held before.
    ClearModel();
    StructureChanged();
    throw;
  }
  if (scene != nullptr && Scene() == scene) scene->EndUpdate();
}

void TKVRBaseMesh::LoadFromFile(const std::string& FileName) {
  if (FileName.empty()) return;
  std::unique_ptr<TStream> stream = CreateFileStream(FileName, fmFileLoad);
  if (!stream) {
    // The file layer has logged the name; the mesh is left empty.
    ClearModel();
    StructureChanged();
    return;
  }
  LoadFromStream(FileName, stream.get());
}

void TKVRBaseMesh::LoadFromStream(const std::string& FileName, TStream* Stream) {
  if (FileName.empty()) return;
  LoadThroughFormat(FileName, Stream, true);
  PerformLoadScale();
  PerformAutoCentering();
  // Scaling and centring write positions directly; the StructureChanged behind this call makes the
  // cached dimensions follow them, so it has to come last.
  FinishLoading();
}

void TKVRBaseMesh::AddDataFromFile(const std::string& FileName) {
  if (FileName.empty()) return;
  std::unique_ptr<TStream> stream = CreateFileStream(FileName, fmFileLoad);
  // A file that cannot be opened leaves the mesh as it was, in contrast to LoadFromFile.
  if (stream) AddDataFromStream(FileName, stream.get());
}

void TKVRBaseMesh::AddDataFromStream(const std::string& FileName, TStream* Stream) {
  if (FileName.empty()) return;
  LoadThroughFormat(FileName, Stream, false);
  // Scaling here would hit the objects already loaded a second time: with a load scale of 2, an x
  // of 3 became 6 in the first load and would now become 12.
  FinishLoading();
}

void TKVRBaseMesh::SaveToFile(const std::string& FileName) {
  if (FileName.empty()) return;
  // The format writes into memory first: one that writes nothing (no suitable data, or a model
  // it refuses) leaves the file as it was.
  TMemoryStream bytes;
  // An unknown extension or a failing format throws here, before SaveFile is reached.
  SaveToStream(FileName, &bytes);
  if (bytes.Size() == 0) return;
  SaveFile(FileName, [&](TStream& stream) { stream.WriteBuffer(bytes.Memory(), bytes.Size()); });
}

void TKVRBaseMesh::SaveToStream(const std::string& FileName, TStream* Stream) {
  if (FileName.empty()) return;
  std::unique_ptr<TVectorFile> file(GetVectorFileFormats().FindFromFileName(FileName).Create(this));
  file->SetResourceName(FileName);
  PrepareVectorFile(*file);
  file->SaveToStream(Stream);
}

void TKVRBaseMesh::PrepareVectorFile(TVectorFile& File) { File.SetNormalsOrientation(FNormalsOrientation); }

void TKVRBaseMesh::AssignMeshObjects(const TMeshObjectList& List) {
  FMeshObjects->Assign(static_cast<const TPersistentObject*>(&List));
  StructureChanged();
}

void TKVRBaseMesh::PerformAutoCentering() {
  TAffineVector offset{0, 0, 0};
  // The barycentre takes precedence: with its bit set the axis bits are ignored.
  if ((AutoCentering & (1u << macUseBarycenter)) != 0) {
    TAffineVector sum{0, 0, 0};
    int count = 0;
    for (int i = 0; i < FMeshObjects->Count(); ++i) FMeshObjects->ItemAt(i)->AddToCentroid(sum, count);
    // The offset is the negated mean: a sum of (6, 0, 0) over 3 points moves everything by (-2, 0,
    // 0). With a count of zero the offset stays zero, which avoids the division.
    if (count > 0) offset = AffineVectorScale(sum, -1.0f / static_cast<float>(count));
  } else {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starting from an inverted box lets the first bounds replace both ends; if no object
    // contributes, lo stays above hi and the test below skips the axis.
    TAffineVector lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (int i = 0; i < FMeshObjects->Count(); ++i) {
      TAffineVector a, b;
      FMeshObjects->ItemAt(i)->CalcBounds(a, b);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], a[k]);
        hi[k] = std::max(hi[k], b[k]);
      }
    }
    // Without positions there is nothing to centre (the bounds would give no number).
    for (int k = 0; k < 3; ++k)
      if ((AutoCentering & (1u << k)) != 0 && lo[k] <= hi[k]) offset[k] = -(lo[k] + hi[k]) / 2;
  }
  FMeshObjects->MoveAll(offset);
}

void TKVRBaseMesh::PerformLoadScale() {
  const TKVRCoordinates& s = *FLoadScale;
  if (s.X() == 1 && s.Y() == 1 && s.Z() == 1) return;
  for (int i = 0; i < FMeshObjects->Count(); ++i) {
    TAffineVectorList& p = FMeshObjects->ItemAt(i)->Positions;
    for (int32_t k = 0; k < p.Count(); ++k) p[k] = {p[k].X * s.X(), p[k].Y * s.Y(), p[k].Z * s.Z()};
  }
}

// ---- Materials and settings ------------------------------------------------------------------

void TKVRBaseMesh::PrepareMaterials() {
  // Preparing again first releases the previous preparation, so each one is matched by one drop.
  if (FMaterialsPrepared) DropMaterials();
  FMeshObjects->PrepareMaterials(FMaterialLibrary != nullptr ? &FMaterialLibrary->Materials() : nullptr);
  FMaterialsPrepared = true;
}

void TKVRBaseMesh::DropMaterials() {
  if (!FMaterialsPrepared) return;
  FMeshObjects->DropMaterials();
  FMaterialsPrepared = false;
}

void TKVRBaseMesh::SetMaterialLibrary(TKVRMaterialLibrary* Value) {
  if (Value == FMaterialLibrary) return;
  // The prepared materials belong to the old library and have to go while it is still the current
  // one.
  DropMaterials();
  if (FMaterialLibrary != nullptr) {
    // Runs before the pointer changes, because DestroyHandle reaches the old library through the
    // field.
    DestroyHandle();
    // The same library may serve as both; its link stays while one use remains.
    if (FMaterialLibrary != FLightmapLibrary) FMaterialLibrary->RemoveFreeNotification(this);
  }
  FMaterialLibrary = Value;
  // Asks to be told when the library is removed; Notification then clears the pointer, which would
  // otherwise dangle.
  if (Value != nullptr) Value->FreeNotification(this);
  StructureChanged();
}

void TKVRBaseMesh::SetLightmapLibrary(TKVRMaterialLibrary* Value) {
  if (Value == FLightmapLibrary) return;
  if (FLightmapLibrary != nullptr) {
    DestroyHandle();
    // The same library may serve as both; its link stays while one use remains.
    if (FLightmapLibrary != FMaterialLibrary) FLightmapLibrary->RemoveFreeNotification(this);
  }
  FLightmapLibrary = Value;
  if (Value != nullptr) Value->FreeNotification(this);
  StructureChanged();
}

void TKVRBaseMesh::SetNormalsOrientation(TMeshNormalsOrientation Value) {
  if (Value == FNormalsOrientation) return;
  // Loaded geometry is not rewritten. DoRender and RayCastCorners read the value when they run,
  // and formats receive it through PrepareVectorFile.
  FNormalsOrientation = Value;
  StructureChanged();
}

void TKVRBaseMesh::SetUseMeshMaterials(bool Value) {
  if (Value == FUseMeshMaterials) return;
  FUseMeshMaterials = Value;
  if (!Value) DropMaterials();
  StructureChanged();
}

void TKVRBaseMesh::Notification(TComponent* Component, TOperation Operation) {
  if (Operation == opRemove) {
    // The library is going: nothing of it may be touched, its GL names go with it.
    if (Component == FMaterialLibrary) {
      DropMaterials();
      FMaterialLibrary = nullptr;
      StructureChanged();
    }
    if (Component == FLightmapLibrary) {
      FLightmapLibrary = nullptr;
      StructureChanged();
    }
  }
  TKVRCustomSceneObject::Notification(Component, Operation);
}

void TKVRBaseMesh::DestroyHandle() {
  if (FMaterialLibrary != nullptr) FMaterialLibrary->DestroyHandles();
  if (FLightmapLibrary != nullptr) FLightmapLibrary->DestroyHandles();
  TKVRCustomSceneObject::DestroyHandle();
}

void TKVRBaseMesh::StructureChanged() {
  FDimensions.Invalidate();
  DropMaterials();
  // The list can be null during destruction, where it is reset before the skeleton.
  if (FMeshObjects) FMeshObjects->NotifyAll();
  TKVRCustomSceneObject::StructureChanged();
}

void TKVRBaseMesh::Assign(const TPersistent* Source) {
  // Assigning a mesh to itself has to skip this block, since clearing the skeleton would destroy
  // the source.
  if (const auto* mesh = dynamic_cast<const TKVRBaseMesh*>(Source); mesh != nullptr && mesh != this) {
    FSkeleton->ClearSkeleton();
    FNormalsOrientation = mesh->FNormalsOrientation;
    // The setters, rather than plain field writes, keep the free notifications in step with the
    // pointers.
    SetMaterialLibrary(mesh->FMaterialLibrary);
    SetLightmapLibrary(mesh->FLightmapLibrary);
    // Follows the library setters because their StructureChanged would invalidate the copied
    // dimensions.
    FDimensions.Assign(mesh->FDimensions);
    FUseMeshMaterials = mesh->FUseMeshMaterials;
    AutoCentering = mesh->AutoCentering;
    IgnoreMissingTextures = mesh->IgnoreMissingTextures;
    FLoadScale->SetAsVector(mesh->FLoadScale->AsVector());
    FSkeleton->Assign(static_cast<const TPersistentObject*>(mesh->FSkeleton.get()));
    FSkeleton->RootBones.PrepareWorldMatrices();
    FMeshObjects->Assign(static_cast<const TPersistentObject*>(mesh->FMeshObjects.get()));
  }
  TKVRCustomSceneObject::Assign(Source);
}

// ---- Geometry --------------------------------------------------------------------------------

void TKVRBaseMesh::AxisAlignedDimensionsUnscaled(TVector4f& Out) {
  // The callback measures the mesh's own list, even where GetMeshObjects hands out another. Code
  // that moves vertices must call StructureChanged, or the cached dimensions go stale.
  FDimensions.Get(Out, [this](TAffineVector& Min, TAffineVector& Max) { FMeshObjects->CalcBounds(Min, Max); });
}

bool TKVRBaseMesh::RayCastIntersect(const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                                    TVector4f* IntersectNormal) {
  // The triangles are collected anew for each call and owned here, so the cost grows with the
  // whole model.
  std::unique_ptr<TAffineVectorList> corners(FMeshObjects->CollectAllTriangles(nullptr, nullptr));
  return RayCastCorners(*corners, RayStart, RayVector, IntersectPoint, IntersectNormal);
}

// Takes the ray into object space once instead of transforming every triangle, tests all triangles
// in turn and transforms only the winning hit back.
bool TKVRBaseMesh::RayCastCorners(const TAffineVectorList& Corners, const TVector4f& RayStart,
                                  const TVector4f& RayVector, TVector4f* IntersectPoint, TVector4f* IntersectNormal) {
  const TAffineVectorList* corners = &Corners;
  TVector4f start{RayStart.X, RayStart.Y, RayStart.Z, 1};
  TVector4f direction{RayVector.X, RayVector.Y, RayVector.Z, 0};
  TVector4f localStart, localDirection;
  {
    TAffineVector p;
    AbsoluteToLocal({start.X, start.Y, start.Z}, p);
    localStart = {p.X, p.Y, p.Z, 1};
  }
  AbsoluteVectorToLocal(direction, localDirection);
  localDirection.W = 0;
  bool found = false;
  double best = 0;
  TVector4f bestPoint{}, bestNormal{};
  // Corners come in threes; one or two left over at the end are ignored.
  for (int32_t i = 0; i + 2 < corners->Count(); i += 3) {
    TVector4f hit, normal;
    if (!RayCastTriangleIntersect(localStart, localDirection, (*corners)[i], (*corners)[i + 1], (*corners)[i + 2],
                                  &hit, &normal))
      continue;
    const double d = VectorDistance2(localStart, hit);
    // Squared distances in object space suffice to order hits along one ray: hits at 3 and then 2
    // give 9 and 4, so the second replaces the first. On a tie the earlier triangle stays.
    if (!found || d < best) {
      found = true;
      best = d;
      bestPoint = hit;
      bestNormal = normal;
    }
  }
  // Without a hit the output arguments are left unwritten.
  if (!found) return false;
  if (IntersectPoint != nullptr) {
    TAffineVector p;
    LocalToAbsolute({bestPoint.X, bestPoint.Y, bestPoint.Z}, p);
    *IntersectPoint = {p.X, p.Y, p.Z, 1};
  }
  if (IntersectNormal != nullptr) {
    TVector4f n;
    LocalVectorToAbsolute({bestNormal.X, bestNormal.Y, bestNormal.Z, 0}, n);
    if (FNormalsOrientation == mnoInvert) n = VectorNegated4(n);
    n.W = 0;
    *IntersectNormal = n;
  }
  return true;
}

std::unique_ptr<TKVRSilhouette> TKVRBaseMesh::GenerateSilhouette(const TSilhouetteRequest& Request) {
  std::unique_ptr<TKVRSilhouette> result;
  // A connectivity set beforehand saves building one per request, but it is used as it stands and
  // has to match the present mesh.
  if (FConnectivity) {
    FConnectivity->CreateSilhouette(Request, result);
  } else {
    TKVRBaseMeshConnectivity connectivity(this);
    connectivity.CreateSilhouette(Request, result);
  }
  return result;
}

// ---- Drawing ---------------------------------------------------------------------------------

void TKVRBaseMesh::BuildList(TRenderContextInfo& rci) { MeshObjects().DrawAll(rci); }

void TKVRBaseMesh::PrepareBuildList(TRenderContextInfo& rci) {
  MeshObjects().PrepareGroupTexturesAll(rci);
  if (FLightmapLibrary != nullptr) FLightmapLibrary->Materials().PrepareTextures();
}

void TKVRBaseMesh::DoRender(TRenderContextInfo& rci, bool DrawItself, bool DrawChildren) {
  // Unit 1 carries the lightmaps, so the texture coordinates of materials stay off it.
  const bool lightmaps = FLightmapLibrary != nullptr;
  if (lightmaps) BlockSecondTexUnit();
  if (DrawItself) {
    if (TKVRSceneBase* scene = Scene()) scene->SetCurrentRenderedObject(this);
    const bool invert = FNormalsOrientation == mnoInvert && rci.GLStates != nullptr;
    // InvertFrontFace toggles the state, so the second call after drawing restores it before the
    // children are drawn.
    if (invert) rci.GLStates->InvertFrontFace();
    // A pass without colour needs only the shape, so materials, libraries and textures are
    // skipped.
    if (rci.NoColorPass) {
      DrawSelf(rci);
    } else {
      if (FUseMeshMaterials && FMaterialLibrary != nullptr) {
        if (!FMaterialsPrepared) PrepareMaterials();
        rci.MaterialLibrary = FMaterialLibrary;
      } else {
        rci.MaterialLibrary = nullptr;
      }
      rci.LightmapLibrary = FLightmapLibrary;
      // Textures are made ready before drawing when this mesh is recorded inside a parent's list,
      // or when its own list has yet to be built; a mesh with a valid list skips this.
      if (rci.InsideParentList || (!HasValidListHandle() && !HasStyle(osDirectDraw))) PrepareBuildList(rci);
      Material()->Apply(rci);
      // UnApply returns true while the material wants another pass, so a two-pass material draws
      // the mesh twice.
      do {
        DrawSelf(rci);
      } while (Material()->UnApply(rci));
      // Neither library outlives this draw in the render context.
      rci.MaterialLibrary = nullptr;
      rci.LightmapLibrary = nullptr;
    }
    if (invert) rci.GLStates->InvertFrontFace();
  }
  // Released before the children are drawn, so that their materials can use the second unit.
  if (lightmaps) UnblockSecondTexUnit();
  if (DrawChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
}

TKVRBaseSceneObject* TKVRBaseMesh::CreateSameClass() const { return NewIfExactly<TKVRBaseMesh>(); }

}  // namespace kvr
