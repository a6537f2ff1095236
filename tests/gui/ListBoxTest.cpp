// The list box's items, selection and view, the combo box's drop-down with the GUI root, the page
// control's pages and the nine-piece background's stored forms.
#include <gtest/gtest.h>

#include "GuiFixture.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XGuiBackground.h"
#include "gui/XGuiLayer.h"
#include "gui/XGuiListBox.h"
#include "gui/XGuiPageControl.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"

using namespace kvr;

namespace {

// Each item's tag is its number plus 100, so a tag cannot be mistaken for an index.
void Fill(TXGuiListBox& list, int count) {
  for (int i = 0; i < count; ++i) list.AddItem("item " + std::to_string(i), 100 + i);
}

// A list at y = 100 with rows of 13 pixels; counts OnChange calls.
struct TListAt100 {
  TXGuiListBox List;
  int Changes = 0;
  TListAt100() {
    List.PositionY = 100;
    // A height of 104 with rows of 13 pixels shows 104 / 13 = 8 rows.
    List.SetLogicWidth(80), List.SetLogicHeight(104);
    List.InvalidateChildrenPositions();
    // The handler keeps the address of this struct, so the struct must stay where it was built and
    // not be copied while the list can call it.
    List.OnChange = [this](TObject*) { ++Changes; };
  }
};

}  // namespace

// ---- List box ---------------------------------------------------------------------------------------------

TEST(ListBox, TopIndexAndPressesStayInsideTheList) {
  // The top is limited to items minus rows: 20 - 8 = 12, and 0 for five items. A press above the
  // list takes the first visible row, one below it the last visible row (3 + 7 = 10), and one on
  // an empty row the last item. An empty list gives -1.
  struct TCase {
    int Items, Top, Y, Row;
  };
  // 8 visible rows of 13 pixels from y = 100.
  for (const TCase c : {TCase{20, 15, 105, 12}, {5, 15, 105, 0}, {5, 0, 100 + 13 * 7 + 2, 4}, {20, 3, 90, 3},
                        {20, 3, 100 + 13 * 9, 10}, {0, 0, 110, -1}}) {
    TListAt100 t;
    Fill(t.List, c.Items);
    t.List.SetTopIndex(c.Top);
    t.List.MouseDown(mbLeft, ssLeft, 10, c.Y);
    EXPECT_EQ(t.List.ItemIndex(), c.Row) << c.Items << " items, top " << c.Top << ", y " << c.Y;
    // A press reports even an unchanged row.
    EXPECT_EQ(t.Changes, 1);
  }
  TListAt100 t;
  Fill(t.List, 20);
  t.List.SetTopIndex(15);
  EXPECT_EQ(t.List.TopIndex(), 12);
}

TEST(ListBox, SelectionFollowsDeletionsAndClear) {
  TListAt100 t;
  Fill(t.List, 10);
  // An index past the end selects the last item, so 42 becomes 9 and the repeated call with 9
  // changes nothing.
  t.List.SetItemIndex(42);
  EXPECT_EQ(t.List.ItemIndex(), 9);
  t.List.SetItemIndex(9);
  EXPECT_EQ(t.Changes, 1) << "an unchanged index is not reported";
  t.List.SetTopIndex(5);
  EXPECT_EQ(t.List.TopIndex(), 2);
  // The pointer is on visible row 7, and with the top at 2 that is item 9, which is about to be
  // deleted. The hover must be dropped with it, or it would name an item that no longer exists.
  t.List.MouseMove(0, 10, 100 + 13 * 7 + 1);
  EXPECT_EQ(t.List.HoverIndex(), 9);
  // Deleting the selected last item selects the new last one.
  t.List.DeleteItem(9);
  EXPECT_EQ(t.List.ItemIndex(), 8);
  EXPECT_EQ(t.Changes, 2);
  EXPECT_EQ(t.List.HoverIndex(), -1);
  EXPECT_EQ(t.List.GetItemValue(8), "item 8");
  // The first seven of nine items go, which leaves "item 7" and "item 8" with the selection on the
  // second.
  for (int i = 0; i < 7; ++i) t.List.DeleteItem(0);
  EXPECT_EQ(t.List.GetItemsCount(), 2);
  EXPECT_EQ(t.List.ItemIndex(), 1);
  EXPECT_EQ(t.List.TopIndex(), 0) << "a top beyond the count moves back";
  t.List.DeleteItem(7);
  EXPECT_EQ(t.List.GetItemsCount(), 2);
  // The count is read here because the loop above may have added reports of its own. Clearing
  // reports once for the lost selection, and clearing an empty list reports nothing.
  const int changes = t.Changes;
  t.List.Clear();
  EXPECT_EQ(t.List.ItemIndex(), -1);
  EXPECT_EQ(t.Changes, changes + 1);
  t.List.Clear();
  EXPECT_EQ(t.Changes, changes + 1);
  t.List.SetItemIndex(0);
  EXPECT_EQ(t.List.ItemIndex(), -1);
}

