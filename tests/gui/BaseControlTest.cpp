// The GUI root: its description file and map piece, every state event with the variables it writes,
// the element handlers, the frame step with fixed deltas, the deferred work and the shortcuts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "GuiFixture.h"
#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/KVRKeyboard.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "script/runtime/XDScriptHandles.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"

using namespace kvr;
using kvrtest::TRun;

namespace {

std::vector<std::string> AllStateNames() {
  std::vector<std::string> names(std::begin(XGuiStateKeys), std::end(XGuiStateKeys));
  names.push_back("StateOnMouseWheel");
  names.push_back("pressstate");
  names.push_back("parentstate");
  names.push_back("again");
  return names;
}

// A control that takes the keyboard and records what it gets.
class TKeyTaker : public TKVRBaseGuiControl {
public:
  TKeyTaker() { Events = GuiEventBit(ceKeyPress) | GuiEventBit(ceFocuseAble); }
  struct TKey {
    char Kind;
    uint16_t Key;
    double At;
  };
  std::vector<TKey> Keys;
  std::string Text;
  double Now = 0;
  void KeyDown(uint16_t& key, TKVRShiftState) override { Keys.push_back({'d', key, Now}); }
  void KeyUp(uint16_t& key, TKVRShiftState) override { Keys.push_back({'u', key, Now}); }
  void KeyRepeat(uint16_t& key, TKVRShiftState) override { Keys.push_back({'p', key, Now}); }
  void KeyPress(char& key) override { Text += key; }
};

class GuiRoot : public ::testing::Test {
protected:
  void SetUp() override {
    TKVRKeyboard::SetSystemKeyboard(std::make_unique<TKVRTableKeyboard>(TKVRKeyboardLayout::FromNames("us")));
    TKVRKeyboard::ResetKeys();
    Root.SetProject(&Project);
    Root.SetStateMachine(&M.Machine);
    Root.SetButtonCollection(&Buttons);
  }
  void TearDown() override {
    TKVRKeyboard::ResetKeys();
    TKVRKeyboard::SetSystemKeyboard(nullptr);
    SetGuiScriptGlobals(nullptr);
  }
  // Every state of the file named after its key.
  void NameAllStates() {
    for (size_t i = 0; i < Root.StateNames.size(); ++i) Root.StateNames[i] = XGuiStateKeys[i];
    Root.WheelStateName = "StateOnMouseWheel";
  }
  void Frame(double dt) {
    Now += dt;
    Root.DoProgress({dt, Now});
  }
  const TRun& Last() const { return M.Log.back(); }
  std::string Var(const TRun& r, const std::string& name) const {
    auto it = r.Vars.find(name);
    return it == r.Vars.end() ? "<none>" : it->second;
  }

  kvrtest::TTestProject Project;
  kvrtest::TRecordingMachine M{AllStateNames()};
  TXButtonCollection Buttons;
  TXBaseControl Root;
  double Now = 0;
};

}  // namespace

// ---- Description file and map piece ----------------------------------------------------------------------

TEST_F(GuiRoot, DescriptionFileRoundTrip) {
  kvr::test::TWorkFolder work;
  NameAllStates();
  Root.StateNames[gsOnMouseDown] = "downstate";
  Root.StateNames[gsOnMouseUp] = "upstate";
  Root.ProgressInterval = 250;
  Root.ProgressEnabled = true;
  Root.DefaultCursorIndex = 4;
  Root.KeyRepeatDelay = 0.1f, Root.KeyDoubleDelay = 0.3f, Root.HintWaitDelay = 2.5f;
  ASSERT_TRUE(Root.SaveToFile("gui.cfg"));
  EXPECT_EQ(Root.DescriptionFileName, "gui.cfg");

  TXBaseControl read;
  read.Cursor = 9;
  ASSERT_TRUE(read.LoadFromFile("gui.cfg"));
  EXPECT_EQ(read.StateNames, Root.StateNames);
  EXPECT_EQ(read.WheelStateName, "StateOnMouseWheel");
  EXPECT_EQ(read.StateNames[gsOnMouseDown], "downstate");
  EXPECT_EQ(read.ProgressInterval, 250);
  EXPECT_TRUE(read.ProgressEnabled);
  EXPECT_EQ(read.DefaultCursorIndex, 4);
  EXPECT_FLOAT_EQ(read.KeyRepeatDelay, 0.1f);
  EXPECT_FLOAT_EQ(read.KeyDoubleDelay, 0.3f);
  EXPECT_FLOAT_EQ(read.HintWaitDelay, 2.5f);
  EXPECT_EQ(read.Cursor, 0);
  EXPECT_EQ(read.DescriptionFileName, "gui.cfg");

  // Missing keys: the numbers get their defaults, names and delays keep their values.
  TKVRParserEx doc;
  doc.AddSection(nullptr)->WriteString("StateCreateGUI", "other");
  TMemoryStream s;
  doc.SaveToStream(&s);
  s.SetPosition(0);
  read.LoadFromStream(&s);
  EXPECT_EQ(read.StateNames[gsCreateGUI], "other");
  EXPECT_EQ(read.StateNames[gsDestroyGUI], "StateDestroyGUI");
  EXPECT_EQ(read.ProgressInterval, 1000);
  EXPECT_EQ(read.DefaultCursorIndex, 0);
  EXPECT_FLOAT_EQ(read.HintWaitDelay, 2.5f);
  EXPECT_TRUE(read.ProgressEnabled);
  // A missing or refused file changes nothing.
  EXPECT_FALSE(read.LoadFromFile("none.cfg"));
  EXPECT_FALSE(read.LoadFromFile("../gui.cfg"));
  EXPECT_EQ(read.DescriptionFileName, "gui.cfg");
}

