#pragma once
// TXHeightField: the scene object that draws the terrain grid.
//
// The map is cut into sectors of 16 x 16 cells. Each sector is built once into display lists from
// a sampling lattice (heights, colours and normals from the height event, texture layers from the
// tile event): one list per tile material it uses, plus a coarse list of the 2-cell mesh textured
// with one baked picture of the whole map. A sector stays built until the terrain data reports a
// change within one cell of it. Each frame only the sectors under the view's ground footprint
// (ViewQuad, world coordinates) are visited. Cells beyond the last whole sector are not drawn.
//
// Passes: the normal pass draws the tile materials; the water's reflection pass (the state cache's
// pass mode 1) and the shadow pass (with self-shadowing on) draw the coarse lists.
//
// Local frame: direction (0, 1, 0), up (0, 0, -1), position at the origin, so local x is world X,
// local y is minus world Z and local z, the height, is world Y. Vertex (i, j) of the terrain data
// lies at local (i - W div 2, j - H div 2). Tile and corner records run the other way along the
// second axis: cell (c, r) spans local x c - W div 2 .. + 1 and local y H div 2 - r - 1 .. H div 2 - r,
// with its corner k = 2 dx + dz at local (x0 + dx, y1 - dz).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "models/KVRGraph.h"
#include "render/game/XRenderParts.h"

namespace kvr {

class TKVRFBOHandle;
class TKVRListHandle;
class TKVRLibMaterial;
class TKVRMaterial;
class TKVRMaterialLibrary;
class TKVRParserStruct;
class TXSeasonSet;
class TXTerrainData;
struct TXChangedCells;
class TXTerrainSet;
class TXTileBlockBase;

// One texture layer of a cell: a library material with four colour-texture points and four mask
// points (position n belongs to quad vertex n).
struct TXCellTileLayer {
  int32_t MaterialIndex = 0;
  uint8_t Flag = 0;  // set: the layer is not drawn
  std::array<TTexPoint, 4> Tex{};
  std::array<TTexPoint, 4> Mask{};
};

// Writes the four corners of a tile of size s at (u0, v0) of an atlas of du x dv texels, pulled in
// by the inset, into the positions that rotation and mirroring give; flipV takes 1 - v.
void WriteTilePoints(std::array<TTexPoint, 4>& points, float u0, float v0, float du, float dv, float s,
                     float insetU, float insetV, int rotation, bool mirror, bool flipV);

class TXHeightField : public TXHeightFieldPart {
public:
  using TTileEvent = std::function<void(uint8_t& count, float x, float y)>;
  using TCellChangedEvent = std::function<void(float y, float x)>;
  static constexpr int32_t cSectorSize = 16;
  static constexpr int32_t cBakeSize = 1024;

  explicit TXHeightField(TComponent* owner = nullptr);
  ~TXHeightField() override;

  void Assign(const TPersistent* source) override;
  bool Blended() const override { return false; }
  void BuildList(TRenderContextInfo& rci) override;
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

  // ---- What is drawn ----
  TXTerrainData* TerrainData() const { return FData; }
  // Drops every sector and follows the data's changes from now on, calling the data's own change
  // handlers first; they are put back when the field lets go of the data (another data, nil or the
  // field's end), so the data must outlive the field or be let go first.
  void SetTerrainData(TXTerrainData* data);
  TXTerrainSet* TerrainSet() const { return FSet; }
  // The material library becomes the first tile block's; every sector is dropped.
  void SetTerrainSet(TXTerrainSet* set);
  // The current season set of the map: its texture matrix transforms the tile materials.
  TXSeasonSet* GetSeasonSet() const { return FSeasonSet; }
  void SetSeasonSet(TXSeasonSet* set) { FSeasonSet = set; }
  TKVRMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  void SetMaterialLibrary(TKVRMaterialLibrary* library) { FMaterialLibrary = library; }
  // Empty events fall back to BuildCellTiles / TerrainGetHeight (the second height event, then a
  // ripple, for a height field whose height event was cleared).
  void SetTileEvent(TTileEvent event);
  void SetHeightEvent(THeightFieldGetHeightEvent event);
  void SetSecondHeightEvent(THeightFieldGetHeightEvent event) { FHeightEvent2 = std::move(event); }
  bool TileEventSet() const { return FTileEventSet; }

