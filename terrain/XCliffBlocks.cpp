#include "terrain/XCliffBlocks.h"

#include <cmath>
#include <cstdlib>
#include <exception>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTileBlocks.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"

namespace kvr {

namespace {

constexpr std::string_view cSeamNames[16] = {"HLAA", "LHAA", "HLBA", "LHAB", "AAHL", "AALH", "BAHL", "ABLH",
                                             "HALA", "LAHA", "HBLA", "LAHB", "AHAL", "ALAH", "BHAL", "ALBH"};

constexpr uint8_t cBuiltInCounts[cCliffBaseSlotCount] = {
    0, 2, 1, 2, 3, 1, 2, 1, 2,  //
    2, 2, 1, 3, 2, 1, 1, 1, 1,  //
    2, 1, 2, 1, 1, 1, 2, 1, 2,  //
    2, 2, 1, 2, 2, 1, 1, 1, 1,  //
    2, 2, 1, 2, 0, 0, 1, 0, 0,  //
    1, 1, 1, 1, 0, 0, 1, 0, 0,  //
    2, 1, 2, 1, 1, 1, 2, 1, 2,  //
    1, 1, 1, 1, 0, 0, 1, 0, 0,  //
    2, 1, 2, 1, 0, 0, 2, 0, 0,  //
};

constexpr float cMatchTolerance = 0.001f;

bool Near(const TVector4f& a, const TVector4f& b) {
  return std::fabs(a.X - b.X) <= cMatchTolerance && std::fabs(a.Y - b.Y) <= cMatchTolerance &&
         std::fabs(a.Z - b.Z) <= cMatchTolerance && std::fabs(a.W - b.W) <= cMatchTolerance;
}

bool ExactlyZero(const TVector4f& v) { return v.X == 0 && v.Y == 0 && v.Z == 0 && v.W == 0; }

// A whole number from "0" upwards; -1 for anything else.
int VariantNumber(const std::string& name) {
  if (name.empty() || name.size() > 3) return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// ---- Patterns -----------------------------------------------------------------------------------------

bool IsSeamPattern(std::string_view name) {
  return name.find('H') != std::string_view::npos || name.find('L') != std::string_view::npos;
}

int SeamIndex(std::string_view name) {
  if (name.size() != 5 || (name[4] != '0' && name[4] != '1')) return -1;
  for (int s = 0; s < 16; ++s)
    if (name.substr(0, 4) == cSeamNames[s]) return 2 * s + (name[4] == '1' ? 1 : 0);
  return -1;
}

int PatternIndex(std::string_view name) {
  if (name.size() != 4 && name.size() != 5) return -1;
  const std::string upper = UpperCase(name);
  for (char c : upper)
    if (std::string_view("01ABCHL").find(c) == std::string_view::npos) return -1;
  if (IsSeamPattern(upper)) {
    const int seam = SeamIndex(upper);
    return seam < 0 ? -1 : cCliffBaseSlotCount + seam;
  }
  int slot = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = upper[size_t(i)];
    if (c < 'A' || c > 'C') return -1;
    slot = slot * 3 + (c - 'A');
  }
  return slot;
}

std::string PatternName(const TXCornerRecord& record) {
  TXCornerRecord r = record;
  NormalizeCorners(r);
  std::string name;
  for (int i : {0, 2, 1, 3}) {
    const int level = r.Levels[i];
    if (level >= 0 && level <= 2) name += char('A' + level);
  }
  return name;
}

std::string PatternSlotName(int slot) {
  if (slot < 0 || slot >= cCliffPatternCount) return {};
  if (slot >= cCliffBaseSlotCount) {
    const int s = slot - cCliffBaseSlotCount;
    return std::string(cSeamNames[s / 2]) + char('0' + s % 2);
  }
  std::string name(4, 'A');
  for (int i = 3; i >= 0; --i, slot /= 3) name[size_t(i)] = char('A' + slot % 3);
  return name;
}

uint8_t BuiltInVariantCount(int slot) {
  if (slot < 0 || slot >= cCliffPatternCount) return 0;
  return slot < cCliffBaseSlotCount ? cBuiltInCounts[slot] : 1;
}

// ---- Blocks -----------------------------------------------------------------------------------------

TXCliffBlock::TXCliffBlock(TComponent* owner) : TKVRBaseSceneObject(owner) {
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
  SetVisibilityCulling(vcNone);
  Direction()->SetVector(1, 0, 0);
}

TXCliffBlock::~TXCliffBlock() {
  Unload();
  delete FMesh.Get();
}

void TXCliffBlock::Assign(const TPersistent* source) {
  TKVRBaseSceneObject::Assign(source);
  const auto* block = dynamic_cast<const TXCliffBlock*>(source);
  if (!block || block == this) return;
  FLoaded = block->FLoaded;
  FReadPending = block->FReadPending;
  FReadPath = block->FReadPath;
  FReadMargins = block->FReadMargins;
  if (Mesh() && block->Mesh()) Mesh()->Assign(block->Mesh());
  FBlockScale = block->FBlockScale;
  FBlockOffset = block->FBlockOffset;
  FCornerHeights = block->FCornerHeights;
  FCornerDelta = block->FCornerDelta;
  FLibMatName = block->FLibMatName;
  FMaterialLibrary = block->FMaterialLibrary;
  IDString = block->IDString;
  FPath = block->FPath;
  CountOfClients = block->CountOfClients;
  MarginX = block->MarginX, MarginY = block->MarginY, MarginZ = block->MarginZ;
  PassMaterial();
}

void TXCliffBlock::PassMaterial() {
  TKVRBaseMesh* mesh = Mesh();
  if (!mesh) return;
  mesh->SetMaterialLibrary(FMaterialLibrary);
  mesh->Material()->SetMaterialLibrary(FMaterialLibrary);
  mesh->Material()->SetLibMaterialName(FLibMatName);
}

void TXCliffBlock::Load(bool deferRead) {
  if (FLoaded) return;
  FLoaded = true;
  if (!Mesh()) {
    auto* mesh = new TKVRBaseMesh(nullptr);
    mesh->SetVisibilityCulling(vcNone);
    mesh->RollBy(90);
    AddChild(mesh);
    FMesh = mesh;
  }
  TKVRBaseMesh& mesh = *Mesh();
  mesh.SetUseMeshMaterials(false);
  PassMaterial();
  mesh.Scale()->SetAsVector(FBlockScale);
  mesh.Position()->SetAsVector(TVector4f{FBlockOffset.X, FBlockOffset.Y, FBlockOffset.Z, 1});
  FReadPath.clear();
  FReadPending = true;
  if (!deferRead || FPath.empty()) ReadMeshFile();
}

void TXCliffBlock::ReadMeshFile() {
  if (!FReadPending) return;
  FReadPending = false;
  if (!Mesh()) return;
  TKVRBaseMesh& mesh = *Mesh();
  // Mesh file names come from the cliff set file: read only inside the data and user folders.
  std::string resolved;
  if (!FPath.empty() && ConfineFileName(FPath, resolved) && FileStreamExists(resolved)) {
    // A damaged mesh file leaves the block empty rather than failing the map.
    try {
      mesh.LoadFromFile(resolved);
      FReadPath = FPath;
    } catch (const std::exception& e) {
      DebugLogError("TXCliffBlock: " + resolved + ": " + e.what());
      mesh.MeshObjects().Clear();
    }
  }
  FReadMargins = {MarginX, MarginY, MarginZ};
  ApplyMargins();
}

bool TXCliffBlock::HoldsItsFile() const {
  return FLoaded && !FReadPending && Mesh() && !FReadPath.empty() && FReadPath == FPath && FReadMargins.X == MarginX &&
         FReadMargins.Y == MarginY && FReadMargins.Z == MarginZ;
}

void TXCliffBlock::ApplyMargins() {
  TKVRBaseMesh* mesh = Mesh();
  if (!mesh || (MarginX == 0 && MarginY == 0 && MarginZ == 0)) return;
  TMeshObjectList& list = mesh->MeshObjects();
  if (list.Count() == 0) return;
  TAffineVector lo, hi;
  list.CalcBounds(lo, hi);
  const float ex = hi.X - lo.X, ey = hi.Y - lo.Y, ez = hi.Z - lo.Z;
  const float mx = MarginX / 100, my = MarginY / 100, mz = MarginZ / 100;
  for (int i = 0; i < list.Count(); ++i) {
    TAffineVectorList& p = list.ItemAt(i)->Positions;
    for (int32_t v = 0; v < p.Count(); ++v) {
      const TAffineVector a = p.GetItem(v);
      p.SetItem(v, TAffineVector{a.X * (1 + 2 * mz) + ex * mz, a.Y * (1 + 2 * mx) - ey * mx,
                                 a.Z * (1 + 2 * my) - ez * my});
    }
  }
  mesh->StructureChanged();
}

TKVRBaseMesh* TXCliffBlock::Mesh() const { return FMesh.Get(); }

void TXCliffBlock::Unload() {
  if (!FLoaded) return;
  FLoaded = false;
  FReadPending = false;
  FReadPath.clear();
  if (TKVRBaseMesh* mesh = Mesh()) {
    mesh->MeshObjects().Clear();
    mesh->StructureChanged();
  }
}

void TXCliffBlock::SetBlockScale(const TVector4f& scale) {
  if (scale.X == 0 || scale.Y == 0 || scale.Z == 0) return;
  FBlockScale = scale;
  if (TKVRBaseMesh* mesh = Mesh()) mesh->Scale()->SetAsVector(scale);
}

void TXCliffBlock::SetBlockOffset(const TVector4f& offset) {
  FBlockOffset = offset;
  if (TKVRBaseMesh* mesh = Mesh()) mesh->Position()->SetAsVector(TVector4f{offset.X, offset.Y, offset.Z, 1});
}

void TXCliffBlock::SetLibMatName(const std::string& name) {
  FLibMatName = name;
  if (TKVRBaseMesh* mesh = Mesh()) mesh->Material()->SetLibMaterialName(name);
}

void TXCliffBlock::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  FMaterialLibrary = library;
  if (TKVRBaseMesh* mesh = Mesh()) {
    mesh->SetMaterialLibrary(library);
    mesh->Material()->SetMaterialLibrary(library);
  }
}

void TXCliffBlock::SetCornerHeights(const TVector4f& heights) {
  if (VectorEquals(heights, FCornerHeights)) return;
  const TVector4f d{heights.X - FCornerHeights.X, heights.Y - FCornerHeights.Y, heights.Z - FCornerHeights.Z,
                    heights.W - FCornerHeights.W};
  FCornerDelta = d;
  FCornerHeights = heights;
  TKVRBaseMesh* mesh = Mesh();
  if (!mesh) return;
  // Two planes over the unit square, split along its diagonal: A through the corners 0, 1, 2 and B
  // through 1, 2, 3, each corner raised by its change of height.
  const TAffineVector p0{0, 0, d.X}, p1{1, 0, d.Y}, p2{0, 1, d.Z}, p3{1, 1, d.W};
  const TVector4f a = PlaneMake3Points(p0, p1, p2);
  const TVector4f b = PlaneMake3Points(p1, p2, p3);
  const float scaleY = mesh->Scale()->Y();
  const float k = scaleY != 0 ? 1 / scaleY : 1;
  TMeshObjectList& list = mesh->MeshObjects();
  for (int i = 0; i < list.Count(); ++i) {
    TAffineVectorList& p = list.ItemAt(i)->Positions;
    for (int32_t v = 0; v < p.Count(); ++v) {
      const TAffineVector x = p.GetItem(v);
      const float u = x.Z, w = x.Y;
      const TVector4f& plane = u + w <= 1 ? a : b;
      const float h = plane.Z != 0 ? -(plane.X * u + plane.Y * w + plane.W) / plane.Z : 0;
      p.SetItem(v, TAffineVector{x.X - h * k, x.Y, x.Z});
    }
  }
  mesh->StructureChanged();
}

float TXCliffBlock::GetHeight() {
  TKVRBaseMesh* mesh = Mesh();
  if (!mesh) return 1.0f;
  TAffineVector lo, hi;
  mesh->MeshObjects().CalcBounds(lo, hi);
  const TMatrix4f& m = GetLocalMatrixRef();
  const TVector4f a = TransformVector4(TVector4f{lo.X, lo.Y, lo.Z, 1}, m);
  const TVector4f b = TransformVector4(TVector4f{hi.X, hi.Y, hi.Z, 1}, m);
  const float h = (b.Z - a.Z) * FBlockScale.Y + FBlockOffset.Z;
  return h > 0 ? h : 1.0f;
}

// ---- Sets -----------------------------------------------------------------------------------------

TXCliffBlockSet::TXCliffBlockSet(TXDummyCollection* sceneCollection) : FSceneCollection(sceneCollection) {
  for (int s = 0; s < cCliffPatternCount; ++s) FCounts[size_t(s)] = BuiltInVariantCount(s);
  CreateBlocks();
}

TXCliffBlockSet::~TXCliffBlockSet() { FreeBlocks(); }

TXCliffBlock* TXCliffBlockSet::NewBlock() {
  auto* block = new TXCliffBlock(nullptr);
  if (FSceneCollection) FSceneCollection->AddChild(block);
  return block;
}

void TXCliffBlockSet::FreeBlock(TComponentRef<TXCliffBlock>& block) {
  // The scene may have freed the block with its collection already.
  delete block.Get();
  block = nullptr;
}

void TXCliffBlockSet::CreateBlocks() {
  for (int s = 0; s < cCliffPatternCount; ++s) {
    const int count = BuiltInVariantCount(s) == 0 ? 0 : FCounts[size_t(s)];
    FBlocks[size_t(s)].clear();
    FDeformed[size_t(s)].assign(size_t(count), {});
    for (int v = 0; v < count; ++v) {
      TXCliffBlock* block = NewBlock();
      block->IDString = PatternSlotName(s);
      FBlocks[size_t(s)].emplace_back(block);
    }
  }
  FName.clear();
}

void TXCliffBlockSet::FreeDeformed() {
  for (auto& variants : FDeformed)
    for (auto& copies : variants) {
      for (auto& c : copies) FreeBlock(c);
      copies.clear();
    }
}

void TXCliffBlockSet::FreeBlocks() {
  FreeDeformed();
  for (auto& blocks : FBlocks) {
    for (auto& b : blocks) FreeBlock(b);
    blocks.clear();
  }
  for (auto& variants : FDeformed) variants.clear();
}

TXCliffBlock* TXCliffBlockSet::BaseBlock(int slot, int variant) const {
  if (slot < 0 || slot >= cCliffPatternCount) return nullptr;
  const auto& blocks = FBlocks[size_t(slot)];
  return variant >= 0 && variant < int(blocks.size()) ? blocks[size_t(variant)].Get() : nullptr;
}

int TXCliffBlockSet::DeformedCount(int slot, int variant) const {
  if (slot < 0 || slot >= cCliffPatternCount) return 0;
  const auto& variants = FDeformed[size_t(slot)];
  return variant >= 0 && variant < int(variants.size()) ? int(variants[size_t(variant)].size()) : 0;
}

void TXCliffBlockSet::Assign(const TXCliffBlockSet& source) {
  if (&source == this) return;
  FreeBlocks();
  FName = source.FName;
  FMaterialLibrary = source.FMaterialLibrary;
  FSceneCollection = source.FSceneCollection;
  FLoaded = source.FLoaded;
  BScale = source.BScale;
  CScale = source.CScale;
  FMarginX = source.FMarginX, FMarginY = source.FMarginY, FMarginZ = source.FMarginZ;
  SummerLibMatName = source.SummerLibMatName;
  AutumnLibMatName = source.AutumnLibMatName;
  WinterLibMatName = source.WinterLibMatName;
  SpringLibMatName = source.SpringLibMatName;
  FCounts = source.FCounts;
  // A copy of every block: a loaded source block's copy loads first so that it has a mesh to take
  // the source mesh's content.
  auto copy = [this](const TXCliffBlock* from) {
    TXCliffBlock* block = NewBlock();
    if (from->Mesh()) {
      block->Load();
      block->Mesh()->Assign(from->Mesh());
    }
    block->Assign(from);
    block->SetMaterialLibrary(FMaterialLibrary);
    return TComponentRef<TXCliffBlock>(block);
  };
  for (int s = 0; s < cCliffPatternCount; ++s) {
    for (const auto& b : source.FBlocks[size_t(s)])
      if (b.Get()) FBlocks[size_t(s)].push_back(copy(b.Get()));
    FDeformed[size_t(s)].resize(source.FDeformed[size_t(s)].size());
    for (size_t v = 0; v < source.FDeformed[size_t(s)].size(); ++v)
      for (const auto& c : source.FDeformed[size_t(s)][v])
        if (c.Get()) FDeformed[size_t(s)][v].push_back(copy(c.Get()));
  }
}

std::string TXCliffBlockSet::GetCurrentLibMatName() const {
  int season = 0;
  if (CliffBlockSetLibrary && CliffBlockSetLibrary->SeasonSetLibrary)
    if (TXSeasonSet* set = CliffBlockSetLibrary->SeasonSetLibrary->GetCurrent()) season = set->DefaultIndex();
  switch (season) {
    case 1:
      return AutumnLibMatName;
    case 2:
      return WinterLibMatName;
    case 3:
      return SpringLibMatName;
    default:
      return SummerLibMatName;
  }
}

void TXCliffBlockSet::SetCurrentLibMatName(const std::string& name) {
  for (int s = 0; s < cCliffPatternCount; ++s) {
    for (auto& b : FBlocks[size_t(s)])
      if (b.Get()) b.Get()->SetLibMatName(name);
    for (auto& copies : FDeformed[size_t(s)])
      for (auto& c : copies)
        if (c.Get()) c.Get()->SetLibMatName(name);
  }
}

void TXCliffBlockSet::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  FMaterialLibrary = library;
  for (int s = 0; s < cCliffPatternCount; ++s) {
    for (auto& b : FBlocks[size_t(s)])
      if (b.Get()) b.Get()->SetMaterialLibrary(library);
    for (auto& copies : FDeformed[size_t(s)])
      for (auto& c : copies)
        if (c.Get()) c.Get()->SetMaterialLibrary(library);
  }
}