TEST_F(GuiRoot, MapPieceRunsItsStatesAndLoadsTheDescription) {
  kvr::test::TWorkFolder work;
  NameAllStates();
  Root.KeyRepeatDelay = 0.7f;
  ASSERT_TRUE(Root.SaveToFile("gui.cfg"));
  TMemoryStream s;
  Root.WriteMapSection(s);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"StateOnBeforeSaveMap", "StateOnAfterSaveMap"}));
  EXPECT_EQ(s.Size(), 4 + 7 + 8);
  s.WriteValue(int32_t(12345));  // what follows in the map stays unread
  s.SetPosition(0);
  Root.KeyRepeatDelay = 0.2f;
  Root.ReadMapSection(s);
  EXPECT_FLOAT_EQ(Root.KeyRepeatDelay, 0.7f);
  EXPECT_EQ(s.Position(), 19);
  EXPECT_EQ(M.Names().back(), "StateOnAfterLoadMap");
  // A name length beyond the stream is damage.
  TMemoryStream bad;
  bad.WriteValue(int32_t(1000));
  bad.SetPosition(0);
  EXPECT_THROW(Root.ReadMapSection(bad), EReadError);
}

// ---- State events ------------------------------------------------------------------------------------------

TEST_F(GuiRoot, EventsWithoutVariablesRunTheirStates) {
  const std::pair<TXGuiState, std::function<void(TXBaseControl&)>> cases[] = {
      {gsCreateGUI, [](TXBaseControl& r) { r.CreateGUI(); }},
      {gsDestroyGUI, [](TXBaseControl& r) { r.DestroyGUI(); }},
      {gsUpdateGUI, [](TXBaseControl& r) { r.UpdateGUI(); }},
      {gsResizeGUI, [](TXBaseControl& r) { r.ResizeGUI(); }},
      {gsOnMouseMove, [](TXBaseControl& r) { r.DoMouseMoveGUI(); }},
      {gsOnClearSelection, [](TXBaseControl& r) { r.DoClearSelection(); }},
      {gsOnBeginSelection, [](TXBaseControl& r) { r.DoBeginSelection(); }},
      {gsOnEndSelection, [](TXBaseControl& r) { r.DoEndSelection(); }},
      {gsOnCameraRotate, [](TXBaseControl& r) { r.DoCameraRotate(); }},
      {gsOnCameraDistance, [](TXBaseControl& r) { r.DoCameraDistance(); }},
      {gsOnBeforeSWallProcess, [](TXBaseControl& r) { r.DoBeforeSWallProcess(); }},
      {gsOnKeyDown, [](TXBaseControl& r) { r.DoKeyDownState(); }},
      {gsOnChange, [](TXBaseControl& r) { r.DoChange(); }},
      {gsProgressGUI, [](TXBaseControl& r) { r.DoProgressGUI(); }},
      {gsOnGUIHookEvent, [](TXBaseControl& r) { r.DoGUIHookEvent(); }},
      {gsOnBeforeLoadMap, [](TXBaseControl& r) { r.DoBeforeLoadMap(); }},
      {gsOnAfterLoadMap, [](TXBaseControl& r) { r.DoAfterLoadMap(); }},
      {gsOnAfterFullLoadMap, [](TXBaseControl& r) { r.DoAfterFullLoadMap(); }},
      {gsOnBeforeSaveMap, [](TXBaseControl& r) { r.DoBeforeSaveMap(); }},
      {gsOnAfterSaveMap, [](TXBaseControl& r) { r.DoAfterSaveMap(); }},
  };
  for (const auto& [state, call] : cases) {
    M.Log.clear();
    // Without a name the event does nothing.
    call(Root);
    EXPECT_TRUE(M.Log.empty()) << XGuiStateKeys[state];
    Root.StateNames[state] = XGuiStateKeys[state];
    call(Root);
    ASSERT_EQ(M.Log.size(), 1u) << XGuiStateKeys[state];
    EXPECT_EQ(Last().State, XGuiStateKeys[state]);
    EXPECT_TRUE(Last().Vars.empty()) << XGuiStateKeys[state];
    Root.StateNames[state].clear();
  }
}

TEST_F(GuiRoot, AnEventWithoutItsStateWritesNothing) {
  Root.DoPressMiniMap(-1, 0, 5, 6, 0);
  Root.DoProcessSelection(true);
  Root.GuiEvent(&Root, geClick);
  Root.DoConnecting(7);
  TXButton b;
  Root.PressHandler(&b);
  Root.KeyDownEvent(65);
  EXPECT_EQ(M.Machine.GetVarsCount(), 0);
  EXPECT_TRUE(M.Log.empty());
  Root.SetStateMachine(nullptr);
  EXPECT_TRUE(Root.DoBeforeCmdExecute(nullptr));
}

TEST_F(GuiRoot, EventsWriteTheirVariables) {
  NameAllStates();
  Root.DoPressMiniMap(-1, 1, 20, 10, ssDouble);
  EXPECT_EQ(Last().State, "StateOnPressMiniMap");
  EXPECT_EQ(Last().Vars, (std::map<std::string, std::string>{
                             {"x", "10"}, {"y", "20"}, {"Double", "1"}, {"Press", "d"}, {"key", "RButton"}}));
  Root.DoPressMiniMap(0, 2, 0, 0, 0);
  EXPECT_EQ(Var(Last(), "Press"), "r");
  EXPECT_EQ(Var(Last(), "key"), "MButton");
  EXPECT_EQ(Var(Last(), "Double"), "0");
  Root.DoPressMiniMap(1, 7, 0, 0, 0);
  EXPECT_EQ(Var(Last(), "Press"), "u");
  EXPECT_EQ(Var(Last(), "key"), "MButton") << "an unknown button writes no key";

  Root.DoProcessSelection(true);
  EXPECT_EQ(Var(Last(), "Status"), "dot");
  Root.DoProcessSelection(false);
  EXPECT_EQ(Var(Last(), "Status"), "rect");

  TCollection commands(TCollection::ItemClassOf<TCollectionItem>());
  commands.Add();
  TCollectionItem* second = commands.Add();
  Root.DoCmdExecute(second);
  EXPECT_EQ(Last().State, "StateOnCmdExecute");
  EXPECT_EQ(Var(Last(), "tag"), "1");

  EXPECT_TRUE(Root.DoMouseWheel(0, 0, 0, -120));
  EXPECT_EQ(Last().State, "StateOnMouseWheel");
  EXPECT_EQ(Root.WheelDelta, -120);
  Root.WheelStateName.clear();
  EXPECT_FALSE(Root.DoMouseWheel(0, 0, 0, 240));
  EXPECT_EQ(Root.WheelDelta, 240);

  TXButton b;
  b.SetTag(42);
  Root.GuiEvent(&b, geScroll);
  EXPECT_EQ(Last().State, "StateOnGUIHookEvent");
  EXPECT_EQ(Var(Last(), "Status"), "geScroll");
  EXPECT_EQ(Var(Last(), "tag"), "42");
  EXPECT_EQ(Var(Last(), "ElementHandle"), std::to_string(HandleOfGuiControl(&b)));
}

