// GUI elements and controls without drawing: layout against the viewport and the parent, blend and
// scale, blinking, the mouse and key routing through the control tree, hit masks and the stored forms.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gui/KVRGui.h"
#include "render/gui/KVRGuiImage.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "tests/support/KVRTestSupport.h"

namespace {

using namespace kvr;

// Checks GUI elements by their computed state and by the events they raise, in a scene whose 801 x
// 600 buffer serves as the viewport. GuiFixture builds that scene, and GuiInput adds a root with
// two overlapping controls, sends input through the root's dispatch methods and compares the
// logged events in order. The stream and class tests work on free-standing controls. Screen
// rectangles come from a layout pass, so tests run one after changing positions and before aiming
// at a control. The hot and focused controls, the GUI root and the mask cache are module-wide, so
// what a test leaves there would reach the next one.
class GuiFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
    // The odd width makes the rounding of centred elements visible.
    Buffer->Resize(801, 600);
    Scene = std::make_unique<TKVRScene>();
    Scene->SetCurrentBuffer(Buffer.get());
  }
  void TearDown() override {
    // The scene goes before the buffer, whose pointer it was given.
    Scene.reset();
    Buffer.reset();
    SetHotKVRGuiControl(nullptr);
  }
  template <class T = TKVRBaseGuiControl>
  T* Add(TKVRBaseSceneObject* parent, int x, int y, int w, int h, TKVRGuiControlEvents events = 0) {
    T* c = parent->AddNewChild<T>();
    c->PositionX = x, c->PositionY = y;
    c->SetLogicWidth(w), c->SetLogicHeight(h);
    if constexpr (std::is_base_of_v<TKVRBaseGuiControl, T>) c->Events = events;
    return c;
  }
  std::unique_ptr<TKVRSceneBuffer> Buffer;
  std::unique_ptr<TKVRScene> Scene;
};

// ---- Layout, blend, scale ---------------------------------------------------------------------------

TEST_F(GuiFixture, LayoutFollowsTheAlignmentTables) {
  // Its edges lie at 100, 40, 300 and 120. The parent cases count from them: right width gives 300
  // - 50 - 10 = 240, and middle gives 200 - 10 = 190.
  auto* parent = Add<TKVRBaseGui>(Scene->Objects(), 100, 40, 200, 80);
  struct TCase {
    const char* Name;
    TKVRBaseSceneObject* Parent;
    TKVRHAlign H;
    TKVRVAlign V;
    int PosX, PosY, LW, LH;
    float ScaleX;
    int X, Y;
  };
  TKVRBaseSceneObject* root = Scene->Objects();
  // Right alignment places the left edge at the viewport's edge plus the offset, 801 - 30 = 771;
  // the width forms also take off the element's size, 801 - 50 - 1 = 750. In the scaled middle
  // case the size is halved in whole numbers before scaling: 400 - 50 * 2 = 300 across and 300 - 5
  // * 2 = 290 down. Halving after scaling would give 299 and 289.
  const TCase cases[] = {
      {"middle of an odd viewport", root, halMiddle, valTop, 0, 5, 101, 10, 1, 350, 5},
      {"middle, scaled", root, halMiddle, valMiddle, 0, 0, 101, 11, 2, 300, 290},
      {"right", root, halRight, valBottom, -30, -20, 10, 10, 1, 771, 580},
      {"right width", root, halRightWidth, valBottomHeight, -1, 0, 50, 60, 1, 750, 540},
      {"parent right width", parent, halParentRightWidth, valParentBottomHeight, -10, 0, 50, 30, 1, 240, 90},
      {"parent left", parent, halParentLeft, valParentTop, 7, 3, 5, 5, 1, 107, 43},
      {"parent middle", parent, halParentMiddle, valParentMiddle, 0, 0, 20, 10, 1, 190, 75},
      {"parent right", parent, halParentRight, valParentBottom, 1, 2, 5, 5, 1, 301, 122},
      {"parent middle without a GUI parent", root, halParentMiddle, valParentTop, 0, 9, 101, 5, 1, 350, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* e = Add<TKVRBaseGui>(c.Parent, c.PosX, c.PosY, c.LW, c.LH);
    e->HAlign = c.H, e->VAlign = c.V;
    e->Scale()->SetX(c.ScaleX);
    // ScaleX serves both axes.
    e->Scale()->SetY(c.ScaleX);
    // The alignments are plain fields, so the element has to be told that its position is out of
    // date.
    e->InvalidateParentPositions();
    EXPECT_EQ(int(e->Position()->X()), c.X);
    EXPECT_EQ(int(e->Position()->Y()), c.Y);
    const TKVRGuiRect r = e->ScreenRect();
    EXPECT_EQ(r, (TKVRGuiRect{c.X, c.Y, int(c.X + c.LW * c.ScaleX), int(c.Y + c.LH * c.ScaleX)}));
    // The parent is shared by the cases, so the element must not stay among its children.
    delete e;
  }
}

TEST_F(GuiFixture, BlendAndScalePassDownTheTree) {
  auto* parent = Add<TKVRBaseGui>(Scene->Objects(), 0, 0, 10, 10);
  auto* child = Add<TKVRBaseGui>(parent, 0, 0, 10, 10);
  auto* absolute = Add<TKVRBaseGui>(parent, 0, 0, 10, 10);
  parent->SetUserBlend(0.5f);
  child->SetUserBlend(0.5f);
  parent->Scale()->SetX(2);
  child->Scale()->SetX(1.5f);
  absolute->Scale()->SetX(1.5f);
  // Cuts off the parent's scale alone: the result stays 1.5 instead of 2 * 1.5 = 3, while the
  // blend still takes the parent's 0.5.
  absolute->AbsScaled = true;
  parent->InvalidateChildrenPositions();
  EXPECT_FLOAT_EQ(child->EffectiveBlend(), 0.25f);
  EXPECT_FLOAT_EQ(child->AbsScaleX(), 3);
  EXPECT_FLOAT_EQ(absolute->AbsScaleX(), 1.5f);
  EXPECT_FLOAT_EQ(absolute->EffectiveBlend(), 0.5f);

  // An opacity above 1 read from text is kept as read but draws with at most 1.
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "E");
  node->WriteSingle("UserBlend", 2);
  // Back to 1 so that the cap can be seen: with the parent at 0.5, the product 2 * 0.5 would be 1
  // even without it.
  parent->SetUserBlend(1);
  child->LoadFromParserStruct(node, false);
  EXPECT_FLOAT_EQ(child->UserBlend(), 2);
  parent->InvalidateChildrenPositions();
  EXPECT_FLOAT_EQ(child->EffectiveBlend(), 1);
}

