#pragma once
// TXArrowBrush: one flat arrow lying on the ground from a start point to an end point, rebuilt every
// frame: either the outline of an arrow (tail notch, shaft that may taper, two barbs, tip) as one line
// strip in the style of its line object, or a ribbon cut into 4 x 4 quads drawn with a library
// material. Every vertex takes a fixed height or the one a handler answers, so that the arrow follows
// the ground. The order-facing arrow of the game shows one; the formation brush embeds two and keeps
// their settings in its own nodes.
#include <functional>
#include <memory>
#include <string>

#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRScene.h"

namespace kvr {

class TKVRLibMaterial;
class TKVRParserStruct;

// Answers the height z at the ground point (x, y); z comes in as the height computed so far.
using TXGetLineNodeEvent = std::function<void(float x, float y, float& z)>;

class TXArrowBrush : public TKVRBaseSceneObject {
public:
  explicit TXArrowBrush(TComponent* owner = nullptr);
  ~TXArrowBrush() override;

  TXGetLineNodeEvent OnGetLineNode;
  // The procedural outline's line settings (owned).
  TKVRLineBase* LineStyle() const { return FLineStyle.get(); }

  // Not owned; reads null once the interface is freed.
  TXMaterialLibraryInterface* MaterialLibrary() const { return FMaterialLibrary.Get(); }
  void SetMaterialLibrary(TXMaterialLibraryInterface* library);
  const std::string& MaterialName() const { return FMaterialName; }
  // A name equal to the current one without regard to case changes nothing.
  void SetMaterialName(const std::string& name);
  // The library material found for MaterialName, or null.
  TKVRLibMaterial* LibMaterial() const;

  TKVRCoordinates* StartPosition() const { return FStartPosition.get(); }
  TKVRCoordinates* EndPosition() const { return FEndPosition.get(); }
  // The direction drawn when start and end coincide on the ground.
  TKVRCoordinates* DirectionStart() const { return FDirectionStart.get(); }
  TKVRCoordinates* DirectionEnd() const { return FDirectionEnd.get(); }

  bool Procedural() const { return FProcedural; }
  void SetProcedural(bool value) { FProcedural = value; }
  // The facing of the arrow as last drawn, in degrees (0 before the first drawing).
  float GetAngle() const;
  float Angle() const { return GetAngle(); }

  // True: every vertex at height ZOffset; false: heights from OnGetLineNode (0 without one).
  bool Intersected = false;
  float ZOffset = 0;
  // Half span of the head, length of the head beyond the end point.
  float ArrowWidth = 0.1f;
  float ArrowHeight = 0.3f;
  // Half thickness of the shaft at the start, the middle and the end.
  float ArrowThickBase = 0.05f, ArrowThickMiddle = 0.05f, ArrowThickTop = 0.05f;
  // Depth of the tail notch; how far the barbs sit back from the end point.
  float ArrowOffsetBase = 0.05f, ArrowOffsetTop = 0.05f;
  // Full width of the ribbon.
  float ArrowMaterialWidth = 1;
  // The ribbon blended with the material's diffuse colour, its alpha times Blend.
  bool BlendMode = false;
  float Blend = 0;

  bool Blended() const override { return true; }
  // The outline, or the ribbon when Procedural is off and a library material was found; nothing in
  // a pass without colour.
  void BuildList(TRenderContextInfo& rci) override;

  // The first section of a structured text file; a file that does not load changes nothing (false).
  bool LoadFromFile(const std::string& fileName);
  // One section written by SaveToParserStruct, saved through the file layer: false when the save
  // cannot begin, a failed write raises; the old file stays intact either way.
  bool SaveToFile(const std::string& fileName);
  // The keyed form, in order: the eight sizes ("ArrowWidth", "ArrowHeight", "ArrowThickBase",
  // "ArrowThickMiddle", "ArrowThickTop", "ArrowMaterialWidth", "ArrowOffsetBase", "ArrowOffsetTop";
  // a missing key reads as the default), "Procedural" (missing: True), "MaterialName" (missing:
  // empty) and the child "LineSetup" with the line settings (kept when missing). False for a null
  // node.
  bool LoadFromParserStruct(TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node);

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return NewIfExactly<TXArrowBrush>(); }

private:
  // The vertex's height: ZOffset, or what the handler answers for (X, -Z) from the current Y.
  void Place(TAffineVector& v) const;
  void DrawOutline(TRenderContextInfo& rci, const TAffineVector& s, const TAffineVector& e, const TAffineVector& d,
                   const TAffineVector& n);
  void DrawRibbon(TRenderContextInfo& rci, TKVRLibMaterial& lib, const TAffineVector& s, const TAffineVector& e,
                  const TAffineVector& d, const TAffineVector& n);
  void DrawRibbonStrips(const TAffineVector& q, const TAffineVector& r);

  std::unique_ptr<TKVRLineBase> FLineStyle;
  TComponentRef<TXMaterialLibraryInterface> FMaterialLibrary;
  std::string FMaterialName;
  std::unique_ptr<TKVRCoordinates> FStartPosition, FEndPosition, FDirectionStart, FDirectionEnd;
  bool FProcedural = true;
  // The two points the facing angle is measured between, written by every drawing.
  TAffineVector FAngleStart{0, 0, 0}, FAngleEnd{0, 0, 0};
};

}  // namespace kvr
