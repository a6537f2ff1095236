/*
 * Keeps rows of tagged text, draws the visible ones and turns mouse positions into row numbers; a
 * combo box wraps one such list as its drop-down. Texts sit in one of two string lists, chosen by
 * the wide mode, while the tag vector beside them supplies the item count, so adding or removing a
 * row must change both. FTopIndex ties scrolling, hit testing and drawing together: the scroller's
 * callback sets it, and the other two count rows from it. A press in the list sets the selection,
 * calls OnChange, which the combo box passes on as its own, and then closes the drop-down.
 */
#include "gui/XGuiListBox.h"

#include <algorithm>

#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "gui/XGuiBackground.h"
#include "gui/XGuiLayer.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRProgressPasses.h"

namespace kvr {

// Indexed by TXGuiListTabStyle, so the order must stay that of the enum.
const std::string_view XGuiListTabStyleNames[2] = {"tsText", "tsImage"};

namespace {

std::unique_ptr<TKVRMaterial> MakeBandMaterial() {
  auto m = std::make_unique<TKVRMaterial>(nullptr);
  m->RegUserEnabled = false;
  m->NotifyTexEnabled = false;
  return m;
}

// The one open combo box of the process, held as a component reference rather than a bare pointer,
// so a freed combo box reads as nil here.
TComponentRef<TXGuiComboBox>& OpenCombo() {
  static TComponentRef<TXGuiComboBox> open;
  return open;
}

// Component by component, so a column keeps its own colour but is tinted by the row's: {1, 0.5, 0,
// 1} times {0.5, 1, 1, 1} gives {0.5, 0.5, 0, 1}.
TVector4f TimesColor(const TVector4f& a, const TVector4f& b) { return {a.X * b.X, a.Y * b.Y, a.Z * b.Z, a.W * b.W}; }

}  // namespace

// ---- List box -----------------------------------------------------------------------------------------

TXGuiListBox::TXGuiListBox(TComponent* owner)
    : TKVRImageGuiControl(owner), FSelection(MakeBandMaterial()), FHover(MakeBandMaterial()) {
  Events |= GuiEventBit(ceMouse);
  auto* scroller = AddNewChild<TXGuiVScroll>();
  FScroller = scroller;
  // Internal: left out of the layer files' child lists.
  scroller->ElementName = "_vs";
  // Hidden until CountChanged finds more items than visible rows.
  scroller->SetVisible(false);
  scroller->AllowScroll = false;
  scroller->HAlign = halParentRightWidth;
  scroller->VAlign = valParentTop;
  scroller->OnScroll = [this](TObject*) { ScrollerMoved(); };
}

TXGuiListBox::~TXGuiListBox() {
  // The handler holds a bare pointer to this list, so it is detached before the list's members go;
  // a script may already have freed the scroller.
  if (TXGuiVScroll* s = Scroller()) s->OnScroll = nullptr;
}

TXGuiVScroll* TXGuiListBox::Scroller() const { return FScroller.Get(); }
TXGuiComboBox* TXGuiListBox::ComboBox() const { return FComboBox.Get(); }

void TXGuiListBox::SetSelectionMaterialName(const std::string& name) { FSelection->SetLibMaterialName(name); }
void TXGuiListBox::SetHoverMaterialName(const std::string& name) { FHover->SetLibMaterialName(name); }
const std::string& TXGuiListBox::SelectionMaterialName() const { return FSelection->LibMaterialName(); }
const std::string& TXGuiListBox::HoverMaterialName() const { return FHover->LibMaterialName(); }

// ---- Items ----

void TXGuiListBox::CountChanged() {
  // The count is the size of FTags, so callers change the tags first. The comparison is strict: 8
  // items in 8 rows need no scroller, the ninth shows it.
  if (TXGuiVScroll* s = Scroller()) s->SetVisible(FVisibleRows < GetItemsCount());
}

void TXGuiListBox::AddItem(const std::string& text, int32_t tag) {
  if (FWideMode) {
    FWideItems.Add(Utf8ToUtf16(text));
  } else {
    FItems.Add(text);
  }
  FTags.push_back(tag);
  CountChanged();
}

void TXGuiListBox::AddWideItem(const std::u16string& text, int32_t tag) {
  if (FWideMode) {
    FWideItems.Add(text);
  } else {
    FItems.Add(Utf16ToUtf8(text));
  }
  FTags.push_back(tag);
  CountChanged();
}

void TXGuiListBox::InsertItem(const std::string& text, int32_t tag, int32_t index) {
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > GetItemsCount()) return;
  if (FWideMode) {
    FWideItems.InsertObject(index, Utf8ToUtf16(text), nullptr);
  } else {
    FItems.Insert(index, text);
  }
  FTags.insert(FTags.begin() + index, tag);
  CountChanged();
}