// Positions, sizes and text offsets beyond any screen: both stored forms load them bounded, and
// layout and bounding boxes sum them without wrapping (values set directly included).
TEST_F(GuiFixture, ExtremePositionsAndSizesLoadBoundedAndSumWithoutWrapping) {
  constexpr int32_t kBound = KVRGuiMaxCoordinate;
  TKVRBaseGuiTextControl source;
  source.Width = INT32_MAX, source.Height = INT32_MIN;
  source.PositionX = INT32_MAX, source.PositionY = INT32_MIN;
  source.SetLogicWidth(INT32_MAX), source.SetLogicHeight(INT32_MIN);
  source.TextOffsetX = INT32_MAX, source.TextOffsetY = INT32_MIN;
  source.HAlign = halRight, source.VAlign = valBottom;
  TMemoryStream record;
  source.SaveToStream(&record);
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "Control");
  // The keys are written directly instead of saved from the source, so the loader meets the
  // extreme numbers whatever a save would do to them.
  for (const char* key : {"Width", "PositionX", "LogicWidth", "TextOffsetX"}) node->WriteInteger(key, INT32_MAX);
  for (const char* key : {"Height", "PositionY", "LogicHeight", "TextOffsetY"}) node->WriteInteger(key, INT32_MIN);
  node->WriteString("HAlign", "halRight");
  node->WriteString("VAlign", "valBottom");
  for (const char* form : {"record", "keyed text"}) {
    SCOPED_TRACE(form);
    auto* e = Add<TKVRBaseGuiTextControl>(Scene->Objects(), 0, 0, 0, 0);
    if (form[0] == 'r') {
      // Saving left the position at the end of the record.
      record.SetPosition(0);
      e->LoadFromStream(&record);
    } else {
      e->LoadFromParserStruct(node, true);
    }
    EXPECT_EQ(e->Width, kBound);
    EXPECT_EQ(e->Height, -kBound);
    EXPECT_EQ(e->PositionX, kBound);
    EXPECT_EQ(e->PositionY, -kBound);
    EXPECT_EQ(e->LogicWidth(), kBound);
    EXPECT_EQ(e->LogicHeight(), -kBound);
    EXPECT_EQ(e->TextOffsetX, kBound);
    EXPECT_EQ(e->TextOffsetY, -kBound);
    // Right alignment adds the bounded offset to the viewport's width; below, the negative offset
    // is added to the height of 600.
    EXPECT_EQ(e->UpdateHorizontalLayout(), 801 + kBound);
    EXPECT_EQ(e->UpdateVerticalLayout(), 600 - kBound);
    TKVRGuiRect box;
    e->GetBoundingBox(box);
    // Right and bottom are the position plus the size. The height is negative, so the bottom lies
    // above the top, and the box is returned that way without swapping the two.
    EXPECT_EQ(box, (TKVRGuiRect{801 + kBound, 600 - kBound, 801 + 2 * kBound, 600 - 2 * kBound}));
    delete e;
  }
  // Set directly, the values are not bounded, but their sums stay in the 32-bit range.
  auto* e = Add<TKVRBaseGui>(Scene->Objects(), INT32_MAX, 0, INT32_MAX, 0);
  e->HAlign = halRight;
  // 801 + 2147483647 does not fit in 32 bits, so the sum stops at the largest value instead of
  // turning negative.
  EXPECT_EQ(e->UpdateHorizontalLayout(), INT32_MAX);
  // Both boxes now sum 1000 + 2147483647 for their right edge: the logic box from the logic width
  // given to Add, the other from Width.
  e->HAlign = halLeft, e->PositionX = 1000, e->Width = INT32_MAX;
  TKVRGuiRect box;
  e->GetBoundingLogicBox(box);
  EXPECT_EQ(box.Right, INT32_MAX);
  e->GetBoundingBox(box);
  EXPECT_EQ(box.Right, INT32_MAX);
}