void TXCliffBlockSet::LoadBlocks() {
  FLoaded = true;
  const std::string material = GetCurrentLibMatName();
  for (auto& blocks : FBlocks)
    for (auto& b : blocks)
      if (TXCliffBlock* block = b.Get()) {
        block->Load(true);
        block->SetMaterialLibrary(FMaterialLibrary);
        block->SetLibMatName(material);
      }
}

void TXCliffBlockSet::UnloadBlocks() {
  if (!FLoaded) return;
  FLoaded = false;
  for (auto& blocks : FBlocks)
    for (auto& b : blocks)
      if (b.Get()) b.Get()->Unload();
  FreeDeformed();
}

void TXCliffBlockSet::SeasonChanged() {
  if (!FLoaded) return;
  FLoaded = false;
  for (auto& blocks : FBlocks)
    for (auto& b : blocks) {
      TXCliffBlock* block = b.Get();
      if (!block) continue;
      if (!block->HoldsItsFile())
        block->Unload();
      else
        // What the unload and the reading would have told the mesh's users, but the geometry stays.
        block->Mesh()->StructureChanged();
    }
  FreeDeformed();
}

void TXCliffBlockSet::SetMarginX(float value) {
  if (value >= 0) FMarginX = value;
}
void TXCliffBlockSet::SetMarginY(float value) {
  if (value >= 0) FMarginY = value;
}
void TXCliffBlockSet::SetMarginZ(float value) {
  if (value >= 0) FMarginZ = value;
}

