#pragma once
// The base of the game's interface: 2D elements that live in the scene graph and draw in screen
// space over the 3D picture. TKVRBaseGui lays an element out against the viewport or its parent
// element, passes blend and scale down the tree, keeps the element's screen rectangle of the last
// frame, blinks, and stores itself as keyed text or as a binary record. TKVRBaseGuiControl adds mouse
// and keyboard input: hit tests against the screen rectangle or a hit mask, routing from the topmost
// child down, the hot control (which captures the mouse while a button is held), dragging and focus.
//
// GUI coordinates are pixels of the viewport, origin top-left, Y down. An element draws in a frame at
// its top-left corner with X right and Y up, so its area lies from 0 down to minus its height.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/game/KVRGuiTypes.h"
#include "core/rtl/RtlComponent.h"
#include "render/gl/KVRViewerEvents.h"
#include "render/scene/KVRScene.h"

namespace kvr {

class TKVRBoundedReader;
class TStream;
class TKVRParserStruct;
class TKVRInstancePoolCollection;

enum TKVRGuiEventKind {
  geNone, geMouseDown, geMouseUp, geClick, geMouseEnter, geMouseLeave, geMouseWheel, geKeyDown, geKeyUp,
  geKeyRepeat, geSelect, geScroll
};
extern const std::string_view KVRHAlignNames[8];
extern const std::string_view KVRVAlignNames[8];

// A rectangle in GUI coordinates; Right and Bottom lie just outside it.
struct TKVRGuiRect {
  int32_t Left, Top, Right, Bottom;
  bool operator==(const TKVRGuiRect&) const = default;
};
inline constexpr TKVRGuiRect KVREmptyGuiRect{0, 0, -1, -1};

// GUI coordinates are summed in 64 bits; a sum goes back into 32 bits bounded to the 32-bit range.
inline int32_t KVRGuiClamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
// Positions, sizes and offsets that element records and keyed texts bring are bounded to this many
// pixels either way when they are loaded (far beyond any screen, far below what sums overflow).
inline constexpr int32_t KVRGuiMaxCoordinate = 1 << 20;
inline int32_t KVRGuiBounded(int32_t v) { return std::clamp(v, -KVRGuiMaxCoordinate, KVRGuiMaxCoordinate); }

class TKVRBaseGui;
class TKVRBaseGuiControl;
class TKVRGuiHitMask;

class TKVRBaseGui : public TKVRBaseSceneObject {
public:
  explicit TKVRBaseGui(TComponent* owner = nullptr);
  ~TKVRBaseGui() override;

  int32_t Width = 0, Height = 0;
  int32_t Cursor = 0;
  TKVRVAlign VAlign = valTop;
  TKVRHAlign HAlign = halLeft;
  int32_t PositionX = 0, PositionY = 0;
  float GuiRotation = 0;
  bool NoZWrite = true;
  bool AllowScroll = true;
  // Set by the owner of the GUI root around passes in which the GUI must not draw.
  bool Suppressed = false;
  bool UseUserColor = false;
  TVector4f UserColor{1, 1, 1, 1};
  std::string StringTag;
  // Batches the images of the subtree by library material.
  bool Instanced = false;
  // The absolute scale is the own Scale only.
  bool AbsScaled = false;

  int32_t LogicWidth() const { return FLogicWidth; }
  int32_t LogicHeight() const { return FLogicHeight; }
  virtual void SetLogicWidth(int32_t value) { FLogicWidth = value; }
  virtual void SetLogicHeight(int32_t value) { FLogicHeight = value; }
  float UserBlend() const { return FUserBlend; }
  // Clamped to 0 .. 1.
  void SetUserBlend(float value);
  // UserBlend times the parent's, at most 1, as of the last layout.
  float EffectiveBlend() const { return FEffectiveBlend; }
  void SetEffectiveBlend(float value) { FEffectiveBlend = value; }
  float AbsScaleX() const { return FAbsScaleX; }
  float AbsScaleY() const { return FAbsScaleY; }
  // The logical box on screen after the last layout; KVREmptyGuiRect when not drawn.
  const TKVRGuiRect& ScreenRect() const { return FScreenRect; }

