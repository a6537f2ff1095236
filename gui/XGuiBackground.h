#pragma once
// The frame-and-fill panel of the game interface: TXGuiBackground draws a tiled centre, four tiled
// sides and four corner pictures, each a named material of the GUI's material library, at the
// control's size. Sides and corners may stick out of the control by a side and a corner offset, so
// that a frame can surround the content; random texture offsets drawn at construction make
// neighbouring panels look different.
//
// The quad and colour helpers are shared with the list box's row bands.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "render/gui/KVRGui.h"

namespace kvr {

class TKVRMaterial;
class TKVRMaterialLibrary;

// A textured rectangle in an element's pixels (x right, y down): texture coordinates (S0, T0) at
// the top-left corner and (S1, T1) at the bottom-right one.
struct TXGuiQuad {
  float Left, Top, Right, Bottom;
  float S0, T0, S1, T1;
};
// Draws the quad in the element's drawing frame (whose y points up).
void DrawXGuiQuad(const TXGuiQuad& quad);
// While the control's effective blend is below 1: blending and alpha testing with source alpha and
// colour material, in the control's own colour when it has one, else the material's front diffuse
// colour (its library material's when it has one), the alpha times the blend. The material is
// applied already.
void ApplyXGuiBlendColor(TRenderContextInfo& rci, const TKVRBaseGui& control, TKVRMaterial& material);

// The pieces in the order of their materials.
enum TXGuiBackgroundPiece : uint8_t {
  bpSideLeft, bpSideRight, bpSideTop, bpSideBottom, bpCornerLT, bpCornerRT, bpCornerLB, bpCornerRB, bpTile
};
inline constexpr int XGuiBackgroundPieceCount = 9;
// The keyed-text names of the pieces' materials ("MatSideLeft" ... "MatTile"), in piece order.
extern const std::string_view XGuiBackgroundMaterialKeys[XGuiBackgroundPieceCount];

class TXGuiBackground : public TKVRBaseGuiControl {
public:
  explicit TXGuiBackground(TComponent* owner = nullptr);
  ~TXGuiBackground() override;

  int32_t SideOffset = 0, CornerOffset = 0;
  // Random numbers in [0, 1): the texture offsets of the left, right, top and bottom sides and the
  // tile's s and t.
  float LeftTexOffset, RightTexOffset, TopTexOffset, BottomTexOffset, TileTexOffsetS, TileTexOffsetT;

  TKVRMaterial& Material(TXGuiBackgroundPiece piece) const { return *FMaterials[piece]; }
  const std::string& GetMaterialName(TXGuiBackgroundPiece piece) const;
  void SetMaterialName(TXGuiBackgroundPiece piece, const std::string& name);
  // To all nine materials.
  virtual void SetMaterialLibrary(TKVRMaterialLibrary* library);
  TKVRMaterialLibrary* GetMaterialLibrary() const;

  void DrawSelf(TRenderContextInfo& rci) override;
  // The textures of the materials whose library texture is enabled get their GL names.
  void PrepareTextures() override;
  // From another background: the nine names and both offsets, then the control.
  void Assign(const TPersistent* source) override;
  // The control's record, then SideOffset and CornerOffset (int32 each).
  void SaveToStream(TStream* stream) override;
  // The control's keys, then "SideOffset", "CornerOffset" and the nine material names.
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) override;
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiBackground(); }

private:
  void DrawPiece(TRenderContextInfo& rci, TXGuiBackgroundPiece piece);
  std::array<std::unique_ptr<TKVRMaterial>, XGuiBackgroundPieceCount> FMaterials;
};

}  // namespace kvr