TXCliffBlock* TXCliffBlockSet::FindBlock(const std::string& name, uint8_t variant, const TVector4f& heights) const {
  const int slot = PatternIndex(name);
  if (slot < 0 || FBlocks[size_t(slot)].empty()) return nullptr;
  const int v = variant % int(FBlocks[size_t(slot)].size());
  if (Near(heights, TVector4f{0, 0, 0, 0})) {
    TXCliffBlock* base = FBlocks[size_t(slot)][size_t(v)].Get();
    if (base) base->ReadMeshFile();
    return base;
  }
  for (const auto& c : FDeformed[size_t(slot)][size_t(v)])
    if (c.Get() && Near(c.Get()->CornerHeights(), heights)) return c.Get();
  return nullptr;
}

TXCliffBlock* TXCliffBlockSet::CreateDeformed(const std::string& name, uint8_t variant, const TVector4f& heights) {
  if (ExactlyZero(heights)) return nullptr;
  const int slot = PatternIndex(name);
  if (slot < 0 || FBlocks[size_t(slot)].empty()) return nullptr;
  const int v = variant % int(FBlocks[size_t(slot)].size());
  TXCliffBlock* base = FBlocks[size_t(slot)][size_t(v)].Get();
  if (base) base->ReadMeshFile();
  if (!base || !base->Mesh()) return nullptr;
  TXCliffBlock* block = NewBlock();
  block->Load();
  block->Mesh()->Assign(base->Mesh());
  block->SetMaterialLibrary(base->MaterialLibrary());
  block->SetLibMatName(base->LibMatName());
  block->SetLoaded(base->IsLoaded());
  block->SetPath(base->Path());
  block->IDString = name;
  block->SetCornerHeights(heights);
  block->SetMaterialLibrary(base->MaterialLibrary());
  block->SetLibMatName(base->LibMatName());
  FDeformed[size_t(slot)][size_t(v)].emplace_back(block);
  return block;
}

