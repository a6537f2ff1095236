/*
 * Edits a line or block of UTF-8 text with the keyboard and draws it with a blinking caret. Typed
 * bytes arrive in KeyPress, are gathered into whole characters, checked and inserted; editing keys
 * arrive in KeyRepeat and change the caption or the caret directly. Both write through the base
 * class's SetCaption, because the override here cuts the text and sends the caret to the end.
 * Drawing puts the caret glyph into a copy of the text and corrects the scroll offset for the next
 * draw. The blink state is shared by the edit controls.
 */
#include "gui/XEditControl.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRScopeExit.h"

namespace kvr {

namespace {

constexpr uint16_t vkBack = 8, vkEnd = 35, vkHome = 36, vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40,
                   vkDelete = 46, vkV = 86;
// Lines are separated by this single byte; Allowed lets it in and the Up and Down keys search for
// it.
constexpr char cCarriageReturn = '\r';
// Seconds the caret stays visible after a key or on focus, and the length of a blink phase after
// that.
constexpr float cCaretHold = 0.25f, cCaretBlink = 0.5f;

struct TCaretBlink {
  bool Visible = true;
  float Timer = 0;
};
// One state serves all edit controls, so only the focused one may advance it.
TCaretBlink& Caret() {
  static TCaretBlink caret;
  return caret;
}

// Continuation bytes have the top bits 10. In the two bytes C3 A9, the second gives A9 & C0 = 80
// and the first gives C0.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes of the UTF-8 character that starts with this lead byte; 0 for a byte that starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and bytes above F4 would lie beyond the last
  // Unicode character, so they count as no lead byte. A continuation byte falls through to 0 as
  // well.
  if ((lead & 0xE0) == 0xC0) return lead >= 0xC2 ? 2 : 0;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return lead <= 0xF4 ? 4 : 0;
  return 0;
}

// The nearest character boundary at or before the byte offset.
size_t BoundaryAtOrBefore(const std::string& s, size_t offset) {
  // An offset at the end of the text is itself a boundary. For the bytes 61 C3 A9, offset 2 moves
  // back to 1 while 3 stays.
  offset = std::min(offset, s.size());
  while (offset > 0 && offset < s.size() && IsContinuation(static_cast<unsigned char>(s[offset]))) --offset;
  return offset;
}

// The byte offset just after the character that starts at the offset.
size_t NextBoundary(const std::string& s, size_t offset) {
  if (offset >= s.size()) return s.size();
  // Steps over one byte before looking for continuation bytes, so the result moves forward even in
  // malformed text.
  ++offset;
  while (offset < s.size() && IsContinuation(static_cast<unsigned char>(s[offset]))) ++offset;
  return offset;
}

// The start of the character that ends just before the offset.
size_t PreviousBoundary(const std::string& s, size_t offset) {
  if (offset == 0) return 0;
  --offset;
  while (offset > 0 && IsContinuation(static_cast<unsigned char>(s[offset]))) --offset;
  return offset;
}

// The text cut to at most limit bytes without splitting a character; a limit of 0 or below keeps
// nothing.
std::string CutToLimit(const std::string& text, int32_t limit) {
  // Tested before the conversion to size_t, which would turn a negative limit into a huge one. A
  // limit of 2 on the bytes 61 C3 A9 leaves just the first byte.
  if (limit <= 0) return std::string();
  if (text.size() <= static_cast<size_t>(limit)) return text;
  return text.substr(0, BoundaryAtOrBefore(text, static_cast<size_t>(limit)));
}

}  // namespace

std::string GuiClipboardText() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::string();
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text().toStdString() : std::string();
}

TXEditControl::TXEditControl(TComponent* owner) : TKVRImageGuiControl(owner) {
  Events = GuiEventBit(ceMouse) | GuiEventBit(ceKeyPress) | GuiEventBit(ceFocuseAble);
}

TXEditControl::~TXEditControl() = default;

bool TXEditControl::CaretVisible() { return Caret().Visible; }
float TXEditControl::CaretTimer() { return Caret().Timer; }
void TXEditControl::ShowCaret() { Caret() = {true, cCaretHold}; }

void TXEditControl::CaretMoved() {
  // At the start of the text an old sideways scroll would hide the first characters, so it is
  // dropped.
  if (FSelStart <= 1) ScrollOffset = 0;
}

void TXEditControl::SetSelStart(int32_t value) {
  // Position 0 is allowed and edits like position 1, since the byte offset is taken as
  // max(FSelStart - 1, 0). For the bytes 61 C3 A9, position 3 is offset 2, inside a character, and
  // becomes position 2.
  const int32_t clamped = std::clamp(value, 0, Length() + 1);
  // A position inside a character moves back to the character's start.
  FSelStart = clamped <= 1 ? clamped : int32_t(BoundaryAtOrBefore(Caption(), size_t(clamped - 1))) + 1;
  CaretMoved();
}