TEST_F(GuiRoot, BeforeCommandMayVeto) {
  NameAllStates();
  M.States["StateOnBeforeCmdExecute"]->OnRun = [] {
    EXPECT_EQ(GuiScriptGlobals().StateMachineResult(), 1);
    GuiScriptGlobals().SetStateMachineResult(0);
  };
  EXPECT_FALSE(Root.DoBeforeCmdExecute(nullptr));
  EXPECT_EQ(Var(Last(), "tag"), "-1");
  M.States["StateOnBeforeCmdExecute"]->OnRun = nullptr;
  EXPECT_TRUE(Root.DoBeforeCmdExecute(nullptr));
}

TEST_F(GuiRoot, LanNotifications) {
  class TGlobals : public TXGuiScriptGlobals {
  public:
    std::vector<int> Lan;
    void SetLanEvent(uint8_t code) override { Lan.push_back(code); }
    int32_t StateMachineResult() override { return 0; }
    void SetStateMachineResult(int32_t) override {}
  } globals;
  SetGuiScriptGlobals(&globals);
  NameAllStates();
  struct TCase {
    std::function<void(TXBaseControl&)> Call;
    int Code;
    const char* Tag;
  } cases[] = {{[](TXBaseControl& r) { r.DoConnecting(11); }, 4, "11"},
               {[](TXBaseControl& r) { r.DoDisconnecting(12); }, 3, "12"},
               {[](TXBaseControl& r) { r.DoError(0); }, 5, "0"},
               {[](TXBaseControl& r) { r.DoTerminated(-3); }, 2, "-3"},
               {[](TXBaseControl& r) { r.DoClientEvent(13); }, 7, "13"},
               {[](TXBaseControl& r) { r.DoParserReceived(14); }, 6, "14"},
               {[](TXBaseControl& r) { r.DoServerListChanged(); }, 9, nullptr},
               {[](TXBaseControl& r) { r.DoLobbyEvent(42); }, 42, nullptr},
               {[](TXBaseControl& r) { r.DoGameStarted(); }, 1, nullptr}};
  for (const TCase& c : cases) {
    M.Machine.SetVarsCount(0);
    c.Call(Root);
    EXPECT_EQ(Last().State, "StateOnLanChange");
    EXPECT_EQ(globals.Lan.back(), c.Code);
    EXPECT_EQ(Var(Last(), "tag"), c.Tag ? c.Tag : "<none>") << c.Code;
  }
}

TEST_F(GuiRoot, MouseDownAndUpStatesNeverRun) {
  Root.StateNames[gsOnMouseDown] = "StateOnMouseDown";
  Root.StateNames[gsOnMouseUp] = "StateOnMouseUp";
  Root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 5, 5);
  Root.DispatchMouseUp(nullptr, mbLeft, 0, 5, 5);
  for (const TRun& r : M.Log) EXPECT_TRUE(r.State != "StateOnMouseDown" && r.State != "StateOnMouseUp");
}

// ---- Element handlers ------------------------------------------------------------------------------------

TEST_F(GuiRoot, ElementHandlersWriteTheirVariables) {
  NameAllStates();
  auto* scroll = Root.FrontLayer()->AddNewChild<TXGuiHScroll>();
  auto* e = Root.FrontLayer()->AddNewChild<TXButton>();
  e->SetTag(5);
  const std::string handle = std::to_string(HandleOfGuiControl(e));
  struct TCase {
    std::function<void()> Call;
    const char* State;
    TKVRGuiEventKind Kind;
    std::map<std::string, std::string> Vars;
  } cases[] = {
      {[&] { Root.PressHandler(e); }, "StateOnPressGUI", geMouseDown,
       {{"Status", "button"}, {"Press", "d"}, {"Double", "0"}, {"key", "LButton"}}},
      {[&] { Root.ReleaseHandler(e); }, "StateOnUnPressGUI", geMouseUp,
       {{"Status", "button"}, {"Press", "u"}, {"Double", "0"}, {"key", "LButton"}}},
      {[&] { Root.ClickHandler(e); }, "StateOnClickGUI", geClick,
       {{"Status", "button"}, {"Press", "c"}, {"Double", "0"}, {"key", "LButton"}}},
      {[&] { Root.MouseEnterHandler(e); }, "StateOnMouseEnterGUI", geMouseEnter, {{"Status", "mouseenter"}}},
      {[&] { Root.MouseLeaveHandler(e); }, "StateOnMouseLeaveGUI", geMouseLeave, {{"Status", "mouseleave"}}},
      {[&] { Root.SelectHandler(e); }, "StateOnChange", geSelect, {{"Status", "select"}}},
      {[&] { Root.FadeInHandler(e); }, "StateOnChange", geNone, {{"Status", "fade"}, {"Press", "in"}}},
      {[&] { Root.FadeOutHandler(e); }, "StateOnChange", geNone, {{"Status", "fade"}, {"Press", "out"}}},
      {[&] { Root.FadeFreezeHandler(e); }, "StateOnChange", geNone, {{"Status", "fade"}, {"Press", "freeze"}}},
  };
  for (const TCase& c : cases) {
    M.Machine.SetVarsCount(0);
    TKVRGuiEventKind seen = TKVRGuiEventKind(99);
    M.States[c.State]->OnRun = [&] {
      seen = Root.EventKind();
      if (c.Kind != geNone) {
        EXPECT_EQ(Root.EventSender(), e);
      }
    };
    Root.LastButton = 0;
    c.Call();
    M.States[c.State]->OnRun = nullptr;
    ASSERT_FALSE(M.Log.empty());
    EXPECT_EQ(Last().State, c.State);
    EXPECT_EQ(seen, c.Kind) << c.State;
    std::map<std::string, std::string> expected = c.Vars;
    expected["ElementHandle"] = handle;
    expected["tag"] = "5";
    EXPECT_EQ(Last().Vars, expected) << c.State;
    EXPECT_EQ(Root.EventKind(), geNone);
    EXPECT_EQ(Root.EventSender(), nullptr);
  }
  Root.ScrollHandler(scroll);
  EXPECT_EQ(Var(Last(), "Status"), "scroll");
  EXPECT_EQ(Root.LastPressed(), nullptr);
  Root.ScrollHandler(e);  // only scroll bars report scrolls
  EXPECT_EQ(Var(Last(), "Status"), "scroll");
  // Key events name no element; the key code is the tag.
  const std::pair<std::function<void()>, const char*> keys[] = {
      {[&] { Root.KeyDownEvent(65); }, "d"}, {[&] { Root.KeyRepeatEvent(65, 0); }, "r"}, {[&] { Root.KeyUpEvent(65); }, "u"}};
  for (const auto& [call, press] : keys) {
    M.Machine.SetVarsCount(0);
    call();
    EXPECT_EQ(Last().State, "StateOnKeyDown");
    EXPECT_EQ(Last().Vars, (std::map<std::string, std::string>{
                               {"ElementHandle", "0"}, {"tag", "65"}, {"Status", "key"}, {"Press", press}}));
  }
  // The mouse enter remembers the element for its hint.
  EXPECT_EQ(Root.HintElement(), e);
}

