/*
 * Presses, releases and restyles buttons without drawing them, then saves, loads and copies their
 * definitions. Mouse events go through a button placed on the screen whose callbacks append to a
 * list, so the tests check the order of the events as well as the resulting state. The state being
 * held and the state being shown are checked separately, since hover exists only in the second.
 * The later tests write buttons to keyed text, to a binary stream and to a collection file, read
 * them back, and create new elements from a collection by name.
 */
#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/XButton.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "support/KVRTestSupport.h"

using namespace kvr;

namespace {

// A button of 40 x 20 at (10, 10) with its screen rectangle computed.
struct TPlacedButton {
  TXButton Button;
  std::vector<std::string> Calls;
  TPlacedButton() {
    Button.PositionX = Button.PositionY = 10;
    Button.Width = 40, Button.Height = 20;
    // The release is tested against the screen rectangle, which is computed by the
    // InvalidateChildrenPositions call, so the position and both sizes have to be set before it.
    Button.SetLogicWidth(40), Button.SetLogicHeight(20);
    Button.InvalidateChildrenPositions();
    Button.OnPress = [this](TXButton*) { Calls.push_back("press"); };
    Button.OnRelease = [this](TXButton*) { Calls.push_back("release"); };
    Button.OnClick = [this](TXButton*) { Calls.push_back("click"); };
    // This callback belongs to the base control and is recorded apart from the press, because it
    // also runs while the button is disabled.
    Button.OnMouseDown = [this](TObject*, TKVRMouseButton, TKVRShiftState, int, int) { Calls.push_back("down"); };
  }
  // The default point of 20, 20 lies inside the rectangle, which runs from 10 to 50 across and
  // from 10 to 30 down.
  void Press(int x = 20, int y = 20) { Button.MouseDown(mbLeft, ssLeft, x, y); }
  void Release(int x = 20, int y = 20) { Button.MouseUp(mbLeft, 0, x, y); }
};

}  // namespace

// The mark changes on the release, not on the press; while held the button is merely down. Two
// full clicks bring the mark back to where it started, and each gives the same four events in the
// same order.
TEST(Button, CheckboxTogglesOnEveryRelease) {
  TPlacedButton b;
  b.Button.ButtonStyle = bsCheckbox;
  b.Press();
  EXPECT_EQ(b.Button.CurrentState(), bstDown);
  EXPECT_EQ(b.Button.ShownState(), bstDown);
  b.Release();
  EXPECT_TRUE(b.Button.Checked);
  EXPECT_EQ(b.Button.CurrentState(), bstUp);
  b.Press();
  b.Release();
  EXPECT_FALSE(b.Button.Checked);
  EXPECT_EQ(b.Calls, (std::vector<std::string>{"down", "press", "release", "click", "down", "press", "release", "click"}));
}

TEST(Button, UserStyleKeepsItsState) {
  TPlacedButton b;
  b.Button.ButtonStyle = bsUser;
  // Setting this state also sets the mark. With the user style a click changes neither, so the
  // program itself has to move the button on.
  b.Button.SetCurrentState(bstCheckOn);
  b.Press();
  b.Release();
  EXPECT_EQ(b.Button.CurrentState(), bstCheckOn);
  EXPECT_TRUE(b.Button.Checked);
}

// Disabling moves the button into its own state, which press and release leave alone. Enabling
// returns it to up.
TEST(Button, DisabledPressRunsOnlyTheBaseCallback) {
  TPlacedButton b;
  b.Button.SetEnable(false);
  EXPECT_EQ(b.Button.CurrentState(), bstDisable);
  b.Press();
  b.Release();
  EXPECT_EQ(b.Calls, (std::vector<std::string>{"down"}));
  EXPECT_EQ(b.Button.CurrentState(), bstDisable);
  b.Button.SetEnable(true);
  EXPECT_EQ(b.Button.CurrentState(), bstUp);
}

