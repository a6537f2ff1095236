/*
 * Draws a terrain height grid as square sectors, each compiled into OpenGL display lists that are
 * kept until the ground under them changes. Heights come through the active height event into a
 * lattice of points, which gets normals and is then turned into one list per material plus one
 * coarse list for the baked-texture, shadow and far passes. The lattice, vertex and material-group
 * buffers are shared scratch space that the next sector overwrites, so a sector is finished before
 * another begins. Changes in the terrain data only mark sectors and caches; the next draw rebuilds
 * what it needs. InstallEvents and PrepareSectors have to run before a sector is built.
 */
#include "terrain/XHeightField.h"

#include <algorithm>
#include <cmath>

#include "core/rtl/RtlPrefetch.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/XShadowMap.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "terrain/shaders/XLightShader.h"

namespace kvr {

// X0 to Y1 bound the sector in the local ground plane, and Columns and Rows count sampling steps
// and are only filled in by a build. The face lists and the coarse list are tracked apart, because
// a pass may need just one of the two.
struct TXHeightField::TSector {
  float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  int32_t Columns = 0, Rows = 0;
  struct TFaceGroup {
    int32_t MaterialIndex = -1;
    std::unique_ptr<TKVRListHandle> List;
  };
  std::vector<TFaceGroup> FaceGroups;
  std::unique_ptr<TKVRListHandle> Coarse;
  bool Dirty = true;
  int32_t FaceTriangles = 0, CoarseTriangles = 0;
  // A handle of 0 means the list no longer exists in OpenGL. A sector without face groups answers
  // false, so an area with nothing to draw is not rebuilt on each draw.
  bool FaceListsLost() const {
    for (const TFaceGroup& g : FaceGroups)
      if (!g.List || g.List->Handle() == 0) return true;
    return false;
  }
  bool HasCoarse() const { return Coarse && Coarse->Handle() != 0; }
};

struct TXHeightField::TLatticePoint {
  float X = 0, Y = 0, Z = 0;
  TVector4f Color{1, 1, 1, 1};
  TTexPoint Tex{};
  TAffineVector Normal{0, 0, 1};
};

// V indexes FVertices in the corner order of EmitCellRow: (x0, y1), (x1, y1), (x1, y0), (x0, y0).
// Tex and Mask follow the same order, so entry n of the three belongs to one corner.
struct TXHeightField::TQuad {
  int32_t V[4];
  std::array<TTexPoint, 4> Tex, Mask;
};

// A nonzero Skip suppresses the whole material in this sector, not a single quad.
struct TXHeightField::TMaterialGroup {
  uint8_t Skip = 0;
  std::vector<TQuad> Quads;
};

namespace {

// Bounds the material indices: EmitCellRow drops layers outside 0 to 255, which lets FGroups and
// the per-material table of RenderByMaterial be indexed without further tests.
constexpr int32_t cMaterials = 256;

static const bool HeightFieldRegistered = [] {
  RegisterRenderPart("TXHeightField", [] { return static_cast<TObject*>(new TXHeightField()); });
  return true;
}();

// The table is indexed by the enum value, so its order has to match the order of
// THeightFieldColorMode. A mode past the last entry gives 0, as hfcmNone does.
GLenum ColorMaterialMode(THeightFieldColorMode mode) {
  static constexpr GLenum modes[] = {0, GL_EMISSION, GL_AMBIENT, GL_DIFFUSE, GL_AMBIENT_AND_DIFFUSE};
  return mode <= hfcmAmbientAndDiffuse ? modes[mode] : 0;
}

// The two-sided and colour-material states of a pass, put back by Restore.
class TPassStates {
public:
  // The old values are read before anything is set, since the destructor has nothing else to
  // restore from. Two-sided drawing and material colours are independent: each group of states is
  // changed only when its flag asks for it.
  TPassStates(TKVRStateCache& states, bool twoSided, THeightFieldColorMode colorMode)
      : FStates(states), FTwoSided(twoSided), FColors(colorMode != hfcmNone) {
    FCulled = states.IsEnabled(capCullFace);
    FFront = states.PolygonModeFront();
    FBack = states.PolygonModeBack();
    FColorMaterial = states.IsEnabled(capColorMaterial);
    FFace = states.ColorMaterialFace();
    FMode = states.ColorMaterialMode();
    if (FTwoSided) {
      states.Disable(capCullFace);
      states.SetPolygonMode(GL_FRONT, GL_FILL);
      states.SetPolygonMode(GL_BACK, GL_FILL);
    }
    if (FColors) {
      states.Enable(capColorMaterial);
      states.SetColorMaterial(GL_FRONT_AND_BACK, ColorMaterialMode(colorMode));
      states.SetFrontAndBackMaterialColors({0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0);
    }
  }
  // Runs at the end of the owner's scope, so drawing that depends on these states must happen
  // inside it. Culling is switched back on only if it was on before, and colour material is
  // switched off only if it was off before.
  ~TPassStates() {
    if (FTwoSided) {
      if (FCulled) FStates.Enable(capCullFace);
      FStates.SetPolygonMode(GL_FRONT, FFront);
      FStates.SetPolygonMode(GL_BACK, FBack);
    }
    if (FColors) {
      FStates.SetColorMaterial(FFace, FMode);
      if (!FColorMaterial) FStates.Disable(capColorMaterial);
    }
  }
  TPassStates(const TPassStates&) = delete;
  TPassStates& operator=(const TPassStates&) = delete;

private:
  TKVRStateCache& FStates;
  bool FTwoSided, FColors;
  bool FCulled = false, FColorMaterial = false;
  GLenum FFront = GL_FILL, FBack = GL_FILL, FFace = 0, FMode = 0;
};

}  // namespace

// Initialisation within one source file runs from top to bottom, so HeightFieldRegistered has
// already done the registration when its value is copied here.
extern "C" const bool XHeightFieldRegistered = HeightFieldRegistered;

// The field starts with its own tile and height handlers, so it can draw as soon as it has terrain
// data and a material library. FGroups gets its fixed size once and is only emptied later.
// UpdateBakeMaterial comes last because it writes into FBakedMaterial; the frame buffer object
// gets its handle only in AllocateBakeTexture.
TXHeightField::TXHeightField(TComponent* owner) {
  (void)owner;
  SetVisibilityCulling(vcNone);
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
  Up()->SetVector(0, 0, -1);
  Direction()->SetVector(0, 1, 0);
  Position()->SetPoint(0, 0, 0);
  FTileEvent = [this](uint8_t& count, float x, float y) { BuildCellTiles(count, x, y); };
  FTileEventSet = true;
  FHeightEvent = [this](float x, float y, float& z, TVector4f& c, TTexPoint& t) { TerrainGetHeight(x, y, z, c, t); };
  FGroups.resize(cMaterials);
  FBakedMaterial = std::make_unique<TKVRMaterial>(nullptr);
  FBakedMaterial->GetTexture()->SetImageClassName("TKVRBlankImage");
  if (auto* blank = dynamic_cast<TKVRBlankImage*>(FBakedMaterial->GetTexture()->Image())) {
    blank->SetWidth(cBakeSize);
    blank->SetHeight(cBakeSize);
  }
  FBakedMaterial->SetBlendingMode(bmOpaque);
  FBakeFrameBuffer = std::make_unique<TKVRFBOHandle>();
  UpdateBakeMaterial();
}

// Detaching gives the terrain data its earlier handlers back. Without that it would keep lambdas
// that capture this object and call them after its end. The data must therefore still be alive at
// this point.
TXHeightField::~TXHeightField() {
  FTileEventSet = false;
  SetTerrainData(nullptr);
  FSectors.clear();
}

void TXHeightField::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TXHeightField*>(source)) {
    FMaterialLibrary = other->FMaterialLibrary;
    FTileEvent = other->FTileEvent;
    FTileEventSet = other->FTileEventSet;
    FHeightEvent = other->FHeightEvent;
    Options = other->Options;
    FColorMode = other->FColorMode;
    NormalsUp = other->NormalsUp;
    OnCellChanged = other->OnCellChanged;
    OnCellsChanged = other->OnCellsChanged;
    BakeChanged = other->BakeChanged;
  }
  TXHeightFieldPart::Assign(source);
}