TEST_F(GuiRoot, PressStateOfTheElementComesFirst) {
  NameAllStates();
  auto* e = Root.FrontLayer()->AddNewChild<TXButton>();
  Root.SetElementPressState(e, "pressstate");
  EXPECT_EQ(Root.GetElementPressState(e), "pressstate");
  Root.PressHandler(e);
  Root.ReleaseHandler(e);
  Root.SelectHandler(e);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"pressstate", "pressstate", "pressstate"}));
  Root.SetElementPressState(e, "nosuchstate");
  EXPECT_EQ(e->StateIndex, -1);
}

TEST_F(GuiRoot, DoublePressesCountOnTheSameElement) {
  NameAllStates();
  auto* e = Root.FrontLayer()->AddNewChild<TXButton>();
  auto* other = Root.FrontLayer()->AddNewChild<TXButton>();
  std::vector<std::string> pressDoubles, releaseDoubles;
  for (int i = 0; i < 3; ++i) {
    Root.PressHandler(e);
    pressDoubles.push_back(Var(Last(), "Double"));
    Root.ReleaseHandler(e);
    releaseDoubles.push_back(Var(Last(), "Double"));
  }
  EXPECT_EQ(pressDoubles, (std::vector<std::string>{"0", "1", "1"}));
  EXPECT_EQ(releaseDoubles, (std::vector<std::string>{"0", "0", "1"}));
  Root.PressHandler(other);
  EXPECT_EQ(Root.PressCount, 0);
  // The double-press time running out forgets the press.
  Root.PressHandler(other);
  EXPECT_EQ(Root.PressCount, 1);
  Frame(0.6);
  EXPECT_EQ(Root.LastPressed(), nullptr);
  EXPECT_EQ(Root.PressCount, 0);
}

TEST_F(GuiRoot, EventsPassToParents) {
  NameAllStates();
  auto* panel = Root.FrontLayer()->AddNewChild<TXGuiLayer>();
  auto* inner = panel->AddNewChild<TXGuiLayer>();
  auto* e = inner->AddNewChild<TXButton>();
  Root.SetElementPressState(panel, "parentstate");
  bool toParent = true, toInherited = false;
  M.States["StateOnPressGUI"]->OnRun = [&] {
    toParent = Root.EventToParent(e);  // the inner layer has no press state
    toInherited = Root.EventToInherited(e);
  };
  M.States["parentstate"]->OnRun = [&] {
    EXPECT_EQ(Root.EventAccepted(panel), 1);
    EXPECT_EQ(Root.EventAccepted(panel), 1);
  };
  Root.PressHandler(e);
  EXPECT_FALSE(toParent);
  EXPECT_TRUE(toInherited);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"StateOnPressGUI", "parentstate"}));
  // Outside an event nothing passes.
  EXPECT_FALSE(Root.EventToInherited(e));
  EXPECT_FALSE(Root.IsEventAccepted(panel));
}

TEST_F(GuiRoot, ElementsByClassAndDefinition) {
  TXButtonItem* def = Buttons.Add();
  def->Name = "okbutton";
  def->Button().Width = 33;
  Root.DefaultCursorIndex = 6;
  RegisterXGuiClasses();
  EXPECT_EQ(Root.AddElementTopByClassName("x", "TNoSuchClass", 1), nullptr);
  EXPECT_EQ(Root.FrontLayer()->GetCount(), 0);
  TXButton* b = Root.AddElementTop("OkButton", "ok", 3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width, 33);
  EXPECT_EQ(b->ElementName, "ok");
  EXPECT_EQ(b->Tag(), 3);
  EXPECT_EQ(b->Cursor, 6);
  EXPECT_TRUE(b->OnPress && b->OnClick && b->OnMouseEnter && b->OnFadeOutEnd);
  auto* layer = dynamic_cast<TXGuiLayer*>(Root.AddElementTopByClassName("panel", "txguilayer", 2));
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->ButtonCollection(), &Buttons);
  EXPECT_TRUE(layer->OnMouseDown && layer->OnMouseUp);
  auto* scroll = dynamic_cast<TXGuiScroll*>(Root.AddElementByClassName("s", "TXGuiVScroll", layer, 0));
  ASSERT_TRUE(scroll);
  EXPECT_TRUE(scroll->OnScroll);
  TXButton* overlay = Root.AddLayerElement(b, "okbutton");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->LinkedControl(), b);
  EXPECT_EQ(Root.AddElement("okbutton", "none", nullptr, 0), nullptr);
  // The wired callbacks reach the root's handlers.
  NameAllStates();
  b->OnClick(b);
  EXPECT_EQ(Last().State, "StateOnClickGUI");
}