TEST(Button, ReleaseOutsideIsNoClick) {
  TPlacedButton b;
  b.Press();
  // The point 200, 200 is outside the rectangle, so the release is reported and the button comes
  // up, but no click follows.
  b.Release(200, 200);
  EXPECT_EQ(b.Calls, (std::vector<std::string>{"down", "press", "release"}));
  EXPECT_EQ(b.Button.CurrentState(), bstUp);
}

// State names are matched without regard to case, and an unknown name means disabled. Setting a
// state also updates the enabled flag and the mark.
TEST(Button, ScriptStatesByName) {
  struct TCase {
    const char* Name;
    TXButtonState State;
    bool Enabled, Checked;
  } cases[] = {{"DownProperty", bstDown, true, false},
               {"checkonproperty", bstCheckOn, true, true},
               {"UpProperty", bstUp, true, false},
               {"Anything", bstDisable, false, false}};
  for (const TCase& c : cases) {
    TXButton b;
    // Only the row for up starts with the mark set, so its expected false proves the clearing, and
    // the true of the check row proves the setting.
    b.Checked = c.State == bstUp;  // Up clears the mark
    b.SetCurrentState(TXButton::StateByName(c.Name));
    EXPECT_EQ(b.CurrentState(), c.State) << c.Name;
    EXPECT_EQ(b.Enable(), c.Enabled) << c.Name;
    EXPECT_EQ(b.Checked, c.Checked) << c.Name;
  }
  TXButton b;
  // Hover is refused as a held state and the button stays up.
  b.SetCurrentState(bstHover);
  EXPECT_EQ(b.CurrentState(), bstUp);
}

TEST(Button, HoverShowsOnlyOverAnUpButtonUnderTheMouse) {
  TXButton b;
  EXPECT_EQ(b.ShownState(), bstUp);
  // The control under the mouse is shared by the whole program. It is not enough for hover to
  // show: HoverEnabled must be on and the held state must be up.
  SetHotKVRGuiControl(&b);
  EXPECT_EQ(b.ShownState(), bstUp);
  b.HoverEnabled = true;
  EXPECT_EQ(b.ShownState(), bstHover);
  b.SetCurrentState(bstDown);
  EXPECT_EQ(b.ShownState(), bstDown);
  // The shared pointer is cleared before b goes out of scope, so later tests don't find a
  // destroyed button there.
  SetHotKVRGuiControl(nullptr);
}

TEST(Button, OverlayFollowsAndForwards) {
  TPlacedButton parent;
  TXButton* overlay = parent.Button.AddNewChild<TXButton>();
  parent.Button.Cursor = 3;
  // This handler is set first so that MakeOverlay has something to remove. Were it kept, the press
  // below would fail the test.
  overlay->OnPress = [](TXButton*) { FAIL(); };
  overlay->MakeOverlay(&parent.Button);
  EXPECT_EQ(overlay->Events, 0);
  EXPECT_EQ(overlay->Cursor, 3);
  EXPECT_FALSE(overlay->OnPress);
  overlay->MouseDown(mbLeft, ssLeft, 20, 20);
  overlay->MouseUp(mbLeft, 0, 20, 20);
  // The events were sent to the overlay, but the parent's callbacks recorded them, in the order of
  // a direct click.
  EXPECT_EQ(parent.Calls, (std::vector<std::string>{"down", "press", "release", "click"}));
}