TEST(ListBox, ItemsOfBothKindsKeepTheirTexts) {
  TXGuiListBox list;
  list.AddItem("Été", 1);
  list.AddWideItem(u"日本", 2);
  list.InsertItem("first", 3, 0);
  // An insertion beyond the end is dropped, unlike the append of index 4 further down, where the
  // index equals the count.
  list.InsertItem("beyond", 4, 9);
  EXPECT_EQ(list.GetItemsCount(), 3);
  EXPECT_EQ(list.IndexOfValue("été"), 1) << "8-bit texts are found without regard to case";
  EXPECT_EQ(list.IndexOfTag(2), 2);
  EXPECT_EQ(list.IndexOfTag(9), -1);
  // The second call must leave the items alone: converting texts that are already wide once more
  // would damage them.
  list.SetWideMode(true);
  list.SetWideMode(true);
  EXPECT_EQ(list.GetItemWideValue(1), u"Été");
  EXPECT_EQ(list.GetItemValue(2), "日本");
  EXPECT_EQ(list.IndexOfValue("été"), -1) << "wide texts are found exactly";
  EXPECT_EQ(list.IndexOfWideValue(u"Été"), 1);
  // An inserted wide item goes in before the old one, which keeps its text and tag.
  list.InsertWideItem(u"neu", 5, 1);
  EXPECT_EQ(list.GetItemsCount(), 4);
  EXPECT_EQ(list.GetItemWideValue(1), u"neu");
  EXPECT_EQ(list.GetItemTag(1), 5);
  EXPECT_EQ(list.GetItemWideValue(2), u"Été");
  EXPECT_EQ(list.GetItemTag(2), 1);
  list.InsertWideItem(u"last", 6, 4);
  list.SetItemWideValue(0, u"zero");
  list.SetItemTag(0, 7);
  // Going back to 8-bit texts must lose neither characters nor tags, including those of items
  // added while the list was wide.
  list.SetWideMode(false);
  const std::vector<std::string> texts{"zero", "neu", "Été", "日本", "last"};
  const std::vector<int32_t> tags{7, 5, 1, 2, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list.GetItemValue(i), texts[size_t(i)]);
    EXPECT_EQ(list.GetItemTag(i), tags[size_t(i)]);
  }
  // Out-of-range reads give an empty text and a tag of 0 instead of failing, so callers can pass
  // an index of -1 from a failed search.
  EXPECT_EQ(list.GetItemValue(5), "");
  EXPECT_EQ(list.GetItemTag(-1), 0);
}

TEST(ListBox, TheScrollerShowsForMoreItemsThanRowsAndMovesTheView) {
  TXGuiListBox list;
  TXGuiVScroll* scroller = list.Scroller();
  ASSERT_TRUE(scroller);
  // Eight items fit the default rows and the ninth does not; with nine rows they fit again. Both
  // the item count and the row count have to update the scroller.
  Fill(list, 8);
  EXPECT_FALSE(scroller->Visible());
  list.AddItem("ninth", 0);
  EXPECT_TRUE(scroller->Visible());
  list.SetVisibleRows(9);
  EXPECT_FALSE(scroller->Visible());
  list.SetRowHeight(10);
  list.SetLogicHeight(45);
  list.TextOffsetY = 6;
  // Zero does not mean no rows: the list works out the number from its height, the row height and
  // the text offset, here 5.
  list.SetVisibleRows(0);
  EXPECT_EQ(list.VisibleRows(), 5);
  EXPECT_TRUE(scroller->Visible());
  // Dragging the scroller to three quarters of its length shows row round(0.75 x (9 - 5)).
  scroller->SetLogicHeight(100);
  scroller->Position = 75;
  scroller->OnScroll(scroller);
  EXPECT_EQ(list.TopIndex(), 3);
  list.Clear();
  EXPECT_FALSE(scroller->Visible());
  EXPECT_EQ(list.TopIndex(), 0);
  // Internal parts stay out of layer files.
  TXGuiLayer layer;
  // The list brings its own scroller, so a stored form that included internal parts would contain
  // the scroller's name.
  layer.AddNewChild<TXGuiListBox>()->ElementName = "list";
  TKVRParserEx doc;
  layer.SaveToParserStruct(doc.AddSection(nullptr));
  EXPECT_EQ(doc.SaveToText().find("_vs"), std::string::npos);
}