void TXEditControl::SetMaxLength(int32_t value) {
  FMaxLength = value;
  // The base setter leaves the caret number as it is. InsertAtCaret and KeyRepeat limit the offset
  // to the text's size, so a number beyond the cut text is not used to index it. A negative limit
  // empties the text.
  if (FMaxLength != 0 && Length() > FMaxLength) TKVRImageGuiControl::SetCaption(CutToLimit(Caption(), FMaxLength));
}

void TXEditControl::SetEditChar(const std::string& text) {
  // The glyph has to remain a single byte, because DisplayText inserts exactly one. The second
  // test is needed where char is unsigned and bytes from 80 up pass the first.
  if (!text.empty() && text[0] >= 32 && static_cast<unsigned char>(text[0]) < 0x80) EditChar = text[0];
}

void TXEditControl::SetCaption(const std::string& text) {
  TKVRImageGuiControl::SetCaption(FMaxLength != 0 && int64_t(text.size()) > FMaxLength ? CutToLimit(text, FMaxLength)
                                                                                       : text);
  FSelStart = Length() + 1;
  CaretMoved();
}

void TXEditControl::SetNormalMat(const std::string& name) {
  FNormalMat = name;
  if (GetHotKVRGuiControl() != this) SetLibMaterialName(name);
}

void TXEditControl::SetHoverMat(const std::string& name) {
  FHoverMat = name;
  if (GetHotKVRGuiControl() == this) SetLibMaterialName(name);
}

std::string TXEditControl::DisplayText() const {
  std::string text = Caption();
  if (IsFocused() && Caret().Visible)
    text.insert(std::min<size_t>(size_t(std::max(FSelStart - 1, 0)), text.size()), 1, EditChar);
  return text;
}

void TXEditControl::InsertAtCaret(const std::string& bytes) {
  std::string text = Caption();
  const size_t at = std::min<size_t>(size_t(std::max(FSelStart - 1, 0)), text.size());
  text.insert(at, bytes);
  TKVRImageGuiControl::SetCaption(text);
  // Inserting two bytes into "ab" at SelStart 2 uses offset 1 and gives 1 + 2 + 1 = 4, the
  // position just before the "b".
  FSelStart = int32_t(at + bytes.size()) + 1;
}

bool TXEditControl::Allowed(const std::string& character) const {
  // A carriage return in multi-line mode is exempt from the control character test and the filter,
  // but still counts towards the limit.
  const bool lineBreak = MultiLineMode && character.size() == 1 && character[0] == cCarriageReturn;
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 32 && !lineBreak) return false;
  // Counts bytes: with a limit of 3 and "ab" present, a two-byte character would give 4 and is
  // refused whole.
  if (FMaxLength != 0 && Length() + int64_t(character.size()) > FMaxLength) return false;
  // The whole byte sequence is searched for, so a character of several bytes matches only itself
  // in the filter and not a shared lead byte.
  return lineBreak || EditFilter.empty() || EditFilter.find(character) != std::string::npos;
}

void TXEditControl::InsertTypedCharacter(const std::string& character) {
  if (Allowed(character)) InsertAtCaret(character);
}

void TXEditControl::KeyPress(char& key) {
  const TFreeWatch watch = WatchFree();
  TKVRImageGuiControl::KeyPress(key);
  // The inherited handler may lead to this control being freed, and no member may be touched after
  // that. KeyRepeat, MouseEnter and MouseLeave follow the same pattern.
  if (!watch.OwnerAlive()) return;
  ShowCaret();
  const auto byte = static_cast<unsigned char>(key);
  // C3 followed by A9 shows the path: the first call stores C3 with an expected length of 2, the
  // second completes the character and inserts it.
  if (!FPending.empty() && IsContinuation(byte)) {
    FPending += char(byte);
    if (FPending.size() == FPendingLength) {
      const std::string character = std::move(FPending);
      // A string that was moved from has unspecified contents, so it is emptied explicitly before
      // the next byte is judged by it.
      FPending.clear();
      InsertTypedCharacter(character);
    }
    return;
  }
  // A new character; an unfinished one before it is dropped, as is a stray continuation byte.
  FPending.clear();
  const size_t length = SequenceLength(byte);
  if (length == 0) return;
  if (length == 1) {
    InsertTypedCharacter(std::string(1, char(byte)));
    return;
  }
  FPending = std::string(1, char(byte));
  FPendingLength = length;
}