TXCliffBlock* TXCliffBlockSet::GetOrCreateBlock(const std::string& name, uint8_t variant, const TVector4f& heights) {
  TXCliffBlock* block = FindBlock(name, variant, heights);
  if (!block) block = CreateDeformed(name, variant, heights);
  if (block && !ExactlyZero(block->CornerHeights())) ++block->CountOfClients;
  return block;
}

// ---- Library --------------------------------------------------------------------------------------

TXCliffBlockSetLibrary::TXCliffBlockSetLibrary(TXDummyCollection* sceneCollection)
    : FSceneCollection(sceneCollection), FMaterialInterface(std::make_unique<TXMaterialLibraryInterface>()) {
  FNullSet = std::make_unique<TXCliffBlockSet>(sceneCollection);
  FNullSet->CliffBlockSetLibrary = this;
  FNullSet->SetCliffBlockSetName("NULL");
}

TXCliffBlockSetLibrary::~TXCliffBlockSetLibrary() {
  while (!FSets.empty()) FSets.pop_back();
  FNullSet.reset();
  FMaterialInterface.reset();
}

TKVRMaterialLibrary* TXCliffBlockSetLibrary::MaterialLibrary() const { return FMaterialInterface->MaterialLibrary(); }

TXCliffBlockSet* TXCliffBlockSetLibrary::GetSet(int32_t index) const {
  return index >= 0 && index < Count() ? FSets[size_t(index)].get() : nullptr;
}