void TXGuiListBox::InsertWideItem(const std::u16string& text, int32_t tag, int32_t index) {
  if (index < 0 || index > GetItemsCount()) return;
  if (FWideMode) {
    FWideItems.InsertObject(index, text, nullptr);
  } else {
    FItems.Insert(index, Utf16ToUtf8(text));
  }
  FTags.insert(FTags.begin() + index, tag);
  CountChanged();
}

void TXGuiListBox::SetItemValue(int32_t index, const std::string& text) {
  if (index < 0 || index >= GetItemsCount()) return;
  if (FWideMode) {
    FWideItems.Put(index, Utf8ToUtf16(text));
  } else {
    FItems.Put(index, text);
  }
}

void TXGuiListBox::SetItemWideValue(int32_t index, const std::u16string& text) {
  if (index < 0 || index >= GetItemsCount()) return;
  if (FWideMode) {
    FWideItems.Put(index, text);
  } else {
    FItems.Put(index, Utf16ToUtf8(text));
  }
}

void TXGuiListBox::SetItemTag(int32_t index, int32_t tag) {
  if (index >= 0 && index < GetItemsCount()) FTags[size_t(index)] = tag;
}

std::string TXGuiListBox::GetItemValue(int32_t index) const {
  if (index < 0 || index >= GetItemsCount()) return {};
  return FWideMode ? Utf16ToUtf8(FWideItems.Get(index)) : FItems.Get(index);
}

std::u16string TXGuiListBox::GetItemWideValue(int32_t index) const {
  if (index < 0 || index >= GetItemsCount()) return {};
  return FWideMode ? FWideItems.Get(index) : Utf8ToUtf16(FItems.Get(index));
}

int32_t TXGuiListBox::GetItemTag(int32_t index) const {
  // The 0 for a bad index cannot be told from a stored tag of 0; callers that care must check the
  // index themselves.
  return index >= 0 && index < GetItemsCount() ? FTags[size_t(index)] : 0;
}

int32_t TXGuiListBox::IndexOfValue(const std::string& text) const {
  return FWideMode ? FWideItems.IndexOf(Utf8ToUtf16(text)) : FItems.IndexOf(text);
}

int32_t TXGuiListBox::IndexOfWideValue(const std::u16string& text) const {
  return FWideMode ? FWideItems.IndexOf(text) : FItems.IndexOf(Utf16ToUtf8(text));
}

int32_t TXGuiListBox::IndexOfTag(int32_t tag) const {
  // With duplicate tags the lowest index wins.
  const auto it = std::find(FTags.begin(), FTags.end(), tag);
  return it == FTags.end() ? -1 : int32_t(it - FTags.begin());
}

void TXGuiListBox::DeleteItem(int32_t index) {
  if (index < 0 || index >= GetItemsCount()) return;
  if (FWideMode) {
    FWideItems.Delete(index);
  } else {
    FItems.Delete(index);
  }
  FTags.erase(FTags.begin() + index);
  CountChanged();
  const int32_t count = GetItemsCount();
  // Only a top row that fell off the end is moved: with 8 visible rows, a top index of 12 and 12
  // items left, it becomes 4.
  if (FTopIndex >= count) FTopIndex = std::max(0, count - FVisibleRows);
  if (FHoverIndex >= count) FHoverIndex = -1;
  // Last: OnChange may free the list.
  if (FItemIndex >= count) SetItemIndex(count - 1);
}

