#pragma once
// TXSelectionBrush: the editor's rectangle selection. In world mode it is a closed outline along a
// rectangle of the ground, drawn by a child line object whose nodes are sampled at a fixed step along
// the sides and lifted to the height a handler answers; in screen mode it is a plain rectangle in
// window pixels drawn over everything. The line's look and the sampling step live in a structured
// text settings file.
#include <array>
#include <functional>
#include <string>

#include "core/maths/KVRVectorTypes.h"
#include "render/scene/KVRScene.h"

namespace kvr {

class TKVRLines;
class TKVRParserStruct;

// Answers the ground height at (x, y) in height; left unassigned, every height is 0.
using TXGetHeightEvent = std::function<void(float x, float y, float& height)>;

class TXSelectionBrush : public TKVRBaseSceneObject {
public:
  // Sides needing more nodes than this are drawn from their start node only (a pick towards the
  // horizon can put a corner arbitrarily far away).
  static constexpr double MaxNodesPerSide = 1000000;

  explicit TXSelectionBrush(TComponent* owner = nullptr);
  ~TXSelectionBrush() override;

  // The child line object drawing the world outline; the brush owns it as a child.
  TKVRLines* Lines() const { return FLines.Get(); }
  float LineStep() const { return FLineStep; }
  bool ScreenMode() const { return FScreenMode; }
  // The corners A = (x1, y1), B = (x2, y1), C = (x2, y2), D = (x1, y2) in the object's X and Y.
  TVector2f CornerA() const { return FCorners[0]; }
  TVector2f CornerB() const { return FCorners[1]; }
  TVector2f CornerC() const { return FCorners[3]; }
  TVector2f CornerD() const { return FCorners[2]; }
  TXGetHeightEvent OnGetHeight;

  // The corners in the object's frame; the world outline is drawn.
  void SetWorldRect(float x1, float y1, float x2, float y2);
  // The corners in window pixels from the top left; the screen rectangle is drawn.
  void SetScreenRect(float x1, float y1, float x2, float y2);
  // All corners at the origin, world mode, a step of 1.
  void Reset();

  bool Blended() const override { return true; }
  // Rebuilds the outline nodes: A-B, B-C, C-D and D-A sampled every LineStep, then A once more.
  void BuildList(TRenderContextInfo& rci) override;
  // Screen mode draws the screen rectangle (nothing in a pass without colour); world mode draws as
  // the base object does, the outline through the child line object.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

  // The first section of a structured text file; a file that does not load changes nothing (false).
  bool LoadFromFile(const std::string& fileName);
  // "LineSetup" (the line object's keyed form; kept when missing) and "LineStep" (default 1, at
  // least 0.01). False for a null node.
  bool LoadFromParserStruct(TKVRParserStruct* node);
  // One section written by SaveToParserStruct, saved through the file layer: false when the save
  // cannot begin, a failed write raises; the old file stays intact either way.
  bool SaveToFile(const std::string& fileName);
  bool SaveToParserStruct(TKVRParserStruct* node);

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return NewIfExactly<TXSelectionBrush>(); }

private:
  void SetCorners(float x1, float y1, float x2, float y2);
  void DrawScreenRect(TRenderContextInfo& rci);

  // Null once something frees the child.
  TComponentRef<TKVRLines> FLines;
  // A, B, D, C.
  std::array<TVector2f, 4> FCorners{};
  float FLineStep = 0;
  bool FScreenMode = false;
};

}  // namespace kvr