// ---- Frame step ------------------------------------------------------------------------------------------

TEST_F(GuiRoot, HeldKeyRepeatsAfterTenPeriodsThenEveryPeriod) {
  auto* taker = Root.FrontLayer()->AddNewChild<TKeyTaker>();
  taker->SetFocused(true);
  TKVRKeyboard::KeyDown(65);
  const double dt = 0.01;
  for (int i = 0; i < 300; ++i) {
    taker->Now = Now;
    Frame(dt);
  }
  TKVRKeyboard::KeyUp(65);
  taker->Now = Now;
  Frame(dt);
  ASSERT_GE(taker->Keys.size(), 4u);
  EXPECT_EQ(taker->Keys.front().Kind, 'd');
  EXPECT_EQ(taker->Keys[1].Kind, 'p');
  std::vector<double> presses;
  for (const auto& k : taker->Keys)
    if (k.Kind == 'p') presses.push_back(k.At);
  ASSERT_GE(presses.size(), 3u);
  EXPECT_NEAR(presses[1] - presses[0], 2.0, 0.02);
  EXPECT_NEAR(presses[2] - presses[1], 0.2, 0.02);
  EXPECT_EQ(presses.size(), 1u + 1u + 4u);  // at 0, 2.0, 2.2, 2.4, 2.6, 2.8 within 3 s
  EXPECT_EQ(taker->Keys.back().Kind, 'u');
  EXPECT_EQ(taker->Text, std::string(presses.size(), 'a'));
  EXPECT_EQ(Root.HeldKey, 0);
}

TEST_F(GuiRoot, ACharacterKeyBeatsAModifier) {
  auto* taker = Root.FrontLayer()->AddNewChild<TKeyTaker>();
  taker->SetFocused(true);
  TKVRKeyboard::KeyDown(16);
  TKVRKeyboard::KeyDown(65);
  Frame(0.01);
  EXPECT_EQ(taker->Keys.front().Key, 65);
  EXPECT_EQ(taker->Text, "A");
}

TEST_F(GuiRoot, HintFiresOnceAfterTheWait) {
  NameAllStates();
  auto* e = Root.FrontLayer()->AddNewChild<TXButton>();
  Root.MouseEnterHandler(e);
  Root.DispatchMouseMove(nullptr, 0, 3, 4);
  int hints = 0;
  M.States["StateOnHintGUI"]->OnRun = [&] { ++hints; };
  for (int i = 0; i < 9; ++i) Frame(0.1);
  EXPECT_EQ(hints, 0);
  Frame(0.2);
  EXPECT_EQ(hints, 1);
  EXPECT_EQ(Var(Last(), "ElementHandle"), std::to_string(HandleOfGuiControl(e)));
  for (int i = 0; i < 20; ++i) Frame(0.1);
  EXPECT_EQ(hints, 1);
  // A mouse button held while moving cancels the waiting hint.
  Root.MouseEnterHandler(e);
  Root.DispatchMouseMove(nullptr, ssLeft, 9, 9);
  for (int i = 0; i < 20; ++i) Frame(0.1);
  EXPECT_EQ(hints, 1);
}

TEST_F(GuiRoot, ProgressTicksAtMostOncePerFrame) {
  NameAllStates();
  Root.SetVisible(true);
  Root.ProgressInterval = 100;
  Root.ProgressEnabled = true;
  const auto ticks = [&] {
    int n = 0;
    for (const TRun& r : M.Log) n += r.State == "StateProgressGUI";
    return n;
  };
  Frame(0.3);  // three intervals, one tick
  EXPECT_EQ(ticks(), 1);
  EXPECT_NEAR(Root.ProgressAccumulator, 0, 1e-5);
  Frame(0.04);
  Frame(0.04);
  EXPECT_EQ(ticks(), 1);
  Frame(0.04);
  EXPECT_EQ(ticks(), 2);
  Root.ProgressInterval = 0;
  Frame(1);
  Root.ProgressInterval = 100;
  Root.ProgressEnabled = false;
  Frame(1);
  EXPECT_EQ(ticks(), 2);
}

TEST_F(GuiRoot, OutsideRunModeOnlyTheDeferredWorkRuns) {
  NameAllStates();
  Project.Mode = pmEdit;
  Root.SetVisible(true);
  Root.ProgressEnabled = true;
  Root.ProgressInterval = 10;
  Root.RestartRequested = true;
  auto* e = Root.FrontLayer()->AddNewChild<TXButton>();
  const TComponentRef<TKVRBaseGuiControl> watch(e);
  Root.RemoveElement(e);
  Root.AddDelayState("again", false, false);
  Root.DelayTimeExecAdd("StateUpdateGUI", 0.01f, false);
  Frame(1);
  EXPECT_FALSE(watch);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"again"}));
  EXPECT_EQ(Root.DelayTimeExecCount(), 1);
  Root.NeedRestart();
  Project.Mode = pmRun;
  Frame(0.1);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"again", "StateDestroyGUI", "StateCreateGUI", "StateUpdateGUI",
                                                 "StateUpdateGUI", "StateProgressGUI"}));
}

// ---- Deferred work ---------------------------------------------------------------------------------------