void TXGuiListBox::Clear() {
  FItems.Clear();
  FWideItems.Clear();
  FTags.clear();
  FHoverIndex = -1;
  FTopIndex = 0;
  if (TXGuiVScroll* s = Scroller()) s->SetVisible(false);
  // The handler runs only if something was selected, and after all other state is reset, so it
  // sees an empty list and may refill or free it.
  if (FItemIndex != -1) {
    FItemIndex = -1;
    CallHandlerCopy(OnChange, this);
  }
}

void TXGuiListBox::SetWideMode(bool on) {
  if (on == FWideMode) return;
  if (on) {
    // The order is kept, so the tags still match their texts and need no change. The source list
    // is emptied afterwards, which leaves the texts in one list only.
    for (int i = 0; i < FItems.Count(); ++i) FWideItems.Add(Utf8ToUtf16(FItems.Get(i)));
    FItems.Clear();
  } else {
    for (int i = 0; i < FWideItems.Count(); ++i) FItems.Add(Utf16ToUtf8(FWideItems.Get(i)));
    FWideItems.Clear();
  }
  FWideMode = on;
}

// ---- Selection and view ----

void TXGuiListBox::SetItemIndex(int32_t index) {
  const int32_t count = GetItemsCount();
  if (index < 0) index = -1;
  // Runs after the negative case on purpose: for an empty list an index of 0 or more becomes -1
  // here, so no separate test is needed.
  if (index >= count) index = count - 1;
  if (index == FItemIndex) return;
  FItemIndex = index;
  CallHandlerCopy(OnChange, this);
}

void TXGuiListBox::SetTopIndex(int32_t index) {
  // The inner minimum can be negative when all items fit, and the outer maximum then gives 0. With
  // 20 items and 8 visible rows the largest top index is 12. The subtraction is done in 64 bits so
  // that it cannot overflow.
  FTopIndex = std::max<int32_t>(0, std::min<int64_t>(index, int64_t(GetItemsCount()) - FVisibleRows));
}

void TXGuiListBox::SetVisibleRows(int32_t n) {
  // With a LogicHeight of 100, no text offset and rows of 13 pixels this gives 7; a partly fitting
  // row is not counted. The minimum of 1 also keeps the clamp range in RowAt valid.
  if (n <= 0) n = int32_t(std::max<int64_t>(1, (int64_t(LogicHeight()) + TextOffsetY) / FRowHeight));
  FVisibleRows = n;
  CountChanged();
}

int32_t TXGuiListBox::RowAt(int y) const {
  // Undoes the placement used by DrawBand, so text offset and row height must enter both in the
  // same way. With the list at y 100, no text offset, rows of 13 and top index 5, a mouse y of 130
  // gives 30 / 13, cut to 2, hence item 7.
  const double offset = (double(y) + TextOffsetY - double(Position()->Y())) / FRowHeight;
  // Positions above or below the rows are pulled to the first or last visible row instead of being
  // rejected.
  const int64_t row = std::clamp<int64_t>(Trunc(offset) + FTopIndex, FTopIndex, int64_t(FTopIndex) + FVisibleRows - 1);
  const int32_t count = GetItemsCount();
  if (row < 0) return -1;
  if (row >= count) return count - 1;
  return int32_t(row);
}

int32_t TXGuiListBox::LastVisibleRow() const {
  // Gives -1 for an empty list, so the row loop in DrawSelf does not run and DrawBand accepts no
  // row.
  return int32_t(std::min<int64_t>(int64_t(FTopIndex) + FVisibleRows - 1, int64_t(GetItemsCount()) - 1));
}

