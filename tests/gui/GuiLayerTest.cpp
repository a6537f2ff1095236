/*
 * Builds GUI layers and scroll bars in memory and checks how they are stored, read back, scrolled
 * and aligned. The file tests save layers, load them into fresh ones and compare values found by
 * dotted path, including templates named by Inherited and templates that form a cycle. The scroll
 * tests rest on two sizes: Width and Height are the content, the logic sizes are the visible part.
 * A scroll bar keeps its Position in units of its own logic size, while SetPosition and
 * GetPosition work with a fraction from 0 to 1.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XGuiLayer.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"

using namespace kvr;

namespace {

// Looks at direct children alone and counts duplicates, which a search by path would hide because
// it returns one control.
int CountNamed(const TKVRBaseSceneObject& parent, const std::string& name) {
  int n = 0;
  for (int i = 0; i < parent.GetCount(); ++i)
    if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(parent.GetChild(i)); c && c->ElementName == name) ++n;
  return n;
}

// Gives a layer's stored form as text, so that two layers can be compared in everything they store
// and not just in the fields a test names.
std::string SavedText(TXGuiLayer& layer) {
  TKVRParserEx doc;
  layer.SaveToParserStruct(doc.AddSection(nullptr));
  return doc.SaveToText();
}

class GuiLayer : public ::testing::Test {
protected:
  // Loading creates controls from the class names in the file, so the classes are registered
  // before a test reads one.
  void SetUp() override { RegisterXGuiClasses(); }
  kvr::test::TWorkFolder Work;
};

}  // namespace

TEST_F(GuiLayer, FileWithButtonsSubLayerAndTemplateReadsBackEqual) {
  // The template gives a width and a title button; the window overrides both.
  TXGuiLayer templ;
  templ.Width = 300;
  TXButton* title = templ.AddNewChild<TXButton>();
  title->ElementName = "title";
  title->Width = 50;
  ASSERT_TRUE(templ.SaveToFile("template.cfg"));

  TXButtonCollection buttons;
  TXGuiLayer window;
  // The collection is not part of the file: the reading layer below is given it again before it
  // loads.
  window.SetButtonCollection(&buttons);
  window.Inherited = "template.cfg";
  window.ScrollEnabled = true;
  window.GetHScroll();  // an internal part, never stored
  TXButton* ownTitle = window.AddNewChild<TXButton>();
  ownTitle->ElementName = "title";
  ownTitle->Width = 70;
  TXButton* ok = window.AddNewChild<TXButton>();
  ok->ElementName = "ok";
  ok->ButtonStyle = bsCheckbox;
  ok->UpProperty().TextureName = "okup";
  // A layer inside the layer makes the path "panel.inner" two levels deep and shows that children
  // of children are stored as well.
  auto* sub = window.AddNewChild<TXGuiLayer>();
  sub->ElementName = "panel";
  TXButton* inner = sub->AddNewChild<TXButton>();
  inner->ElementName = "inner";
  inner->PositionX = 17;
  ASSERT_TRUE(window.SaveToFile("window.cfg"));

  TXGuiLayer read;
  read.SetButtonCollection(&buttons);
  ASSERT_TRUE(read.LoadFromFile("window.cfg"));
  EXPECT_EQ(read.Inherited, "template.cfg");
  // The window never set a width, and its own 0 still wins over the template's 300: values of the
  // inheriting layer override those of the template.
  EXPECT_EQ(read.Width, 0);
  ASSERT_TRUE(read.FindControlByPath("title"));
  EXPECT_EQ(read.FindControlByPath("title")->Width, 70);
  ASSERT_TRUE(read.FindControlByPath("ok"));
  EXPECT_EQ(dynamic_cast<TXButton*>(read.FindControlByPath("ok"))->UpProperty().TextureName, "okup");
  auto* innerRead = read.FindControlByPath("panel.inner");
  ASSERT_TRUE(innerRead);
  EXPECT_EQ(innerRead->PositionX, 17);
  // The nested layer was created during loading and has received the button collection of the
  // layer around it.
  EXPECT_EQ(dynamic_cast<TXGuiLayer*>(read.FindControlByPath("panel"))->ButtonCollection(), &buttons);
  EXPECT_EQ(SavedText(read), SavedText(window));
  // No scroll bar was stored, and loading again makes no second one.
  read.GetHScroll();
  ASSERT_TRUE(read.LoadFromFile("window.cfg"));
  read.GetHScroll();
  EXPECT_EQ(CountNamed(read, "_hs"), 1);
  EXPECT_EQ(CountNamed(read, "title"), 1);
}

TEST_F(GuiLayer, ChildListUpdatesByDottedPathAndSkipsUnknownClasses) {
  TXButtonCollection buttons;
  TXButtonItem* def = buttons.Add();
  def->Name = "wide";
  def->Button().Width = 120;
  TXGuiLayer layer;
  layer.SetButtonCollection(&buttons);
  auto* panel = layer.AddNewChild<TXGuiLayer>();
  panel->ElementName = "panel";
  TXButton* existing = panel->AddNewChild<TXButton>();
  existing->ElementName = "b";
  TKVRParserEx doc;
  TKVRParserStruct* list = doc.AddSection(nullptr)->ForceChild("setup");
  // Appends one list entry for each call: the name "*" adds a new child every time, so the four
  // calls below give four separate entries. The entry is returned so that the caller can add a
  // "setup" part.
  const auto item = [&](const char* name, const char* cls) {
    TKVRParserStruct* i = list->ForceChild("*");
    i->WriteString("name", name);
    i->WriteString("class", cls);
    return i;
  };
  // The dotted name leads to the button that already exists in the panel. It is updated in place,
  // so the panel still has one child afterwards.
  item("panel.b", "TXButton")->ForceChild("setup")->WriteInteger("PositionX", 33);
  // The inherited name of a button is looked up in the layer's button collection, where "wide" has
  // a width of 120.
  item("fresh", "TXButton")->ForceChild("setup")->WriteString("inherited", "wide");
  item("ghost", "TNoSuchClass")->ForceChild("setup");
  item("bare", "TXButton");
  layer.SetupChildren(doc.GetSection(0)->FindChild("setup"), &layer);
  EXPECT_EQ(existing->PositionX, 33);
  EXPECT_EQ(panel->GetCount(), 1);
  auto* fresh = dynamic_cast<TXButton*>(layer.FindControlByPath("fresh"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Width, 120);
  EXPECT_EQ(layer.FindControlByPath("ghost"), nullptr);
  // An item without "setup" still makes its control, which is then left alone.
  EXPECT_TRUE(layer.FindControlByPath("bare"));
}

TEST_F(GuiLayer, TemplateCyclesEndWithALogLine) {
  kvrtest::TLogCapture log;
  // ASSERT_TRUE leaves the function it stands in, so the lambda must return nothing, and a failed
  // save ends this one call but not the test.
  const auto write = [](const char* file, const char* inherited, const std::function<void(TKVRParserStruct*)>& more) {
    TKVRParserEx doc;
    TKVRParserStruct* s = doc.AddSection(nullptr);
    s->WriteString("Inherited", inherited);
    if (more) more(s);
    ASSERT_TRUE(doc.SaveToFile(file));
  };
  write("self.cfg", "self.cfg", [](TKVRParserStruct* s) { s->WriteInteger("Width", 5); });
  // a.cfg and b.cfg name each other; b.cfg holds a sub-layer inheriting a.cfg again.
  write("a.cfg", "b.cfg", nullptr);
  write("b.cfg", "a.cfg", [](TKVRParserStruct* s) {
    TKVRParserStruct* i = s->ForceChild("setup")->ForceChild("*");
    i->WriteString("name", "sub");
    i->WriteString("class", "TXGuiLayer");
    i->ForceChild("setup")->WriteString("Inherited", "a.cfg");
  });
  TXButtonCollection buttons;
  TXGuiLayer layer;
  layer.SetButtonCollection(&buttons);
  // A cycle does not make the load fail: the inheriting step is cut off with a log line, and the
  // file's own values, here the width of 5, are still applied.
  EXPECT_TRUE(layer.LoadFromFile("self.cfg"));
  EXPECT_EQ(layer.Width, 5);
  EXPECT_EQ(layer.Inherited, "self.cfg");
  EXPECT_EQ(log.Count("inherits itself"), 1);
  EXPECT_TRUE(layer.LoadFromFile("a.cfg"));
  EXPECT_TRUE(layer.FindControlByPath("sub"));
  // The log counts add up over the test and self.cfg already gave one line. The bound is a minimum
  // because the sub-layer, which names a.cfg again, may add lines of its own.
  EXPECT_GE(log.Count("inherits itself"), 2);
  // Refused names are never opened; a missing file answers false with the children gone.
  EXPECT_FALSE(layer.LoadFromFile("../outside.cfg"));
  EXPECT_EQ(layer.GetCount(), 0);
}

TEST_F(GuiLayer, ScrollBarsAppearOnlyWhenTheContentIsLarger) {
  TXGuiLayer layer;
  layer.Width = 200, layer.Height = 100;
  // The content is as wide as the visible part, 200 against 200, so no horizontal scrolling is
  // needed. In height 100 units of content face 50 visible ones. Equal sizes do not count as
  // larger.
  layer.SetLogicWidth(200), layer.SetLogicHeight(50);
  layer.ScrollEnabled = true;
  EXPECT_FALSE(layer.ScrollsHorizontally());
  EXPECT_TRUE(layer.ScrollsVertically());
  layer.ScrollEnabled = false;
  EXPECT_FALSE(layer.ScrollsVertically());
  TXGuiHScroll* h = layer.GetHScroll();
  // The bar is made on the first call and the same object is returned afterwards, so callers may
  // ask for it repeatedly.
  EXPECT_EQ(layer.GetHScroll(), h);
  EXPECT_EQ(h->ElementName, "_hs");
  EXPECT_EQ(h->HAlign, halParentLeft);
  EXPECT_EQ(h->VAlign, valParentBottomHeight);
  EXPECT_FALSE(h->AllowScroll);
  TXGuiVScroll* v = layer.GetVScroll();
  EXPECT_EQ(v->HAlign, halParentRightWidth);
  EXPECT_EQ(v->VAlign, valParentTop);
}

TEST_F(GuiLayer, ScrolledChildrenAlignToTheScrolledContent) {
  TXGuiLayer layer;
  layer.PositionX = 100;
  layer.Width = 400, layer.SetLogicWidth(200);
  layer.Height = 100, layer.SetLogicHeight(100);
  layer.ScrollEnabled = true;
  // The bar needs a length before its position is set, because the fraction 0.5 is stored as a
  // part of that length; with a length of 0 the position would stay 0.
  layer.GetHScroll()->SetLogicWidth(200);
  layer.GetHScroll()->SetPosition(0.5f);
  layer.InvalidateChildrenPositions();
  // Shifted by half of the hidden 200 pixels.
  EXPECT_EQ(layer.GetAnchorX(halParentLeft, true), 0);
  // The scrolled left edge is 100 - 100 = 0, so the right edge is 0 + 400 and the middle 200. With
  // false as the second argument the layer's unscrolled edge at 100 is returned.
  EXPECT_EQ(layer.GetAnchorX(halParentRight, true), 400);
  EXPECT_EQ(layer.GetAnchorX(halParentMiddle, true), 200);
  EXPECT_EQ(layer.GetAnchorX(halParentLeft, false), 100);
  EXPECT_EQ(layer.GetAnchorY(valParentTop, true), 0);
  TXButton* child = layer.AddNewChild<TXButton>();
  child->HAlign = halParentLeft;
  child->PositionX = 10;
  layer.InvalidateChildrenPositions();
  EXPECT_EQ(child->Position()->X(), 10);
}

TEST_F(GuiLayer, ScrollPositionArrowsAndAutoScroll) {
  TXGuiHScroll h;
  h.SetLogicWidth(200);
  // The fraction is limited before it is used: 1.5 counts as 1 and gives the full length of 200,
  // and -1 gives 0.
  h.SetPosition(1.5f);
  EXPECT_EQ(h.Position, 200);
  EXPECT_EQ(h.GetPosition(), 1);
  h.SetPosition(-1);
  EXPECT_EQ(h.Position, 0);
  int scrolled = 0;
  h.OnScroll = [&](TObject*) { ++scrolled; };
  h.ArrowClick(h.IncreaseButton());
  EXPECT_EQ(h.Position, 10);
  h.ArrowClick(h.DecreaseButton());
  h.ArrowClick(h.DecreaseButton());
  EXPECT_EQ(h.Position, 0);
  // The third click finds the bar already at 0 and moves nothing, yet it is reported: OnScroll
  // follows the clicks, not the changes.
  EXPECT_EQ(scrolled, 3);
  TXGuiHScroll empty;
  EXPECT_EQ(empty.GetPosition(), 0);

  TXGuiVScroll v;
  v.SetLogicHeight(100);
  // The speed is in units per second: 50 for half a second moves the bar by 25, so three steps
  // reach 75, the fourth reaches the end and the fifth stays there.
  v.AutoScrollSpeed = 50;
  TKVRProgressTimes t{};
  t.deltaTime = 0.5;
  for (int i = 0; i < 3; ++i) v.DoProgress(t);
  EXPECT_FLOAT_EQ(v.Position, 75);
  v.DoProgress(t);
  EXPECT_FLOAT_EQ(v.Position, 100);
  v.DoProgress(t);
  EXPECT_FLOAT_EQ(v.Position, 100);
}

TEST_F(GuiLayer, ThumbDrag) {
  TXGuiHScroll h;
  h.SetLogicWidth(100);
  h.DecreaseButton()->Width = 10;
  h.IncreaseButton()->Width = 10;
  h.Thumb()->Width = 20;
  int scrolled = 0;
  h.OnScroll = [&](TObject*) { ++scrolled; };
  // The drag is measured from this point. Moving from 50 to 80 is 30 of the 60 pixels of free
  // track, which gives half of the length, 50.
  h.DragBegin(50, 0);
  // Track of 100 - 10 - 10 - 20 = 60 pixels for the length of 100.
  h.DragTo(ssLeft, 80, 0);
  EXPECT_FLOAT_EQ(h.Position, 50);
  h.DragTo(ssLeft, 500, 0);
  EXPECT_FLOAT_EQ(h.Position, 100);
  h.DragTo(0, 50, 0);  // without the left button nothing moves
  EXPECT_FLOAT_EQ(h.Position, 100);
  EXPECT_EQ(scrolled, 2);
  // A thumb as long as the track cannot move, and nothing is divided by zero.
  h.Thumb()->Width = 80;
  h.DragBegin(0, 0);
  h.DragTo(ssLeft, 30, 0);
  EXPECT_FLOAT_EQ(h.Position, 100);
  EXPECT_EQ(scrolled, 2);
}

TEST_F(GuiLayer, ButtonSourceAlignsToTheEnds) {
  TXButton definition;
  definition.Width = 16;
  definition.PositionX = 5;
  TXGuiVScroll v;
  // Taking a definition copies its look, here the width of 16, but not its place: the position of
  // 5 becomes 0 and the alignment follows the button's role, the increase button at the bottom and
  // the thumb at the top.
  v.SetButtonSource(v.IncreaseButton(), &definition, true);
  v.SetButtonSource(v.Thumb(), &definition, true);
  v.SetButtonSource(v.DecreaseButton(), nullptr, true);
  EXPECT_EQ(v.IncreaseButton()->Width, 16);
  EXPECT_EQ(v.IncreaseButton()->PositionX, 0);
  EXPECT_EQ(v.IncreaseButton()->HAlign, halParentRightWidth);
  EXPECT_EQ(v.IncreaseButton()->VAlign, valParentBottomHeight);
  EXPECT_EQ(v.Thumb()->HAlign, halParentRightWidth);
  EXPECT_EQ(v.Thumb()->VAlign, valParentTop);
  EXPECT_EQ(v.DecreaseButton()->Width, 0);
  // The buttons keep the bar's handlers after taking a definition.
  v.SetLogicHeight(100);
  v.IncreaseButton()->OnClick(v.IncreaseButton());
  EXPECT_EQ(v.Position, 10);
}
