#pragma once
// TXTerrain: the scene object that stands for the playable landscape of a map. It owns the map's
// terrain grid (TXTerrainData) and the height field that draws it (its child), knows the terrain
// set, and keeps the cliff and water proxies of the cells in step with the grid: a cell whose four
// corners lie on different cliff levels gets a cliff block, a cell with water a water proxy. The
// proxies are children of ParentSceneObject (the space partition in the render tree). Brushes, the
// paint tool, the map generator and the scripts change the landscape through it; game objects,
// the camera and the scripts ask it for heights, normals, water levels and ray hits.
//
// Cells are (x, z): x along Width, z along Height (world Z rising), the terrain data's (row, col).
// Corner k = 2 dx + dz of cell (x, z) lies at world (x - W div 2 + dx, z - H div 2 + dz), on
// vertex (x + dx, H - z - dz). The half grid has 2W x 2H points: point (a, b) is corner
// (a mod 2) * 2 + (b mod 2) of cell (a div 2, b div 2).
//
// Queries take map coordinates (x, y): x world X, y minus world Z, relative to the map centre.
//
// The borders around the map are reached through TXTerrainBordersLink; without one, the calls
// forwarded to them do nothing, heights beyond the map are 0, the map section is written with
// border flag 0 and a section with a flag above 0 is refused.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "render/game/XRenderParts.h"
#include "terrain/XTerrainRoles.h"
#include "terrain/water/XWater.h"
#include "world/XWorldServices.h"

namespace kvr {

class TKVRProxyObject;
class TStream;
class TXCliffProxy;
class TXHeightField;
class TXShaderLODList;
class TXTerrainData;
struct TXReadCellBits;
class TXTerrainSet;
class TXWaterManager;
class TXWaterProxy;
struct TXCellTurn;
struct TXCornerRecord;

// The paint tool's brush, as the script native fills it.
struct TXTerrainPaintBrush {
  int8_t tilebrush = -1;   // tile block index; negative = none
  int8_t cliffbrush = -1;  // cliff set index; negative = none
  int8_t waterbrush = -1;  // water kind; negative = none
  bool ramp = false;
  uint8_t cliffapply = 2;  // the level step when sampling: -2 .. +2 for 0 .. 4
  int8_t level = 0;        // the cliff or water level painted (sampling writes it)
  uint8_t size = 0;        // radius in cells
  bool round = false;
  // Handed unchanged to the grid's paint operations (their slope limits).
  float MinSlopeRows = 0;
  float MinSlopeCols = 0;
};

// The five height brushes.
enum class TXHeightBrushKind { hbRaise, hbLower, hbFlatten, hbSmooth, hbRandomize };

// What the terrain forwards to the border pieces around the map.
class TXTerrainBordersLink {
public:
  virtual ~TXTerrainBordersLink() = default;
  // The map's extent changed: the larger of its two sizes.
  virtual void SetExtent(int32_t size) = 0;
  virtual bool BordersEnabled() const = 0;
  virtual void SetBordersEnabled(bool value) = 0;
  // The width of the border pieces in cells.
  virtual float BorderWidth() const = 0;
  virtual void FillTiles(uint8_t code) = 0;
  virtual void GenerateRelief() = 0;
  // The same brush as the terrain's, at centred vertex (x, y); Apply is the flatten brush's switch.
  virtual void HeightBrush(TXHeightBrushKind kind, int32_t x, int32_t y, bool round, uint8_t radius, float delta,
                           bool apply) = 0;
  virtual void ColorBrush(uint8_t mode, uint8_t soft, float x, float y, const TVector4f& colour, uint8_t radius,
                          bool circle, float falloff) = 0;
  virtual void PaintTerrain(const TXTerrainPaintBrush& brush, bool apply, float x, float y) = 0;
  // The map's edge heights copied into the pieces, then the pieces laid out.
  virtual void CopyEdges() = 0;
  virtual void Layout() = 0;
  // The border height at map point (x, v) beyond the map (v world Z); false where no piece lies.
  virtual bool BorderHeightAt(float x, float v, float& height) = 0;
  // The triangle under map point (x, v) beyond the map, as world points; false where no piece lies.
  virtual bool BorderTriangleAt(float x, float v, TAffineVector& p1, TAffineVector& p2, TAffineVector& p3) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream, bool oldTiles) = 0;
};