void TXGuiListBox::ScrollerMoved() {
  const TXGuiVScroll* s = Scroller();
  if (!s) return;
  // The scroller's fraction is spread over the possible top rows: 20 items with 8 visible leave 12
  // steps, so a fraction of 0.5 gives top row 6. SetTopIndex turns the negative product of a short
  // list into 0.
  SetTopIndex(RoundInt(double(int64_t(GetItemsCount()) - FVisibleRows) * double(s->GetPosition())));
}

void TXGuiListBox::SyncScrollerHeight() {
  if (TXGuiVScroll* s = Scroller()) {
    // Done at each draw, so the bar follows any change of the list's height. Its length is its
    // LogicHeight, by which GetPosition divides, so both heights are set.
    s->Height = Height;
    s->SetLogicHeight(Height);
  }
}

// ---- Tabs ----

TXGuiListTab* TXGuiListBox::AddTab(const TVector4f& color, int32_t width, TXGuiListTabStyle style) {
  // Each tab has its own heap object, so the returned pointer stays valid while further tabs are
  // added. The list keeps ownership; DeleteTab and ClearTabs end the pointer's life.
  auto tab = std::make_unique<TXGuiListTab>();
  tab->Color = color;
  tab->Width = width;
  tab->Style = style;
  FTabs.push_back(std::move(tab));
  return FTabs.back().get();
}

void TXGuiListBox::DeleteTab(int32_t index) {
  if (index >= 0 && index < GetTabsCount()) FTabs.erase(FTabs.begin() + index);
}

TXGuiListTab* TXGuiListBox::GetTab(int32_t index) const {
  return index >= 0 && index < GetTabsCount() ? FTabs[size_t(index)].get() : nullptr;
}

// ---- Input ----

void TXGuiListBox::MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  // Every callback may free the list.
  const TFreeWatch watch = WatchFree();
  // Set directly instead of through SetItemIndex, so a press on the row already selected also
  // calls OnChange. In an empty list the index becomes -1.
  FItemIndex = RowAt(y);
  CallHandlerCopy(OnChange, this);
  if (!watch.OwnerAlive()) return;
  // Closed only after OnChange has run. CloseUp does nothing if this drop-down is not the open
  // one.
  if (TXGuiComboBox* combo = ComboBox()) {
    combo->CloseUp();
    if (!watch.OwnerAlive()) return;
  }
  NotifyGuiRoot(geSelect);
  if (!watch.OwnerAlive()) return;
  TKVRImageGuiControl::MouseDown(button, shift, x, y);
}

void TXGuiListBox::MouseMove(TKVRShiftState shift, int x, int y) {
  FHoverIndex = RowAt(y);
  TKVRImageGuiControl::MouseMove(shift, x, y);
}

void TXGuiListBox::MouseEnter(TKVRShiftState shift, int x, int y) {
  FHoverIndex = RowAt(y);
  TKVRImageGuiControl::MouseEnter(shift, x, y);
}

void TXGuiListBox::MouseLeave(TKVRShiftState shift, int x, int y) {
  // No row has the index -1, so neither the hover band nor the hover text colour is drawn any
  // more.
  FHoverIndex = -1;
  TKVRImageGuiControl::MouseLeave(shift, x, y);
}

void TXGuiListBox::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  TKVRImageGuiControl::SetMaterialLibrary(library);
  // The band materials hold only names of library materials and are not children of the list, so
  // they must be given the library here.
  FSelection->SetMaterialLibrary(library);
  FHover->SetMaterialLibrary(library);
  if (TXGuiVScroll* s = Scroller()) s->SetMaterialLibrary(library);
}

// ---- Drawing ----

void TXGuiListBox::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  const TKVRBaseSceneObject* s = Scroller();
  ForEachRangeExcept(
      *this, firstChildIndex, lastChildIndex, [&](const TKVRBaseSceneObject* c) { return c == s; },
      [&](int a, int b) { TKVRImageGuiControl::RenderChildren(a, b, rci); });
}

