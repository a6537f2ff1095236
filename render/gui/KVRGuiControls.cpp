// GUI controls: event raisers, the mouse and key dispatchers, focus, tree lookups, hit masks and the
// controls' stored forms.
#include <map>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gui/KVRGui.h"
#include "render/materials/KVRGraphicsFormats.h"

namespace kvr {

// Entries stand for the low four bits of Events, which is why ReadRecord keeps just those bits of
// a stored byte.
const std::string_view KVRGuiControlEventNames[4] = {"ceMouse", "ceKeyPress", "ceFocuseAble", "ceDrag"};

namespace gui_detail {
TKVRBaseGuiControl*& HotControl();
TKVRBaseGuiControl*& FocusedControl();
TKVRBaseGuiControl*& RootControl();
}  // namespace gui_detail

namespace {

using gui_detail::FocusedControl;
using gui_detail::HotControl;

// One drag exists at a time for the whole GUI, so this state is shared by all controls and only
// means something together with HotControl. The offsets are the mouse position minus the control's
// position at the moment of the press.
struct TDragState {
  bool Dragging = false;
  int OffsetX = 0, OffsetY = 0;
};
TDragState& Drag() {
  static TDragState d;
  return d;
}

// Indexed by TKVRMouseButton in OtherButtonsHeld, so the order has to follow that enum.
constexpr TKVRShiftState KButtonStates[3] = {ssLeft, ssRight, ssMiddle};
constexpr TKVRShiftState KAnyButton = ssLeft | ssRight | ssMiddle;

// The subtraction runs in 64 bits, so coordinates at opposite ends of the int32_t range cannot
// overflow before the clamp.
int32_t ClampedDifference(int32_t a, int32_t b) { return KVRGuiClamp32(int64_t(a) - b); }

// The button in question is masked out first, because shift may already include it. With shift =
// ssLeft | ssRight and mbLeft, ssRight remains and the result is true; with ssLeft alone it is
// false.
bool OtherButtonsHeld(TKVRShiftState shift, TKVRMouseButton button) {
  return (shift & KAnyButton & ~KButtonStates[button]) != 0;
}

// Compares without case, so file names that differ only in case share one cached mask.
struct TNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
};
using THitMaskCache = std::map<std::string, std::unique_ptr<TKVRGuiHitMask>, TNoCaseLess>;
// The cache owns the masks; GetKVRGuiHitMask hands out bare pointers into it.
THitMaskCache& HitMaskCache() {
  static THitMaskCache cache;
  return cache;
}

}  // namespace

bool IsKVRGuiDragging() { return Drag().Dragging; }

// ---- Hit masks ---------------------------------------------------------------------------------------

void TKVRGuiHitMask::LoadFromFile(const std::string& fileName) {
  // Emptied before anything can throw: after a failed load Width and Height are 0 and Test rejects
  // every point.
  Width = Height = 0;
  FBits.clear();
  FileName = fileName;
  std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmFileLoad);
  if (!stream) throw EInvalidGraphic("Cannot open bitmap " + fileName);
  // The bitmap reader checks every size against what the stream holds.
  TKVRBMPGraphic bitmap;
  bitmap.LoadFromStream(*stream);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // Stored column by column: with a height of 4, the point (2, 1) lands at 2 * 4 + 1 = 9. Bit has
  // to use the same layout.
  std::vector<bool> bits(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      // The graphic counts rows from the bottom; the mask from the top, as GUI coordinates do.
      const uint8_t* p = bitmap.Pixel(x, h - 1 - y);
      // A pixel hits when any of its first three bytes is non-zero, so pure black marks the holes.
      bits[static_cast<size_t>(x) * h + y] = (p[0] | p[1] | p[2]) != 0;
    }
  // Bits and sizes are set together once the whole bitmap has been converted, so the sizes never
  // promise bits that are not there.
  FBits = std::move(bits);
  Width = w;
  Height = h;
}

// Takes coordinates relative to the mask's top left corner. The range test has to come before Bit,
// since a negative x would become a huge index.
bool TKVRGuiHitMask::Test(int x, int y) const {
  if (x < 0 || x >= Width || y < 0 || y >= Height) return false;
  return Bit(x, y);
}

// Returns null for an empty name or a missing file and caches nothing then, so a later call can
// still find a file that has appeared since. When loading throws, the exception reaches this first
// caller, while later calls get the empty mask from the cache without a new attempt.
TKVRGuiHitMask* GetKVRGuiHitMask(const std::string& fileName) {
  THitMaskCache& cache = HitMaskCache();
  if (auto it = cache.find(fileName); it != cache.end()) return it->second.get();
  if (fileName.empty() || !FileStreamExists(fileName)) return nullptr;
  TKVRGuiHitMask* mask = (cache[fileName] = std::make_unique<TKVRGuiHitMask>()).get();
  // A file that cannot be read leaves an empty mask in the cache, which never hits.
  mask->LoadFromFile(fileName);
  return mask;
}

