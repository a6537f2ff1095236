// The edit control: typing, deleting and moving the caret (also through whole UTF-8 characters),
// the length limit and the filter, the caret's blinking, and the keyed and binary forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XEditControl.h"
#include "render/scene/KVRMisc.h"

namespace {

using namespace kvr;

// Sends the bytes one at a time, so a two-byte character reaches the control as two KeyPress calls
// and has to be put together there.
void Type(TXEditControl& e, const std::string& bytes) {
  for (char c : bytes) e.KeyPress(c);
}

// Caret and deletion keys go in by key code through KeyRepeat, apart from the characters KeyPress
// takes. The codes overlap with text: 37 is kLeft here but '%' as a character.
void Press(TXEditControl& e, uint16_t key, TKVRShiftState shift = 0) { e.KeyRepeat(key, shift); }

constexpr uint16_t kBack = 8, kEnd = 35, kHome = 36, kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kDelete = 46;

// One editing script with the caption and caret expected after it. Each script starts from a newly
// made control.
struct TEditCase {
  const char* Name;
  std::function<void(TXEditControl&)> Run;
  std::string Text;
  // Caret position counted in bytes from 1, so the end of "ab" is 3 and the end of "a" followed by
  // é is 4.
  int32_t SelStart;
};

TEST(EditControl, EditingCases) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  // The length limit counts bytes too: with a limit of 2, "a" plus é would need 3, so é is refused
  // whole rather than split. Up and Down keep the column: in "ab\rcd" the second line starts at 4,
  // so Up from 5 lands on 2. On the first or last line they go to the start or the end of the text
  // instead.
  const std::vector<TEditCase> cases = {
      {"limit 5 stops typing", [](TXEditControl& c) { c.SetMaxLength(5), Type(c, "abcdefg"); }, "abcde", 6},
      {"limit 5 cuts SetText of 7", [](TXEditControl& c) { c.SetMaxLength(5), c.SetCaption("abcdefg"); }, "abcde", 6},
      {"SetMaxLength cuts, caret stays", [](TXEditControl& c) { c.SetCaption("abcdefg"), c.SetMaxLength(3); },
       "abc", 8},
      {"digit filter drops letters", [](TXEditControl& c) { c.EditFilter = "0123456789", Type(c, "a1b2"); }, "12", 3},
      {"Return single-line", [](TXEditControl& c) { Type(c, "a\rb"); }, "ab", 3},
      {"Return multi-line, filtered", [](TXEditControl& c) {
         // The return gets in although the filter doesn't list it, because multi-line mode admits
         // it separately.
         c.MultiLineMode = true, c.EditFilter = "ab", Type(c, "a\rb");
       }, "a\rb", 4},
      {"control characters dropped", [](TXEditControl& c) { Type(c, "a\tb\x01"); }, "ab", 3},
      {"Backspace at the start", [](TXEditControl& c) { c.SetCaption("ab"), Press(c, kHome), Press(c, kBack); },
       "ab", 1},
      {"Delete at the end", [](TXEditControl& c) { c.SetCaption("ab"), Press(c, kDelete); }, "ab", 3},
      {"Backspace and Delete in the middle", [](TXEditControl& c) {
         // The caret goes from 5 to 3, Backspace takes "b" and leaves it at 2, then Delete takes
         // "c" without moving it.
         c.SetCaption("abcd"), Press(c, kLeft), Press(c, kLeft), Press(c, kBack), Press(c, kDelete);
       }, "ad", 2},
      {"insert at the caret", [](TXEditControl& c) { c.SetCaption("ac"), Press(c, kLeft), Type(c, "b"); }, "abc", 3},
      {"Home, End, Right at the end", [](TXEditControl& c) {
         // Right has nothing to step over at 3, so the caret must stay there.
         c.SetCaption("ab"), Press(c, kHome), Press(c, kEnd), Press(c, kRight);
       }, "ab", 3},
      {"Down on the last line", [](TXEditControl& c) { c.SetCaption("ab\rcd"), c.SetSelStart(4), Press(c, kDown); },
       "ab\rcd", 6},
      {"Down to the next line", [](TXEditControl& c) { c.SetCaption("ab\rcd"), c.SetSelStart(1), Press(c, kDown); },
       "ab\rcd", 4},
      {"Down onto a final return", [](TXEditControl& c) { c.SetCaption("ab\r"), c.SetSelStart(1), Press(c, kDown); },
       "ab\r", 3},
      {"Up to the line before", [](TXEditControl& c) { c.SetCaption("ab\rcd"), c.SetSelStart(5), Press(c, kUp); },
       "ab\rcd", 2},
      {"Up on the first line", [](TXEditControl& c) { c.SetCaption("ab\rcd"), c.SetSelStart(2), Press(c, kUp); },
       "ab\rcd", 1},
      {"typed é is one character", [&](TXEditControl& c) { Type(c, "a" + e + "b"); }, "a" + e + "b", 5},
      {"Backspace deletes all of é", [&](TXEditControl& c) { Type(c, "a" + e), Press(c, kBack); }, "a", 2},
      {"Delete deletes all of é", [&](TXEditControl& c) { Type(c, e + "b"), Press(c, kHome), Press(c, kDelete); },
       "b", 1},
      {"arrows step over é", [&](TXEditControl& c) {
         // From 5, Left skips two bytes to 3, "x" moves the caret to 4, and Right skips the second
         // é to reach 6.
         Type(c, e + e), Press(c, kLeft), Type(c, "x"), Press(c, kRight);
       }, e + "x" + e, 6},
      {"é that passes the limit is not typed", [&](TXEditControl& c) { c.SetMaxLength(2), Type(c, "a" + e); }, "a", 2},
      {"limit cuts before é", [&](TXEditControl& c) { c.SetMaxLength(2), c.SetCaption("a" + e); }, "a", 2},
      {"stray continuation byte dropped", [](TXEditControl& c) { Type(c, "a\xA9" "b"); }, "ab", 3},
      {"unfinished character dropped", [](TXEditControl& c) { Type(c, "a\xC3" "b"); }, "ab", 3},
      {"filter of é", [&](TXEditControl& c) { c.EditFilter = e, Type(c, "a" + e); }, e, 3},
      {"caret inside é moves to its start", [&](TXEditControl& c) { c.SetCaption("a" + e), c.SetSelStart(3); },
       "a" + e, 2},
      {"caret clamped", [](TXEditControl& c) { c.SetCaption("ab"), c.SetSelStart(9); }, "ab", 3},
  };
  for (const TEditCase& k : cases) {
    // A new control for each case keeps a limit, filter or line mode set by one script out of the
    // next.
    TXEditControl c;
    k.Run(c);
    EXPECT_EQ(c.Caption(), k.Text) << k.Name;
    EXPECT_EQ(c.SelStart(), k.SelStart) << k.Name;
  }
}