void TXGuiListBox::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  // Must come before the drawing, as the scroller is rendered at the end with these sizes.
  SyncScrollerHeight();
  // A child's drawing may free the list.
  const TFreeWatch watch = WatchFree();
  if (renderChildren) TKVRImageGuiControl::DoRender(rci, false, true);
  if (!watch.OwnerAlive()) return;
  if (renderSelf) TKVRImageGuiControl::DoRender(rci, true, false);
  // The scroller is drawn outside the base drawing, so the conditions that hide the list have to
  // be tested again for it.
  if (!watch.OwnerAlive() || rci.NoColorPass || Suppressed || !Visible()) return;
  if (TXGuiVScroll* s = Scroller(); s && s->Visible()) s->Render(rci);
}

void TXGuiListBox::DrawBand(TRenderContextInfo& rci, TKVRMaterial& material, int32_t row) {
  // Also rejects -1, the value for no selection or no hover, because FTopIndex is never negative.
  if (row < FTopIndex || row > LastVisibleRow()) return;
  TKVRLibMaterial* lib = material.LibMaterial();
  if (!lib) return;
  lib->Apply(rci);
  ApplyXGuiBlendColor(rci, *this, material);
  // In pixels downwards: the band's top lies at the row's pen.
  const float top = float(int64_t(row - FTopIndex) * FRowHeight - TextOffsetY);
  DrawXGuiQuad({0, top, float(Width), top + float(FRowHeight), 0, 0, 1, -1});
  lib->UnApply(rci);
}

template <class TText>
void TXGuiListBox::DrawColumns(TRenderContextInfo& rci, const TText& text, int y, const TVector4f& color) {
  using TChar = typename TText::value_type;
  // Summed in 64 bits and clamped for each cell, so that large tab widths cannot overflow the pen
  // position.
  int64_t x = 0;
  size_t start = 0;
  for (int32_t column = 0; start < text.size(); ++column) {
    // Without a further tab character find returns npos, which the minimum turns into the end of
    // the text; start then passes the size and the loop ends. A tab character at the very end adds
    // no empty cell.
    const size_t end = std::min(text.find(TChar('\t'), start), text.size());
    // Needs at least one tab, which DrawRow ensures. Cells beyond the last tab reuse it: with
    // widths 50 and 30, the text a, b, c split by tab characters starts its cells at 0, 50 and 80,
    // and c takes the second tab's style.
    const TXGuiListTab& tab = *FTabs[size_t(std::min(column, GetTabsCount() - 1))];
    const TText cell = text.substr(start, end - start);
    const int cx = KVRGuiClamp32(x);
    if (tab.Style == tsImage) {
      std::string name;
      if constexpr (std::is_same_v<TText, std::string>) {
        name = cell;
      } else {
        name = Utf16ToUtf8(cell);
      }
      TKVRMaterialLibrary* library = GetMaterialLibrary();
      // A name the library does not know leaves the cell empty, but the next column still starts
      // after its width.
      if (TKVRLibMaterial* picture = library ? library->LibMaterialByName(name) : nullptr)
        DrawMaterialQuad(rci, picture, KVRGuiClamp32(int64_t(cx) + TextOffsetX), KVRGuiClamp32(int64_t(y) + TextOffsetY),
                         tab.Width, FRowHeight);
    } else if constexpr (std::is_same_v<TText, std::string>) {
      DrawText(rci, TimesColor(tab.Color, color), cx, y, cell, tab.Width, FRowHeight, nullptr);
    } else {
      DrawWideText(rci, TimesColor(tab.Color, color), cx, y, cell, tab.Width, FRowHeight, nullptr);
    }
    x += tab.Width;
    start = end + 1;
  }
}

void TXGuiListBox::DrawRow(TRenderContextInfo& rci, int32_t row, int y, const TVector4f& color) {
  if (FTabs.empty()) {
    if (FWideMode) {
      DrawWideText(rci, color, 0, y, FWideItems.Get(row), -1, FRowHeight, nullptr);
    } else {
      DrawText(rci, color, 0, y, FItems.Get(row), -1, FRowHeight, nullptr);
    }
  } else if (FWideMode) {
    DrawColumns(rci, FWideItems.Get(row), y, color);
  } else {
    DrawColumns(rci, FItems.Get(row), y, color);
  }
}