  // ---- Blinking ----
  int32_t BlinkCount() const { return FBlinkCount; }
  float BlinkInterval() const { return FBlinkInterval; }
  void SetBlinkInterval(float seconds);
  void SetBlinkCount(int32_t count);
  bool IsBlinking() const { return FBlinkCount != 0 && FBlinkInterval > 0; }
  // 0 blinks by hiding, 1 by colour; other values are ignored.
  void SetBlinkMode(int32_t mode);
  int32_t GetBlinkMode() const;
  bool BlinkPhase() const { return FBlinkPhase; }

  // ---- Layout ----
  // The point of this element a child aligns to (the high bit of align is ignored).
  virtual int32_t GetAnchorX(uint8_t align, bool allowScroll);
  virtual int32_t GetAnchorY(uint8_t align, bool allowScroll);
  int32_t UpdateHorizontalLayout();
  int32_t UpdateVerticalLayout();
  void UpdateBlendAndScale();
  // Blend, scale, position and the unclipped screen rect of this element and its GUI subtree.
  void InvalidateChildrenPositions();
  // The same for the GUI ancestors, outermost first, then this element.
  void InvalidateParentPositions();
  // The image (or logical) box of the element united with those of its visible GUI children, unscaled.
  void GetBoundingBox(TKVRGuiRect& out);
  void GetBoundingLogicBox(TKVRGuiRect& out);
  // Whether ancestor is reached walking up through GUI parents (the first non-GUI parent still counts).
  bool IsInsideOf(const TKVRBaseSceneObject* ancestor) const;
  // The viewport of the scene's current buffer; 0 without one.
  int32_t ViewportWidth() const;
  int32_t ViewportHeight() const;

  // ---- Drawing ----
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  // The 2D projection and the element's drawing frame, then DrawSelf.
  virtual void RenderGui(TRenderContextInfo& rci);
  virtual void DrawSelf(TRenderContextInfo& rci) { (void)rci; }
  virtual void BeginBatch(TRenderContextInfo& rci) { (void)rci; }
  virtual void EmitBatchQuad(TRenderContextInfo& rci) { (void)rci; }
  virtual void EndBatch(TRenderContextInfo& rci) { (void)rci; }
  virtual void PrepareTextures();
  void NotifyGuiRoot(TKVRGuiEventKind kind);

  // ---- Persistence (null does nothing) ----
  // The binary record: 41 bytes of the element, little-endian, then each class's part. Loading reads
  // the whole record before it applies any of it: a damaged record raises EReadError and leaves the
  // element as it was, and the stream's position after the record when it loads. Loading bounds
  // positions and sizes to KVRGuiMaxCoordinate either way.
  void LoadFromStream(TStream* stream);
  virtual void SaveToStream(TStream* stream);
  virtual void LoadFromParserStruct(const TKVRParserStruct* node, bool reset);
  virtual void SaveToParserStruct(TKVRParserStruct* node);
  void Assign(const TPersistent* source) override;

protected:
  // The steps that apply a record once all of it was read, in reading order.
  using TKVRGuiRecordSteps = std::vector<std::function<void()>>;
  // Reads this class's part of the binary record (after its base's part) and adds its steps.
  virtual void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply);
  TKVRBaseSceneObject* CreateSameClass() const override;
  // The screen rect from the laid-out position (empty when suppressed), unclipped.
  void ComputeScreenRect();
  void Relayout();

private:
  void BoundingBox(TKVRGuiRect& out, bool logic);
  int32_t Layout(int align, int32_t position, int32_t logic, float scale, bool horizontal);
  int32_t Anchor(uint8_t align, bool horizontal);

  int32_t FLogicWidth = 0, FLogicHeight = 0;
  float FBlinkTimer = 0;
  int32_t FBlinkCount = 0;
  float FBlinkInterval = 0;
  bool FBlinkByHiding = true, FBlinkByColor = false, FBlinkPhase = false;
  float FEffectiveBlend = 1;
  float FUserBlend = 1;
  float FAbsScaleX = 1, FAbsScaleY = 1;
  TKVRGuiRect FScreenRect = KVREmptyGuiRect;
  float FSavedProjection[16] = {}, FSavedModelView[16] = {};
  bool FSavedDepthTest = true, FSavedDepthMask = true, FSavedFog = false;
};