void TXCliffBlockSetLibrary::Clear() {
  while (!FSets.empty()) FSets.pop_back();
}

void TXCliffBlockSetLibrary::Assign(const TXCliffBlockSetLibrary& source) {
  if (&source == this) return;
  Clear();
  FSceneCollection = source.FSceneCollection;
  FMaterialInterface->Assign(source.FMaterialInterface.get());
  FNullSet->Assign(*source.FNullSet);
  FNullSet->CliffBlockSetLibrary = this;
  for (const auto& s : source.FSets) {
    auto set = std::make_unique<TXCliffBlockSet>(FSceneCollection);
    set->FreeBlocks();
    set->CliffBlockSetLibrary = this;
    TXCliffBlockSet* added = set.get();
    // The copy takes the source's name, so AddSet sees the name first.
    added->SetCliffBlockSetName(s->CliffBlockSetName());
    if (!AddSet(set)) continue;
    added->Assign(*s);
    added->SetMaterialLibrary(MaterialLibrary());
  }
}

int32_t TXCliffBlockSetLibrary::IndexOfName(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FSets[size_t(i)]->CliffBlockSetName() == name) return i;
  return -1;
}

TXCliffBlockSet* TXCliffBlockSetLibrary::FindSet(const std::string& name) const { return GetSet(IndexOfName(name)); }