TEST_F(GuiRoot, RemovedElementsAreFreedOnceAtTheNextFrame) {
  auto* parent = Root.FrontLayer()->AddNewChild<TXGuiLayer>();
  auto* child = parent->AddNewChild<TXButton>();
  auto* timed = Root.FrontLayer()->AddNewChild<TXButton>();
  const TComponentRef<TKVRBaseGuiControl> p(parent), c(child), t(timed);
  Root.RemoveElement(child);
  Root.RemoveElement(child);
  Root.RemoveElement(parent);
  EXPECT_EQ(Root.RemovedElementCount(), 2);
  EXPECT_TRUE(Root.IsPendingFree(child));
  // An ancestor awaiting deletion makes its subtree pending.
  auto* grandchild = child->AddNewChild<TXButton>();
  EXPECT_TRUE(Root.IsPendingFree(grandchild));
  Root.AddDelayTimeFree(timed, 0.05f);
  Root.RemoveElement(timed);  // already awaiting its timed removal
  EXPECT_TRUE(Root.IsDelayTimeFree(timed));
  EXPECT_EQ(timed->Parent(), Root.FrontLayer());
  Frame(0.1);
  EXPECT_FALSE(c);
  EXPECT_FALSE(p);
  EXPECT_FALSE(t);
  EXPECT_EQ(Root.RemovedElementCount(), 0);
  EXPECT_EQ(Root.DelayTimeFreeCount(), 0);
  // The layers, the root and timed removals that were taken back stay.
  Root.RemoveElement(Root.FrontLayer());
  Root.RemoveElement(&Root);
  auto* kept = Root.FrontLayer()->AddNewChild<TXButton>();
  Root.AddDelayTimeFree(kept, 0.01f);
  Root.RemoveDelayTimeFree(kept);
  Frame(0.1);
  EXPECT_TRUE(Root.FrontLayer());
  EXPECT_EQ(kept->Parent(), Root.FrontLayer());
}

TEST_F(GuiRoot, DelayClearElementsKeepsLayersAndMiniMap) {
  auto* miniMap = new TXNeutralPart<TXMiniMapPart>();
  Root.SetMiniMap(miniMap);
  Root.FrontLayer()->AddNewChild<TXButton>();
  Root.BackLayer()->AddNewChild<TXButton>();
  Root.CommandLayer()->AddNewChild<TXButton>();
  Root.AddNewChild<TXButton>();
  Root.DelayClearElements();
  EXPECT_EQ(Root.RemovedElementCount(), 4);
  Frame(0.01);
  EXPECT_EQ(Root.FrontLayer()->GetCount(), 0);
  EXPECT_EQ(Root.BackLayer()->GetCount(), 0);
  EXPECT_EQ(Root.CommandLayer()->GetCount(), 0);
  EXPECT_EQ(Root.GetCount(), 4);
  EXPECT_EQ(Root.GetChild(0), miniMap);
  Root.AddNewChild<TXButton>();
  Root.DeleteChildren();
  EXPECT_EQ(Root.GetCount(), 4);
}

TEST_F(GuiRoot, DelayedStates) {
  Root.AddDelayState("again", true, false);
  Root.AddDelayState("AGAIN", true, false);
  EXPECT_EQ(Root.CountDelayStates(), 1);
  Root.AddDelayState("again", false, false);
  Root.AddDelayState("parentstate", false, true);
  EXPECT_EQ(Root.CountDelayStates(), 3);
  EXPECT_EQ(Root.FindDelayState("parentstate"), 0);
  // A state may queue further states, which run in the same evaluation.
  M.States["parentstate"]->OnRun = [&] { Root.AddDelayState("pressstate", false, false); };
  Root.EvaluateDelayStates();
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"parentstate", "again", "again", "pressstate"}));
  EXPECT_EQ(Root.CountDelayStates(), 0);
  Root.AddDelayState("again", false, false);
  Root.AddDelayState("pressstate", false, false);
  Root.RemoveDelayState("Again");
  EXPECT_EQ(Root.CountDelayStates(), 1);
  Root.ClearDelayStates();
  EXPECT_EQ(Root.FindDelayState("pressstate"), -1);
}

TEST_F(GuiRoot, AStateQueueingItselfAgainDoesNotHoldTheFrame) {
  kvrtest::TLogCapture log;
  M.States["again"]->OnRun = [&] { Root.AddDelayState("again", false, false); };
  Root.AddDelayState("again", false, false);
  Frame(0.01);
  EXPECT_EQ(M.Log.size(), size_t(TXBaseControl::XGuiMaxDelayedRuns));
  EXPECT_EQ(Root.CountDelayStates(), 1);
  Frame(0.01);
  EXPECT_EQ(M.Log.size(), size_t(2 * TXBaseControl::XGuiMaxDelayedRuns));
  EXPECT_EQ(log.Count("delayed states in one frame"), 1);
  // A state that clears the queue while it runs ends the evaluation cleanly.
  M.States["again"]->OnRun = [&] { Root.ClearDelayStates(); };
  Frame(0.01);
  EXPECT_EQ(Root.CountDelayStates(), 0);
}

TEST_F(GuiRoot, TimedStates) {
  EXPECT_EQ(Root.DelayTimeExecNextIndex(), -1);
  EXPECT_EQ(Root.GetDelayExecuteState(), "");
  EXPECT_EQ(Root.DelayTimeExecAdd("again", 0.5f, false), 0);
  EXPECT_EQ(Root.DelayTimeExecAdd("pressstate", 0.5f, false), 1);
  EXPECT_EQ(Root.DelayTimeExecAdd("AGAIN", 0.3f, true), 0);
  EXPECT_EQ(Root.DelayTimeExecAdd("parentstate", 0.3f, false), 2);
  EXPECT_EQ(Root.DelayTimeExecNextIndex(), 0);
  EXPECT_EQ(Root.GetDelayExecuteState(), "AGAIN");
  EXPECT_FLOAT_EQ(Root.GetDelayExecuteTime(), 0.3f);
  EXPECT_EQ(Root.DelayTimeExecFind("PressState"), 1);
  Frame(0.2);
  EXPECT_TRUE(M.Log.empty());
  // Records expiring in one frame run from the highest index down.
  Frame(0.2);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"parentstate", "again"}));
  EXPECT_EQ(Root.DelayTimeExecCount(), 1);
  Root.DelayTimeExecEvaluate(0);
  EXPECT_EQ(Root.DelayTimeExecCount(), 1);
  Root.DelayTimeExecDelete(0, true);
  Root.DelayTimeExecDelete(5, true);
  EXPECT_EQ(Root.DelayTimeExecCount(), 0);
  EXPECT_EQ(M.Names().size(), 4u);
}