  // 0 textured, 1 wireframe, 2 hidden (built, not drawn).
  uint8_t RenderMode = 0;
  // Overlays: 1 none, 2 sector lines, 4 every 4 cells, 8 every 2 cells, 16 every cell, 32 normals.
  uint8_t GridFlags = 1;
  THeightFieldOptions Options = HeightFieldOptionBit(hfoTextureCoordinates);
  THeightFieldColorMode ColorMode() const { return FColorMode; }
  // A new mode tells the borders (through OnColorModeChanged) and invalidates every sector.
  void SetColorMode(THeightFieldColorMode mode);
  std::function<void()> OnColorModeChanged;
  float SamplingStepX = 1, SamplingStepY = 1;
  bool NormalsUp = true;
  TCellChangedEvent OnCellChanged;
  // The cells of a batch of grid changes, told once when the batch closes (without a handler they
  // go to OnCellChanged one by one).
  std::function<void(const TXChangedCells& cells)> OnCellsChanged;
  bool BuildCoarseLists = true;
  // Set on every invalidation; the horizon renderer clears it after baking again.
  bool BakeChanged = true;
  bool CoverEnabled = false;
  bool CoverPPLEnabled = false;
  uint8_t CoverSeason = 0;
  bool SelfShadowing = false;
  float ShadowOffset = -0.7f;
  // "CoverEnabled", "CoverPPLEnabled" and "SelfShadowingTerrain" of the engine settings (False
  // when absent).
  void ApplyEngineSettings(const TKVRParserStruct* node);

  // ---- Sectors ----
  int32_t ColumnCount() const { return FColumns; }
  int32_t RowCount() const { return FRows; }
  // True when the sector is dirty (or outside the grid).
  bool SectorDirty(int32_t column, int32_t row) const;
  // Drops every sector and both caches; the grid is made again before the next build.
  void DropSectors();
  void InvalidateAll();
  // A changed cell or vertex (x, z) of the terrain data dirties the sectors of the 3 x 3 cells
  // around it and resets their cache entries.
  void InvalidateAround(int32_t x, int32_t z);
  // InvalidateAround for every cell of a batch, told to OnCellsChanged at the end.
  void InvalidateCells(const TXChangedCells& cells);
  // Makes the sector grid and the caches when they were dropped.
  void PrepareSectors();
  // Builds one dirty sector now (a GL context must be current).
  void RebuildSector(int32_t column, int32_t row);
  bool IsReady() const;
  // Sectors built since creation (coarse-only rebuilds included).
  int32_t SectorBuilds() const { return FSectorBuilds; }
  // Triangles of the last frame; display lists called in it.
  int32_t TriangleCount() const { return FTriangleCount; }
  int32_t ListCalls() const { return FListCalls; }
  // The lowest and highest corner of the culling quad's box at the last material pass.
  const TAffineVector& CullingMin() const { return FCullMin; }
  const TAffineVector& CullingMax() const { return FCullMax; }

  // ---- Cell queries ----
  // Whether half-grid point (a, b) lies on a ramp below a higher neighbour; cached.
  bool IsRampPoint(int32_t a, int32_t b);
  // The height event's height at local (x, y) without the colour.
  float GetCliffHeightAt(float x, float y);
  // GetCliffHeightAt of the lattice points (x0 + k, y - n) for k below count and n below rows, at
  // heights[n count + k].
  void GetCliffHeightRows(int32_t x0, int32_t y, int32_t rows, int32_t count, float* heights);
  void TerrainGetHeight(float x, float y, float& z, TVector4f& color, TTexPoint& texPoint);
  // The tile event: the layers of the cell whose corner (x0, y1) is lattice point (x, y).
  void BuildCellTiles(uint8_t& count, float x, float y);
  const std::array<TXCellTileLayer, 5>& Layers() const { return FLayers; }
  // World X and Z relative to the map centre; nil outside the map or on water.
  TXTileBlockBase* GetTileBlockAt(float x, float z);
  TXTileBlockBase* GetCornerTileBlockAt(float x, float z);