// Besides its render tree part, the terrain takes three roles: the world's terrain source, the
// water's terrain, and the terrain the map drives (held by the map through a cast of the render
// tree's terrain part).
class TXTerrain : public TXTerrainPart, public TXWorldTerrainSource, public TXWaterTerrain, public TXMapTerrainRole {
public:
  // The water fields of the map (placed by the editing library): the highest surface containing
  // world point (x, z) that lies above `level`, raising it; false when none does.
  using TWaterFieldSurface = std::function<bool(float x, float z, float& level)>;
  // The two collision-tag tables of the resource set (angle to tag, tile block name to tag), with
  // the angles at which the angle table's tag may change.
  struct TTagTables {
    std::function<int32_t(float)> AngleTag;
    std::function<bool(int32_t)> IsAngleTag;
    std::function<int32_t(const std::string&)> TileTag;
    std::function<std::vector<float>()> AngleSteps;
  };

  explicit TXTerrain(TComponent* owner = nullptr);
  ~TXTerrain() override;
  TXTerrain(const TXTerrain&) = delete;
  TXTerrain& operator=(const TXTerrain&) = delete;

  bool Blended() const override { return false; }

  // ---- Parts ----
  TXHeightFieldPart* HeightField() override;
  TXHeightField* GetHeightField() const { return FHeightField; }
  TXTerrainData* TerrainData() override { return FTerrainData.get(); }
  TXTerrainData* GetTerrainData() const { return FTerrainData.get(); }
  TXTerrainSet* TerrainSet() const override { return FTerrainSet; }
  // Nil is ignored; else stored and handed to the height field.
  void SetTerrainSet(TXTerrainSet* value) override;
  TXWaterManager* WaterManager() override { return FWaterManager; }
  void SetWaterManager(TXWaterManager* value) override { FWaterManager = value; }
  void SetParentSceneObject(TKVRBaseSceneObject* parent) override;
  TXTerrainBordersLink* BordersLink() const { return FBordersLink; }
  void SetBordersLink(TXTerrainBordersLink* link) { FBordersLink = link; }
  TXShaderLODList& ShaderLODList() const { return *FShaderLODList; }
  TWaterFieldSurface WaterFieldSurface;
  TTagTables TagTables;
  // The step length at which a ray cast stops refining.
  float RayCastPrecision = 0.1f;

  // ---- Size ----
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t TerrainWidth() const override { return FWidth; }
  int32_t TerrainHeight() const override { return FHeight; }
  // Frees every proxy, resizes the grid (reset) and tells the borders the larger size.
  void SetSize(int32_t width, int32_t height);
  void SetWidth(int32_t value) { SetSize(value, FHeight); }
  void SetHeight(int32_t value) { SetSize(FWidth, value); }
  // The origin, 0 x 0 cells; the terrain set stays.
  void Reset() override;
  // Every cell's corner codes, a random variant and white; the borders too.
  void FillTiles(uint8_t code);
  // Random relief of the grid and of the borders.
  void GenerateRelief();

  // ---- Classification ----
  void ClassifyAll();
  void ClassifyCell(int32_t x, int32_t z);
  void SetCellCliff(int32_t x, int32_t z, const std::string& name);
  void RebuildCellCliff(int32_t x, int32_t z);
  // The level or ramp flag at half-grid point (a, b); 0 outside.
  int32_t GetCornerLevel(int32_t a, int32_t b) const;
  int32_t GetRampFlag(int32_t a, int32_t b) const;

  // ---- Painting (cliffs, ramps, water, tiles) ----
  // Paints (or, with apply false, samples the level into brush.level) at map point (x, y).
  void PaintTerrain(TXTerrainPaintBrush& brush, bool apply, float x, float y);
  bool IsRampCorner(int32_t a, int32_t b) const;
  // Clears the ramp flags of the vertex group of (a, b) when the flag no longer fits the levels.
  void ValidateRampFlag(int32_t a, int32_t b);

  // ---- Map section ----
  // int32 border flag, the grid's stream, then the borders' stream when the flag is above 0.
  void SaveToStream(TStream& stream);
  // Raises EReadError, with the terrain unchanged, on a damaged grid or a border flag above 0
  // without borders.
  void LoadFromStream(TStream& stream, bool oldTiles);

  // ---- Brushes (centred vertex x, y) ----
  void RaiseHeights(int32_t x, int32_t y, bool round, uint8_t radius, float delta);
  void LowerHeights(int32_t x, int32_t y, bool round, uint8_t radius, float delta);
  void FlattenHeights(int32_t x, int32_t y, bool round, uint8_t radius, bool apply);
  void SmoothHeights(int32_t x, int32_t y, bool round, uint8_t radius);
  void RandomizeHeights(int32_t x, int32_t y, bool round, uint8_t radius, float delta);
  // The colour brush at map point (x, y).
  void ColorBrush(uint8_t mode, uint8_t soft, float x, float y, const TVector4f& colour, uint8_t radius, bool circle,
                  float falloff);