TEST_F(GuiFixture, BlinkingTogglesTheCountedTimesThenStops) {
  auto* e = Add<TKVRBaseGui>(Scene->Objects(), 0, 0, 10, 10);
  e->SetBlinkInterval(0.5f);
  // Three toggles at 0.5 s apart are due by about 1.5 s, so the 2 s below leave time to see that
  // no fourth one follows.
  e->SetBlinkCount(3);
  int toggles = 0;
  bool phase = e->BlinkPhase();
  for (int step = 0; step < 40; ++step) {  // 2 s in steps of 0.05 s
    e->DoProgress({0.05, 0.05 * step});
    // Comparing once a step misses no toggle, as a step is a tenth of the interval.
    if (e->BlinkPhase() != phase) ++toggles, phase = e->BlinkPhase();
  }
  EXPECT_FALSE(e->IsBlinking());
  EXPECT_EQ(toggles, 3);

  // A count of -1 blinks without end.
  e->SetBlinkCount(-1);
  toggles = 0;
  for (int step = 0; step < 100; ++step) {
    e->DoProgress({0.05, 0.05 * step});
    if (e->BlinkPhase() != phase) ++toggles, phase = e->BlinkPhase();
  }
  EXPECT_TRUE(e->IsBlinking());
  // 100 steps make 5 s, or about ten intervals; the lower bound leaves room for rounding in the
  // summed steps.
  EXPECT_GE(toggles, 8);
  // A negative interval is stored as 0 and leaves the element in its unblinked phase.
  e->SetBlinkInterval(-1);
  EXPECT_EQ(e->BlinkInterval(), 0);
  EXPECT_FALSE(e->BlinkPhase());
}

// ---- Input routing ----------------------------------------------------------------------------------

// Records the events of the controls it is attached to as "name:event".
struct TEventLog {
  std::vector<std::string> Lines;
  // The handlers capture the log's address, so it must outlive the controls' last event. The name
  // also becomes the element name, which the search by path relies on.
  void Attach(TKVRBaseGuiControl* c, const std::string& name) {
    c->ElementName = name;
    c->OnMouseDown = [this, name](TObject*, TKVRMouseButton b, TKVRShiftState, int, int) {
      Lines.push_back(name + ":down" + std::to_string(b));
    };
    c->OnMouseUp = [this, name](TObject*, TKVRMouseButton b, TKVRShiftState, int, int) {
      Lines.push_back(name + ":up" + std::to_string(b));
    };
    c->OnMouseMove = [this, name](TObject*, TKVRShiftState, int, int) { Lines.push_back(name + ":move"); };
    c->OnMouseEnter = [this, name](TObject*) { Lines.push_back(name + ":enter"); };
    c->OnMouseLeave = [this, name](TObject*) { Lines.push_back(name + ":leave"); };
    c->OnEnter = [this, name](TObject*) { Lines.push_back(name + ":focus"); };
    c->OnExit = [this, name](TObject*) { Lines.push_back(name + ":exit"); };
    c->OnKeyDown = [this, name](TObject*, uint16_t& k, TKVRShiftState) {
      Lines.push_back(name + ":key" + std::to_string(k));
    };
  }
  // Returns the lines and empties the log, so each expectation sees just what happened since the
  // one before.
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }
};