bool TXCliffBlockSetLibrary::AddSet(std::unique_ptr<TXCliffBlockSet>& set) {
  if (!set) return false;
  for (const auto& s : FSets)
    if (s.get() == set.get()) return false;
  if (IndexOfName(set->CliffBlockSetName()) >= 0) return false;
  set->CliffBlockSetLibrary = this;
  set->SetMaterialLibrary(MaterialLibrary());
  FSets.push_back(std::move(set));
  return true;
}

void TXCliffBlockSetLibrary::SeasonChanged() {
  for (size_t i = FSets.size(); i-- > 0;) FSets[i]->SeasonChanged();
}

void TXCliffBlockSetLibrary::ReadSet(const TKVRParserStruct* section) {
  auto set = std::make_unique<TXCliffBlockSet>(FSceneCollection);
  set->FreeBlocks();
  set->CliffBlockSetLibrary = this;
  for (int s = 0; s < cCliffPatternCount; ++s) {
    if (BuiltInVariantCount(s) == 0) continue;
    const int32_t count = section->ReadInteger(PatternSlotName(s) + "Count", set->Count(s));
    if (count >= 1 && count <= 255) set->SetCount(s, uint8_t(count));
  }
  set->CreateBlocks();
  set->SetCliffBlockSetName(section->ReadString("SetName"));
  TXCliffBlockSet* added = set.get();
  if (!AddSet(set)) return;
  TXCliffBlockSet& t = *added;
  t.BScale = section->ReadSingle("BScale", 0);
  t.CScale = section->ReadSingle("CScale", 0);
  t.SetMarginX(section->ReadSingle("MarginX", 0));
  t.SetMarginY(section->ReadSingle("MarginY", 0));
  t.SetMarginZ(section->ReadSingle("MarginZ", 0));
  t.SummerLibMatName = section->ReadString("SummerLibMatName");
  t.AutumnLibMatName = section->ReadString("AutumnLibMatName");
  t.WinterLibMatName = section->ReadString("WinterLibMatName");
  t.SpringLibMatName = section->ReadString("SpringLibMatName");
  t.SetMaterialLibrary(MaterialLibrary());
  for (int s = 0; s < cCliffPatternCount; ++s)
    for (int v = 0; v < t.Count(s); ++v)
      if (TXCliffBlock* b = t.BaseBlock(s, v)) {
        b->SetBlockScale({1, 1, 1, 0});
        b->SetBlockOffset({0, 0, 0, 0});
        b->MarginX = t.MarginXValue(), b->MarginY = t.MarginYValue(), b->MarginZ = t.MarginZValue();
      }
  for (const TKVRParserStruct* child : section->Children()) {
    if (child->GetCount() == 0) continue;
    const int slot = PatternIndex(child->Name());
    if (slot < 0) continue;
    bool first = true;
    TVector4f scale{}, offset{}, direction{}, up{};
    for (const TKVRParserStruct* variant : child->Children()) {
      const int v = VariantNumber(variant->Name());
      TXCliffBlock* b = v >= 0 ? t.BaseBlock(slot, v) : nullptr;
      if (!b) continue;
      if (first) {
        first = false;
        b->IDString = child->Name();
        scale = b->BlockScale();
        offset = b->BlockOffset();
        direction = b->Direction()->AsVector();
        up = b->Up()->AsVector();
      }
      b->SetPath(variant->ReadString("Path"));
      b->SetBlockScale(variant->ReadVector("Scale", scale));
      b->SetBlockOffset(variant->ReadVector("Offset", offset));
      const TVector4f d = variant->ReadVector("direction", direction);
      b->Direction()->SetVector(d.X, d.Y, d.Z);
      const TVector4f u = variant->ReadVector("up", up);
      b->Up()->SetVector(u.X, u.Y, u.Z);
    }
  }
}