// ---- What is drawn ------------------------------------------------------------------------------

void TXHeightField::SetTerrainData(TXTerrainData* data) {
  // Setting the same data again must stop here: otherwise the sectors would be thrown away and the
  // handlers taken off and hooked on again for nothing.
  if (data == FData) return;
  DropSectors();
  if (FData) {
    FData->OnClear = std::move(FPrevClear);
    FData->OnCellChanged = std::move(FPrevCellChanged);
    FData->OnCellsChanged = std::move(FPrevCellsChanged);
    // A handler that was moved from has no specified value, so the saved ones are emptied
    // explicitly. The lambdas below test them before calling.
    FPrevClear = nullptr;
    FPrevCellChanged = nullptr;
    FPrevCellsChanged = nullptr;
  }
  FData = data;
  if (!FData) return;
  FPrevClear = std::move(FData->OnClear);
  FPrevCellChanged = std::move(FData->OnCellChanged);
  // The earlier handler is called first and this field reacts afterwards, so handlers form a
  // chain. The sectors go entirely, instead of being marked, because the grid may have another
  // size after a clear.
  FData->OnClear = [this](TXTerrainData* sender) {
    if (FPrevClear) FPrevClear(sender);
    DropSectors();
  };
  FData->OnCellChanged = [this](TXTerrainData* sender, int32_t row, int32_t col) {
    if (FPrevCellChanged) FPrevCellChanged(sender, row, col);
    InvalidateAround(row, col);
  };
  FPrevCellsChanged = std::move(FData->OnCellsChanged);
  // A bulk change goes to the earlier bulk handler if there is one. If there is only a single-cell
  // handler, the cells are replayed to it one by one, so a listener that knows nothing of bulk
  // changes still hears of each cell.
  FData->OnCellsChanged = [this](TXTerrainData* sender, const TXChangedCells& cells) {
    if (FPrevCellsChanged)
      FPrevCellsChanged(sender, cells);
    else if (FPrevCellChanged)
      cells.ForEach([&](int32_t row, int32_t col) { FPrevCellChanged(sender, row, col); });
    InvalidateCells(cells);
  };
}

// The material library is taken from the first tile block when that block has one; otherwise the
// library set before stays. The lists hold material indices and texture coordinates of the old
// set, so the sectors are dropped.
void TXHeightField::SetTerrainSet(TXTerrainSet* set) {
  FSet = set;
  if (set && set->Count() > 0)
    if (auto* first = dynamic_cast<TXTileBlock*>(set->GetTileBlock(0)); first && first->MaterialLibrary)
      FMaterialLibrary = first->MaterialLibrary;
  DropSectors();
}

// An empty event clears the flag, and DoRender then hands the drawing to the base class.
// InstallEvents still falls back to BuildCellTiles, which matters for sectors built by other
// routes.
void TXHeightField::SetTileEvent(TTileEvent event) {
  FTileEvent = std::move(event);
  FTileEventSet = bool(FTileEvent);
}

void TXHeightField::SetHeightEvent(THeightFieldGetHeightEvent event) {
  FHeightEvent = std::move(event);
  StructureChanged();
}

// Whether a list contains colour calls is decided when it is compiled, and TerrainGetHeight looks
// tile colours up only while a mode is set. Existing lists are therefore useless after a change of
// mode.
void TXHeightField::SetColorMode(THeightFieldColorMode mode) {
  if (mode == FColorMode) return;
  FColorMode = mode;
  if (OnColorModeChanged) OnColorModeChanged();
  InvalidateAll();
  StructureChanged();
}

void TXHeightField::ApplyEngineSettings(const TKVRParserStruct* node) {
  if (!node) return;
  CoverEnabled = node->ReadBoolean("CoverEnabled", false);
  CoverPPLEnabled = node->ReadBoolean("CoverPPLEnabled", false);
  SelfShadowing = node->ReadBoolean("SelfShadowingTerrain", false);
}

// ---- Sectors ------------------------------------------------------------------------------------

TXHeightField::TSector* TXHeightField::SectorAt(int32_t column, int32_t row) const {
  // Sectors are stored column by column, in the order AllocateSectors adds them. With 8 rows,
  // column 2 and row 3 give entry 2 * 8 + 3 = 19. Indices outside the layout give null, which
  // MarkAround relies on at the map's edge.
  if (column < 0 || row < 0 || column >= FColumns || row >= FRows) return nullptr;
  return FSectors[size_t(column) * size_t(FRows) + size_t(row)].get();
}

// A sector that does not exist counts as dirty, so before the layout is made the answer is true
// everywhere.
bool TXHeightField::SectorDirty(int32_t column, int32_t row) const {
  const TSector* s = SectorAt(column, row);
  return !s || s->Dirty;
}

// Empty caches are a valid state: IsRampPoint then works its answers out each time. The new layout
// is put off until PrepareSectors sees FReallocate, when the grid's final size is known.
void TXHeightField::DropSectors() {
  FSectors.clear();
  FColumns = FRows = 0;
  FDominantCache.clear();
  FRampCache.clear();
  FReallocate = true;
  BakeChanged = true;
}

// The layout and the memory stay; only the contents are declared unknown. In the ramp cache -1
// means not worked out yet, while 0 and 1 are answers.
void TXHeightField::InvalidateAll() {
  for (auto& s : FSectors) s->Dirty = true;
  std::fill(FDominantCache.begin(), FDominantCache.end(), int16_t(-2));
  std::fill(FRampCache.begin(), FRampCache.end(), int8_t(-1));
  BakeChanged = true;
}

// Marking comes before the event, so a listener that asks SectorDirty already gets the new state.
// The event receives centred coordinates with z first: on a 128 by 128 grid, x = 70 and z = 10 are
// reported as (-54, 6).
void TXHeightField::InvalidateAround(int32_t x, int32_t z) {
  if (!FData) return;
  MarkAround(x, z);
  const int32_t W = FData->Width(), H = FData->Height();
  if (OnCellChanged) OnCellChanged(float(z) - float(H) / 2, float(x) - float(W) / 2);
}

void TXHeightField::InvalidateCells(const TXChangedCells& cells) {
  if (!FData) return;
  // Without sectors and caches (a grid not drawn since it was sized) there is nothing to mark.
  if (!FSectors.empty() || !FDominantCache.empty() || !FRampCache.empty())
    cells.ForEach([&](int32_t x, int32_t z) { MarkAround(x, z); });
  if (OnCellsChanged) {
    OnCellsChanged(cells);
  } else if (OnCellChanged) {
    const int32_t W = FData->Width(), H = FData->Height();
    cells.ForEach([&](int32_t x, int32_t z) { OnCellChanged(float(z) - float(H) / 2, float(x) - float(W) / 2); });
  }
}

