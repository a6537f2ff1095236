#pragma once
// The text input box of the game interface (player names, chat lines, server names, search fields):
// an image control whose caption the player edits while it has the keyboard focus. A caret glyph is
// drawn into the text and blinks; the text may be one line or several (separated by carriage
// returns), limited in length and filtered to a set of allowed characters; Ctrl+V pastes the
// clipboard; the drawn text scrolls sideways so that the caret stays in view. Two library
// materials give the normal and the hovered look.
//
// Text is UTF-8. The caret (SelStart) and the length limit count bytes, as scripts see them, but
// typing, deleting and moving always take whole characters: a character whose bytes would pass the
// limit is not inserted, and the caret never stands inside a character.
#include <cstdint>
#include <string>

#include "render/gui/KVRGuiImage.h"

namespace kvr {

// The clipboard's text as UTF-8; empty without a window-toolkit application.
std::string GuiClipboardText();

class TXEditControl : public TKVRImageGuiControl {
public:
  explicit TXEditControl(TComponent* owner = nullptr);
  ~TXEditControl() override;

  // The caret stands before the character at this 1-based byte position: 1 is the start, the
  // text's length + 1 the end.
  int32_t SelStart() const { return FSelStart; }
  // Clamped to 0 .. length + 1 (and back to the start of a character); the scroll offset returns
  // to 0 at the start.
  void SetSelStart(int32_t value);
  // The most bytes typing may produce; 0 = no limit. Setting it cuts a longer text (at a character
  // boundary); the caret stays.
  int32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(int32_t value);
  // The caret glyph, one ASCII character (default "|").
  char EditChar = '|';
  // Takes the first character of a non-empty text when it is ASCII; anything else keeps the glyph.
  void SetEditChar(const std::string& text);
  // The characters that may be typed; empty = all.
  std::string EditFilter;
  // Return inserts a carriage return.
  bool MultiLineMode = false;
  // The horizontal pixel offset of the drawn text (0 or below).
  float ScrollOffset = 0;

  const std::string& NormalMat() const { return FNormalMat; }
  const std::string& HoverMat() const { return FHoverMat; }
  // Applied at once unless the mouse is over the control.
  void SetNormalMat(const std::string& name);
  // Applied at once when the mouse is over the control.
  void SetHoverMat(const std::string& name);

  // The text, cut to MaxLength (at a character boundary); the caret goes to the end.
  void SetCaption(const std::string& text) override;
  // The text with the caret glyph while it is shown (focused and in the visible phase).
  std::string DisplayText() const;

  // The blink state that all edit controls share.
  static bool CaretVisible();
  static float CaretTimer();
  // Visible, shown for 0.25 s more (after a key, on focus).
  static void ShowCaret();

  // Editing keys by virtual key code (Backspace, Delete, arrows, Home, End, Ctrl+V), for the first
  // press and every repeat.
  void KeyRepeat(uint16_t& key, TKVRShiftState shift) override;
  // One byte of a typed character; a character made of several bytes is inserted when its last
  // byte arrives.
  void KeyPress(char& key) override;
  void DoEnter() override;
  void MouseEnter(TKVRShiftState shift, int x, int y) override;
  void MouseLeave(TKVRShiftState shift, int x, int y) override;
  // The caret blinks while the control has the focus.
  void DoProgress(const TKVRProgressTimes& progressTime) override;
  void DrawSelf(TRenderContextInfo& rci) override;

  // From another edit control SelStart, EditChar, MaxLength, EditFilter and the two materials, then
  // the image control's properties.
  void Assign(const TPersistent* source) override;
  // EditChar (1 byte), SelStart and MaxLength (int32 each), then the image control's record.
  void SaveToStream(TStream* stream) override;
  void LoadFromParserStruct(const TKVRParserStruct* node, bool reset) override;
  void SaveToParserStruct(TKVRParserStruct* node) override;

protected:
  void ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) override;
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXEditControl(); }

private:
  int32_t Length() const { return int32_t(Caption().size()); }
  // Inserts at the caret and moves the caret behind the insertion.
  void InsertAtCaret(const std::string& bytes);
  void InsertTypedCharacter(const std::string& character);
  bool Allowed(const std::string& character) const;
  void CaretMoved();
  // Scrolls the caret into view from the pen position the font reports for the character at the
  // caret (pen after the glyph, in the control's frame).
  void TrackCaret(int index, float penX, const std::string& drawn);

  int32_t FSelStart = 0;
  int32_t FMaxLength = 0;
  std::string FNormalMat, FHoverMat;
  // The bytes of a character typed so far, until its last byte arrives.
  std::string FPending;
  size_t FPendingLength = 0;
  bool FCaretDrawn = false;
};

}  // namespace kvr