  // ---- Queries (map coordinates) ----
  float GetHeightAt(float x, float y) const override;
  float GetInterpolatedHeight(float x, float y) const override;
  float GetRampHeightAt(float x, float y) const override;
  void GetNormalAt(TAffineVector& normal, float x, float y) const;
  // The triangle under world point `point` as world points.
  void GetTriangleAt(const TAffineVector& point, TAffineVector& p1, TAffineVector& p2, TAffineVector& p3) const;
  void GetHeightRange(const TXGroundQuad& quad, float& minHeight, float& maxHeight) const;
  // The samplers game objects install: water, ground, and the higher of both, plus the offset.
  float GetWaterLevelAt(float offset, float x, float defaultValue, float y) const;
  float SampleGroundHeight(float offset, float x, float defaultValue, float y) const;
  float SampleGroundOrWaterHeight(float offset, float x, float defaultValue, float y) const;
  float GetSlopeAngleX(float x, float y, float delta) const;
  float GetSlopeAngleZ(float x, float y, float delta) const;
  // Points and vectors are (x, height, map y). The normal is never written.
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;

  // ---- The map's role ----
  void SetMapSize(int32_t width, int32_t height) override { SetSize(width, height); }
  // Told (world X, world Z) of every cell or vertex of the grid that changed.
  void SetHeightChanged(std::function<void(int32_t x, int32_t y)> callback) override;
  void SetCellsChanged(std::function<void(const TXChangedCells& cells)> callback) override;
  void SetSeason(int32_t season) override;
  void FillTiles(int32_t tileBrush) override { FillTiles(uint8_t(tileBrush)); }
  // The cells' cliffs and water placed again (after a change of terrain set).
  void ClassifyTiles() override { ClassifyAll(); }
  void WaitCliffProxiesForSeasonPass() override;
  void EndCliffProxyWait(bool place) override;
  // The pass a grid read while the cliffs wait left for the season pass, run now (nothing when
  // none is left): what reads the water proxies before that pass calls it first.
  void RunLeftReadPass();
  int32_t ColorMode() const override;
  void WriteMapStream(TStream& stream) override { SaveToStream(stream); }
  void ReadMapStream(TStream& stream, bool oldForm) override { LoadFromStream(stream, oldForm); }
  // The project's world grid (reached through the partition the proxies live under) takes the
  // slopes and tiles of the terrain.
  void HandOverToWorld() override;