// Destroys the masks themselves, so a pointer obtained earlier from GetKVRGuiHitMask must not be
// used after this call.
void ClearKVRGuiHitMaskCache() { HitMaskCache().clear(); }

// ---- TKVRBaseGuiControl ----------------------------------------------------------------------------------

TKVRBaseGuiControl::TKVRBaseGuiControl(TComponent* owner) : TKVRBaseGui(owner) {}

// Takes the control out of the shared slots, through which the dispatchers would otherwise reach
// freed memory. The slots are cleared directly, so no leave or exit handler runs during
// destruction.
TKVRBaseGuiControl::~TKVRBaseGuiControl() {
  if (HotControl() == this) HotControl() = nullptr;
  if (FocusedControl() == this) FocusedControl() = nullptr;
  if (gui_detail::RootControl() == this) gui_detail::RootControl() = nullptr;
}

TKVRBaseSceneObject* TKVRBaseGuiControl::CreateSameClass() const { return new TKVRBaseGuiControl(); }

// Every raiser calls its handler through a copy: a handler may free its control.
void TKVRBaseGuiControl::MouseDown(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  CallHandlerCopy(OnMouseDown, this, button, shift, x, y);
}
void TKVRBaseGuiControl::MouseUp(TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  CallHandlerCopy(OnMouseUp, this, button, shift, x, y);
}
void TKVRBaseGuiControl::MouseMove(TKVRShiftState shift, int x, int y) { CallHandlerCopy(OnMouseMove, this, shift, x, y); }
// The old hot control leaves before this one enters, and its leave handler may free this control,
// hence the watch. The slot is set before OnMouseEnter runs, so the handler already finds this
// control hot.
void TKVRBaseGuiControl::MouseEnter(TKVRShiftState shift, int x, int y) {
  if (TKVRBaseGuiControl* hot = HotControl(); hot && hot != this) {
    const TFreeWatch watch = WatchFree();
    hot->MouseLeave(shift, x, y);
    if (!watch.OwnerAlive()) return;
  }
  HotControl() = this;
  CallHandlerCopy(OnMouseEnter, this);
}
// Call it on the hot control only: the slot is cleared without a look at who holds it. Clearing
// comes before the handler, which may free the control.
void TKVRBaseGuiControl::MouseLeave(TKVRShiftState shift, int x, int y) {
  (void)shift, (void)x, (void)y;
  HotControl() = nullptr;
  CallHandlerCopy(OnMouseLeave, this);
}
void TKVRBaseGuiControl::KeyPress(char& key) { CallHandlerCopy(OnKeyPress, this, key); }
void TKVRBaseGuiControl::KeyDown(uint16_t& key, TKVRShiftState shift) { CallHandlerCopy(OnKeyDown, this, key, shift); }
void TKVRBaseGuiControl::KeyRepeat(uint16_t& key, TKVRShiftState shift) {
  CallHandlerCopy(OnKeyRepeat, this, key, shift);
}
void TKVRBaseGuiControl::KeyUp(uint16_t& key, TKVRShiftState shift) { CallHandlerCopy(OnKeyUp, this, key, shift); }
void TKVRBaseGuiControl::DoEnter() { CallHandlerCopy(OnEnter, this); }
void TKVRBaseGuiControl::DoExit() { CallHandlerCopy(OnExit, this); }

// A control with ceDrag but without ceMouse still accepts the left button, so that it can be
// dragged; the other buttons need ceMouse. MouseButtons can shut out a button in both cases.
bool TKVRBaseGuiControl::Accepts(TKVRMouseButton button) const {
  if ((MouseButtons & (1u << button)) == 0) return false;
  return HasEvent(ceMouse) || (button == mbLeft && HasEvent(ceDrag));
}

// The last child comes first because it is the front one, see BringToFront. The result is a
// separate list of pointers and does not follow later changes to the children.
std::vector<TKVRBaseGuiControl*> TKVRBaseGuiControl::ControlChildrenReversed() const {
  std::vector<TKVRBaseGuiControl*> list;
  for (int i = GetCount() - 1; i >= 0; --i)
    if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(GetChild(i))) list.push_back(c);
  return list;
}