void TXGuiListBox::DrawSelf(TRenderContextInfo& rci) {
  TKVRImageGuiControl::DrawSelf(rci);
  // Without a font neither the bands nor the rows are drawn, only the control's own picture.
  if (!HasFont()) return;
  const TVector4f rowColor = CurrentTextColor();
  // The bands come before the text so that they lie behind it, and the hover band second so that
  // it covers the selection band on the same row.
  DrawBand(rci, *FSelection, FItemIndex);
  if (MouseTrack & 2) DrawBand(rci, *FHover, FHoverIndex);
  bool clipped = false;
  TKVRGuiRect saved;
  if (!BeginCaptionClip(saved, clipped)) return;
  const int32_t last = LastVisibleRow();
  for (int32_t row = FTopIndex; row <= last; ++row) {
    const bool hover = row == FHoverIndex && (MouseTrack & 1);
    // The text pen counts upwards, so rows further down have negative y: the third visible row
    // with a height of 13 is at -26. DrawBand uses the opposite sign.
    DrawRow(rci, row, KVRGuiClamp32(-int64_t(row - FTopIndex) * FRowHeight), hover ? HoverTextColor : rowColor);
  }
  // Only a clip that was really set is undone, restoring the saved rectangle.
  if (clipped) EndKVRGuiClip(saved, Scene());
}

void TXGuiListBox::PrepareTextures() {
  for (TKVRMaterial* m : {FSelection.get(), FHover.get()})
    if (TKVRLibMaterial* lib = m->LibMaterial()) lib->PrepareTexture();
  TKVRImageGuiControl::PrepareTextures();
}

// ---- Combo box ------------------------------------------------------------------------------------------

TXGuiComboBox::TXGuiComboBox(TComponent* owner) : TKVRImageGuiControl(owner) {
  Events |= GuiEventBit(ceMouse);
  auto* list = AddNewChild<TXGuiListBox>();
  FList = list;
  list->ElementName = "_list";
  list->SetVisible(false);
  list->VAlign = valParentBottom;
  list->HAlign = halParentMiddle;
  list->PositionX = list->PositionY = 0;
  // This link lets a press in the list close the drop-down.
  list->FComboBox = this;
  // The handler lives in the list, so it holds a component reference and does nothing once the
  // combo box is gone. Listeners get the combo box as sender, not the list.
  const TComponentRef<TXGuiComboBox> self(this);
  list->OnChange = [self](TObject*) {
    if (TXGuiComboBox* combo = self.Get()) CallHandlerCopy(combo->OnChange, combo);
  };
}

TXGuiComboBox::~TXGuiComboBox() {
  if (OpenCombo().Get() == this) OpenCombo() = nullptr;
}

TXGuiComboBox* TXGuiComboBox::OpenComboBox() { return OpenCombo().Get(); }

bool TXGuiComboBox::IsDroppedDown() const { return OpenCombo().Get() == this; }

void TXGuiComboBox::DropDown() {
  if (IsDroppedDown()) return;
  // The other one must be closed before the shared reference moves here, since CloseUp does
  // nothing for a combo box that is no longer the open one.
  if (TXGuiComboBox* other = OpenComboBox()) other->CloseUp();
  OpenCombo() = this;
  // The GUI root above this combo box gives the open drop-down the mouse first and draws it last.
  TXBaseControl* root = nullptr;
  // Takes the nearest GUI root among the ancestors; the global root is used only when there is
  // none.
  for (TKVRBaseSceneObject* p = Parent(); p && !root; p = p->Parent()) root = dynamic_cast<TXBaseControl*>(p);
  if (!root) root = dynamic_cast<TXBaseControl*>(GetKVRGuiRoot());
  if (root) root->SetOpenDropDown(this);
  TXGuiListBox* list = List();
  if (!list) return;
  list->SetVisible(true);
  const int32_t count = list->GetItemsCount(), rows = list->VisibleRows();
  TXGuiVScroll* scroller = list->Scroller();
  if (count <= rows) {
    if (scroller) scroller->SetPosition(0);
  } else {
    // With 20 items, 8 rows and item 10 selected the top row becomes 6, and the scroller goes to 6
    // / 12 = 0.5. Without a selection the value is negative and is clamped to 0. The divisor is
    // above 0 because this branch has more items than rows.
    list->SetTopIndex(list->ItemIndex() - rows / 2);
    if (scroller) scroller->SetPosition(float(list->TopIndex()) / float(int64_t(count) - rows));
  }
}