TEST(ListBox, TabsAreKeptInOrder) {
  TXGuiListBox list;
  list.AddTab({1, 0, 0, 1}, 30, tsText);
  list.AddTab({0, 1, 0, 1}, 20, tsImage);
  list.AddTab({0, 0, 1, 1}, 10, tsText);
  // Deleting moves the later tabs up, so the one of width 20 becomes index 0. Index 5 does not
  // exist and is ignored.
  list.DeleteTab(0);
  list.DeleteTab(5);
  ASSERT_EQ(list.GetTabsCount(), 2);
  EXPECT_EQ(list.GetTab(0)->Width, 20);
  EXPECT_EQ(list.GetTab(0)->Style, tsImage);
  EXPECT_EQ(list.GetTab(2), nullptr);
  list.ClearTabs();
  EXPECT_EQ(list.GetTabsCount(), 0);
}

// ---- Combo box ---------------------------------------------------------------------------------------------

TEST(ComboBox, DropDownCentresTheSelection) {
  struct TCase {
    int Items, Selected, Top;
    float Position;
  };
  // The top is the selection minus half of the 8 rows, kept between 0 and items minus rows.
  // Selection 20 of 30 gives 20 - 4 = 16, and the scroller stands at 16 / 22. Selection 29 would
  // give 25 and is held at 22, the end. Six items fit, so the top and the scroller are both 0.
  for (const TCase c : {TCase{30, 20, 16, 16.0f / 22}, {30, -1, 0, 0}, {30, 29, 22, 1}, {6, 5, 0, 0}}) {
    TXGuiComboBox combo;
    TXGuiListBox& list = *combo.List();
    Fill(list, c.Items);
    list.SetItemIndex(c.Selected);
    list.Scroller()->SetLogicHeight(100);
    // The scroller starts in the middle, so the expected position can come just from the drop-down
    // setting it anew.
    list.Scroller()->Position = 50;
    combo.DropDown();
    EXPECT_TRUE(combo.IsDroppedDown());
    EXPECT_TRUE(list.Visible());
    EXPECT_EQ(list.TopIndex(), c.Top) << c.Items << " items, " << c.Selected << " selected";
    EXPECT_FLOAT_EQ(list.Scroller()->GetPosition(), c.Position);
    combo.CloseUp();
    EXPECT_FALSE(list.Visible());
  }
}

TEST(ComboBox, OneDropDownIsOpenAndPressesToggleIt) {
  TXGuiComboBox first, second;
  int changes = 0;
  // The sender must be the combo box, though the press lands in its list: users of the control
  // know nothing of the inner list.
  first.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &first);
    ++changes;
  };
  Fill(*first.List(), 3);
  first.MouseDown(mbLeft, ssLeft, 0, 0);
  EXPECT_EQ(TXGuiComboBox::OpenComboBox(), &first);
  // Opening a second combo box closes the first, since a single one is recorded as open for the
  // whole process.
  second.DropDown();
  EXPECT_FALSE(first.IsDroppedDown());
  EXPECT_FALSE(first.List()->Visible());
  EXPECT_TRUE(second.IsDroppedDown());
  second.MouseDown(mbLeft, ssLeft, 0, 0);
  EXPECT_EQ(TXGuiComboBox::OpenComboBox(), nullptr);
  // A choice in the list is reported as the combo box's and closes it.
  first.DropDown();
  // 14 pixels below the list's top lies in the second row, as the first takes 13.
  first.List()->MouseDown(mbLeft, ssLeft, 0, first.List()->Position()->Y() + 14);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(first.List()->ItemIndex(), 1);
  EXPECT_FALSE(first.IsDroppedDown());
  {
    // A combo box destroyed while open must clear the process-wide record, otherwise it would
    // point to a dead object.
    TXGuiComboBox gone;
    gone.DropDown();
  }
  EXPECT_EQ(TXGuiComboBox::OpenComboBox(), nullptr);
}

