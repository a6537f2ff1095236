#pragma once
// The container control of the game interface and its scroll bars. A TXGuiLayer holds child
// controls, loads and saves itself and its whole subtree as keyed text (a window with its buttons,
// texts and sub-layers in one file, optionally started from shared template files), and scrolls its
// content with two scroll bars when its visible size (LogicWidth, LogicHeight) is smaller than its
// full size (Width, Height). A TXGuiScroll is a track with a thumb and two arrow buttons, which can
// also scroll by itself at a set speed.
//
// TXGuiLayer derives virtually from the image control, so that the GUI root can be a layer and the
// render tree's GUI-root part at once; classes below it construct that base themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/XButton.h"
#include "render/gui/KVRGuiImage.h"

namespace kvr {

class TKVRParserEx;
class TKVRParserStruct;
class TXButtonCollection;
class TXFontCollection;
class TXGuiHScroll;
class TXGuiVScroll;
class TXWideFontCollection;

// The first section of the structured-text document of a name from outside (confined); nil when the
// name is refused, the file is missing or holds no section.
const TKVRParserStruct* LoadConfinedFirstSection(const std::string& name, TKVRParserEx& doc);

// Calls renderRange for the runs of first..last that hold no child the skip test names (the children
// an owner draws itself are left out of the ordinary child drawing).
void ForEachRangeExcept(const TKVRBaseSceneObject& owner, int first, int last,
                        const std::function<bool(const TKVRBaseSceneObject*)>& skip,
                        const std::function<void(int, int)>& renderRange);

// Templates may name further templates; a chain deeper than this is cut off (logged).
inline constexpr int XGuiMaxTemplateDepth = 16;

class TXGuiLayer : public virtual TKVRImageGuiControl {
public:
  explicit TXGuiLayer(TComponent* owner = nullptr);
  ~TXGuiLayer() override;

  TXButtonCollection* ButtonCollection() const { return FButtonCollection; }
  void SetButtonCollection(TXButtonCollection* collection) { FButtonCollection = collection; }
  TXFontCollection* FontCollection = nullptr;
  TXWideFontCollection* WideFontCollection = nullptr;
  int32_t DefaultCursorIndex = 0;
  bool ScrollEnabled = false;

  // The direct children "_hs" and "_vs", made on first use with the layer's material library,
  // aligned to the layer's bottom-left and top-right corners.
  TXGuiHScroll* GetHScroll();
  TXGuiVScroll* GetVScroll();
  // Whether the content is wider (higher) than the visible part and scrolling is on.
  bool ScrollsHorizontally() const { return ScrollEnabled && LogicWidth() < Width; }
  bool ScrollsVertically() const { return ScrollEnabled && LogicHeight() < Height; }

  void SetMaterialLibrary(TKVRMaterialLibrary* library) override;
  // All children deleted, then the document's first section read with clearing; false (the
  // children deleted all the same) when the file does not load. Names from outside: confined.
  virtual bool LoadFromFile(const std::string& name);
  // A document with one unnamed section; false when the save cannot begin.
  virtual bool SaveToFile(const std::string& name);
  void LoadFromParserStruct(const TKVRParserStruct* node, bool clear) override;
  // The image control's keys, then the child list under "setup".
  void SaveToParserStruct(TKVRParserStruct* node) override;
  // The child list: one "*" item per GUI control child ("name", "class", "setup" with the control's
  // keys and, inside, its own child list "setup"); children whose names begin with "_" are left out.
  // Reading updates the descendant a dotted "name" finds, or creates a child of "class".
  void SetupChildren(const TKVRParserStruct* node, TKVRBaseGuiControl* parent);
  void StoreChildren(TKVRParserStruct* node, TKVRBaseGuiControl* parent);

  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // A layer shows a picture only when it names a library material: the GUI root and its
  // screen-sized layers draw nothing of their own over the scene.
  void DrawSelf(TRenderContextInfo& rci) override;
  // The bars are drawn by the layer on top of its clipped content.
  void RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) override;
  // Children that allow scrolling align to the scrolled content.
  int32_t GetAnchorX(uint8_t align, bool allowScroll) override;
  int32_t GetAnchorY(uint8_t align, bool allowScroll) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiLayer(); }

private:
  int32_t ScrolledAnchor(uint8_t align, bool horizontal);
  TXGuiHScroll* FindHScroll() const;
  TXGuiVScroll* FindVScroll() const;
  TXButtonCollection* FButtonCollection = nullptr;
};

using TXGuiScrollEvent = std::function<void(TObject* sender)>;

class TXGuiScroll : public TKVRImageGuiControl {
public:
  TXGuiScroll(bool horizontal, TComponent* owner);
  ~TXGuiScroll() override;

  // Nil once a script freed the button.
  TXButton* Thumb() const { return FThumb.Get(); }
  TXButton* IncreaseButton() const { return FIncrease.Get(); }
  TXButton* DecreaseButton() const { return FDecrease.Get(); }
  bool Horizontal() const { return FHorizontal; }
  // Pixels of the visible width (horizontal) or height (vertical).
  int32_t Length() const { return FHorizontal ? LogicWidth() : LogicHeight(); }
  float Position = 0;
  float Step = 10;
  int32_t DragStart = 0;
  float DragStartPosition = 0;
  float AutoScrollSpeed = 0;
  TXGuiScrollEvent OnScroll;

  // Position / Length; 0 for a length of 0 or less.
  float GetPosition() const;
  // Position := fraction x Length, clamped to 0 .. Length; no callback.
  void SetPosition(float fraction);
  // The button (one of the three) takes the definition and the bar's handlers; with autoalign its
  // offsets become 0 and it aligns to its end of the bar. Nothing for a nil definition.
  void SetButtonSource(TXButton* button, TXButton* definition, bool autoalign);
  void SetMaterialLibrary(TKVRMaterialLibrary* library) override;

  void DoProgress(const TKVRProgressTimes& progressTime) override;
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) override;

  // What the buttons' handlers do (public for the root's emulation and tests).
  void ArrowClick(TXButton* sender);
  void DragBegin(int x, int y);
  void DragTo(TKVRShiftState shift, int x, int y);

private:
  void Wire(TXButton& button);
  void Scrolled();
  bool OwnButton(const TKVRBaseSceneObject* child) const;
  bool FHorizontal;
  TComponentRef<TXButton> FThumb, FIncrease, FDecrease;
};

class TXGuiHScroll : public TXGuiScroll {
public:
  explicit TXGuiHScroll(TComponent* owner = nullptr) : TXGuiScroll(true, owner) {}

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiHScroll(); }
};

class TXGuiVScroll : public TXGuiScroll {
public:
  explicit TXGuiVScroll(TComponent* owner = nullptr) : TXGuiScroll(false, owner) {}

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiVScroll(); }
};

}  // namespace kvr