// Offers an event to the child controls one by one until one takes it; children that are not GUI
// controls are skipped. A handler run by an offer may free this control, so alive is reported
// separately: after a false result the caller must check it before touching a member.
bool TKVRBaseGuiControl::ChildTakes(const std::function<bool(TKVRBaseGuiControl*)>& offer, bool& alive) {
  TFreeWatch pass = ChildPass();
  bool taken = false;
  while (!taken) {
    TKVRBaseSceneObject* child = pass.Next();
    if (!child) break;
    auto* c = dynamic_cast<TKVRBaseGuiControl*>(child);
    taken = c && offer(c);
  }
  alive = pass.OwnerAlive();
  return taken;
}

// Returns true when the press is used up, so that parents stop offering it. Children are asked
// before the control itself, then focus moves, and at last either a drag starts or OnMouseDown is
// raised.
bool TKVRBaseGuiControl::DispatchMouseDown(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x,
                                           int y) {
  if (!Visible()) return false;
  // A second button pressed while another is held is swallowed, so it cannot disturb what the
  // first one began. With left held on a hot control, pressing right returns true and raises
  // nothing.
  if (HotControl() && OtherButtonsHeld(shift, button)) return true;
  bool alive = true;
  if (ChildTakes([&](TKVRBaseGuiControl* c) { return c->DispatchMouseDown(sender, button, shift, x, y); }, alive))
    return true;
  if (!alive) return false;
  // A miss also cleans up: it drops a drag flag left from before and lets the control leave if it
  // was hot.
  if (!Accepts(button) || !HitTest(x, y)) {
    Drag().Dragging = false;
    if (HotControl() == this) MouseLeave(shift, x, y);
    return false;
  }
  // From here the press is taken; each handler may free this control, which ends the dispatch.
  const TFreeWatch watch = WatchFree();
  // Another control loses focus on any accepted press, even when this control cannot take focus
  // itself.
  if (TKVRBaseGuiControl* focused = FocusedControl(); focused && focused != this) {
    focused->SetFocused(false);
    if (!watch.OwnerAlive()) return true;
  }
  if (HasEvent(ceFocuseAble)) {
    SetFocused(true);
    if (!watch.OwnerAlive()) return true;
  }
  // Dragging wins over ceMouse for the left button: neither OnMouseEnter nor OnMouseDown is raised
  // on this path.
  if (button == mbLeft && HasEvent(ceDrag)) {
    if (TKVRBaseGuiControl* hot = HotControl(); hot && hot != this) {
      hot->MouseLeave(shift, x, y);
      if (!watch.OwnerAlive()) return true;
    }
    HotControl() = this;
    // A press at x = 130 on a control with PositionX 100 stores 30; when the mouse then moves to
    // 150, DispatchMouseMove sets PositionX to 120.
    Drag() = {true, ClampedDifference(x, PositionX), ClampedDifference(y, PositionY)};
    return true;
  }
  if (HotControl() != this) {
    MouseEnter(shift, x, y);
    if (!watch.OwnerAlive()) return true;
  }
  MouseDown(button, shift, x, y);
  return true;
}

bool TKVRBaseGuiControl::DispatchMouseMove(TObject* sender, TKVRShiftState shift, int x, int y) {
  if (!Visible()) return false;
  // While a button is held, the hot control receives the moves wherever the pointer is, so a drag
  // or a pressed control does not lose the mouse at its edge.
  if (TKVRBaseGuiControl* hot = HotControl(); hot && (shift & KAnyButton) != 0) {
    if (hot->HasEvent(ceDrag) && Drag().Dragging) {
      hot->PositionX = ClampedDifference(x, Drag().OffsetX);
      hot->PositionY = ClampedDifference(y, Drag().OffsetY);
    } else {
      hot->MouseMove(shift, x, y);
    }
    return true;
  }
  bool alive = true;
  if (ChildTakes([&](TKVRBaseGuiControl* c) { return c->DispatchMouseMove(sender, shift, x, y); }, alive)) return true;
  if (!alive) return false;
  return EnterIfHit(shift, x, y, [&] { MouseMove(shift, x, y); });
}

bool TKVRBaseGuiControl::DispatchMouseUp(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y) {
  if (!Visible()) return false;
  // The hot control gets the release even outside its area. The end of a drag raises no OnMouseUp,
  // and a release while another button is still down is swallowed: with left and right held,
  // letting go of right is silent and letting go of left raises the event.
  if (TKVRBaseGuiControl* hot = HotControl()) {
    if (Drag().Dragging) {
      Drag().Dragging = false;
    } else if (!OtherButtonsHeld(shift, button)) {
      hot->MouseUp(button, shift, x, y);
    }
    return true;
  }
  bool alive = true;
  if (ChildTakes([&](TKVRBaseGuiControl* c) { return c->DispatchMouseUp(sender, button, shift, x, y); }, alive))
    return true;
  if (!alive) return false;
  return EnterIfHit(shift, x, y, [&] { MouseUp(button, shift, x, y); });
}