TEST(ComboBox, TheRootClosesItOnAPressOutside) {
  TXBaseControl root;
  auto* combo = root.FrontLayer()->AddNewChild<TXGuiComboBox>();
  combo->SetLogicWidth(40), combo->SetLogicHeight(10);
  combo->PositionX = 10, combo->PositionY = 10;
  TXGuiListBox& list = *combo->List();
  list.SetLogicWidth(40), list.SetLogicHeight(40);
  Fill(list, 3);
  root.InvalidateChildrenPositions();
  EXPECT_TRUE(root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 15, 15));
  ASSERT_TRUE(combo->IsDroppedDown());
  EXPECT_EQ(root.OpenDropDown(), combo);
  // The list lies below the combo box, centred on it.
  list.InvalidateParentPositions();
  // The combo box covers 10 to 50 across and 10 to 20 down, so a list of the same width starts at
  // y = 20 and ends at 60.
  EXPECT_EQ(list.ScreenRect(), (TKVRGuiRect{10, 20, 50, 60}));
  root.DispatchMouseUp(nullptr, mbLeft, 0, 15, 15);
  // This press lies 15 pixels below the list's top and thus in row 1. It belongs to the open list,
  // so it selects before the list closes instead of counting as a press outside.
  root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 30, 35);
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_FALSE(combo->IsDroppedDown());
  root.DispatchMouseUp(nullptr, mbLeft, 0, 30, 35);
  combo->DropDown();
  root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 200, 200);
  EXPECT_FALSE(combo->IsDroppedDown());
  // The hot control is kept outside the root, so it is cleared before the root and its children
  // are destroyed at the end of the test.
  SetHotKVRGuiControl(nullptr);
}

TEST(ComboBox, CreatedByNameReportsChangesToTheRoot) {
  RegisterXGuiClasses();
  // The project, the machine and the button collection are declared before the root and so outlive
  // it, as the root is given pointers to them.
  kvrtest::TTestProject project;
  kvrtest::TRecordingMachine m({"change"});
  TXButtonCollection buttons;
  TXBaseControl root;
  root.SetProject(&project);
  root.SetStateMachine(&m.Machine);
  root.SetButtonCollection(&buttons);
  // The root finds the state to run by this name, which matches the one recording state of the
  // machine above.
  root.StateNames[gsOnChange] = "change";
  TKVRMaterialLibrary* library = buttons.MaterialLibraryInterface().MaterialLibrary();
  // The class name is looked up without regard to case, as the second entry shows. The same text
  // also serves as the control's name, and 4 is its tag, which the state later receives as a
  // variable.
  for (const char* name : {"TXGuiListBox", "txguicombobox", "TXGuiPageControl"}) {
    TKVRBaseGuiControl* control = root.AddElementTopByClassName(name, name, 4);
    ASSERT_TRUE(control) << name;
    auto* source = dynamic_cast<TXGuiChangeSource*>(control);
    ASSERT_TRUE(source) << name;
    EXPECT_EQ(dynamic_cast<TKVRImageGuiControl*>(control)->GetMaterialLibrary(), library);
  }
  auto* combo = dynamic_cast<TXGuiComboBox*>(root.FrontLayer()->FindChildControl("txguicombobox"));
  Fill(*combo->List(), 2);
  combo->List()->SetItemIndex(1);
  // Exactly one run is expected: neither creating the controls nor filling the list may start the
  // state, just the selection.
  ASSERT_EQ(m.Log.size(), 1u);
  EXPECT_EQ(m.Log[0].Vars["Status"], "select");
  EXPECT_EQ(m.Log[0].Vars["tag"], "4");
  EXPECT_EQ(combo->List()->SelectionMaterial().MaterialLibrary(), library);
  auto* background = dynamic_cast<TXGuiBackground*>(root.AddElementTopByClassName("b", "TXGuiBackground", 0));
  ASSERT_TRUE(background);
  EXPECT_EQ(background->GetMaterialLibrary(), library);
}

// ---- Page control -------------------------------------------------------------------------------------------