void TXGuiComboBox::CloseUp() {
  if (!IsDroppedDown()) return;
  if (TXGuiListBox* list = List()) list->SetVisible(false);
  OpenCombo() = nullptr;
}

void TXGuiComboBox::DrawDropDown(TRenderContextInfo& rci) {
  if (TXGuiListBox* list = List(); list && list->Visible()) list->Render(rci);
}

void TXGuiComboBox::MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  (void)button, (void)shift, (void)x, (void)y;
  if (IsDroppedDown()) {
    CloseUp();
  } else {
    DropDown();
  }
  NotifyGuiRoot(geMouseDown);
}

void TXGuiComboBox::MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  (void)button, (void)shift, (void)x, (void)y;
}

void TXGuiComboBox::SetBitmapFont(TKVRGuiBitmapFont* font) {
  TKVRImageGuiControl::SetBitmapFont(font);
  // The list needs a font of its own, as its DrawSelf draws no rows without one.
  if (TXGuiListBox* list = List()) list->SetBitmapFont(font);
}

void TXGuiComboBox::SetSpaceText(TKVRGuiSpaceFont* text) {
  TKVRImageGuiControl::SetSpaceText(text);
  if (TXGuiListBox* list = List()) list->SetSpaceText(text);
}

void TXGuiComboBox::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  TKVRImageGuiControl::SetMaterialLibrary(library);
  if (TXGuiListBox* list = List()) list->SetMaterialLibrary(library);
}

void TXGuiComboBox::DrawSelf(TRenderContextInfo& rci) {
  // Fetched anew at each draw, so changed items or selections need no notice to the combo box.
  // With nothing selected the index -1 yields an empty text; once the list is freed, the last
  // caption stays.
  if (TXGuiListBox* list = List()) {
    if (list->WideMode()) {
      SetWideCaption(list->GetItemWideValue(list->ItemIndex()));
    } else {
      SetCaption(list->GetItemValue(list->ItemIndex()));
    }
  }
  TKVRImageGuiControl::DrawSelf(rci);
}

void TXGuiComboBox::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  const TKVRBaseSceneObject* l = List();
  ForEachRangeExcept(
      *this, firstChildIndex, lastChildIndex, [&](const TKVRBaseSceneObject* c) { return c == l; },
      [&](int a, int b) { TKVRImageGuiControl::RenderChildren(a, b, rci); });
}

bool TXGuiComboBox::DropDownMouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  TXGuiListBox* list = List();
  // False also when the list has been freed, so the press then counts as not handled.
  return list && list->DispatchMouseDown(this, button, shift, x, y);
}

bool TXGuiComboBox::DropDownMouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  TXGuiListBox* list = List();
  return list && list->DispatchMouseUp(this, button, shift, x, y);
}

bool TXGuiComboBox::DropDownMouseMove(TKVRShiftState shift, int x, int y) {
  TXGuiListBox* list = List();
  return list && list->DispatchMouseMove(this, shift, x, y);
}

bool TXGuiComboBox::DropDownContains(const TKVRBaseGuiControl* control) const {
  // The combo box itself counts as part of its drop-down, as do the controls inside it; null does
  // not.
  return control && (control == this || control->IsInsideOf(this));
}

}  // namespace kvr