// Shared tail of the move and release dispatchers: enters on a hit before raising the event,
// leaves on a miss. The hit is kept in a local because raise may free this control, and the result
// is still needed afterwards.
bool TKVRBaseGuiControl::EnterIfHit(TKVRShiftState shift, int x, int y, const std::function<void()>& raise) {
  const bool hit = HasEvent(ceMouse) && HitTest(x, y);
  if (hit) {
    if (HotControl() != this) {
      const TFreeWatch watch = WatchFree();
      MouseEnter(shift, x, y);
      if (!watch.OwnerAlive()) return true;
    }
    raise();
  } else if (HotControl() == this) {
    MouseLeave(shift, x, y);
  }
  return hit;
}

// Keys go straight to the focused control without a walk through the tree. The ceKeyPress test
// applies to the control asked to dispatch, not to the focused one.
bool TKVRBaseGuiControl::DispatchKeyPress(TObject* sender, char& key) {
  (void)sender;
  if (!FocusedControl() || !HasEvent(ceKeyPress)) return false;
  FocusedControl()->KeyPress(key);
  return true;
}

bool TKVRBaseGuiControl::DispatchKeyRepeat(TObject* sender, uint16_t& key, TKVRShiftState shift) {
  (void)sender;
  if (!FocusedControl() || !HasEvent(ceKeyPress)) return false;
  FocusedControl()->KeyRepeat(key, shift);
  return true;
}

bool TKVRBaseGuiControl::DispatchKeyDown(TObject* sender, uint16_t& key, TKVRShiftState shift) {
  (void)sender;
  if (!FocusedControl() || !HasEvent(ceKeyPress)) return false;
  FocusedControl()->KeyDown(key, shift);
  return true;
}

bool TKVRBaseGuiControl::DispatchKeyUp(TObject* sender, uint16_t& key, TKVRShiftState shift) {
  (void)sender;
  if (!FocusedControl() || !HasEvent(ceKeyPress)) return false;
  FocusedControl()->KeyUp(key, shift);
  return true;
}

bool TKVRBaseGuiControl::IsFocused() const { return FocusedControl() == this; }

// On losing focus the exit handler runs while IsFocused is still true, and the slot is cleared
// afterwards. Nothing after DoExit touches a member, since the handler may have freed the control.
void TKVRBaseGuiControl::SetFocused(bool value) {
  if (IsFocused()) {
    if (!value) {
      DoExit();
      FocusedControl() = nullptr;
    }
    return;
  }
  if (TKVRBaseGuiControl* f = FocusedControl()) {
    // The exit handler may free this control.
    const TFreeWatch watch = WatchFree();
    f->SetFocused(false);
    if (!watch.OwnerAlive()) return;
  }
  FocusedControl() = this;
  // An invisible control can hold focus, but its enter handler is not raised.
  if (Visible()) DoEnter();
}

// Focus is withdrawn before the flag changes, so exit handlers still see the control as visible.
void TKVRBaseGuiControl::SetVisible(bool value) {
  if (value != Visible()) {
    // The exit handlers may free this control.
    const TFreeWatch watch = WatchFree();
    VisibleChanging(value);
    if (!watch.OwnerAlive()) return;
  }
  TKVRBaseGui::SetVisible(value);
}

// Walks the whole subtree, because hiding a parent also hides a focused descendant. The pass is
// opened before DoExit, so it is already watching when the exit handler frees this control.
void TKVRBaseGuiControl::VisibleChanging(bool value) {
  TFreeWatch pass = ChildPass();
  if (!value && IsFocused()) {
    DoExit();
    FocusedControl() = nullptr;
  }
  while (TKVRBaseSceneObject* child = pass.Next())
    if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(child)) c->VisibleChanging(value);
}

// With a mask, the mask's own size bounds the area and the rectangle only supplies the origin.
// Without one, the right and bottom edges are excluded: Left 10 and Right 20 accept x from 10 to
// 19.
bool TKVRBaseGuiControl::HitTest(int x, int y) const {
  const TKVRGuiRect& r = ScreenRect();
  if (FHitMask) return FHitMask->Test(x - r.Left, y - r.Top);
  return r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom;
}