TEST(PageControl, TheActivePageIsDisabledAndShowsItsContent) {
  TXGuiPageControl pages;
  int changes = 0;
  pages.OnChange = [&](TObject*) { ++changes; };
  // The first page added becomes the active one by itself, which is the single change counted
  // below. Adding a name that exists, in any case, returns the existing page.
  TXGuiPageControlItem* first = pages.AddPage("First");
  auto* firstContent = first->AddNewChild<TXButton>();
  TXGuiPageControlItem* second = pages.AddPage("Second");
  auto* secondContent = second->AddNewChild<TXButton>();
  second->PositionX = 50;
  second->SetLogicWidth(30), second->SetLogicHeight(10);
  pages.InvalidateChildrenPositions();
  EXPECT_EQ(pages.AddPage("first"), first);
  EXPECT_EQ(pages.ActivePage(), "First");
  EXPECT_EQ(changes, 1);
  // Content added after a page's state was set follows at the next change.
  first->SetEnable(false);
  EXPECT_TRUE(firstContent->Visible());
  second->SetEnable(true);
  EXPECT_FALSE(secondContent->Visible());

  // Pressing the second tab.
  second->MouseDown(mbLeft, ssLeft, 55, 5);
  second->MouseUp(mbLeft, 0, 55, 5);
  EXPECT_EQ(pages.ActivePage(), "Second");
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(first->Enable());
  EXPECT_FALSE(firstContent->Visible());
  EXPECT_FALSE(second->Enable());
  EXPECT_EQ(second->CurrentState(), bstDisable);
  EXPECT_TRUE(secondContent->Visible());
  EXPECT_EQ(pages.GetChild(pages.GetCount() - 1), second) << "the active page comes to the front";
  // The active tab cannot be pressed again, and selecting it again reports nothing.
  second->MouseDown(mbLeft, ssLeft, 55, 5);
  second->MouseUp(mbLeft, 0, 55, 5);
  pages.SetActivePageByName("SECOND");
  EXPECT_EQ(changes, 2);
  // A name without a page still changes the selection.
  pages.SetActivePageByName("none");
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(second->Enable());
  EXPECT_EQ(pages.GetActivePage(), nullptr);
  pages.PageClick(first);
  EXPECT_EQ(pages.GetActivePage(), first);
  pages.PageClick(nullptr);
  EXPECT_EQ(pages.ActivePage(), "");
  pages.PageClick(first);
  // Three PageClick calls raise the count from 3 to 6. Removing the active page clears its name
  // without a further report.
  pages.RemovePage("FIRST");
  EXPECT_EQ(pages.ActivePage(), "");
  EXPECT_EQ(pages.FindPage("First"), nullptr);
  EXPECT_EQ(changes, 6);
}

TEST(PageControl, ContentIsLaidOutAgainstTheControl) {
  TXGuiPageControl pages;
  pages.PositionX = 10, pages.PositionY = 20;
  pages.SetLogicWidth(200), pages.SetLogicHeight(100);
  TXGuiPageControlItem* page = pages.AddPage("p");
  page->PositionX = 50, page->PositionY = 0;
  page->SetLogicWidth(30), page->SetLogicHeight(10);
  page->HAlign = halParentLeft, page->VAlign = valParentTop;
  auto* content = page->AddNewChild<TXButton>();
  content->HAlign = halParentRightWidth, content->VAlign = valParentBottomHeight;
  content->SetLogicWidth(20), content->SetLogicHeight(10);
  pages.InvalidateChildrenPositions();
  EXPECT_EQ(page->ScreenRect(), (TKVRGuiRect{60, 20, 90, 30}));
  // The content is aligned to the page control, not to its small tab: the right edge is 10 + 200 =
  // 210 and the bottom 20 + 100 = 120, less the content's 20 by 10.
  EXPECT_EQ(content->ScreenRect(), (TKVRGuiRect{190, 110, 210, 120}));
  // An assigned page is enabled unless it is the active one.
  TXGuiPageControlItem* other = pages.AddPage("q");
  other->SetEnable(false);
  // The source is the active page and so disabled, but that state belongs to the selection and is
  // not copied. In the other direction the active page stays disabled for the same reason.
  other->Assign(page);
  EXPECT_TRUE(other->Enable());
  page->Assign(other);
  EXPECT_FALSE(page->Enable());
}

// ---- Background ---------------------------------------------------------------------------------------------