using TLines = std::vector<std::string>;
constexpr TKVRGuiControlEvents kMouse = GuiEventBit(ceMouse);

// A covers 10 to 110 and B 60 to 160 on both axes. They overlap from 60 to 110, where B lies on
// top as the later child, so a test picks its target by the point: 20 is A alone, 80 is both, 150
// is B alone.
class GuiInput : public GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    // Root accepts keys but no mouse events, so a press on empty space is taken by nobody.
    Root = Add(Scene->Objects(), 0, 0, 800, 600, GuiEventBit(ceKeyPress));
    A = Add(Root, 10, 10, 100, 100, kMouse);
    B = Add(Root, 60, 60, 100, 100, kMouse);
    Log.Attach(A, "A");
    Log.Attach(B, "B");
    Layout();
  }
  void TearDown() override {
    // Done while the controls and the log still exist, because giving up the focus calls the exit
    // handler.
    if (TKVRBaseGuiControl* f = GetFocusedKVRGuiControl()) f->SetFocused(false);
    GuiFixture::TearDown();
  }
  void Layout() { Root->InvalidateChildrenPositions(); }
  bool Down(TKVRMouseButton b, TKVRShiftState s, int x, int y) { return Root->DispatchMouseDown(Root, b, s, x, y); }
  bool Move(TKVRShiftState s, int x, int y) { return Root->DispatchMouseMove(Root, s, x, y); }
  bool Up(TKVRMouseButton b, TKVRShiftState s, int x, int y) { return Root->DispatchMouseUp(Root, b, s, x, y); }

  TKVRBaseGuiControl *Root = nullptr, *A = nullptr, *B = nullptr;
  TEventLog Log;
};

TEST_F(GuiInput, TheTopmostControlTakesThePressAndCapturesTheMouse) {
  EXPECT_TRUE(Down(mbLeft, ssLeft, 80, 80));  // the overlap: B is the later child
  // The digit is the button's number, 0 for left and 1 for right.
  EXPECT_EQ(Log.Take(), (TLines{"B:enter", "B:down0"}));
  EXPECT_EQ(Root->ControlAt(80, 80), B);
  EXPECT_EQ(Root->ControlAt(20, 20), A);
  EXPECT_EQ(Root->ControlAt(500, 500), nullptr);

  // Moves with the button held go to B wherever the pointer is; so does the release.
  EXPECT_TRUE(Move(ssLeft, 20, 20));
  EXPECT_TRUE(Move(ssLeft, 700, 500));
  EXPECT_EQ(Log.Take(), (TLines{"B:move", "B:move"}));
  // A second button during the press is swallowed.
  EXPECT_TRUE(Down(mbRight, ssLeft | ssRight, 20, 20));
  EXPECT_TRUE(Log.Take().empty());
  // Releases at a point far outside B, which still gets the event because its press captured the
  // mouse.
  EXPECT_TRUE(Up(mbLeft, 0, 700, 500));
  EXPECT_EQ(Log.Take(), (TLines{"B:up0"}));

  // Without a button the pointer moves between A and B with paired enter and leave notices.
  EXPECT_FALSE(Move(0, 700, 500));
  // The release did not raise the leave, although the pointer was already outside; it comes with
  // the first move after the capture ended.
  EXPECT_EQ(Log.Take(), (TLines{"B:leave"}));
  EXPECT_TRUE(Move(0, 20, 20));
  // Inside B but beyond A's edge at 110.
  EXPECT_TRUE(Move(0, 120, 120));
  EXPECT_EQ(Log.Take(), (TLines{"A:enter", "A:move", "A:leave", "B:enter", "B:move"}));
  EXPECT_EQ(GetHotKVRGuiControl(), B);
}

TEST_F(GuiInput, ButtonsAControlDoesNotAcceptPassToTheControlsBelow) {
  // One bit for each button number, with the right button's bit left out.
  B->MouseButtons = (1u << mbLeft) | (1u << mbMiddle);
  EXPECT_FALSE(B->DispatchMouseDown(Root, mbRight, ssRight, 80, 80));
  EXPECT_TRUE(Down(mbRight, ssRight, 80, 80));
  // B, though on top at this point, is not even entered.
  EXPECT_EQ(Log.Take(), (TLines{"A:enter", "A:down1"}));
  EXPECT_TRUE(Up(mbRight, 0, 80, 80));
  EXPECT_EQ(Log.Take(), (TLines{"A:up1"}));
  // A press outside every control is not taken and the hot control leaves.
  EXPECT_FALSE(Down(mbLeft, ssLeft, 500, 500));
  EXPECT_EQ(Log.Take(), (TLines{"A:leave"}));
  EXPECT_EQ(GetHotKVRGuiControl(), nullptr);
}