void TXCliffBlockSetLibrary::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRParserEx doc;
  if (!doc.LoadFromStream(stream)) return;
  Clear();
  for (const TKVRParserStruct* section : doc.Sections()) ReadSet(section);
}

void TXCliffBlockSetLibrary::LoadFromFile(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(fileName);
  LoadFromStream(stream.get());
}

void TXCliffBlockSetLibrary::LoadMaterials(const std::string& fileName) { FMaterialInterface->LoadFromFile(fileName); }

void TXCliffBlockSetLibrary::ClearMaterials() { FMaterialInterface->Clear(); }

// ---- Proxies -------------------------------------------------------------------------------------

TXCliffProxy::TXCliffProxy(TComponent* owner) : TKVRProxyObject(owner) {
  IncludeObjectStyle(osNoVisibilityCulling);
  SetVisibilityCulling(vcNone);
}

void TXCliffProxy::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TKVRProxyObject::DoRender(rci, renderSelf, renderChildren);
  if (auto* block = dynamic_cast<TXCliffBlock*>(MasterObject()))
    if (TKVRBaseMesh* mesh = block->Mesh()) ActorRenderStatistics().Triangles += mesh->MeshObjects().TriangleTotal();
  ActorRenderStatistics().Actors += 1;
}

TXWaterProxy::TXWaterProxy(TComponent* owner) : TKVRBaseSceneObject(owner) { IncludeObjectStyle(osDirectDraw); }

namespace {

// The coordinates as a scene object makes them, without a handler or an open update bracket.
bool CoordinatesAsMade(const TKVRCoordinates& c, TKVRCoordinatesStyle style) {
  return c.Style() == style && !c.OnNotifyChange && c.UpdateCount() == 0;
}

}  // namespace

bool TXWaterProxy::CanRetire() const {
  return !Parent() && GetCount() == 0 && Name().empty() && Tag() == 0 && ComponentState() == csOwnerOnlyRemoval &&
         ComponentCount() == 0 && !IsWeaklyReferenced() && !IsUpdating() && !ListHandle() && !HasBehaviours() &&
         !HasEffects() && Visible() && !ShowAxes() && ObjectsSorting() == osInherited &&
         VisibilityCulling() == vcInherited && !OnProgress && !OnStructureChanged && !OnTransformationChanged &&
         CoordinatesAsMade(*Position(), csPoint) && CoordinatesAsMade(*Direction(), csVector) &&
         CoordinatesAsMade(*Up(), csVector) && CoordinatesAsMade(*Scale(), csVector) &&
         CoordinatesAsMade(*Rotation(), csVector);
}