TEST(Background, StoredFormsKeepNamesAndOffsets) {
  TXGuiBackground b;
  b.Width = 100, b.Height = 40;
  // A negative corner offset is used so that the stored forms are checked for keeping the sign.
  b.SideOffset = 4, b.CornerOffset = -3;
  for (int i = 0; i < XGuiBackgroundPieceCount; ++i)
    b.SetMaterialName(TXGuiBackgroundPiece(i), "piece" + std::to_string(i));
  EXPECT_GE(b.LeftTexOffset, 0.0f);
  EXPECT_LT(b.TileTexOffsetT, 1.0f);

  TKVRParserEx doc;
  b.SaveToParserStruct(doc.AddSection(nullptr));
  TXGuiBackground text;
  text.LoadFromParserStruct(doc.GetSection(0), true);
  TMemoryStream stream;
  b.SaveToStream(&stream);
  // Writing leaves the stream at its end, so it is put back before reading. Afterwards the
  // position must equal the size: the record is read exactly, so data that follows it in a longer
  // stream would be found.
  stream.SetPosition(0);
  TXGuiBackground binary;
  binary.LoadFromStream(&stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  TXGuiBackground assigned;
  assigned.Assign(&b);
  for (TXGuiBackground* read : {&text, &binary, &assigned}) {
    EXPECT_EQ(read->Width, 100);
    EXPECT_EQ(read->SideOffset, 4);
    EXPECT_EQ(read->CornerOffset, -3);
  }
  for (int i = 0; i < XGuiBackgroundPieceCount; ++i) {
    const auto piece = TXGuiBackgroundPiece(i);
    EXPECT_EQ(text.GetMaterialName(piece), b.GetMaterialName(piece));
    EXPECT_EQ(assigned.GetMaterialName(piece), b.GetMaterialName(piece));
    EXPECT_EQ(binary.GetMaterialName(piece), "") << "the binary form has no names";
  }
  const TKVRParserStruct& keys = *doc.GetSection(0);
  EXPECT_EQ(keys.ReadString("MatCornerLB"), "piece6");
  // A reset read starts from no names and no offsets; a plain read keeps what it does not name.
  TKVRParserEx partial;
  // The text names one value alone, so what the two reads below do with all the others depends
  // just on the reset argument.
  partial.AddSection(nullptr)->WriteInteger("CornerOffset", 2);
  text.LoadFromParserStruct(partial.GetSection(0), false);
  EXPECT_EQ(text.SideOffset, 4);
  EXPECT_EQ(text.GetMaterialName(bpTile), "piece8");
  text.LoadFromParserStruct(partial.GetSection(0), true);
  EXPECT_EQ(text.SideOffset, 0);
  EXPECT_EQ(text.CornerOffset, 2);
  EXPECT_EQ(text.GetMaterialName(bpTile), "");
}

TEST(Background, LayerFilesKeepTheControlsButNotTheirInternalParts) {
  RegisterXGuiClasses();
  TXGuiLayer layer;
  auto* b = layer.AddNewChild<TXGuiBackground>();
  b->ElementName = "frame";
  b->SideOffset = 3;
  b->SetMaterialName(bpTile, "paper");
  layer.AddNewChild<TXGuiListBox>()->ElementName = "list";
  layer.AddNewChild<TXGuiComboBox>()->ElementName = "combo";
  TKVRParserEx doc;
  layer.SaveToParserStruct(doc.AddSection(nullptr));
  TXGuiLayer read;
  read.LoadFromParserStruct(doc.GetSection(0), true);
  auto* frame = dynamic_cast<TXGuiBackground*>(read.FindChildControl("frame"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->SideOffset, 3);
  EXPECT_EQ(frame->GetMaterialName(bpTile), "paper");
  auto* list = dynamic_cast<TXGuiListBox*>(read.FindChildControl("list"));
  auto* combo = dynamic_cast<TXGuiComboBox*>(read.FindChildControl("combo"));
  ASSERT_TRUE(list && combo);
  // The constructor makes the scroller, so storing it in the layer file as well would give the
  // read list two children.
  EXPECT_EQ(list->GetCount(), 1) << "only its own scroller";
  EXPECT_EQ(combo->GetCount(), 1) << "only its own list";
  EXPECT_EQ(combo->List()->GetCount(), 1);
}

TEST(Background, ADamagedRecordChangesNothing) {
  TXGuiBackground b;
  b.SideOffset = 7;
  TMemoryStream stream;
  b.SaveToStream(&stream);
  // The record lacks its last two bytes, so reading fails part of the way. The values must be
  // taken over after the whole record has been read; the offset then keeps its initial 0 and not
  // the stored 7.
  stream.SetSize(stream.Size() - 2);
  stream.SetPosition(0);
  TXGuiBackground read;
  EXPECT_THROW(read.LoadFromStream(&stream), EReadError);
  EXPECT_EQ(read.SideOffset, 0);
}