TEST_F(GuiInput, ADragOnlyControlFollowsThePointerWithoutMouseEvents) {
  // Replaces ceMouse, so B's attached handlers stay silent for the rest of the test.
  B->Events = GuiEventBit(ceDrag);
  EXPECT_TRUE(Down(mbLeft, ssLeft, 100, 100));
  EXPECT_EQ(GetHotKVRGuiControl(), B);
  EXPECT_TRUE(IsKVRGuiDragging());
  EXPECT_TRUE(Move(ssLeft, 130, 90));
  // The pointer went from (100, 100) to (130, 90), so B moves by +30 and -10 from (60, 60).
  EXPECT_EQ(B->PositionX, 90);
  EXPECT_EQ(B->PositionY, 50);
  EXPECT_TRUE(Up(mbLeft, 0, 130, 90));
  EXPECT_FALSE(IsKVRGuiDragging());
  EXPECT_TRUE(Log.Take().empty());
  // The drag changes the position fields; the screen rectangle follows with the next layout.
  Layout();
  EXPECT_EQ(B->ScreenRect(), (TKVRGuiRect{90, 50, 190, 150}));
  // The right button does nothing to it: the press goes to A below.
  SetHotKVRGuiControl(nullptr);
  // (95, 55) lies in A and also in B's new place, so the button alone decides who gets the press.
  EXPECT_TRUE(Down(mbRight, ssRight, 95, 55));
  EXPECT_EQ(Log.Take(), (TLines{"A:enter", "A:down1"}));
}

TEST_F(GuiInput, FocusFollowsPressesAndHidingAndCarriesTheKeys) {
  auto* panel = Add(Root, 300, 300, 200, 200, 0);
  auto* edit = Add(panel, 10, 10, 50, 20, kMouse | GuiEventBit(ceFocuseAble));
  // Counted from the panel, this puts the control at 310, 310 to 360, 330, under the press at
  // (315, 315).
  edit->HAlign = halParentLeft, edit->VAlign = valParentTop;
  Log.Attach(edit, "E");
  A->Events |= GuiEventBit(ceFocuseAble);
  Layout();
  EXPECT_TRUE(Down(mbLeft, ssLeft, 315, 315));
  EXPECT_TRUE(edit->IsFocused());
  // The focus moves before the control is entered and pressed, so a press handler already finds
  // its control focused.
  EXPECT_EQ(Log.Take(), (TLines{"E:focus", "E:enter", "E:down0"}));
  Up(mbLeft, 0, 315, 315);
  Log.Take();

  uint16_t key = 65;
  EXPECT_TRUE(Root->DispatchKeyDown(Root, key, 0));
  EXPECT_FALSE(panel->DispatchKeyDown(panel, key, 0)) << "only a ceKeyPress control forwards keys";
  EXPECT_EQ(Log.Take(), (TLines{"E:key65"}));

  // A press on another focusable control moves the focus; a press on B (not focusable) drops it.
  Down(mbLeft, ssLeft, 20, 20);
  Up(mbLeft, 0, 20, 20);
  // The old control loses hot state and focus before the new one gains them.
  EXPECT_EQ(Log.Take(), (TLines{"E:leave", "E:exit", "A:focus", "A:enter", "A:down0", "A:up0"}));
  Down(mbLeft, ssLeft, 150, 150);
  EXPECT_EQ(GetFocusedKVRGuiControl(), nullptr);
  Up(mbLeft, 0, 150, 150);
  // With no focused control the key has no receiver and is reported as not taken.
  EXPECT_FALSE(Root->DispatchKeyDown(Root, key, 0));

  // Hiding the panel that holds the focused control takes the focus away.
  edit->SetFocused(true);
  Log.Take();
  panel->SetVisible(false);
  EXPECT_EQ(Log.Take(), (TLines{"E:exit"}));
  EXPECT_EQ(GetFocusedKVRGuiControl(), nullptr);
  // A hidden panel refuses the press for its children as well, although the point lies over the
  // edit control.
  EXPECT_FALSE(panel->DispatchMouseDown(Root, mbLeft, ssLeft, 315, 315));
}