// Taking a sector size of 16 on a grid 128 high, the point x = 16, z = 40 gives columns 15 / 16 =
// 0 to 17 / 16 = 1, and rows 39 / 16 = 2 and, mirrored, 87 / 16 = 5. At x = 0 the division of -1
// truncates to 0, so the first column is still found. Both row ranges may name the same sector,
// which does no harm as marking twice changes nothing.
void TXHeightField::MarkAround(int32_t x, int32_t z) {
  const int32_t W = FData->Width(), H = FData->Height();
  // The sectors of the points (x - 1 .. x + 1, z - 1 .. z + 1), and of the same points with the
  // height grid's row order: a vertex reports its indices along the height grid, which runs
  // against the cell rows (the cells around vertex (x, z) are rows H - z - 1 and H - z). The
  // division by the sector size keeps the order of the points, so each range of sector indices
  // runs from the first point's to the last one's.
  if (!FSectors.empty())
    for (int32_t c = (x - 1) / cSectorSize; c <= (x + 1) / cSectorSize; ++c)
      for (const int32_t first : {z - 1, H - z - 1})
        for (int32_t r = first / cSectorSize; r <= (first + 2) / cSectorSize; ++r)
          if (TSector* s = SectorAt(c, r)) {
            s->Dirty = true;
            BakeChanged = true;
          }
  // IsRampPoint compares a point with neighbours two half-grid steps away, which is one cell. A
  // change in one cell can thus alter the answers of the cells around it, and the four half-grid
  // entries of each are forgotten with it.
  for (int32_t dx = -1; dx <= 1; ++dx)
    for (int32_t dz = -1; dz <= 1; ++dz) {
      const int32_t px = x + dx, pz = z + dz;
      if (px < 0 || pz < 0 || px >= W || pz >= H) continue;
      if (!FDominantCache.empty()) FDominantCache[size_t(px) * size_t(H) + size_t(pz)] = -2;
      if (!FRampCache.empty())
        for (int32_t i = 0; i < 2; ++i)
          for (int32_t j = 0; j < 2; ++j) FRampCache[size_t(2 * px + i) * size_t(2 * H) + size_t(2 * pz + j)] = -1;
    }
}

void TXHeightField::PrepareSectors() {
  if (FReallocate) AllocateSectors();
}

// Only whole sectors are laid out: 100 cells at a sector size of 16 give 6 columns. Without data
// the layout is empty and the callers stop there. The ramp cache covers the half-grid, 2W by 2H
// points, hence the factor 4.
void TXHeightField::AllocateSectors() {
  FSectors.clear();
  const int32_t W = FData ? FData->Width() : 0, H = FData ? FData->Height() : 0;
  FColumns = W / cSectorSize;
  FRows = H / cSectorSize;
  FSectors.reserve(size_t(FColumns) * size_t(FRows));
  for (int32_t c = 0; c < FColumns; ++c)
    for (int32_t r = 0; r < FRows; ++r) {
      auto s = std::make_unique<TSector>();
      // X grows with the column while Y falls with the row, so row 0 lies at the greatest Y. On a
      // 64 by 64 grid with sectors of 16, column 1 and row 0 span X from -16 to 0 and Y from 16 to
      // 32.
      s->X0 = float(cSectorSize * c - W / 2);
      s->X1 = s->X0 + cSectorSize;
      s->Y1 = float(H / 2 - cSectorSize * r);
      s->Y0 = s->Y1 - cSectorSize;
      FSectors.push_back(std::move(s));
    }
  FReallocate = false;
  FDominantCache.assign(size_t(W) * size_t(H), int16_t(-2));
  FRampCache.assign(size_t(4) * size_t(W) * size_t(H), int8_t(-1));
}

// A grid too small for one whole sector has no sectors and so is never ready.
bool TXHeightField::IsReady() const { return !FReallocate && !FSectors.empty() && !FDominantCache.empty(); }

// Builds one sector outside a draw, so an OpenGL context must be current for the lists. The events
// go first because EmitCellRow calls the active tile event without testing it. A clean sector, or
// one outside the layout, is left alone.
void TXHeightField::RebuildSector(int32_t column, int32_t row) {
  InstallEvents();
  PrepareSectors();
  if (TSector* s = SectorAt(column, row); s && s->Dirty) BuildSector(*s, BuildCoarseLists);
}

// ---- Heights ------------------------------------------------------------------------------------

bool TXHeightField::IsRampPoint(int32_t a, int32_t b) {
  if (!FData) return false;
  // Arguments are half-grid coordinates, two steps to a cell. The lowest bits pick the corner:
  // point (5, 8) is corner 1 * 2 + 0 = 2 of cell (2, 4).
  const int32_t W = FData->Width(), H = FData->Height();
  if (a < 0 || b < 0 || a >= 2 * W || b >= 2 * H) return false;
  // The answers are cached once the sectors are laid out; before that (a map just read, nothing
  // drawn yet, the world grid taking the heights) they are worked out each time.
  int8_t* cached = FRampCache.empty() ? nullptr : &FRampCache[size_t(a) * size_t(2 * H) + size_t(b)];
  if (cached && *cached >= 0) return *cached != 0;
  auto rampFlag = [this](int32_t x, int32_t y) {
    if (!FData->IsHalfGridPoint(x, y)) return false;
    return FData->CornersOf(x / 2, y / 2).Ramps[(x & 1) * 2 + (y & 1)] != 0;
  };
  // A point is on a ramp only when it carries a ramp flag itself and a neighbour one level up
  // carries one too; most points carry none, so their own flag is looked at first.
  int8_t answer = 0;
  if (rampFlag(a, b)) {
    // Neighbours are two steps away, so they are the same corner of the adjacent cells. The test
    // looks upward only: the lower point of a ramp answers yes, while the upper one does so only
    // if a still higher ramp point adjoins it.
    const int32_t level = FData->PointLevel(a, b);
    for (int32_t i = -1; i <= 1 && answer == 0; ++i)
      for (int32_t j = -1; j <= 1; ++j) {
        if (i == 0 && j == 0) continue;
        const int32_t na = a + 2 * i, nb = b + 2 * j;
        if (FData->PointLevel(na, nb) == level + 1 && rampFlag(na, nb)) {
          answer = 1;
          break;
        }
      }
  }
  if (cached) *cached = answer;
  return answer != 0;
}

// The result is the stored vertex height plus the cliff level, without interpolation between
// vertices. The level is that of corner 0, or half a level above the lowest corner on a ramp.
// Without data the height is 0 and the colour white; texPoint is left as the caller set it.
void TXHeightField::TerrainGetHeight(float x, float y, float& z, TVector4f& color, TTexPoint& texPoint) {
  (void)texPoint;
  z = 0;
  color = {1, 1, 1, 1};
  if (!FData) return;
  const int32_t W = FData->Width(), H = FData->Height();
  const float fx = std::floor(x), fy = std::floor(-y);
  const float frx = x - fx, fry = -y - fy;
  // The grid has one more vertex than cells along a side. A point on the far edge therefore takes
  // its corner record from the last cell, while its height index is not limited in this way.
  const int32_t cx = std::min(int32_t(fx) + W / 2, W - 1), cz = std::min(int32_t(fy) + H / 2, H - 1);
  const int32_t a = 2 * cx + (frx >= 0.5f ? 1 : 0), b = 2 * cz + (fry >= 0.5f ? 1 : 0);
  // Cell rows run against y and vertex rows along it, so the vertex row comes out as H / 2 plus y
  // rounded down. With H = 64 and y = 2.5, fy is -3 and fry is 0.5: the cell row is 29, b is 59
  // and j is 32 + 3 - 1 = 34.
  const int32_t j = H / 2 - int32_t(fy) - (fry >= 1e-10f ? 1 : 0);
  const float h = FData->GetHeight(int32_t(fx) + W / 2, j);
  const TXCornerRecord corners = FData->GetCorners(cx, cz);
  if (IsRampPoint(a, b))
    z = h + float(MinCornerLevel(corners)) + 0.5f;
  else
    z = h + float(corners.Levels[0]);
  if (FColorMode != hfcmNone) color = FData->GetTileColor(cx, cz);
}