// The caret's flag and timer are read through static functions, so they belong to the class and
// not to one control. Time moves only through DoProgress, which lets the test choose each step.
TEST(EditControl, CaretStaysVisibleAfterAKeyThenBlinksEveryHalfSecond) {
  TXEditControl edit;
  edit.SetFocused(true);
  ASSERT_TRUE(edit.IsFocused());
  const auto step = [&](double dt) { edit.DoProgress(TKVRProgressTimes{dt, 0}); };
  Type(edit, "a");
  EXPECT_TRUE(TXEditControl::CaretVisible());
  EXPECT_FLOAT_EQ(TXEditControl::CaretTimer(), 0.25f);
  EXPECT_EQ(edit.DisplayText(), "a|");
  // Uses 0.2 of the 0.25 s that the key granted; the next 0.1 s passes the end and hides the
  // caret.
  step(0.2);
  EXPECT_TRUE(TXEditControl::CaretVisible());
  step(0.1);
  EXPECT_FALSE(TXEditControl::CaretVisible());
  EXPECT_EQ(edit.DisplayText(), "a");
  step(0.4);
  EXPECT_FALSE(TXEditControl::CaretVisible());
  // Together with the 0.4 s before it this makes 0.55 s hidden, just over the half second.
  step(0.15);
  EXPECT_TRUE(TXEditControl::CaretVisible());
  // A key shows the caret at once; without the focus the timer stands still and no caret is drawn.
  step(0.5);
  EXPECT_FALSE(TXEditControl::CaretVisible());
  Press(edit, kLeft);
  EXPECT_TRUE(TXEditControl::CaretVisible());
  // The caret character is inserted at SelStart in the displayed text only; the caption itself
  // doesn't hold it.
  EXPECT_EQ(edit.DisplayText(), "|a");
  edit.SetFocused(false);
  step(1.0);
  // The flag stays true because the timer is stopped, so DisplayText has to check the focus as
  // well as the flag.
  EXPECT_TRUE(TXEditControl::CaretVisible());
  EXPECT_EQ(edit.DisplayText(), "a");
  // Taking the focus shows it again for 0.25 s.
  step(0);
  edit.SetFocused(true);
  EXPECT_FLOAT_EQ(TXEditControl::CaretTimer(), 0.25f);
  edit.SetFocused(false);
}