TEST_F(GuiRoot, AStateClearingTheTimedStatesUnderTheWalkEndsCleanly) {
  Root.DelayTimeExecAdd("again", 0.1f, false);
  Root.DelayTimeExecAdd("pressstate", 0.1f, false);
  Root.DelayTimeExecAdd("parentstate", 0.1f, false);
  M.States["parentstate"]->OnRun = [&] {
    Root.DelayTimeExecClear(false);
    Root.DelayTimeExecAdd("again", 5, false);
  };
  Frame(0.2);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"parentstate"}));
  ASSERT_EQ(Root.DelayTimeExecCount(), 1);
  EXPECT_FLOAT_EQ(Root.DelayTimeExecGet(0)->Time, 5);
  // Clearing with evaluation runs every record in index order.
  Root.DelayTimeExecAdd("pressstate", 1, false);
  M.Log.clear();
  Root.DelayTimeExecClear(true);
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"again", "pressstate"}));
  EXPECT_EQ(Root.DelayTimeExecCount(), 0);
}

// ---- Shortcuts -------------------------------------------------------------------------------------------

TEST_F(GuiRoot, ShortcutBlockingModifiers) {
  struct TCase {
    const char* Blocking;
    bool Fires;
  } cases[] = {{XShortCutBlockAll.data(), false}, {"CTRL+ALT", true}};
  for (const TCase& c : cases) {
    M.Log.clear();
    Root.UnregisterAllShortcuts();
    Root.RegisterShortcut("CTRL+S", c.Blocking, false, 9, " again ", "save", spiDown);
    TKVRKeyboard::KeyDown(17);
    TKVRKeyboard::KeyDown(16);
    TKVRKeyboard::KeyDown(83);
    Root.DispatchShortcuts();
    EXPECT_EQ(M.Log.size(), c.Fires ? 1u : 0u) << c.Blocking;
    TKVRKeyboard::ResetKeys();
    Root.DispatchShortcuts();
  }
  EXPECT_EQ(Last().Vars, (std::map<std::string, std::string>{{"Press", "d"},
                                                             {"Double", "0"},
                                                             {"tag", "9"},
                                                             {"Status", "shortcut"},
                                                             {"name", "save"},
                                                             {"key", "CTRL+S"}}));
}

TEST_F(GuiRoot, ShortcutRegistration) {
  Root.RegisterShortcut("CTRL", "", false, 0, "again", "ctrl", spiDown);
  ASSERT_TRUE(Root.FindShortcut("CTRL"));
  EXPECT_EQ(Root.FindShortcut("ctrl")->Key, 17);
  EXPECT_EQ(Root.FindShortcut("ctrl")->Modifiers, ssCtrl);
  Root.RegisterShortcut("ALT+nothing", "", false, 1, "again", "modsonly", spiDown);
  EXPECT_EQ(Root.FindShortcut("modsonly")->Key, 0);
  // Refused: no state, no press type, no name.
  Root.RegisterShortcut("A", "", false, 0, "  ", "x1", spiDown);
  Root.RegisterShortcut("A", "", false, 0, "again", "x2", spiNone);
  Root.RegisterShortcut("A", "", false, 0, "again", "", spiDown);
  EXPECT_EQ(Root.ShortcutCount(), 2);
  Root.RegisterShortcut("B", "", true, 3, "pressstate", "CTRL", spiUp);
  EXPECT_EQ(Root.ShortcutCount(), 2);
  EXPECT_EQ(Root.FindShortcut("ctrl")->Key, 66);
  EXPECT_EQ(Root.FindShortcut("ctrl")->PressType, spiUp);
  EXPECT_EQ(PressTypeByName("SPIREPEAT"), spiRepeat);
  EXPECT_EQ(PressTypeByName("other"), spiNone);
  // Key 0 always reads as held: a shortcut naming no key reacts to its modifiers alone.
  TKVRKeyboard::KeyDown(18);
  Root.DispatchShortcuts();
  EXPECT_EQ(Last().State, "again");
  EXPECT_EQ(Var(Last(), "name"), "modsonly");
  Root.EmulateShortcut("modsonly");
  EXPECT_EQ(Var(Last(), "Double"), "1");
  Root.UnregisterShortcut("MODSONLY");
  EXPECT_EQ(Root.LastPressed(), nullptr);
  EXPECT_EQ(Root.FindShortcut("modsonly"), nullptr);
}

TEST_F(GuiRoot, UpShortcutRegisteredWhileHeldFiresOnTheRelease) {
  TKVRKeyboard::KeyDown(66);
  Root.RegisterShortcut("B", "", false, 0, "again", "b", spiUp);
  TKVRKeyboard::KeyUp(66);
  Root.DispatchShortcuts();
  EXPECT_TRUE(M.Log.empty()) << "not yet seen active";
  TKVRKeyboard::KeyDown(66);
  Root.DispatchShortcuts();
  EXPECT_TRUE(M.Log.empty());
  EXPECT_TRUE(Root.FindShortcut("b")->Pressed);
  TKVRKeyboard::KeyUp(66);
  Root.DispatchShortcuts();
  ASSERT_EQ(M.Log.size(), 1u);
  EXPECT_EQ(Var(Last(), "Press"), "u");
}

TEST_F(GuiRoot, RepeatShortcutRepeatsInTheFrameStep) {
  Root.RegisterShortcut("F5", "", false, 0, "again", "f5", spiRepeat);
  TKVRKeyboard::KeyDown(116);
  Root.DispatchShortcuts();
  EXPECT_EQ(M.Log.size(), 1u);
  for (int i = 0; i < 100; ++i) Frame(0.01);  // ten periods of 0.2 s have not passed
  EXPECT_EQ(M.Log.size(), 1u);
  for (int i = 0; i < 150; ++i) Frame(0.01);
  EXPECT_EQ(M.Log.size(), 4u);  // at 2.0, 2.2 and 2.4 s
  EXPECT_EQ(Var(Last(), "Press"), "r");
}

TEST_F(GuiRoot, AShortcutUnregisteringOthersUnderTheDispatch) {
  Root.RegisterShortcut("A", "", false, 0, "again", "first", spiDown);
  Root.RegisterShortcut("A", "", false, 0, "pressstate", "second", spiDown);
  M.States["pressstate"]->OnRun = [&] { Root.UnregisterAllShortcuts(); };
  TKVRKeyboard::KeyDown(65);
  Root.DispatchShortcuts();
  EXPECT_EQ(M.Names(), (std::vector<std::string>{"pressstate"}));
  EXPECT_EQ(Root.ShortcutCount(), 0);
}

