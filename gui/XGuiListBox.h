#pragma once
// The list box and the combo box of the game interface. A TXGuiListBox shows rows of text from a
// string list (8-bit or, in wide mode, UTF-16 texts, each with an integer tag), optionally split at
// tab characters into columns of coloured text or library pictures, with a selected row, a row under
// the mouse and a vertical scroll bar of its own. A TXGuiComboBox is an image control that shows the
// selected row of a drop-down list box it owns; at most one drop-down is open in the process, and the
// GUI root gives it the mouse first and draws it over everything.
//
// Scripts fill and read both; nothing of their content is stored in files (their stored forms are
// the image control's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl/RtlStringList.h"
#include "gui/XBaseControl.h"
#include "gui/fonts/KVRWideStrings.h"
#include "render/gui/KVRGuiImage.h"

namespace kvr {

class TKVRMaterial;
class TXGuiComboBox;
class TXGuiVScroll;

enum TXGuiListTabStyle : uint8_t { tsText, tsImage };
extern const std::string_view XGuiListTabStyleNames[2];

// One column of a list box's rows.
class TXGuiListTab {
public:
  TVector4f Color{1, 1, 1, 1};
  int32_t Width = 0;
  TXGuiListTabStyle Style = tsText;
};

class TXGuiListBox : public TKVRImageGuiControl, public TXGuiChangeSource {
public:
  explicit TXGuiListBox(TComponent* owner = nullptr);
  ~TXGuiListBox() override;

  // 0 no hover display, 1 the hover text colour, 2 the hover material, 3 both.
  uint8_t MouseTrack = 0;
  TVector4f HoverTextColor{1, 1, 1, 1};
  TKVRViewerNotifyEvent OnChange;
  void SetOnChange(TKVRViewerNotifyEvent handler) override { OnChange = std::move(handler); }

  // The bands behind the selected row and the row under the mouse, by library material name.
  TKVRMaterial& SelectionMaterial() const { return *FSelection; }
  TKVRMaterial& HoverMaterial() const { return *FHover; }
  void SetSelectionMaterialName(const std::string& name);
  void SetHoverMaterialName(const std::string& name);
  const std::string& SelectionMaterialName() const;
  const std::string& HoverMaterialName() const;

  // ---- Items (every change of the count shows the scroller exactly when VisibleRows < count) ----
  // Texts are converted to the list's kind.
  void AddItem(const std::string& text, int32_t tag);
  void AddWideItem(const std::u16string& text, int32_t tag);
  // Only for 0 <= index <= count; both kinds insert at the index.
  void InsertItem(const std::string& text, int32_t tag, int32_t index);
  void InsertWideItem(const std::u16string& text, int32_t tag, int32_t index);
  void SetItemValue(int32_t index, const std::string& text);
  void SetItemWideValue(int32_t index, const std::u16string& text);
  void SetItemTag(int32_t index, int32_t tag);
  // Empty (0) out of range.
  std::string GetItemValue(int32_t index) const;
  std::u16string GetItemWideValue(int32_t index) const;
  int32_t GetItemTag(int32_t index) const;
  int32_t GetItemsCount() const { return int32_t(FTags.size()); }
  // The list's own search: 8-bit texts without regard to case, wide texts exactly; -1 when none.
  int32_t IndexOfValue(const std::string& text) const;
  int32_t IndexOfWideValue(const std::u16string& text) const;
  int32_t IndexOfTag(int32_t tag) const;
  // Then ItemIndex, TopIndex and HoverIndex are brought back inside the list (the selection through
  // SetItemIndex, which reports the change).
  void DeleteItem(int32_t index);
  void Clear();
  bool WideMode() const { return FWideMode; }
  // A change copies every text (converted) and tag into a list of the other kind.
  void SetWideMode(bool on);

  // ---- Selection and view ----
  int32_t ItemIndex() const { return FItemIndex; }
  // Clamped to -1 .. count - 1; a changed value calls OnChange.
  void SetItemIndex(int32_t index);
  int32_t TopIndex() const { return FTopIndex; }
  // At most count - VisibleRows, at least 0.
  void SetTopIndex(int32_t index);
  int32_t VisibleRows() const { return FVisibleRows; }
  // n <= 0: as many rows as fit into (LogicHeight + TextOffsetY), at least 1.
  void SetVisibleRows(int32_t n);
  int32_t RowHeight() const { return FRowHeight; }
  void SetRowHeight(int32_t h) { FRowHeight = std::max(h, 1); }
  int32_t HoverIndex() const { return FHoverIndex; }
  // The item at a screen y, kept within the visible rows and the list (-1 for an empty list).
  int32_t RowAt(int y) const;