  // ---- Baked texture ----
  TKVRMaterial& BakedMaterial() const { return *FBakedMaterial; }
  TKVRFBOHandle* BakeFrameBuffer() const { return FBakeFrameBuffer.get(); }
  bool FrameBufferUsable() const { return FFrameBufferUsable; }
  void UpdateBakeMaterial();

  // The coarse lists of the sectors under the horizon quad (FarQuad) that the normal pass does not
  // draw, with the baked material.
  void RenderSectorsBeyond(TRenderContextInfo& rci);

private:
  struct TSector;
  struct TLatticePoint;
  struct TQuad;
  struct TMaterialGroup;

  TSector* SectorAt(int32_t column, int32_t row) const;
  void AllocateSectors();
  void InstallEvents();
  void SampleHeight(float x, float y, float& z, TVector4f& color, TTexPoint& texPoint);
  void SectorRange(const TXGroundQuad& quad, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const;
  void BuildSector(TSector& s, bool coarse);
  void FillLattice(const TSector& s);
  void ComputeNormals(int32_t line);
  void EmitCellRow(int32_t line);
  void CompileFaceGroups(TSector& s);
  void CompileCoarseList(TSector& s);
  bool CellHasCliff(int32_t column, int32_t row) const;
  TLatticePoint& Lattice(int32_t line, int32_t column);
  void RenderSectors(TRenderContextInfo& rci, bool shadow, bool beyond);
  void RenderByMaterial(TRenderContextInfo& rci);
  void RenderGrid(TRenderContextInfo& rci, const std::vector<TSector*>& visible);
  void AllocateBakeTexture();

  TXTerrainData* FData = nullptr;
  TXTerrainSet* FSet = nullptr;
  TXSeasonSet* FSeasonSet = nullptr;
  TKVRMaterialLibrary* FMaterialLibrary = nullptr;
  TTileEvent FTileEvent;
  THeightFieldGetHeightEvent FHeightEvent, FHeightEvent2;
  bool FTileEventSet = false;
  THeightFieldColorMode FColorMode = hfcmNone;
  // The data's own handlers, called before ours and put back when we let go of the data.
  std::function<void(TXTerrainData*)> FPrevClear;
  std::function<void(TXTerrainData*, int32_t, int32_t)> FPrevCellChanged;
  std::function<void(TXTerrainData*, const TXChangedCells&)> FPrevCellsChanged;
  // The sectors and cache entries of InvalidateAround, without telling anyone.
  void MarkAround(int32_t x, int32_t z);

  std::vector<std::unique_ptr<TSector>> FSectors;
  int32_t FColumns = 0, FRows = 0;
  bool FReallocate = false;
  std::vector<int16_t> FDominantCache;  // W x H: -2 not computed, -1 none, else the tile index
  std::vector<int8_t> FRampCache;       // 2W x 2H: -1 not computed, else the answer

  // The lattice of the sector being built and its output.
  std::vector<TLatticePoint> FLattice;
  int32_t FLatticeColumns = 0, FLatticeLines = 0;
  std::array<TXCellTileLayer, 5> FLayers{};
  struct TVertex {
    float X, Y, Z;
    TVector4f Color;
    TAffineVector Normal;
  };
  std::vector<TVertex> FVertices;
  std::vector<TMaterialGroup> FGroups;
  TTileEvent FActiveTileEvent;
  THeightFieldGetHeightEvent FActiveHeightEvent;

  int32_t FSectorBuilds = 0;
  int32_t FTriangleCount = 0;
  int32_t FListCalls = 0;
  TAffineVector FCullMin{}, FCullMax{};
  std::unique_ptr<TKVRMaterial> FBakedMaterial;
  std::unique_ptr<TKVRFBOHandle> FBakeFrameBuffer;
  bool FFrameBufferUsable = true;
};

}  // namespace kvr