float TXHeightField::GetCliffHeightAt(float x, float y) {
  float z = 0;
  TVector4f color;
  TTexPoint tex{};
  TerrainGetHeight(x, y, z, color, tex);
  return z;
}

// Gives the values of GetCliffHeightAt for whole coordinates: entry n * count + k is the height at
// (x0 + k, y - n), so the buffer needs rows * count floats. A count or row number of zero or less
// writes nothing, and missing data fills the buffer with 0.
void TXHeightField::GetCliffHeightRows(int32_t x0, int32_t y, int32_t rows, int32_t count, float* heights) {
  const size_t stride = size_t(std::max(count, 0));
  if (rows <= 0 || count <= 0) return;
  if (!FData) {
    std::fill(heights, heights + size_t(rows) * stride, 0.0f);
    return;
  }
  // TerrainGetHeight at a lattice point: no fraction, so the half-grid point is the cell's corner
  // 0, and the vertex row is H / 2 + y.
  const int32_t W = FData->Width(), H = FData->Height();
  // Without the ramp cache (nothing drawn since the grid was sized) a point whose own ramp flag is
  // clear is no ramp point; with it the cached answer is taken (and filled) as one by one.
  const bool cached = !FRampCache.empty();
  // The vertex heights and corner records are read in place (GetHeight and CornersOf of the same
  // points, without their bounds tests where the row lies inside the grid).
  const float* vertexHeights = FData->HeightData();
  const TXCornerRecord* cornerRecords = FData->CornerData();
  auto vertex = [&](int32_t cx, int32_t cz, float h, const TXCornerRecord& corners) {
    if ((cached || corners.Ramps[0] != 0) && IsRampPoint(2 * cx, 2 * cz)) return h + float(MinCornerLevel(corners)) + 0.5f;
    return h + float(corners.Levels[0]);
  };
  // The vertices over the grid's cell columns (0 to W - 1) of a row inside the grid need no tests.
  const int64_t span = int64_t(count);
  // Splits a row into a left end, a middle that needs no tests, and a right end. With W = 64, x0 =
  // -40 and count = 80, the middle runs from k = 8 up to but not including 72. The subtraction is
  // done in 64 bits so that extreme values of x0 cannot overflow, and the clamps keep both limits
  // inside the row even if it misses the grid.
  const int32_t inFrom = int32_t(std::clamp<int64_t>(-int64_t(W / 2) - x0, 0, span));
  const int32_t inTo = int32_t(std::clamp<int64_t>(int64_t(W - W / 2) - x0, inFrom, span));
  // The grid keeps a vertex column's heights (and a cell column's records) together, so a band of
  // rows is read a column at a time: each column's piece of the band lies in a line or a few, whose
  // loads are started a few columns ahead (the columns lie too far apart for the processor to see
  // the stride, and one column's work is too long for the next one's misses to overlap it).
  constexpr int32_t cBand = 16;
  // A compact list of the band's rows inside the grid: their vertex row, their cell row and the
  // output row each belongs to.
  int32_t vertexAt[cBand], cornerAt[cBand], inside[cBand];
  for (int32_t first = 0; first < rows; first += cBand) {
    const int32_t band = std::min(cBand, rows - first);
    int32_t insideCount = 0;
    for (int32_t n = 0; n < band; ++n) {
      const int32_t row = y - first - n;
      const int32_t cz = std::min(-row + H / 2, H - 1), j = H / 2 + row;
      const bool vertexRow = j >= 0 && j <= H, cornerRow = cz >= 0 && cz < H;
      float* out = heights + size_t(first + n) * stride;
      auto anyVertex = [&](int32_t k) {
        const int32_t vx = x0 + k + W / 2, cx = std::min(vx, W - 1);
        // Vertex columns are H + 1 long and cell columns H long, hence the two strides. Column W
        // has heights but no cells, so it is accepted for the height while the cell index is held
        // at W - 1. Outside the vertices the height counts as 0.
        const float h = vertexRow && vx >= 0 && vx <= W ? vertexHeights[size_t(vx) * size_t(H + 1) + size_t(j)] : 0.0f;
        out[k] = vertex(cx, cz, h,
                        cornerRow && cx >= 0 ? cornerRecords[size_t(cx) * size_t(H) + size_t(cz)] : FData->CornersOf(cx, cz));
      };
      const bool in = vertexRow && cornerRow;
      // A row outside the grid is done completely here and does not enter the band list. An inside
      // row gets only its two ends here; its middle waits for the column loop.
      for (int32_t k = 0; k < (in ? inFrom : count); ++k) anyVertex(k);
      if (!in) continue;
      for (int32_t k = inTo; k < count; ++k) anyVertex(k);
      vertexAt[insideCount] = j;
      cornerAt[insideCount] = cz;
      inside[insideCount++] = first + n;
    }
    if (insideCount == 0) continue;
    // The band's vertex rows fall and its cell rows rise from the first inside row on.
    const int32_t lowVertex = vertexAt[insideCount - 1], vertexCount = vertexAt[0] - lowVertex + 1;
    const int32_t lowCorner = cornerAt[0], cornerCount = cornerAt[insideCount - 1] - lowCorner + 1;
    constexpr int32_t cAhead = 4;
    for (int32_t k = inFrom; k < inTo; ++k) {
      const int32_t vx = x0 + k + W / 2;
      const float* column = vertexHeights + size_t(vx) * size_t(H + 1);
      const TXCornerRecord* records = cornerRecords + size_t(vx) * size_t(H);
      // Loads are started only for columns that are still in the middle part, so the addresses
      // computed stay within the two arrays.
      if (k + cAhead < inTo) {
        PrefetchBytes(column + cAhead * size_t(H + 1) + size_t(lowVertex), size_t(vertexCount) * sizeof(float));
        PrefetchBytes(records + cAhead * size_t(H) + size_t(lowCorner), size_t(cornerCount) * sizeof(TXCornerRecord));
      }
      for (int32_t m = 0; m < insideCount; ++m)
        heights[size_t(inside[m]) * stride + size_t(k)] =
            vertex(vx, cornerAt[m], column[vertexAt[m]], records[cornerAt[m]]);
    }
  }
}

// The order of choice is FHeightEvent, then FHeightEvent2, then a built-in ripple that is 0.5 high
// at the origin and flattens outwards. FHeightEvent is copied, so a new one takes effect at the
// next call of this method; FHeightEvent2 is reached through this object and takes effect at once.
void TXHeightField::InstallEvents() {
  if (FHeightEvent) {
    FActiveHeightEvent = FHeightEvent;
  } else if (FHeightEvent2) {
    FActiveHeightEvent = [this](float x, float y, float& z, TVector4f& c, TTexPoint& t) { FHeightEvent2(x, y, z, c, t); };
  } else {
    FActiveHeightEvent = [](float x, float y, float& z, TVector4f& c, TTexPoint&) {
      const float s = x * x + y * y;
      z = std::cos(12 * s) / (2 * (6.28f * s + 1));
      c = {1, 1, 1, 1};
    };
  }
  if (FTileEvent)
    FActiveTileEvent = FTileEvent;
  else
    FActiveTileEvent = [this](uint8_t& count, float x, float y) { BuildCellTiles(count, x, y); };
}