void TXEditControl::KeyRepeat(uint16_t& key, TKVRShiftState shift) {
  const TFreeWatch watch = WatchFree();
  TKVRImageGuiControl::KeyRepeat(key, shift);
  if (!watch.OwnerAlive()) return;
  ShowCaret();
  // This refers to the control's own caption, so the cases below edit a copy and work out their
  // offsets before calling SetCaption.
  const std::string& text = Caption();
  const int32_t length = Length();
  // The caret's byte offset (0 .. length).
  const size_t at = std::min<size_t>(size_t(std::max(FSelStart - 1, 0)), text.size());
  switch (key) {
    case vkBack:
      if (FSelStart > 1) {
        // With the bytes 61 C3 A9 and the caret at 4, the offset is 3 and the boundary before it
        // is 1; two bytes go and the caret becomes 2.
        const size_t from = PreviousBoundary(text, at);
        std::string edited = text;
        edited.erase(from, at - from);
        TKVRImageGuiControl::SetCaption(edited);
        FSelStart = int32_t(from) + 1;
      }
      break;
    case vkDelete:
      // The caret keeps its number, as the following text moves up to it. At the end of the text
      // there is nothing to delete.
      if (FSelStart <= length) {
        std::string edited = text;
        edited.erase(at, NextBoundary(text, at) - at);
        TKVRImageGuiControl::SetCaption(edited);
      }
      break;
    case vkLeft:
      if (FSelStart > 1) FSelStart = int32_t(PreviousBoundary(text, at)) + 1;
      break;
    case vkRight:
      if (FSelStart < length + 1) FSelStart = int32_t(NextBoundary(text, at)) + 1;
      break;
    case vkHome:
      FSelStart = 1;
      break;
    case vkEnd:
      FSelStart = length + 1;
      break;
    case vkUp: {
      // Backwards from the character at the caret for the nearest carriage return.
      int32_t found = 0;
      for (int32_t k = std::min(FSelStart, length); k >= 1; --k)
        if (text[size_t(k - 1)] == cCarriageReturn) {
          found = k;
          break;
        }
      if (found == 0)
        FSelStart = 1;
      else
        SetSelStart(std::max(found - 1, 0));
      break;
    }
    case vkDown: {
      int32_t found = 0;
      // In "ab", carriage return, "cd" with the caret at 1, the return is found at 3 and the caret
      // goes to 4, before the "c". The column is not kept.
      for (int32_t k = std::max(FSelStart, 1); k <= length; ++k)
        if (text[size_t(k - 1)] == cCarriageReturn) {
          found = k;
          break;
        }
      if (found == 0)
        FSelStart = length + 1;
      else
        FSelStart = found + 1 > length ? length : found + 1;
      break;
    }
    case vkV:
      // Pasting is not filtered and not limited.
      if ((shift & ssCtrl) != 0) {
        const std::string pasted = GuiClipboardText();
        if (!pasted.empty()) InsertAtCaret(pasted);
      }
      break;
    default:
      break;
  }
  // Most cases assign FSelStart directly, so the scroll reset is done once here for all of them.
  CaretMoved();
}

void TXEditControl::DoEnter() {
  // The shared blink state may be in its hidden phase when the focus arrives, so the caret is made
  // visible at once.
  ShowCaret();
  TKVRImageGuiControl::DoEnter();
}

void TXEditControl::MouseEnter(TKVRShiftState shift, int x, int y) {
  const TFreeWatch watch = WatchFree();
  TKVRImageGuiControl::MouseEnter(shift, x, y);
  // An empty name is passed on too; DrawSelf then draws no image behind the text.
  if (watch.OwnerAlive()) SetLibMaterialName(FHoverMat);
}

void TXEditControl::MouseLeave(TKVRShiftState shift, int x, int y) {
  const TFreeWatch watch = WatchFree();
  TKVRImageGuiControl::MouseLeave(shift, x, y);
  if (watch.OwnerAlive()) SetLibMaterialName(FNormalMat);
}

void TXEditControl::DoProgress(const TKVRProgressTimes& progressTime) {
  // Only the focused control counts the time down; otherwise several controls would make the
  // shared caret blink too fast.
  if (IsFocused()) {
    TCaretBlink& caret = Caret();
    caret.Timer -= float(progressTime.deltaTime);
    if (caret.Timer <= 0) {
      caret.Visible = !caret.Visible;
      // The timer is set anew, not added to, so a long frame flips the caret once. After a key the
      // caret shows for 0.25, then is hidden for 0.5, then shows for 0.5.
      caret.Timer = cCaretBlink;
    }
  }
  TKVRImageGuiControl::DoProgress(progressTime);
}