// Finds the front control under a point without raising events. Children are not limited to their
// parent's area, but an invisible control hides its whole subtree.
TKVRBaseGuiControl* TKVRBaseGuiControl::ControlAt(int x, int y) {
  if (!Visible()) return nullptr;
  for (TKVRBaseGuiControl* c : ControlChildrenReversed())
    if (TKVRBaseGuiControl* found = c->ControlAt(x, y)) return found;
  return HasEvent(ceMouse) && HitTest(x, y) ? this : nullptr;
}

// Searches direct children only and ignores case; the first match in child order wins.
TKVRBaseGuiControl* TKVRBaseGuiControl::FindChildControl(const std::string& name) const {
  for (int i = 0; i < GetCount(); ++i)
    if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(GetChild(i)); c && SameText(c->ElementName, name)) return c;
  return nullptr;
}

// Resolves one name per level: "Panel.Ok" looks for Panel here and then for Ok inside it. A
// trailing dot is ignored, so "Panel." gives Panel, and a level that is not found gives null.
TKVRBaseGuiControl* TKVRBaseGuiControl::FindControlByPath(const std::string& path) const {
  const size_t dot = path.find('.');
  TKVRBaseGuiControl* c = FindChildControl(path.substr(0, dot));
  if (!c || dot == std::string::npos || dot + 1 == path.size()) return c;
  return c->FindControlByPath(path.substr(dot + 1));
}

// The last child index is the front, matching the search order of ControlAt. A control without a
// parent stays as it is.
void TKVRBaseGuiControl::BringToFront() {
  if (TKVRBaseSceneObject* p = Parent()) p->Insert(p->GetCount() - 1, this);
}

void TKVRBaseGuiControl::SendToBack() {
  if (TKVRBaseSceneObject* p = Parent()) p->Insert(0, this);
}

std::string TKVRBaseGuiControl::GetHitMaskName() const { return FHitMask ? FHitMask->FileName : std::string(); }

// A name that differs only in case keeps the present mask. If the new file does not exist, the
// mask becomes null and HitTest falls back to the rectangle.
void TKVRBaseGuiControl::SetHitMaskName(const std::string& fileName) {
  if (!SameText(fileName, GetHitMaskName())) FHitMask = GetKVRGuiHitMask(fileName);
}

void TKVRBaseGuiControl::Assign(const TPersistent* source) {
  const auto* c = dynamic_cast<const TKVRBaseGuiControl*>(source);
  if (!c) return;
  BeginUpdate();
  TKVRBaseGui::Assign(source);
  Events = c->Events;
  Inherited = c->Inherited;
  Hint = c->Hint;
  FHitMask = c->FHitMask;
  EndUpdate();
}

// The event byte follows the base record; ReadRecord has to read in the same order.
void TKVRBaseGuiControl::SaveToStream(TStream* stream) {
  if (!stream) return;
  TKVRBaseGui::SaveToStream(stream);
  stream->WriteValue(Events);
}

// Reading only queues the change: the control keeps its old Events until the queued step runs.
void TKVRBaseGuiControl::ReadRecord(TKVRBoundedReader& reader, TKVRGuiRecordSteps& apply) {
  TKVRBaseGui::ReadRecord(reader, apply);
  const uint8_t events = reader.U8();
  apply.push_back([this, events] { Events = events & 0x0F; });
}

// Each read passes the current value as its fallback, so a missing key keeps what is there, or the
// default when reset has just restored it. That is why the reset has to come before the reads.
void TKVRBaseGuiControl::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  if (reset) {
    Events = 0;
    Inherited.clear();
    Hint.clear();
    FHitMask = nullptr;
  }
  TKVRBaseGui::LoadFromParserStruct(node, reset);
  node->ReadBooleanSet("Events", KVRGuiControlEventNames, &Events, 1);
  Inherited = node->ReadString("Inherited", Inherited);
  if (node->FindChild("Hint")) {
    Hint = node->ReadText("Hint", Hint, true);
    // Removes a single trailing line break in either byte order: "Hi" followed by two breaks keeps
    // one of them.
    if (Hint.size() >= 2) {
      const std::string_view end(Hint.data() + Hint.size() - 2, 2);
      if (end == "\r\n" || end == "\n\r") Hint.resize(Hint.size() - 2);
    }
  }
  SetHitMaskName(node->ReadString("HitMask", GetHitMaskName()));
  EndUpdate();
}

void TKVRBaseGuiControl::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TKVRBaseGui::SaveToParserStruct(node);
  node->WriteBooleanSet("Events", KVRGuiControlEventNames, &Events, 1);
  node->WriteString("Inherited", Inherited);
  node->WriteText("Hint", Hint, true);
  node->WriteString("HitMask", GetHitMaskName());
}

}  // namespace kvr