  // ---- Render tree and world roles ----
  float HeightAt(float x, float negZ) const override { return GetInterpolatedHeight(x, negZ); }
  float HeightAt(float x, float negZ) override { return GetInterpolatedHeight(x, negZ); }
  TXHeightRange HeightRange(const TXGroundQuad& quad) const override;
  float GetHeight(int32_t x, int32_t y) const override;
  int32_t GetHeightFieldWidth() const override { return FWidth + 1; }
  int32_t GetHeightFieldHeight() const override { return FHeight + 1; }
  int32_t GetTerrainRows() const override { return FHeight; }
  int32_t GetTerrainColumns() const override { return FWidth; }
  void GetTileBlockNames(int32_t row, int32_t column, std::string names[4]) const override;
  int32_t GetAngleTag(float angleDegrees) const override;
  bool IsAngleTag(int32_t code) const override;
  int32_t GetTileTag(const std::string& name) const override;
  void GetHeightRow(int32_t x0, int32_t y, int32_t count, float* heights) const override;
  void GetTileTagRow(int32_t row, int32_t count, int32_t* tags) const override;
  void GetHeightRows(int32_t x0, int32_t y, int32_t rows, int32_t count, float* heights) const override;
  void GetTileTagRows(int32_t row, int32_t rows, int32_t count, int32_t* tags) const override;
  bool GetAngleTagSteps(std::vector<float>& steps) const override;
  bool GetWaterLevel(float sceneX, float sceneZ, float& level) const override;
  void FlattenHeights(int32_t x, int32_t y, int32_t radius, float height) const override;
  void SmoothHeights(int32_t x, int32_t y, int32_t radius) const override;
  int32_t GetTileBlockIdAt(float sceneX, float sceneZ) const override;

private:
  // The cells ClassifyAll may leave for last (one byte per cell, row-major) into quiet, and the
  // others in row-major order into turns; false (both left empty) when every cell takes its turn.
  // With kept, quiet and turns already hold the sets of a grid unchanged since (see FQuietKept).
  bool QuietCells(std::vector<uint8_t>& quiet, std::vector<TXCellTurn>& turns, bool kept);
  // The walk behind QuietCells over the W x H records (row-major): the quiet cells and the turns,
  // a cell holding a proxy in cliffs or waters (both nil: the grid holds none) taking its turn;
  // with cellBits, each cell's LevelRampBits there too, counted into ramps and levels.
  static void WalkQuietCells(const TXCornerRecord* records, int32_t W, int32_t H, TKVRProxyObject* const* cliffs,
                             TKVRBaseSceneObject* const* waters, std::vector<uint8_t>& quiet,
                             std::vector<TXCellTurn>& turns, uint8_t* cellBits, int64_t& ramps, int64_t& levels);
  // Takes the quiet cells and turns of a map load's read into quiet and turns when they are those
  // of the grid now (see FQuietAhead); either way they are gone after.
  bool TakeQuietAhead(std::vector<uint8_t>& quiet, std::vector<TXCellTurn>& turns);
  bool HasGrid() const { return FTerrainData && FHeightField; }
  // The ray cast's area test: whether the rounded point lies in the widened map.
  bool InSearchArea(const TVector4f& p, int32_t m) const;
  // Height at (x, v) of the plane of the cell triangle P1 P2 P3 that CellTriangle gives.
  static float PlaneHeight(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3, float x, float v);
  // The triangle of the cell under (x, v) in (x, height, v) points, with h from the grid.
  void CellTriangle(float x, float v, int32_t jShift, TAffineVector& p1, TAffineVector& p2, TAffineVector& p3) const;
  bool RampNear(float x, float v) const;
  float GroundHeight(float x, float y, bool wholeRange) const;
  bool HighestWater(float x, float y, float& level) const;
  // The lowest level among the cells whose corners lie on the vertex of half-grid point (a, b).
  int32_t GroupMinLevel(int32_t a, int32_t b) const;
  // The height brushes' shared tail: touched cells rebuilt, the field's structure changed.
  void RebuildAroundVertex(int32_t x, int32_t y, int32_t radius);
  void AfterPaintLevels(int32_t cx, int32_t cz, int32_t r);
  bool IsRampFlagged(int32_t a, int32_t b) const;
  bool WideRamp(int32_t a, int32_t b) const;
  bool SideRamp(int32_t a, int32_t b) const;

  // Proxies.
  TKVRBaseSceneObject* Parent() const { return FParent.Get(); }
  void FreeCliffProxy(int32_t x, int32_t z);
  void FreeWaterProxy(int32_t x, int32_t z);
  void FreeAllProxies();
  // Takes the proxies out of the scene and frees them, in their order; under the space partition
  // the water proxies that can be are kept for the next ones instead (TXWaterProxy::Retire).
  void FreeProxies(const std::vector<TKVRBaseSceneObject*>& proxies);
  // A water proxy of the parent, as new: a kept one renewed under the space partition, else a new one.
  TXWaterProxy* NewWaterProxy();
  std::vector<TXWaterProxy*> FKeptWaterProxies;
  // The data's proxy references are dropped without freeing when the parent (which owns the
  // proxies) went away.
  void ForgetProxiesOfLostParent();
  void PlaceCliffProxy(int32_t x, int32_t z, const std::string& name, const TXCornerRecord& record);
  // While the cliff proxies wait: the cell's proxy of that name noted in place of an earlier one
  // (none for a flat name).
  void NoteWaitingCliff(int32_t x, int32_t z, const std::string& name);
  void PlaceWaterProxy(int32_t x, int32_t z, const TXCornerRecord& record);
  // The cell's water proxy as PlaceWaterProxy makes it, keeping the one it has where it can.
  void RenewWaterProxy(int32_t x, int32_t z, const TXCornerRecord& record);
  void AddCliffProxyToScene(TXCliffProxy* proxy);
  void AddWaterProxyToScene(TKVRBaseSceneObject* proxy);
  // Under the space partition, the water proxy's child becomes a member of the water pool entry.
  void JoinWaterPool(TKVRBaseSceneObject* proxy);
  TVector4f CellCornerHeights(int32_t x, int32_t z) const;