void TXWaterProxy::Retire() {
  if (TComponent* owner = Owner()) owner->RemoveComponent(this);
  SetScene(nullptr);
}

void TXWaterProxy::Renew(TComponent* owner) {
  // The values the constructors give.
  Position()->Initialize({0, 0, 0, 1});
  Direction()->Initialize({0, 0, 1, 0});
  Up()->Initialize({0, 1, 0, 0});
  Scale()->Initialize({1, 1, 1, 0});
  Rotation()->Initialize({0, 0, 0, 0});
  SetLocalMatrix(IdentityMatrix);
  ReleaseAbsoluteMatrices();
  SetChangeFlags(uint8_t(ChangeBit(cfLocalMatrixStale) | ChangeBit(cfAbsoluteMatrixStale) |
                         ChangeBit(cfInverseMatrixStale) | ChangeBit(cfStructureChanged)));
  // Most often the style is the constructor's already.
  constexpr uint8_t made = uint8_t(1u << osDirectDraw);
  if (ObjectStyle() != made) {
    for (int bit = 0; bit < 8; ++bit) ExcludeObjectStyle(bit);
    IncludeObjectStyle(osDirectDraw);
  }
  TagObject = nullptr;
  TagFloat = 0;
  Terrain = nullptr;
  RayCastIntersected = false;
  FCornerHeights = {};
  SetOwnerOnlyRemoval(false);
  if (owner) owner->InsertComponent(this);
}

TXWaterManager* TXWaterProxy::WaterManager() const { return Terrain ? Terrain->WaterManager() : nullptr; }

float TXWaterProxy::WaterOffset() const {
  TXWaterManager* manager = WaterManager();
  return manager ? manager->GetWaterOffset() : 0.5f;
}

void TXWaterProxy::AxisAlignedDimensionsUnscaled(TVector4f& out) { out = {0.5f, 0.5f, 0.5f, 0}; }

void TXWaterProxy::BuildList(TRenderContextInfo& rci) {
  if (rci.NoColorPass || rci.ShadowPass) return;
  TXWaterManager* manager = WaterManager();
  if (!manager) return;
  const TVector4f& p = Position()->AsVector();
  const float x0 = 0.5f * manager->GetWaterWidth() + p.X - 0.5f;
  const float z0 = 0.5f * manager->GetWaterHeight() + p.Z - 0.5f;
  const float y = manager->GetWaterOffset() + p.Y;
  TXWaterShader& shader = manager->Shader();
  TXWaterTriangleList& list = manager->TriangleList();
  const bool own = !list.IsOpen();
  const bool reflecting = shader.IsReflecting() && shader.FrameBufferSupported();
  if (own) list.Open(reflecting);
  // Corners (x0, z0), (x0, z0 + 1), (x0 + 1, z0), (x0 + 1, z0 + 1).
  float depth[4] = {0, 0, 0, 0};
  if (list.Reflecting()) {
    if (!RayCastIntersected) {
      FCornerHeights = {Terrain->HeightAt(x0, -z0), Terrain->HeightAt(x0, -(z0 + 1)), Terrain->HeightAt(x0 + 1, -z0),
                        Terrain->HeightAt(x0 + 1, -(z0 + 1))};
      RayCastIntersected = true;
    }
    for (int i = 0; i < 4; ++i) {
      const float d = y - FCornerHeights[size_t(i)];
      depth[i] = shader.MaxDepth > shader.MinDepth ? std::fmax(shader.MinDepth, std::fmin(shader.MaxDepth, d)) : d;
      depth[i] = shader.AlphaByDepth(depth[i]);
    }
  }
  list.Add(x0, y, z0, depth[0]);
  list.Add(x0, y, z0 + 1, depth[1]);
  list.Add(x0 + 1, y, z0, depth[2]);
  list.Add(x0 + 1, y, z0, depth[2]);
  list.Add(x0, y, z0 + 1, depth[1]);
  list.Add(x0 + 1, y, z0 + 1, depth[3]);
  if (own) list.Draw();
  TXActorRenderStatistics& stats = ActorRenderStatistics();
  stats.Triangles += 2;
  stats.Actors += 1;
  stats.WaterCells += 1;
}

}  // namespace kvr