void TXEditControl::TrackCaret(int index, float penX, const std::string& drawn) {
  const int32_t width = LogicWidth();
  if (!IsFocused() || width <= 0 || index != FSelStart) return;
  // The character at the caret spans from its left edge to the pen after it.
  const size_t at = size_t(index - 1);
  int advance = 0, height = 0;
  MeasureText(drawn.substr(at, NextBoundary(drawn, at) - at), advance, height);
  if (penX > float(width)) {
    // The pen already includes the current scroll. With width 100, scroll -30 and pen 120, the
    // unscrolled pen is 150 and the new scroll is -50, which puts the pen at 100.
    ScrollOffset = float(width) - (penX - ScrollOffset);
  } else if (penX - float(advance) < 0) {
    // Past the left edge the scroll grows by the overhang: with a left edge at -8, a scroll of -30
    // becomes -22.
    ScrollOffset -= penX - float(advance);
  }
}

void TXEditControl::DrawSelf(TRenderContextInfo& rci) {
  if (!GetLibMaterialName().empty()) DrawImage(rci);
  if (!HasFont()) return;
  TKVRGuiRect saved;
  bool clipped = false;
  if (!BeginCaptionClip(saved, clipped)) return;
  // Held in a local so that the text drawn and the text measured in the callback are the same. The
  // scroll offset is passed before TrackCaret changes it, so a correction shows at the next draw.
  const std::string drawn = DisplayText();
  DrawText(rci, CurrentTextColor(), RoundInt(double(ScrollOffset)), 0, drawn, -1, -1,
           [this, &drawn](int index, const TVector2f& pen, int) { TrackCaret(index, pen.X, drawn); });
  // The clip that was saved is restored only if BeginCaptionClip really set one.
  if (clipped) EndKVRGuiClip(saved, Scene());
}

void TXEditControl::Assign(const TPersistent* source) {
  const auto* e = dynamic_cast<const TXEditControl*>(source);
  BeginUpdate();
  // Closes the update bracket on the way out, also when the base class throws.
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  if (e) {
    FSelStart = e->FSelStart;
    EditChar = e->EditChar;
    FMaxLength = e->FMaxLength;
    EditFilter = e->EditFilter;
    FNormalMat = e->FNormalMat;
    FHoverMat = e->FHoverMat;
  }
  TKVRImageGuiControl::Assign(source);
}

void TXEditControl::SaveToStream(TStream* stream) {
  if (!stream) return;
  // The order and widths are the record format: 1 + 4 + 4 = 9 bytes before the inherited part.
  // ReadRecord must read them the same way.
  stream->WriteValue(uint8_t(EditChar));
  stream->WriteValue(FSelStart);
  stream->WriteValue(FMaxLength);
  TKVRImageGuiControl::SaveToStream(stream);
}

void TXEditControl::ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) {
  const uint8_t editChar = reader.U8();
  const int32_t selStart = reader.I32(), maxLength = reader.I32();
  // The values are read now but applied later, in queue order, so they are captured by value. The
  // limit is in place before the steps queued by the base class run.
  apply.push_back([this, editChar, selStart, maxLength] {
    SetEditChar(std::string(1, char(editChar)));
    FMaxLength = maxLength;
    FSelStart = selStart;
  });
  TKVRImageGuiControl::ReadRecord(reader, apply);
  // The caption read last puts the caret at its end; a caret beyond the text never stays.
  apply.push_back([this] { SetSelStart(FSelStart); });
}

void TXEditControl::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  if (reset) {
    FSelStart = 0;
    EditChar = '|';
    FMaxLength = 0;
    EditFilter.clear();
  }
  // A missing key keeps the current value, which after a reset is the default set above. The
  // position is checked only at the end, when the new caption is known.
  FSelStart = node->ReadInteger("SelStart", FSelStart);
  SetEditChar(node->ReadString("EditChar", std::string(1, EditChar)));
  FMaxLength = node->ReadInteger("MaxLength", FMaxLength);
  EditFilter = node->ReadString("EditFilter", EditFilter);
  FNormalMat = node->ReadString("NormalMat", FNormalMat);
  FHoverMat = node->ReadString("HoverMat", FHoverMat);
  TKVRImageGuiControl::LoadFromParserStruct(node, reset);
  // Limits the caret to the text just loaded: a stored position of 9 with a caption of 3 bytes
  // ends at 4.
  SetSelStart(FSelStart);
}

void TXEditControl::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  node->WriteInteger("SelStart", FSelStart);
  // Written as a string of one character, the form SetEditChar takes when the node is loaded.
  node->WriteString("EditChar", std::string(1, EditChar));
  node->WriteInteger("MaxLength", FMaxLength);
  node->WriteString("EditFilter", EditFilter);
  node->WriteString("NormalMat", FNormalMat);
  node->WriteString("HoverMat", FHoverMat);
  TKVRImageGuiControl::SaveToParserStruct(node);
}

}  // namespace kvr