TEST_F(GuiInput, ControlsAreFoundByNameAndPathIgnoringCase) {
  auto* inner = Add(B, 0, 0, 1, 1);
  inner->ElementName = "Ok";
  // The path starts below Root and joins element names with dots; A and B got theirs from the
  // log's Attach.
  EXPECT_EQ(Root->FindControlByPath("b.OK"), inner);
  EXPECT_EQ(Root->FindControlByPath("B"), B);
  EXPECT_EQ(Root->FindControlByPath("B.Cancel"), nullptr);
  EXPECT_EQ(Root->FindControlByPath("C.Ok"), nullptr);
  // The order of the children is the stacking order: as the last child, A now wins the overlap at
  // (80, 80).
  A->BringToFront();
  EXPECT_EQ(Root->GetChild(Root->GetCount() - 1), A);
  EXPECT_EQ(Root->ControlAt(80, 80), A);
  A->SendToBack();
  EXPECT_EQ(Root->GetChild(0), A);
}

TEST_F(GuiInput, FreedControlsLeaveNoDanglingModuleState) {
  // The button stays down on purpose, so that B is deleted while it holds the mouse, the focus and
  // the root role.
  Down(mbLeft, ssLeft, 80, 80);
  B->Events |= GuiEventBit(ceFocuseAble);
  B->SetFocused(true);
  SetKVRGuiRoot(B);
  delete B;
  EXPECT_EQ(GetHotKVRGuiControl(), nullptr);
  EXPECT_EQ(GetFocusedKVRGuiControl(), nullptr);
  EXPECT_EQ(GetKVRGuiRoot(), nullptr);
  // With B gone the capture has ended, and nothing else lies at (150, 150) to take the release.
  EXPECT_FALSE(Up(mbLeft, 0, 150, 150));
}

TEST_F(GuiInput, TheGuiRootReceivesTheNotices) {
  struct TRoot : TKVRBaseGuiControl {
    std::vector<std::pair<TKVRBaseGui*, TKVRGuiEventKind>> Seen;
    void GuiEvent(TKVRBaseGui* s, TKVRGuiEventKind k) override { Seen.emplace_back(s, k); }
  } root;
  // Sent while no root is set, so it is dropped; the single notice expected below is the later
  // one.
  A->NotifyGuiRoot(geClick);
  SetKVRGuiRoot(&root);
  A->NotifyGuiRoot(geSelect);
  // The root is a local object and must be withdrawn before it goes out of scope.
  SetKVRGuiRoot(nullptr);
  ASSERT_EQ(root.Seen.size(), 1u);
  EXPECT_EQ(root.Seen[0].first, A);
  EXPECT_EQ(root.Seen[0].second, geSelect);
}

// ---- Hit masks ---------------------------------------------------------------------------------------