void TXHeightField::SampleHeight(float x, float y, float& z, TVector4f& color, TTexPoint& texPoint) {
  if (!FActiveHeightEvent) InstallEvents();
  FActiveHeightEvent(x, y, z, color, texPoint);
}

// ---- Sector build -------------------------------------------------------------------------------

TXHeightField::TLatticePoint& TXHeightField::Lattice(int32_t line, int32_t column) {
  // The reference points into FLattice and becomes invalid when FillLattice assigns it anew.
  return FLattice[size_t(line) * size_t(FLatticeColumns) + size_t(column)];
}

void TXHeightField::FillLattice(const TSector& s) {
  const int32_t W = FData->Width(), H = FData->Height();
  const float xMin = float(-(W / 2)), xMax = float(W - W / 2), yMin = float(-(H / 2)), yMax = float(H - H / 2);
  FLatticeColumns = s.Columns + 3;
  FLatticeLines = s.Rows + 3;
  FLattice.assign(size_t(FLatticeColumns) * size_t(FLatticeLines), TLatticePoint{});
  for (int32_t l = 0; l < FLatticeLines; ++l)
    for (int32_t c = 0; c < FLatticeColumns; ++c) {
      TLatticePoint& p = Lattice(l, c);
      p.X = s.X0 + float(c - 1) * SamplingStepX;
      p.Y = s.Y0 + float(l - 1) * SamplingStepY;
      // Set before sampling because a height event may leave the texture point untouched, as
      // TerrainGetHeight does.
      p.Tex = {p.X, p.Y};
      // Beyond the map the point repeats its inner neighbour, so the edge shows no drop.
      float qx = p.X, qy = p.Y;
      if (qx > xMax) qx -= SamplingStepX;
      if (qx < xMin) qx += SamplingStepX;
      if (qy > yMax) qy -= SamplingStepY;
      if (qy < yMin) qy += SamplingStepY;
      SampleHeight(qx, qy, p.Z, p.Color, p.Tex);
    }
}

// Expects a line with neighbours on both sides, from 1 to FLatticeLines - 2. Each direction
// averages the slopes of the edges on both sides of the point, and an edge between two cliff cells
// is left out, so a cliff step does not tilt the shading of the ground beside it.
void TXHeightField::ComputeNormals(int32_t line) {
  const int32_t W = FData->Width(), H = FData->Height();
  // The cell whose corner (x0, y1) is the lattice point (x, y) carries a cliff block.
  auto cliff = [&](float x, float y) {
    // Turns a lattice point back into a cell: on a 64 by 64 grid the point (-4, 3) is the corner
    // of cell column 28 and row 29.
    return CellHasCliff(int32_t(std::nearbyint(x)) + W / 2, H / 2 - int32_t(std::nearbyint(y)));
  };
  const float ix = 1 / SamplingStepX, iy = 1 / SamplingStepY;
  const float upZ = NormalsUp ? 1.0f : -1.0f;
  for (int32_t c = 1; c + 1 < FLatticeColumns; ++c) {
    TLatticePoint& p = Lattice(line, c);
    const TLatticePoint& left = Lattice(line, c - 1);
    const TLatticePoint& right = Lattice(line, c + 1);
    const TLatticePoint& prev = Lattice(line - 1, c);
    const TLatticePoint& next = Lattice(line + 1, c);
    float sx = 0, sy = 0;
    int nx = 0, ny = 0;
    // An edge along x is shared by the cells above and below it, one along y by those left and right.
    if (!(cliff(left.X, p.Y + SamplingStepY) && cliff(left.X, p.Y))) sx += (left.Z - p.Z) * ix, ++nx;
    if (!(cliff(p.X, p.Y + SamplingStepY) && cliff(p.X, p.Y))) sx += (p.Z - right.Z) * ix, ++nx;
    if (!(cliff(p.X - SamplingStepX, p.Y) && cliff(p.X, p.Y))) sy += (prev.Z - p.Z) * iy, ++ny;
    if (!(cliff(p.X - SamplingStepX, next.Y) && cliff(p.X, next.Y))) sy += (p.Z - next.Z) * iy, ++ny;
    // With no usable edge in one direction there is no slope to average, and dividing by the count
    // would fail, so the normal is vertical.
    if (nx == 0 || ny == 0) {
      p.Normal = {0, 0, upZ};
      continue;
    }
    // The slopes were summed as fall per unit, which is already the sign a normal needs. Heights
    // 2, 1, 1 along x at step 1 and flat ground along y give mx = 0.5, a length of about 1.118 and
    // the normal (0.447, 0, 0.894).
    const float mx = sx / float(nx), my = sy / float(ny);
    const float len = std::sqrt(mx * mx + my * my + 1);
    p.Normal = {mx / len, my / len, upZ / len};
  }
}

// Handles the cells between this line and the one below it, whose normals must both be ready. A
// cell has four vertices of its own, shared by its layers but not by its neighbours. A tile count
// of 0 leaves the cell without vertices.
void TXHeightField::EmitCellRow(int32_t line) {
  for (int32_t c = 1; c + 2 < FLatticeColumns; ++c) {
    const TLatticePoint* corners[4] = {&Lattice(line, c), &Lattice(line, c + 1), &Lattice(line - 1, c + 1),
                                       &Lattice(line - 1, c)};
    uint8_t count = 0;
    FActiveTileEvent(count, corners[0]->X, corners[0]->Y);
    if (count == 0) continue;
    const int32_t first = int32_t(FVertices.size());
    for (const TLatticePoint* p : corners) FVertices.push_back({p->X, p->Y, p->Z, p->Color, p->Normal});
    // At most five entries of FLayers are read, whatever count the event returns.
    for (uint8_t l = 0; l < std::min<uint8_t>(count, 5); ++l) {
      const TXCellTileLayer& layer = FLayers[l];
      if (layer.MaterialIndex < 0 || layer.MaterialIndex >= cMaterials) continue;
      TMaterialGroup& g = FGroups[size_t(layer.MaterialIndex)];
      // The flag of the last layer added decides for the whole material in this sector.
      g.Skip = layer.Flag;
      g.Quads.push_back({{first, first + 1, first + 2, first + 3}, layer.Tex, layer.Mask});
    }
  }
}

// The old lists go first, and the cell counts must be set before FillLattice sizes the lattice.
// Dirty is cleared only at the end. Without the coarse flag the sector is left without a coarse
// list, and RenderSectors adds it when a pass needs one. An OpenGL context must be current.
void TXHeightField::BuildSector(TSector& s, bool coarse) {
  s.FaceTriangles = 0;
  s.CoarseTriangles = 0;
  s.FaceGroups.clear();
  s.Coarse.reset();
  s.Columns = int32_t(std::nearbyint((s.X1 - s.X0) / SamplingStepX));
  s.Rows = int32_t(std::nearbyint((s.Y1 - s.Y0) / SamplingStepY));
  FillLattice(s);
  FVertices.clear();
  for (TMaterialGroup& g : FGroups) g.Quads.clear(), g.Skip = 0;
  for (int32_t l = 1; l + 1 < FLatticeLines; ++l) {
    ComputeNormals(l);
    if (l >= 2) EmitCellRow(l);
  }
  CompileFaceGroups(s);
  if (coarse) CompileCoarseList(s);
  s.Dirty = false;
  ++FSectorBuilds;
}