// ---- Controls -------------------------------------------------------------------------------------

enum TKVRGuiControlEvent { ceMouse, ceKeyPress, ceFocuseAble, ceDrag };
using TKVRGuiControlEvents = uint8_t;
constexpr TKVRGuiControlEvents GuiEventBit(TKVRGuiControlEvent e) { return static_cast<TKVRGuiControlEvents>(1u << e); }
extern const std::string_view KVRGuiControlEventNames[4];
// A set of TKVRMouseButton, bit n for button n.
using TKVRMouseButtons = uint8_t;
inline constexpr TKVRMouseButtons KVRAllMouseButtons = 7;

class TKVRBaseGuiControl : public TKVRBaseGui {
public:
  explicit TKVRBaseGuiControl(TComponent* owner = nullptr);
  ~TKVRBaseGuiControl() override;

  TKVRMouseEvent OnMouseDown, OnMouseUp;
  TKVRMouseMoveEvent OnMouseMove;
  TKVRViewerNotifyEvent OnMouseEnter, OnMouseLeave;
  TKVRKeyEvent OnKeyDown, OnKeyUp, OnKeyRepeat;
  TKVRKeyPressEvent OnKeyPress;
  TKVRViewerNotifyEvent OnExit, OnEnter;
  TKVRGuiControlEvents Events = 0;
  TKVRMouseButtons MouseButtons = KVRAllMouseButtons;
  std::string ElementName;
  std::string Inherited;
  std::string Hint;
  int32_t StateIndex = -1;

  bool HasEvent(TKVRGuiControlEvent e) const { return (Events & GuiEventBit(e)) != 0; }

  // ---- Event raisers ----
  virtual void MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y);
  virtual void MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y);
  virtual void MouseMove(TKVRShiftState shift, int x, int y);
  // The previous hot control leaves first; this control becomes hot.
  virtual void MouseEnter(TKVRShiftState shift, int x, int y);
  virtual void MouseLeave(TKVRShiftState shift, int x, int y);
  virtual void KeyPress(char& key);
  virtual void KeyDown(uint16_t& key, TKVRShiftState shift);
  virtual void KeyRepeat(uint16_t& key, TKVRShiftState shift);
  virtual void KeyUp(uint16_t& key, TKVRShiftState shift);
  virtual void VisibleChanging(bool value);
  virtual void DoEnter();
  virtual void DoExit();
  // Notices of the elements; the game's root control overrides it.
  virtual void GuiEvent(TKVRBaseGui* sender, TKVRGuiEventKind kind) { (void)sender, (void)kind; }
  void InternalMouseEnter(TKVRShiftState shift, int x, int y) { MouseEnter(shift, x, y); }

  // ---- Dispatchers: true when the event was taken ----
  virtual bool DispatchMouseDown(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y);
  virtual bool DispatchMouseUp(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y);
  virtual bool DispatchMouseMove(TObject* sender, TKVRShiftState shift, int x, int y);
  virtual bool DispatchKeyPress(TObject* sender, char& key);
  virtual bool DispatchKeyRepeat(TObject* sender, uint16_t& key, TKVRShiftState shift);
  virtual bool DispatchKeyDown(TObject* sender, uint16_t& key, TKVRShiftState shift);
  virtual bool DispatchKeyUp(TObject* sender, uint16_t& key, TKVRShiftState shift);

  // ---- Focus and visibility ----
  bool IsFocused() const;
  void SetFocused(bool value);
  void SetVisible(bool value) override;

  // ---- Tree ----
  bool HitTest(int x, int y) const;
  // The topmost visible control under the point that takes mouse events; null when none.
  TKVRBaseGuiControl* ControlAt(int x, int y);
  TKVRBaseGuiControl* FindChildControl(const std::string& name) const;
  // Names joined by dots, each a child of the one before.
  TKVRBaseGuiControl* FindControlByPath(const std::string& path) const;
  void BringToFront();
  void SendToBack();
  TKVRGuiHitMask* HitMask() const { return FHitMask; }
  std::string GetHitMaskName() const;
  void SetHitMaskName(const std::string& fileName);

  void Assign(const TPersistent* source) override;
  // The element record, then Events (1 byte).
  void SaveToStream(TStream* stream) override;
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) override;
  TKVRBaseSceneObject* CreateSameClass() const override;