  std::unique_ptr<TXTerrainData> FTerrainData;
  TXHeightField* FHeightField = nullptr;  // a child: freed with the children
  // The cliff proxies waiting for the season pass, in the order they were named (an empty name
  // for one named again since), and each cell's place in that list.
  struct TWaitingCliff {
    int32_t X, Z;
    std::string Name;
  };
  bool FCliffsWait = false;
  std::vector<TWaitingCliff> FWaitingCliffs;
  std::unordered_map<int64_t, size_t> FWaitingCliffAt;
  // A grid read while the cliffs wait leaves its own pass to the season pass, which then does the
  // work of both (see ClassifyAll); RunLeftReadPass runs it alone.
  bool FReadPassLeft = false;
  // While that season pass runs: the cells' cliff namings in their order (a flat name only for a
  // cell named before), made into proxies once the water proxies stand.
  bool FCliffsNoted = false;
  std::vector<TWaitingCliff> FNotedCliffs;
  std::unordered_set<int64_t> FNotedCliffCells;
  void PlaceNotedCliffs();
  // The cell's cliff proxy freed (its block losing the client) and the one of that name made for
  // the record, or noted while the cliffs wait.
  void NameCellCliff(int32_t x, int32_t z, const std::string& name, const TXCornerRecord& record);
  TXTerrainSet* FTerrainSet = nullptr;
  int32_t FWidth = 0, FHeight = 0;
  TComponentRef<TKVRBaseSceneObject> FParent;
  bool FHadParent = false;
  TXWaterManager* FWaterManager = nullptr;
  std::unique_ptr<TXShaderLODList> FShaderLODList;
  TXTerrainBordersLink* FBordersLink = nullptr;
  // Per cell: bit 0 a ramp flag, bit 1 a level other than 0; and how many cells carry a ramp
  // flag. Ground queries skip the ramp test away from flagged cells and read the corner record
  // only of cells with levels: the small array stays in the caches where the records would not.
  static constexpr uint8_t cCellRamp = 1, cCellLevel = 2;
  std::vector<uint8_t> FRampCells;
  // ClassifyAll's storage for QuietCells, kept from one pass to the next (a map load makes two).
  std::vector<uint8_t> FQuietCells;
  std::vector<TXCellTurn> FCellTurns;
  // Whether those still name the quiet cells and the turns: true when the grid's counts
  // (CornerEdits, ProxiesSet) are the ones noted when the pass that found them ended. A pass
  // changes no record but for Changed bytes and places proxies only in cells that take turns,
  // so its quiet cells are still quiet at its end; a cell that became quiet since (a proxy gone)
  // may take its turn, which does what its quiet share would.
  bool FQuietKept = false;
  uint64_t FQuietEdits = 0, FQuietProxies = 0;
  // The quiet cells and turns of a grid just read for a map load, whose pass is left to the season
  // pass: the read finds them as it copies the records (TakeReadCellBits hands them over). They are
  // those of the grid while its counts (CornerEdits, ProxiesSet) and size are the ones noted and it
  // still holds no proxy, as it held none when they were found.
  struct TQuietAhead {
    std::vector<uint8_t> Quiet;
    std::vector<TXCellTurn> Turns;
    uint64_t Edits = 0, Proxies = 0;
    int32_t Width = 0, Height = 0;
    bool Found = false;
  };
  TQuietAhead FQuietAhead;
  // Whether FRampCells holds the bits of every record as of the grid's CornerEdits FRampEdits
  // (set by a recount): while the count stays, no notice can change a bit.
  bool FRampInStep = false;
  uint64_t FRampEdits = 0;
  int64_t FRampCellCount = 0, FLevelCellCount = 0;
  bool CellBitsValid() const { return FRampCells.size() == size_t(FWidth) * size_t(FHeight); }
  uint8_t CellBits(int32_t x, int32_t z) const;
  void RampCellChanged(int32_t x, int32_t z);
  // RampCellChanged for every mark of a batch.
  void RampCellsChanged(const TXChangedCells& cells);
  void RecountRampCells();
  // RecountRampCells through the bits the grid's read counted, when no record changed since the
  // read (else the recount itself).
  void TakeReadCellBits();
  std::unique_ptr<TXReadCellBits> FReadCellBits;
  bool RampCellNear(int32_t cx, int32_t cz) const;
};

// The shadow map's ground cover callback. The cover pass of the height field is not built yet, so
// this draws nothing.
void RenderGroundCover(TXTerrain& owner, TRenderContextInfo& rci);

}  // namespace kvr