void TXHeightField::CompileFaceGroups(TSector& s) {
  TKVRLibMaterials* materials = FMaterialLibrary ? &FMaterialLibrary->Materials() : nullptr;
  const bool colors = FColorMode != hfcmNone;
  // The order of the groups within a sector does not affect the picture, because RenderByMaterial
  // files them by material index. Materials the library does not hold are passed over.
  for (int32_t m = cMaterials - 1; m >= 0; --m) {
    const TMaterialGroup& g = FGroups[size_t(m)];
    if (g.Quads.empty() || g.Skip) continue;
    if (!materials || m >= materials->Count()) continue;
    // Mask coordinates go into the list only if the material has a second texture and the driver
    // offers multitexturing. The choice is fixed in the compiled list.
    const bool mask = !materials->GetItems(m)->Texture2Name().empty() && GL->glMultiTexCoord2fARB;
    TSector::TFaceGroup group;
    group.MaterialIndex = m;
    group.List = std::make_unique<TKVRListHandle>();
    group.List->AllocateHandle();
    if (group.List->Handle() == 0) continue;
    GL->glNewList(group.List->Handle(), GL_COMPILE);
    for (const TQuad& q : g.Quads) {
      GL->glBegin(GL_TRIANGLE_STRIP);
      // As a strip, 1, 0, 2, 3 gives two triangles split along the diagonal from corner 0 to
      // corner 2, both counter-clockwise seen from above. Another order could turn one of them
      // away and let culling remove it.
      for (int n : {1, 0, 2, 3}) {
        const TVertex& v = FVertices[size_t(q.V[n])];
        // glVertex3f takes the attributes current at that moment, so normal, colour and texture
        // coordinates have to come before it.
        GL->glNormal3f(v.Normal.X, v.Normal.Y, v.Normal.Z);
        if (colors) GL->glColor4f(v.Color[0], v.Color[1], v.Color[2], v.Color[3]);
        GL->glTexCoord2f(q.Tex[size_t(n)].S, q.Tex[size_t(n)].T);
        if (mask) GL->glMultiTexCoord2fARB(GL_TEXTURE1, q.Mask[size_t(n)].S, q.Mask[size_t(n)].T);
        GL->glVertex3f(v.X, v.Y, v.Z);
      }
      GL->glEnd();
    }
    GL->glEndList();
    s.FaceTriangles += 2 * int32_t(g.Quads.size());
    s.FaceGroups.push_back(std::move(group));
  }
}

// Uses every second lattice point, which gives a quarter of the triangles of a full single layer:
// 16 by 16 cells become 8 by 8 squares and 128 triangles. Both cell counts must be even for the
// strip to reach the far edges. The lattice and its normals must still be those of this sector.
void TXHeightField::CompileCoarseList(TSector& s) {
  s.Coarse = std::make_unique<TKVRListHandle>();
  s.Coarse->AllocateHandle();
  s.CoarseTriangles = 0;
  if (s.Coarse->Handle() == 0) return;
  const float M = float(std::max(FData->Width(), FData->Height()));
  const bool colors = FColorMode != hfcmNone;
  auto vertex = [&](const TLatticePoint& p) {
    GL->glNormal3f(p.Normal.X, p.Normal.Y, p.Normal.Z);
    if (colors) GL->glColor4f(p.Color[0], p.Color[1], p.Color[2], p.Color[3]);
    // One texture spans the whole map, scaled by its longer side: on a 64 by 64 map X = -32 gives
    // 0 and X = 32 gives 1.
    GL->glTexCoord2f((M / 2 + p.X) / M, (M / 2 + p.Y) / M);
    GL->glVertex3f(p.X, p.Y, p.Z);
  };
  const int32_t lastLine = FLatticeLines - 2, lastColumn = FLatticeColumns - 2;
  GL->glNewList(s.Coarse->Handle(), GL_COMPILE);
  GL->glBegin(GL_TRIANGLE_STRIP);
  const TLatticePoint* last = nullptr;
  for (int32_t l = 1; l + 2 <= lastLine; l += 2)
    for (int32_t c = 1; c <= lastColumn; c += 2) {
      const TLatticePoint& upper = Lattice(l + 2, c);
      // Each row adds an even number of vertices and the join adds two more, so the winding of the
      // strip stays the same from row to row. The triangles of the join have no area and are not
      // counted.
      if (c == 1 && last) {
        // Two repeated vertices join this 2-cell row to the one before.
        vertex(*last);
        vertex(upper);
      }
      vertex(upper);
      vertex(Lattice(l, c));
      last = &Lattice(l, c);
      if (c > 1) s.CoarseTriangles += 2;
    }
  GL->glEnd();
  GL->glEndList();
}

// ---- Drawing ------------------------------------------------------------------------------------

void TXHeightField::SectorRange(const TXGroundQuad& quad, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const {
  // Takes the bounding box of the quad in X and Z and turns it into sector indices. With W = 64
  // and sectors of 16, X from -20 to 20 gives 12 / 16 = 0 to 52 / 16 = 3. The clamp means that a
  // quad off the map still selects edge sectors, and that an empty layout gives index 0, so
  // callers test for sectors first.
  const int32_t W = FData->Width(), H = FData->Height();
  float minX = quad[0].X, maxX = quad[0].X, minZ = quad[0].Z, maxZ = quad[0].Z;
  for (const TAffineVector& p : quad) {
    minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
    minZ = std::min(minZ, p.Z), maxZ = std::max(maxZ, p.Z);
  }
  c0 = std::clamp(int32_t(std::trunc(float(W / 2) + minX)) / cSectorSize, 0, std::max(FColumns - 1, 0));
  c1 = std::clamp(int32_t(std::trunc(float(W / 2) + maxX)) / cSectorSize, 0, std::max(FColumns - 1, 0));
  r0 = std::clamp(int32_t(std::trunc(float(H / 2) + minZ)) / cSectorSize, 0, std::max(FRows - 1, 0));
  r1 = std::clamp(int32_t(std::trunc(float(H / 2) + maxZ)) / cSectorSize, 0, std::max(FRows - 1, 0));
}

void TXHeightField::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  FTriangleCount = 0;
  FListCalls = 0;
  if (!FTileEventSet) {
    TXHeightFieldPart::DoRender(rci, renderSelf, renderChildren);
    return;
  }
  if (renderSelf) BuildList(rci);
  if (renderChildren) RenderChildren(0, GetCount() - 1, rci);
}

// Chooses one of three routes. The shadow pass draws bare coarse geometry, and only if the terrain
// may shadow itself; pass mode 1 draws the coarse lists with the baked material; other passes draw
// the full materials.
void TXHeightField::BuildList(TRenderContextInfo& rci) {
  if (!FData || FData->Width() == 0 || FData->Height() == 0 || !FMaterialLibrary) return;
  if (rci.ShadowPass) {
    if (!SelfShadowing) return;
    GL->glPushMatrix();
    GL->glTranslatef(0, 0, ShadowOffset);
    RenderSectors(rci, true, false);
    GL->glPopMatrix();
    return;
  }
  if (rci.GLStates->PassMode == 1) {
    TXLightShader* shader = nullptr;
    if (auto* map = dynamic_cast<TXShadowMap*>(ShadowMap)) shader = map->GetLightShader();
    // Kept in a variable so that the pop after drawing matches the push exactly.
    const bool push = shader && shader->Enabled() && shader->GetGLSLSupport();
    if (push) {
      shader->SetShaderTarget(stNon);
      rci.GLStates->PushShader(shader, rci, this);
    }
    RenderSectors(rci, false, false);
    if (push) rci.GLStates->PopShader(shader, rci);
    return;
  }
  RenderByMaterial(rci);
}