private:
  bool Accepts(TKVRMouseButton button) const;
  // Offers an event to the child controls, topmost first, until one takes it; a child's handlers may
  // free other children or this control (then alive is false).
  bool ChildTakes(const std::function<bool(TKVRBaseGuiControl*)>& offer, bool& alive);
  // Under the point, this control becomes hot and raises the event; off it, a hot control leaves.
  bool EnterIfHit(TKVRShiftState shift, int x, int y, const std::function<void()>& raise);
  // The children that are GUI controls, last first.
  std::vector<TKVRBaseGuiControl*> ControlChildrenReversed() const;
  TKVRGuiHitMask* FHitMask = nullptr;
};

// A grouping control: it draws nothing of its own; its children render as usual.
class TKVRDummyGuiControl : public TKVRBaseGuiControl {
public:
  using TKVRBaseGuiControl::TKVRBaseGuiControl;
  void RenderGui(TRenderContextInfo& rci) override { (void)rci; }

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TKVRDummyGuiControl(); }
};

// A per-pixel hit area read from a Windows bitmap: any pixel that is not black is solid.
class TKVRGuiHitMask {
public:
  int32_t Width = 0, Height = 0;
  std::string FileName;
  // Size 0 x 0 first; raises EInvalidGraphic for a file that is not a readable bitmap.
  void LoadFromFile(const std::string& fileName);
  bool Test(int x, int y) const;
  // Bit [x][y], y counted from the top row.
  bool Bit(int x, int y) const { return FBits[static_cast<size_t>(x) * Height + y]; }

private:
  std::vector<bool> FBits;
};

// ---- Module state and operations -------------------------------------------------------------------

void SetKVRGuiRoot(TKVRBaseGuiControl* control);
TKVRBaseGuiControl* GetKVRGuiRoot();
TKVRBaseGuiControl* GetFocusedKVRGuiControl();
TKVRBaseGuiControl* GetHotKVRGuiControl();
void SetHotKVRGuiControl(TKVRBaseGuiControl* control);
bool IsKVRGuiDragging();
// The batching pool that Instanced elements fill while they draw.
TKVRInstancePoolCollection& KVRGuiInstancePool();

// Classes that GUI descriptions may name; the dummy, base, text and image controls are there from the
// start.
using TKVRGuiControlClassRegistry = TClassRegistry<TKVRBaseGui>;
TKVRGuiControlClassRegistry& KVRGuiControlClasses();
template <class T>
void RegisterKVRGuiControlClass() {
  KVRGuiControlClasses().Register<T>();
}
// The registered class of that name (case ignored); null when none.
const TKVRGuiControlClassRegistry::TEntry* FindKVRGuiControlClass(std::string_view name);

// The clip stack. Each clip replaces the scissor box by its rectangle (callers pass an already
// intersected one) and keeps the previous rectangle in saved, which the matching end restores; the
// last end restores the scissor test as it was before the first clip.
void BeginKVRGuiClip(const TKVRGuiRect& rect, TKVRSceneBase* scene, TKVRGuiRect& saved);
void EndKVRGuiClip(const TKVRGuiRect& saved, TKVRSceneBase* scene);
int GetKVRGuiClipDepth();
void GetKVRGuiClipRect(TKVRGuiRect& out);

// The cached mask of the file (case ignored); null for an empty name or a file that does not exist.
TKVRGuiHitMask* GetKVRGuiHitMask(const std::string& fileName);
// Frees every cached mask (controls must not hold them any more).
void ClearKVRGuiHitMaskCache();

}  // namespace kvr