TEST_F(GuiRoot, MouseButtonShortcutIsADoublePressOnlyWhenTheMouseStayed) {
  Root.RegisterShortcut("LBUTTON", "", false, 0, "again", "click", spiDown);
  const auto click = [&](int x) {
    TKVRKeyboard::KeyDown(1);
    Root.DispatchMouseDown(nullptr, mbLeft, ssLeft, x, 10);
    Root.DispatchShortcuts();
    TKVRKeyboard::KeyUp(1);
    Root.DispatchShortcuts();
    return Var(Last(), "Double");
  };
  EXPECT_EQ(click(10), "0");
  EXPECT_EQ(click(12), "1");
  EXPECT_EQ(click(15), "0");
}

TEST_F(GuiRoot, PicturesIntoMaterials) {
  TKVRMaterialLibrary* library = Buttons.MaterialLibraryInterface().MaterialLibrary();
  library->Materials().Add()->SetName("portrait");
  library->Materials().Add()->SetName("map");
  TKVRBMPGraphic picture;
  picture.SetSize(4, 2);
  EXPECT_FALSE(Root.LoadGraphicToMaterial("missing", picture));
  ASSERT_TRUE(Root.LoadGraphicToMaterial("portrait", picture));
  TKVRTexture& texture = library->LibMaterialByName("portrait")->Material().Texture();
  EXPECT_EQ(texture.GetImageClassName(), TKVRPersistentImage::ClassInfo.Name);
  EXPECT_FALSE(texture.Disabled());
  EXPECT_EQ(texture.Image()->GetWidth(), 4);

  class TPictureMiniMap : public TXMiniMapPart {
  public:
    TKVRBlankImage Picture{nullptr};
    TKVRTextureImage* MiniMapImage() override { return &Picture; }
  };
  auto* miniMap = new TPictureMiniMap();
  Root.SetMiniMap(miniMap);
  ASSERT_TRUE(Root.SetMinimapTextureToMaterial("map"));
  auto* ref = dynamic_cast<TKVRRefTextureImage*>(library->LibMaterialByName("map")->Material().Texture().Image());
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->Reference, &miniMap->Picture);
  EXPECT_FALSE(Root.SetMinimapTextureToMaterial("missing"));
}

// ---- Mouse ------------------------------------------------------------------------------------------------

namespace {
// A combo box double: its list takes the clicks inside (50..60, 50..60) and closes on a click elsewhere.
class TDropDown : public TKVRBaseGuiControl, public TXGuiDropDown {
public:
  bool Open = true;
  int Downs = 0, Moves = 0, Closes = 0;
  bool IsDroppedDown() const override { return Open; }
  bool DropDownMouseDown(TKVRMouseButton, TKVRShiftState, int x, int y) override {
    ++Downs;
    return x >= 50 && x < 60 && y >= 50 && y < 60;
  }
  bool DropDownMouseUp(TKVRMouseButton, TKVRShiftState, int, int) override { return false; }
  bool DropDownMouseMove(TKVRShiftState, int, int) override { return ++Moves, false; }
  bool DropDownContains(const TKVRBaseGuiControl* c) const override { return c == this; }
  void CloseDropDown() override { ++Closes, Open = false; }
  void RenderDropDown(TRenderContextInfo&) override {}
};
}  // namespace

TEST_F(GuiRoot, UnderTheMouseAndTheCameraControl) {
  TXButton* b = Root.FrontLayer()->AddNewChild<TXButton>();
  b->PositionX = b->PositionY = 10;
  b->SetLogicWidth(20), b->SetLogicHeight(20);
  auto* camera = Root.FrontLayer()->AddNewChild<TXGUICameraControl>();
  camera->Events = GuiEventBit(ceMouse);
  camera->PositionX = 40, camera->PositionY = 0;
  camera->SetLogicWidth(20), camera->SetLogicHeight(20);
  Root.InvalidateChildrenPositions();
  Root.DispatchMouseMove(nullptr, 0, 15, 15);
  EXPECT_EQ(Root.TestElementUnderMouse(), b);
  EXPECT_EQ(Root.GetControlUnderMouse(), b);
  // The camera control takes moves over its rectangle, never clicks.
  int moves = 0;
  camera->OnMouseMove = [&](TObject*, TKVRShiftState, int, int) { ++moves; };
  Root.DispatchMouseMove(nullptr, 0, 45, 5);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(GetHotKVRGuiControl(), camera);
  EXPECT_FALSE(camera->DispatchMouseDown(nullptr, mbLeft, ssLeft, 45, 5));
  Root.DispatchMouseMove(nullptr, 0, 60, 5);  // right edge excluded
  EXPECT_NE(GetHotKVRGuiControl(), camera);
  SetHotKVRGuiControl(b);
  EXPECT_EQ(Root.UpdateElementUnderMouse(), nullptr);
  EXPECT_EQ(GetHotKVRGuiControl(), nullptr);
  SetHotKVRGuiControl(Root.BackLayer());
  EXPECT_EQ(Root.GetControlUnderMouse(), nullptr);
  SetHotKVRGuiControl(nullptr);
}

TEST_F(GuiRoot, AnOpenDropDownSeesTheMouseFirst) {
  auto* combo = Root.FrontLayer()->AddNewChild<TDropDown>();
  Root.SetOpenDropDown(combo);
  EXPECT_TRUE(Root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 55, 55));
  EXPECT_EQ(combo->Closes, 0);
  Root.DispatchMouseMove(nullptr, 0, 1, 1);
  EXPECT_EQ(combo->Moves, 1);
  // A click elsewhere closes it.
  EXPECT_FALSE(Root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 5, 5));
  EXPECT_EQ(combo->Closes, 1);
  EXPECT_EQ(Root.OpenDropDown(), nullptr);
  Root.DispatchMouseDown(nullptr, mbLeft, ssLeft, 55, 55);
  EXPECT_EQ(combo->Downs, 2);
}