TEST(EditControl, MaterialsFollowTheMouse) {
  TXEditControl edit;
  edit.SetNormalMat("normal");
  EXPECT_EQ(edit.GetLibMaterialName(), "normal");
  // With no hover material set, the name is empty: the normal material doesn't stand in for it.
  edit.MouseEnter(0, 0, 0);
  EXPECT_EQ(edit.GetLibMaterialName(), "");
  edit.SetHoverMat("hover");
  EXPECT_EQ(edit.GetLibMaterialName(), "hover");
  // A change to the normal material under the mouse is stored but shows only after MouseLeave.
  edit.SetNormalMat("other");
  EXPECT_EQ(edit.GetLibMaterialName(), "hover");
  edit.MouseLeave(0, 0, 0);
  EXPECT_EQ(edit.GetLibMaterialName(), "other");
}

// The order matters: the limit of 4 cuts "abcab" to "abca", and the caret is set last because
// SetCaption moves it to the end.
void Configure(TXEditControl& e) {
  // Only the first character is kept, as the "_" read back from the saved node shows.
  e.SetEditChar("_x");
  e.EditFilter = "abc";
  e.SetNormalMat("n");
  e.SetHoverMat("h");
  e.SetCaption("abcab");
  e.SetMaxLength(4);
  e.SetSelStart(2);
}

TEST(EditControl, KeyedTextAndBinaryFormsKeepTheFields) {
  TXEditControl source;
  Configure(source);
  ASSERT_EQ(source.Caption(), "abca");
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr);
  source.SaveToParserStruct(node);
  EXPECT_EQ(node->ReadString("EditChar"), "_");
  EXPECT_EQ(node->ReadInteger("SelStart", 0), 2);

  TXEditControl keyed;
  // Set beforehand to show that a keyed load, even one that resets to defaults, leaves this mode
  // alone.
  keyed.MultiLineMode = true;
  keyed.LoadFromParserStruct(node, true);
  TXEditControl binary;
  TMemoryStream stream;
  source.SaveToStream(&stream);
  stream.SetPosition(0);
  binary.LoadFromStream(&stream);
  // The reader must consume exactly what was written, or whatever follows in the same stream would
  // be read from the wrong place.
  EXPECT_EQ(stream.Position(), stream.Size());
  TXEditControl assigned;
  assigned.Assign(&source);
  for (TXEditControl* e : {&keyed, &binary, &assigned}) {
    EXPECT_EQ(e->Caption(), "abca");
    EXPECT_EQ(e->EditChar, '_');
    EXPECT_EQ(e->MaxLength(), 4);
    EXPECT_EQ(e->Events, source.Events);
  }
  // The caption read last puts the caret at the end; the keyed form alone keeps filter and materials.
  EXPECT_EQ(keyed.SelStart(), 5);
  EXPECT_EQ(binary.SelStart(), 5);
  EXPECT_EQ(keyed.EditFilter, "abc");
  EXPECT_EQ(keyed.NormalMat(), "n");
  EXPECT_EQ(keyed.HoverMat(), "h");
  EXPECT_TRUE(keyed.MultiLineMode);
  EXPECT_EQ(binary.EditFilter, "");
  // Assign copies the caret as well, unlike the two loads, which end at 5 after the four bytes of
  // "abca".
  EXPECT_EQ(assigned.SelStart(), 2);
  EXPECT_EQ(assigned.EditFilter, "abc");
  // Reset: defaults first.
  TKVRParserEx empty;
  keyed.LoadFromParserStruct(empty.AddSection(nullptr), true);
  EXPECT_EQ(keyed.EditChar, '|');
  EXPECT_EQ(keyed.MaxLength(), 0);
  EXPECT_EQ(keyed.EditFilter, "");
  EXPECT_EQ(keyed.Caption(), "");
}

TEST(EditControl, ADamagedRecordLeavesTheControlAsItWas) {
  TXEditControl source;
  Configure(source);
  TMemoryStream stream;
  source.SaveToStream(&stream);
  // Dropping the last three bytes lets the read begin normally and fail part way through the
  // record.
  stream.SetSize(stream.Size() - 3);
  stream.SetPosition(0);
  TXEditControl target;
  target.SetCaption("keep");
  EXPECT_THROW(target.LoadFromStream(&stream), EReadError);
  EXPECT_EQ(target.Caption(), "keep");
  // The record carries "_", so the default here shows that no field is applied before the whole
  // record has been read.
  EXPECT_EQ(target.EditChar, '|');
}

TEST(EditControl, IsMadeByClassNameAndTakesFocusWhenPressed) {
  RegisterXGuiClasses();
  // The lookup ignores case, and the class has to be registered first.
  const auto* entry = FindKVRGuiControlClass("txeditcontrol");
  ASSERT_NE(entry, nullptr);
  std::unique_ptr<TKVRBaseGui> made = entry->Create();
  // The cast only looks at the control; made keeps ownership.
  auto* edit = dynamic_cast<TXEditControl*>(made.get());
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->HasEvent(ceMouse));
  EXPECT_TRUE(edit->HasEvent(ceKeyPress));
  EXPECT_TRUE(edit->HasEvent(ceFocuseAble));
}

}  // namespace