TEST(Button, StatesFindTheirMaterialAgainAfterARename) {
  // The library is declared before the button and is therefore destroyed after it.
  TKVRMaterialLibrary library;
  TKVRLibMaterial* a = library.Materials().Add();
  a->SetName("a");
  TKVRLibMaterial* c = library.Materials().Add();
  c->SetName("c");
  TXButton b;
  b.SetMaterialLibrary(&library);
  b.UpProperty().TextureName = "a";
  b.UpProperty().XOffset = 3;
  b.UpProperty().TextColor = {1, 0, 0, 1};
  // The values of a state reach the button only through ApplyTo; setting them on the state alone
  // changes nothing on the button.
  b.UpProperty().ApplyTo();
  EXPECT_EQ(b.GetLibMaterialName(), "a");
  EXPECT_EQ(b.MatOffsetX, 3);
  EXPECT_EQ(b.TextColor.Y, 0);
  // The first ApplyTo already found material a. The new name must lead to a fresh search instead
  // of the material found before.
  b.UpProperty().SetMaterialName("c");
  b.UpProperty().ApplyTo();
  EXPECT_EQ(b.GetLibMaterialName(), "c");
  // A missing material clears the image.
  b.UpProperty().SetMaterialName("missing");
  b.UpProperty().ApplyTo();
  EXPECT_EQ(b.GetLibMaterialName(), "");
}

// Each state gets a value in a different field, so a state stored under another's place would show
// up. The same button is written in both formats, and the two copies must agree.
TEST(Button, KeyedTextAndStreamRoundTrip) {
  TXButton b;
  b.ButtonStyle = bsCheckbox;
  b.HoverEnabled = true;
  b.SetEnable(false);
  b.DownProperty().TextureName = "down";
  b.HoverProperty().CursorIndex = 7;
  b.CheckOnProperty().TextColor = {0.5f, 0.25f, 1, 1};
  b.DisableProperty().TextYOffset = -4;
  b.Width = 64;
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr);
  b.SaveToParserStruct(node);
  TXButton text;
  text.LoadFromParserStruct(node, true);
  TMemoryStream stream;
  b.SaveToStream(&stream);
  stream.SetPosition(0);
  TXButton binary;
  binary.LoadFromStream(&stream);
  // The reader must use up exactly what the writer produced, or whatever follows in a longer
  // stream would be read from the wrong place.
  EXPECT_EQ(stream.Position(), stream.Size());
  for (TXButton* r : {&text, &binary}) {
    EXPECT_EQ(r->ButtonStyle, bsCheckbox);
    EXPECT_TRUE(r->HoverEnabled);
    EXPECT_FALSE(r->Enable());
    EXPECT_EQ(r->Width, 64);
    EXPECT_EQ(r->DownProperty().TextureName, "down");
    EXPECT_EQ(r->HoverProperty().CursorIndex, 7);
    EXPECT_EQ(r->CheckOnProperty().TextColor.Y, 0.25f);
    EXPECT_EQ(r->DisableProperty().TextYOffset, -4);
  }
  // A reset read of a node without the keys gives the defaults; an unknown style name keeps the style.
  node->WriteString("ButtonStyle", "bsNoSuchStyle");
  // Without the reset flag, keys that are absent keep their present values.
  text.LoadFromParserStruct(node, false);
  EXPECT_EQ(text.ButtonStyle, bsCheckbox);
  TKVRParserStruct* empty = doc.AddSection(nullptr);
  text.LoadFromParserStruct(empty, true);
  EXPECT_TRUE(text.Enable());
  EXPECT_EQ(text.ButtonStyle, bsButton);
  EXPECT_EQ(text.DownProperty().TextureName, "");
}

TEST(Button, DamagedStreamLeavesTheButton) {
  TXButton b;
  b.DownProperty().TextureName = "down";
  TMemoryStream stream;
  b.SaveToStream(&stream);
  // The down state's name length beyond the record.
  std::string bytes(stream.View());
  TXButton probe;
  TMemoryStream plain;
  // The qualified call writes only the base class part, so its size is the offset at which the
  // button's own data begins. This holds because b and probe have the same base fields; a change
  // to one of them in b could move the offset.
  static_cast<TKVRImageGuiControl&>(probe).TKVRImageGuiControl::SaveToStream(&plain);
  const size_t at = size_t(plain.Size());
  // In little-endian order these bytes make the length 2147483647, far more than the stream holds.
  bytes[at] = '\xFF', bytes[at + 1] = '\xFF', bytes[at + 2] = '\xFF', bytes[at + 3] = '\x7F';
  TMemoryStream damaged;
  damaged.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  damaged.SetPosition(0);
  TXButton target;
  target.UpProperty().TextureName = "kept";
  EXPECT_THROW(target.LoadFromStream(&damaged), EReadError);
  // The read has to fail before the up state is replaced, so the name set earlier survives.
  EXPECT_EQ(target.UpProperty().TextureName, "kept");
}