  // ---- Tabs ----
  TXGuiListTab* AddTab(const TVector4f& color, int32_t width, TXGuiListTabStyle style);
  void DeleteTab(int32_t index);
  TXGuiListTab* GetTab(int32_t index) const;
  int32_t GetTabsCount() const { return int32_t(FTabs.size()); }
  void ClearTabs() { FTabs.clear(); }

  // The scroller (nil once a script freed it) and the combo box whose drop-down this list is.
  TXGuiVScroll* Scroller() const;
  TXGuiComboBox* ComboBox() const;

  void MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  void MouseMove(TKVRShiftState shift, int x, int y) override;
  void MouseEnter(TKVRShiftState shift, int x, int y) override;
  void MouseLeave(TKVRShiftState shift, int x, int y) override;
  void SetMaterialLibrary(TKVRMaterialLibrary* library) override;
  // The children, then the list over them, then the scroller on top.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  // The scroller is drawn by the list itself.
  void RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) override;
  void DrawSelf(TRenderContextInfo& rci) override;
  void PrepareTextures() override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiListBox(); }

private:
  friend class TXGuiComboBox;
  void CountChanged();
  void SyncScrollerHeight();
  void ScrollerMoved();
  int32_t LastVisibleRow() const;
  void DrawBand(TRenderContextInfo& rci, TKVRMaterial& material, int32_t row);
  void DrawRow(TRenderContextInfo& rci, int32_t row, int y, const TVector4f& color);
  template <class TText>
  void DrawColumns(TRenderContextInfo& rci, const TText& text, int y, const TVector4f& color);

  std::unique_ptr<TKVRMaterial> FSelection, FHover;
  TStringList FItems;
  TWideStrings FWideItems;
  std::vector<int32_t> FTags;
  int32_t FVisibleRows = 8;
  int32_t FTopIndex = 0;
  int32_t FRowHeight = 13;
  int32_t FItemIndex = -1;
  int32_t FHoverIndex = -1;
  TComponentRef<TXGuiVScroll> FScroller;
  TComponentRef<TXGuiComboBox> FComboBox;
  std::vector<std::unique_ptr<TXGuiListTab>> FTabs;
  bool FWideMode = false;
};

class TXGuiComboBox : public TKVRImageGuiControl, public TXGuiChangeSource, public TXGuiDropDown {
public:
  explicit TXGuiComboBox(TComponent* owner = nullptr);
  ~TXGuiComboBox() override;

  TKVRViewerNotifyEvent OnChange;
  void SetOnChange(TKVRViewerNotifyEvent handler) override { OnChange = std::move(handler); }
  // Nil once a script freed it.
  TXGuiListBox* List() const { return FList.Get(); }

  // Opens this combo box (closing any other open one) with the selection in the middle of the view.
  void DropDown();
  void CloseUp();
  bool IsDroppedDown() const override;
  // The drop-down list with its children, once (the GUI root calls it after everything else).
  virtual void DrawDropDown(TRenderContextInfo& rci);
  // The open combo box of the process; nil when none.
  static TXGuiComboBox* OpenComboBox();

  // A press toggles the drop-down and is reported to the GUI root; the ordinary handling does not
  // run, and a release does nothing.
  void MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  void MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  void SetBitmapFont(TKVRGuiBitmapFont* font) override;
  void SetSpaceText(TKVRGuiSpaceFont* text) override;
  void SetMaterialLibrary(TKVRMaterialLibrary* library) override;
  // The caption becomes the selected row's text.
  void DrawSelf(TRenderContextInfo& rci) override;
  // The drop-down list is drawn by the GUI root only.
  void RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) override;

  // The GUI root's view of the open drop-down.
  bool DropDownMouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  bool DropDownMouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) override;
  bool DropDownMouseMove(TKVRShiftState shift, int x, int y) override;
  bool DropDownContains(const TKVRBaseGuiControl* control) const override;
  void CloseDropDown() override { CloseUp(); }
  void RenderDropDown(TRenderContextInfo& rci) override { DrawDropDown(rci); }

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXGuiComboBox(); }

private:
  TComponentRef<TXGuiListBox> FList;
};

}  // namespace kvr