std::string BitmapFile(int w, int h, const std::vector<std::pair<int, int>>& solid) {
  // Builds a bitmap file in memory whose bytes are 0 except for one colour byte in each solid
  // pixel, which is enough to make it solid for a mask. The points count from the top: (2, 3) in a
  // height of 10 is written to row 10 - 1 - 3 = 6.
  TKVRBMPGraphic g;
  g.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::fill_n(g.Pixel(x, y), 4, uint8_t(0));
  // Rows of the graphic count from the bottom.
  for (auto [x, y] : solid) g.Pixel(x, h - 1 - y)[1] = 1;
  TMemoryStream m;
  g.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

TEST_F(GuiInput, AHitMaskHitsOnlyItsSolidPixelsWhateverTheScale) {
  test::TempDir dir;
  const std::string name = dir.Write("Mask.bmp", BitmapFile(10, 10, {{2, 3}})).string();
  // Doubles B's screen size to 200 x 200, while the mask is expected to keep its 10 x 10 pixels.
  B->Scale()->SetX(2);
  B->Scale()->SetY(2);
  B->SetHitMaskName(name);
  ASSERT_NE(B->HitMask(), nullptr);
  EXPECT_EQ(B->GetHitMaskName(), name);
  Layout();
  const TKVRGuiRect r = B->ScreenRect();
  // Runs one pixel past each side, so the edges are checked along with the inside. The single hit
  // is at offset (2, 3), not at a scaled (4, 6), and points beyond the mask's own size miss.
  for (int y = r.Top - 1; y < r.Bottom + 1; ++y)
    for (int x = r.Left - 1; x < r.Right + 1; ++x)
      ASSERT_EQ(B->HitTest(x, y), x == r.Left + 2 && y == r.Top + 3) << x << "," << y;
  // The cache ignores case and shares the mask.
  std::string upper = name;
  for (char& c : upper) c = char(std::toupper(c));
  EXPECT_EQ(GetKVRGuiHitMask(upper), B->HitMask());
  // A press on a transparent pixel passes to A below.
  EXPECT_TRUE(Down(mbLeft, ssLeft, 70, 70));
  EXPECT_EQ(Log.Take(), (TLines{"A:enter", "A:down0"}));
  // Otherwise the mask would stay cached beyond this test and its temporary file.
  ClearKVRGuiHitMaskCache();
}

TEST_F(GuiInput, MissingAndDamagedMaskFiles) {
  test::TempDir dir;
  B->SetHitMaskName((dir.Path() / "none.bmp").string());
  // A missing file quietly gives no mask, unlike the damaged ones below, which throw.
  EXPECT_EQ(B->HitMask(), nullptr);
  EXPECT_EQ(GetKVRGuiHitMask(""), nullptr);
  // A bitmap whose pixel rows are cut short, and one that claims a huge size.
  std::string cut = BitmapFile(10, 10, {{1, 1}});
  // Drops the last 20 bytes, which belong to the pixel rows at the end of the file.
  cut.resize(cut.size() - 20);
  std::string huge = BitmapFile(4, 4, {});
  // Bytes 18 to 21 of a BMP file hold the width, lowest byte first, so this claims 2147483647
  // pixels.
  huge[18] = char(0xFF), huge[19] = char(0xFF), huge[20] = char(0xFF), huge[21] = 0x7F;
  for (const std::string& bytes : {cut, huge, std::string("BM")}) {
    const std::string name = dir.Write("bad.bmp", bytes).string();
    EXPECT_THROW(GetKVRGuiHitMask(name), EInvalidGraphic);
    // The second request does not throw: it finds the empty mask that the failed load left in the
    // cache, of width 0 and with no hits.
    TKVRGuiHitMask* m = GetKVRGuiHitMask(name);
    ASSERT_NE(m, nullptr) << "the failed mask stays cached";
    EXPECT_EQ(m->Width, 0);
    EXPECT_FALSE(m->Test(0, 0));
    // The next turn writes other bytes under the same name; without clearing, the cached empty
    // mask would answer and nothing would be thrown.
    ClearKVRGuiHitMaskCache();
  }
}

// ---- Stored forms ------------------------------------------------------------------------------------

void Fill(TKVRBaseGuiControl* c) {
  // The values differ from those of a fresh control, such as NoZWrite and Visible, which start as
  // true, so a field lost on the way shows up. Negative numbers test the sign.
  c->Width = 100, c->Height = -7, c->Cursor = 3, c->PositionX = -12, c->PositionY = 34;
  c->HAlign = halParentRightWidth, c->VAlign = valBottomHeight;
  c->SetLogicWidth(90), c->SetLogicHeight(45);
  c->NoZWrite = false, c->GuiRotation = 1.5f, c->AllowScroll = false;
  c->SetUserBlend(0.25f);
  c->SetVisible(false);
  c->Events = GuiEventBit(ceMouse) | GuiEventBit(ceDrag);
}

// Compares the fields set by Fill. Exact equality suits the fractions too, since 1.5 and 0.25 have
// exact binary forms.
void ExpectSame(const TKVRBaseGuiControl* a, const TKVRBaseGuiControl* b) {
  EXPECT_EQ(a->Width, b->Width);
  EXPECT_EQ(a->Height, b->Height);
  EXPECT_EQ(a->Cursor, b->Cursor);
  EXPECT_EQ(a->PositionX, b->PositionX);
  EXPECT_EQ(a->PositionY, b->PositionY);
  EXPECT_EQ(a->HAlign, b->HAlign);
  EXPECT_EQ(a->VAlign, b->VAlign);
  EXPECT_EQ(a->LogicWidth(), b->LogicWidth());
  EXPECT_EQ(a->LogicHeight(), b->LogicHeight());
  EXPECT_EQ(a->NoZWrite, b->NoZWrite);
  EXPECT_EQ(a->GuiRotation, b->GuiRotation);
  EXPECT_EQ(a->Visible(), b->Visible());
  EXPECT_EQ(a->AllowScroll, b->AllowScroll);
  EXPECT_EQ(a->UserBlend(), b->UserBlend());
  EXPECT_EQ(a->Events, b->Events);
}

TEST(GuiStreams, BinaryRecordRoundTripsAndAShortStreamChangesNothing) {
  TKVRBaseGuiControl a, b;
  Fill(&a);
  TMemoryStream m;
  a.SaveToStream(&m);
  // The record has a fixed size and layout, so a changed size or offset here means that records
  // already stored would no longer load.
  ASSERT_EQ(m.Size(), 42);
  EXPECT_EQ(m.Memory()[0], 100);
  EXPECT_EQ(m.Memory()[20], halParentRightWidth);
  m.SetPosition(0);
  b.LoadFromStream(&m);
  ExpectSame(&a, &b);

  TKVRBaseGuiControl c;
  TMemoryStream shortStream;
  // 30 of the 42 bytes include the width, which starts the record. That it still reads 0 after the
  // failure shows that the fields are assigned only once the whole record has been read.
  shortStream.WriteBuffer(m.Memory(), 30);
  shortStream.SetPosition(0);
  EXPECT_THROW(c.LoadFromStream(&shortStream), EReadError);
  EXPECT_EQ(c.Width, 0);
  EXPECT_TRUE(c.Visible());
  // A null stream is accepted in both directions and does nothing.
  c.LoadFromStream(nullptr);
  c.SaveToStream(nullptr);
}

TEST(GuiStreams, KeyedTextRoundTripsWithTheStoredForms) {
  TKVRBaseGuiControl a, b;
  Fill(&a);
  a.StringTag = "tag";
  a.Inherited = "Button";
  a.Hint = "first line\r\nsecond line";
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "Control");
  a.SaveToParserStruct(node);
  EXPECT_EQ(node->FindChild("Width")->Value(), "100");
  EXPECT_EQ(node->FindChild("HAlign")->Value(), "halParentRightWidth");
  TKVRParserStruct* hint = node->FindChild("Hint");
  // Each line of the hint becomes a child of its own, marked with a leading semicolon that loading
  // takes off again.
  ASSERT_EQ(hint->GetCount(), 2);
  EXPECT_EQ(hint->GetChild(0)->Value(), ";first line");
  // The events are stored as named booleans instead of one number.
  EXPECT_TRUE(node->FindChild("Events")->ReadBoolean("ceDrag"));

  // Through the text form and back.
  TKVRParserEx copy;
  // Goes through real text, so quoting and line handling are tested along with the keys.
  ASSERT_TRUE(copy.LoadFromText(doc.SaveToText()));
  b.LoadFromParserStruct(copy.GetSection(0), true);
  ExpectSame(&a, &b);
  EXPECT_EQ(b.StringTag, "tag");
  EXPECT_EQ(b.Inherited, "Button");
  EXPECT_EQ(b.Hint, "first line\r\nsecond line");

  // Unknown alignment names and missing keys keep the values.
  TKVRParserEx other;
  TKVRParserStruct* n = other.AddSection(nullptr, "X");
  n->WriteString("HAlign", "halNowhere");
  // Differs from the stored name in case alone and is still recognised.
  n->WriteString("VAlign", "VALMIDDLE");
  b.LoadFromParserStruct(n, false);
  EXPECT_EQ(b.HAlign, halParentRightWidth);
  EXPECT_EQ(b.VAlign, valMiddle);
  EXPECT_EQ(b.Width, 100);
  // A null node is accepted too.
  b.LoadFromParserStruct(nullptr, true);
}