TEST(ButtonCollection, NamesAreLowerCasedAndFileRoundTrips) {
  kvr::test::TWorkFolder work;
  TXButtonCollection c;
  TXButtonItem* ok = c.Add();
  EXPECT_EQ(ok->Name, "DefaultName0");
  // The name is given in capitals to show that it comes back from the file as "ok", which also
  // becomes the element name of its button.
  ok->Name = "OK";
  ok->Button().UpProperty().TextureName = "up";
  TXButtonItem* cancel = c.Add();
  cancel->Name = "Cancel";
  cancel->Button().ButtonStyle = bsUser;
  ASSERT_TRUE(c.SaveToFile("buttons.cfg"));
  TXButtonCollection read;
  read.LoadFromFile("buttons.cfg");
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.FileName, "buttons.cfg");
  EXPECT_EQ(read.GetItem(0)->Name, "ok");
  EXPECT_EQ(read.GetItem(0)->Button().ElementName, "ok");
  TXButton* found = read.FindButton("Ok");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->UpProperty().TextureName, "up");
  EXPECT_EQ(read.FindButton("cancel")->ButtonStyle, bsUser);
  EXPECT_EQ(read.FindButton("none"), nullptr);
  // Two items have the indexes 0 and 1, so 2 gives null, and deleting index 5 below does nothing.
  EXPECT_EQ(read.GetItem(2), nullptr);
  read.Move(0, 1);
  EXPECT_EQ(read.GetItem(1)->Name, "ok");
  read.Delete(5);
  EXPECT_EQ(read.Count(), 2);
  // A missing file leaves the collection empty and keeps the name.
  read.LoadFromFile("missing.cfg");
  EXPECT_EQ(read.Count(), 0);
  EXPECT_EQ(read.FileName, "missing.cfg");
}

TEST(ButtonCollection, SetupElementCopiesTheDefinition) {
  TXButtonCollection c;
  TXButtonItem* item = c.Add();
  item->Name = "big";
  item->Button().Width = 99;
  item->Button().HoverEnabled = true;
  item->Button().DownProperty().TextureName = "d";
  int setUp = 0;
  // Counts the set-up notices: one for a name that is found and none for an unknown name, so the
  // count is still 1 after both calls.
  c.OnSetupElement = [&](TObject*) { ++setUp; };
  TKVRDummyGuiControl parent;
  // The name is found without regard to case, and the new element gets the size, hover flag and
  // states of the definition as well as the collection's material library.
  TXButton* b = c.CreateElement(&parent, "BIG");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Parent(), &parent);
  EXPECT_EQ(b->Width, 99);
  EXPECT_TRUE(b->HoverEnabled);
  EXPECT_EQ(b->DownProperty().TextureName, "d");
  EXPECT_EQ(b->GetMaterialLibrary(), c.MaterialLibraryInterface().MaterialLibrary());
  EXPECT_EQ(setUp, 1);
  // An unknown name leaves the element as it is, with the library.
  TXButton* plain = c.CreateElement(&parent, "unknown");
  EXPECT_EQ(plain->Width, 0);
  EXPECT_EQ(plain->GetMaterialLibrary(), c.MaterialLibraryInterface().MaterialLibrary());
  EXPECT_EQ(setUp, 1);
  // Without a parent no element is created, even though the name exists.
  EXPECT_EQ(c.CreateElement(nullptr, "big"), nullptr);
}