// The shadow flag leaves out states and material, so only geometry is drawn. The beyond flag
// switches from ViewQuad to FarQuad and passes over the sectors ViewQuad covers, except close to
// the camera.
void TXHeightField::RenderSectors(TRenderContextInfo& rci, bool shadow, bool beyond) {
  InstallEvents();
  PrepareSectors();
  if (FSectors.empty()) return;
  int32_t c0, c1, r0, r1;
  SectorRange(beyond ? FarQuad : ViewQuad, c0, c1, r0, r1);
  // The reversed limits make an empty range, so no sector is passed over unless beyond fills them
  // in.
  int32_t vc0 = 0, vc1 = -1, vr0 = 0, vr1 = -1;
  if (beyond) SectorRange(ViewQuad, vc0, vc1, vr0, vr1);
  const int32_t W = FData->Width(), H = FData->Height();
  const float nearRadius = float(cSectorSize) / std::sqrt(2.0f);
  std::vector<TSector*> visible;
  for (int32_t c = c0; c <= c1; ++c)
    for (int32_t r = r0; r <= r1; ++r) {
      TSector& s = *SectorAt(c, r);
      if (beyond && c >= vc0 && c <= vc1 && r >= vr0 && r <= vr1) {
        // The limit is half the diagonal of a sector, about 11.3 for a size of 16, so within the
        // view only sectors right around the camera are kept.
        const float dx = float(cSectorSize * c) - float(W) / 2 + 8 - rci.CameraPosition[0];
        const float dz = float(cSectorSize * r) - float(H) / 2 + 8 - rci.CameraPosition[2];
        if (std::sqrt(dx * dx + dz * dz) > nearRadius) continue;
      }
      if (s.Dirty)
        BuildSector(s, BuildCoarseLists);
      else if (!s.HasCoarse()) {
        // The face lists are still good, so only the lattice, the normals and the coarse list are
        // made again. Emission of cells is left out, which keeps the tile event from running.
        s.Columns = int32_t(std::nearbyint((s.X1 - s.X0) / SamplingStepX));
        s.Rows = int32_t(std::nearbyint((s.Y1 - s.Y0) / SamplingStepY));
        FillLattice(s);
        for (int32_t l = 1; l + 1 < FLatticeLines; ++l) ComputeNormals(l);
        CompileCoarseList(s);
        ++FSectorBuilds;
      }
      visible.push_back(&s);
      FTriangleCount += s.CoarseTriangles;
    }
  // Held by pointer because the shadow pass must not touch these states; it restores them on
  // return, after the baked material is taken off.
  std::unique_ptr<TPassStates> states;
  if (!shadow)
    states = std::make_unique<TPassStates>(*rci.GLStates, (Options & HeightFieldOptionBit(hfoTwoSided)) != 0, FColorMode);
  if (RenderMode != 2 && !visible.empty()) {
    if (!shadow) FBakedMaterial->Apply(rci);
    for (TSector* s : visible)
      if (s->HasCoarse()) {
        GL->glCallList(s->Coarse->Handle());
        ++FListCalls;
      }
    if (!shadow) FBakedMaterial->UnApply(rci);
  }
  RenderStatistics().ListCalls += FListCalls;
  RenderStatistics().Triangles += FTriangleCount;
}

void TXHeightField::RenderSectorsBeyond(TRenderContextInfo& rci) {
  if (!FData || FData->Width() == 0 || FData->Height() == 0) return;
  RenderSectors(rci, false, true);
}

// Sectors are built and their groups gathered first, then drawn material by material, so a
// material is applied once for the visible sectors together instead of once per sector.
void TXHeightField::RenderByMaterial(TRenderContextInfo& rci) {
  InstallEvents();
  PrepareSectors();
  if (FSectors.empty()) return;
  int32_t c0, c1, r0, r1;
  SectorRange(ViewQuad, c0, c1, r0, r1);
  FCullMin = FCullMax = ViewQuad[0];
  for (const TAffineVector& p : ViewQuad) {
    FCullMin = {std::min(FCullMin.X, p.X), std::min(FCullMin.Y, p.Y), std::min(FCullMin.Z, p.Z)};
    FCullMax = {std::max(FCullMax.X, p.X), std::max(FCullMax.Y, p.Y), std::max(FCullMax.Z, p.Z)};
  }
  std::vector<std::vector<const TSector::TFaceGroup*>> byMaterial(cMaterials);
  std::vector<TSector*> visible;
  int32_t triangles = 0;
  for (int32_t c = c0; c <= c1; ++c)
    for (int32_t r = r0; r <= r1; ++r) {
      TSector& s = *SectorAt(c, r);
      if (s.Dirty || s.FaceListsLost()) BuildSector(s, BuildCoarseLists);
      // Stores pointers into the sector's own vector. They stay valid because a sector is visited
      // once and built before its groups are taken; a rebuild after this point would leave them
      // dangling.
      for (const TSector::TFaceGroup& g : s.FaceGroups) byMaterial[size_t(g.MaterialIndex)].push_back(&g);
      visible.push_back(&s);
      triangles += s.FaceTriangles;
    }
  TKVRStateCache& states = *rci.GLStates;
  {
    TPassStates pass(states, (Options & HeightFieldOptionBit(hfoTwoSided)) != 0, FColorMode);
    if (RenderMode != 2) {
      const TKVRTestFunction depth = states.DepthFunc();
      // The layers of a cell use the same vertices and so have equal depth. With a strict less
      // test, a material drawn after the first on a cell would be rejected.
      states.SetDepthFunc(testLessEqual);
      const GLenum front = states.PolygonModeFront(), back = states.PolygonModeBack();
      TKVRLibMaterials& materials = FMaterialLibrary->Materials();
      const bool seasonal = FSeasonSet && !FSeasonSet->Identity();
      for (int32_t m = 0; m < cMaterials; ++m) {
        if (byMaterial[size_t(m)].empty() || m >= materials.Count()) continue;
        TKVRLibMaterial* lib = materials.GetItems(m);
        if (seasonal)
          lib->ApplyWithTextureMatrix(rci, FSeasonSet->TextureMatrix());
        else
          lib->Apply(rci);
        // These calls act on the texture bound at that moment, so they have to follow Apply.
        if (lib->Texture2Name().empty()) {
          GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
          GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        if (RenderMode == 1) {
          states.SetPolygonMode(GL_FRONT, GL_LINE);
          states.SetPolygonMode(GL_BACK, GL_LINE);
        }
        const auto& groups = byMaterial[size_t(m)];
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
          GL->glCallList((*it)->List->Handle());
          ++FListCalls;
        }
        if (seasonal)
          lib->UnApplyWithTextureMatrix(rci);
        else
          lib->UnApply(rci);
      }
      if (RenderMode == 1) {
        states.SetPolygonMode(GL_FRONT, front);
        states.SetPolygonMode(GL_BACK, back);
      }
      states.SetDepthFunc(depth);
      FTriangleCount += triangles;
    }
    // The lowest flag alone draws no grid. The call stays inside the scope of the pass states, so
    // two-sided drawing still holds for it.
    if (GridFlags & ~1u) RenderGrid(rci, visible);
  }
  RenderStatistics().ListCalls += FListCalls;
  RenderStatistics().Triangles += FTriangleCount;
}