TEST(GuiStreams, AssignCopiesTheElementAndControlParts) {
  TKVRBaseGuiControl a, b;
  Fill(&a);
  a.Instanced = true, a.StringTag = "s", a.Hint = "h";
  b.Assign(&a);
  EXPECT_EQ(b.Width, 100);
  EXPECT_EQ(b.HAlign, halParentRightWidth);
  EXPECT_TRUE(b.Instanced);
  EXPECT_EQ(b.Events, a.Events);
  EXPECT_EQ(b.Hint, "h");
  // The source has NoZWrite and visibility switched off; b keeps the true of a fresh control.
  EXPECT_TRUE(b.NoZWrite) << "not copied";
  EXPECT_TRUE(b.Visible()) << "not copied";
}

TEST(GuiClasses, BaseControlClassesAreRegisteredByName) {
  // The lookup ignores case, as the all-lowercase name shows.
  const auto* e = FindKVRGuiControlClass("tkvrdummyguicontrol");
  ASSERT_NE(e, nullptr);
  std::unique_ptr<TKVRBaseGui> made = e->Create();
  // Create returns the base type, so the cast is what proves that the registered class was built.
  EXPECT_NE(dynamic_cast<TKVRDummyGuiControl*>(made.get()), nullptr);
  EXPECT_NE(FindKVRGuiControlClass("TKVRBaseGuiControl"), nullptr);
  EXPECT_EQ(FindKVRGuiControlClass("TKVRNoSuchControl"), nullptr);
}

}  // namespace