// Lines are meant to show in plain colours, so an active light shader is popped and lighting
// switched off, then put back at the end. The sectors passed in must have been built, since
// FillLattice depends on their Columns and Rows. It overwrites the shared lattice for each of
// them.
void TXHeightField::RenderGrid(TRenderContextInfo& rci, const std::vector<TSector*>& visible) {
  TKVRStateCache& states = *rci.GLStates;
  TXLightShader* shader = nullptr;
  int32_t shaderId = 0;
  TXShaderTarget shaderTarget = stNon;
  if (auto* map = dynamic_cast<TXShadowMap*>(ShadowMap))
    if (states.GetActiveShader() == map->GetLightShader()) {
      shader = map->GetLightShader();
      shaderId = shader->ShaderID();
      shaderTarget = shader->ShaderTarget();
      states.PopShader(shader, rci);
    }
  float color[4];
  GL->glGetFloatv(GL_CURRENT_COLOR, color);
  const bool lighting = states.IsEnabled(capLighting);
  const TKVRTestFunction depth = states.DepthFunc();
  const float width = states.LineWidth();
  states.Disable(capLighting);
  states.SetLineWidth(1);
  states.SetDepthFunc(testLessEqual);
  struct TLevel {
    uint8_t Flag;
    int32_t Every;
    float R, G, B;
  };
  static const TLevel levels[] = {{16, 1, 1, 1, 1}, {8, 2, 0.4196f, 0.1373f, 0.5569f}, {4, 4, 1, 1, 0}, {2, 16, 1, 0, 0}};
  for (TSector* s : visible) {
    FillLattice(*s);
    for (int32_t l = 1; l + 1 < FLatticeLines; ++l) ComputeNormals(l);
    const int32_t lastLine = FLatticeLines - 2, lastColumn = FLatticeColumns - 2;
    for (const TLevel& level : levels) {
      if (!(GridFlags & level.Flag)) continue;
      GL->glColor3f(level.R, level.G, level.B);
      for (int32_t l = 1; l <= lastLine; l += level.Every) {
        GL->glBegin(GL_LINE_STRIP);
        // The strip visits each lattice point even for the wide grids, so the line follows the
        // ground; the small lift keeps it from mixing with the surface.
        for (int32_t c = 1; c <= lastColumn; ++c) GL->glVertex3f(Lattice(l, c).X, Lattice(l, c).Y, Lattice(l, c).Z + 0.05f);
        GL->glEnd();
      }
      for (int32_t c = 1; c <= lastColumn; c += level.Every) {
        GL->glBegin(GL_LINE_STRIP);
        for (int32_t l = 1; l <= lastLine; ++l) GL->glVertex3f(Lattice(l, c).X, Lattice(l, c).Y, Lattice(l, c).Z + 0.05f);
        GL->glEnd();
      }
    }
    if (GridFlags & 32) {
      GL->glColor3f(0, 0, 0);
      GL->glBegin(GL_LINES);
      for (int32_t l = 1; l <= lastLine; ++l)
        for (int32_t c = 1; c <= lastColumn; ++c) {
          const TLatticePoint& p = Lattice(l, c);
          GL->glVertex3f(p.X, p.Y, p.Z);
          GL->glVertex3f(p.X + 1.5f * p.Normal.X, p.Y + 1.5f * p.Normal.Y, p.Z + 1.5f * p.Normal.Z);
        }
      GL->glEnd();
    }
  }
  GL->glColor4fv(color);
  states.SetDepthFunc(depth);
  states.SetLineWidth(width);
  if (lighting) states.Enable(capLighting);
  if (shader) {
    // The shader's id and target are put back before it is pushed, so that it is active again as
    // it was found.
    shader->SetCustomShader(shaderId);
    shader->SetShaderTarget(shaderTarget);
    states.PushShader(shader, rci, this);
  }
}

// ---- Baked texture ------------------------------------------------------------------------------

void TXHeightField::UpdateBakeMaterial() {
  TKVRTexture& baked = *FBakedMaterial->GetTexture();
  // Without a set, material 1 serves as the model; with a set it is the default tile block's
  // material, or none if there is no such block.
  const int32_t index = FSet ? (FSet->GetDefaultTileBlock() ? FSet->GetDefaultTileBlock()->LibMatIndex() : -1) : 1;
  TKVRLibMaterial* source = nullptr;
  if (FMaterialLibrary && index >= 0 && index < FMaterialLibrary->Materials().Count())
    source = FMaterialLibrary->Materials().GetItems(index);
  if (source) {
    TKVRMaterial& m = source->Material();
    TKVRTexture& t = *m.GetTexture();
    baked.SetFilteringQuality(t.FilteringQuality());
    baked.SetImageAlpha(t.ImageAlpha());
    baked.SetDisabled(t.Disabled());
    baked.SetTextureMode(t.TextureMode());
    FBakedMaterial->SetFrontProperties(m.FrontProperties());
    FBakedMaterial->SetBackProperties(m.BackProperties());
  } else {
    baked.SetTextureMode(tmModulate);
    baked.SetEnabled(true);
  }
  // Must come after the properties are copied, which would otherwise bring the source's diffuse
  // colour along and tint the baked picture.
  FBakedMaterial->FrontProperties().Diffuse().SetColorVector({1, 1, 1, 1});
  FBakedMaterial->BackProperties().Diffuse().SetColorVector({1, 1, 1, 1});
  baked.SetTextureFormat(tfRGB);
  baked.SetMinFilter(miLinearMipmapLinear);
  baked.SetMagFilter(maLinear);
  // While frame buffers are usable the upload hook reserves empty storage in place of a picture.
  // Compression is off then because compressed textures cannot be drawn into.
  if (FFrameBufferUsable) {
    baked.OnUploadImage = [this](TKVRTexture*, GLenum) { AllocateBakeTexture(); };
    baked.SetCompression(TKVRTextureCompression::tcNone);
  } else {
    baked.OnUploadImage = nullptr;
    baked.SetCompression(TKVRTextureCompression::tcHighSpeed);
  }
}

void TXHeightField::AllocateBakeTexture() {
  TKVRTexture& baked = *FBakedMaterial->GetTexture();
  if (!KVRGLExtensions.EXT_framebuffer_object || !GL->glGenFramebuffersEXT) {
    // No frame buffers: the plain picture is uploaded from now on, and the texture stays unbaked.
    FFrameBufferUsable = false;
    // The hook is taken off before UploadImage is called, so that call does not find it and lead
    // back here.
    TKVRTexture::TTextureEvent hook;
    std::swap(hook, baked.OnUploadImage);
    baked.SetCompression(TKVRTextureCompression::tcHighSpeed);
    baked.UploadImage(GL_TEXTURE_2D);
    return;
  }
  // Reserves storage with undefined contents. The mipmap levels are made at once because the
  // texture is read with a mipmap filter and would be incomplete without them.
  GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, cBakeSize, cBakeSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  if (baked.IsMipmapped() && GL->glGenerateMipmapEXT) GL->glGenerateMipmapEXT(GL_TEXTURE_2D);
  GLint name = 0;
  // The texture is already bound when the hook runs, so its name is read from the binding. It is
  // bound again at the end, whatever the attachment did to the binding.
  GL->glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  FBakeFrameBuffer->AllocateHandle();
  if (FBakeFrameBuffer->Handle() == 0) return;
  FBakeFrameBuffer->Bind();
  FBakeFrameBuffer->AttachTexture2D(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, GLuint(name), 0);
  FBakeFrameBuffer->Unbind();
  GL->glBindTexture(GL_TEXTURE_2D, GLuint(name));
}

}  // namespace kvr
