// The GUI root's elements: creation and wiring, the element handlers with the event context and its
// propagation to parents, the under-mouse queries, and the deferred work (removed elements, timed
// removals, delayed and timed states), fonts, element files and pictures in materials.
#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/XBaseControl.h"
#include "gui/XButton.h"
#include "gui/XGuiBackground.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/XFontCollection.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRSceneGraph.h"
#include "script/logic/XStateMachine.h"

namespace kvr {

namespace {

// A handler of the root as an element callback; it does nothing once the root is gone.
using TRootHandler = void (TXBaseControl::*)(TObject*);

// The element callback keeps this object by value, so an element can outlive the root: the
// reference is looked up at each call, not when the callback is bound.
struct TBound {
  TComponentRef<TKVRImageGuiControl> Root;
  TRootHandler Handler;
  // Extra callback arguments such as buttons or coordinates are accepted and dropped, so one type
  // fits callbacks of different signatures. Handlers that need more than the sender read it from
  // the root's fields, as WriteButtonKey does with LastButton.
  template <class... TArgs>
  void operator()(TObject* sender, TArgs&&...) const {
    if (auto* root = dynamic_cast<TXBaseControl*>(Root.Get())) (root->*Handler)(sender);
  }
};

// Finds a record again after a state has run and may have changed the list. The passed pointer is
// only compared, not followed, so it may already be dangling. The Id is compared too because a new
// record can be allocated at the address of a freed one.
template <class TList, class TEntry>
auto FindLive(TList& list, const TEntry* entry, uint64_t id) {
  return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.get() == entry && e->Id == id; });
}

}  // namespace

// ---- Creation and wiring ------------------------------------------------------------------------------

void TXBaseControl::ApplyCursorRule(TKVRBaseGuiControl* element) const {
  // An element that already has a cursor index of 1 or more keeps it; 0 and negative values take
  // the root's default.
  if (element->Cursor < 1) element->Cursor = DefaultCursorIndex;
}

// Connects an element to the root's handlers in additive steps: a flag that is false leaves the
// matching callbacks as they were, so the function can be called several times on one element. The
// flags also have no effect on a type without those callbacks: press, release and click need a
// TXButton, fades need an image control. Enter and leave are set on every call.
void TXBaseControl::Wire(TKVRBaseGuiControl* element, bool pressRelease, bool fades) {
  const TComponentRef<TKVRImageGuiControl> self(this);
  const auto bind = [&](TRootHandler h) { return TBound{self, h}; };
  if (pressRelease)
    if (auto* b = dynamic_cast<TXButton*>(element)) {
      b->OnPress = bind(&TXBaseControl::PressHandler);
      b->OnRelease = bind(&TXBaseControl::ReleaseHandler);
      b->OnClick = bind(&TXBaseControl::ClickHandler);
    }
  element->OnMouseEnter = bind(&TXBaseControl::MouseEnterHandler);
  element->OnMouseLeave = bind(&TXBaseControl::MouseLeaveHandler);
  if (fades)
    if (auto* image = dynamic_cast<TKVRImageGuiControl*>(element)) {
      image->OnFadeInEnd = bind(&TXBaseControl::FadeInHandler);
      image->OnFadeOutEnd = bind(&TXBaseControl::FadeOutHandler);
      image->OnFreezeEnd = bind(&TXBaseControl::FadeFreezeHandler);
    }
}

// Creates a button by its name in the button collection and connects it fully. Returns null
// without a collection, without a parent, or when the collection makes nothing; the caller must
// check.
TXButton* TXBaseControl::AddElement(const std::string& buttonName, const std::string& elementName,
                                    TKVRBaseSceneObject* parent, int32_t tag) {
  if (!ButtonCollection() || !parent) return nullptr;
  TXButton* button = ButtonCollection()->CreateElement(parent, buttonName);
  if (!button) return nullptr;
  Wire(button, true, true);
  button->ElementName = elementName;
  ApplyCursorRule(button);
  button->SetTag(tag);
  return button;
}

TXButton* TXBaseControl::AddElementTop(const std::string& buttonName, const std::string& elementName, int32_t tag) {
  return AddElement(buttonName, elementName, FrontLayer(), tag);
}

// Creates a control from the class registry, hands it to the parent, then connects it according to
// its dynamic type. An unknown class name, or a class that is no GUI control, gives null; in the
// latter case the unique_ptr frees the object.
TKVRBaseGuiControl* TXBaseControl::AddElementByClassName(const std::string& elementName, const std::string& className,
                                                         TKVRBaseSceneObject* parent, int32_t tag) {
  if (!parent) return nullptr;
  const TKVRGuiControlClassRegistry::TEntry* entry = FindKVRGuiControlClass(className);
  if (!entry) return nullptr;
  const TXGuiSilentUpdate silent(*this);
  std::unique_ptr<TKVRBaseGui> made = entry->Create();
  auto* control = dynamic_cast<TKVRBaseGuiControl*>(made.get());
  if (!control) return nullptr;
  // Ownership is given up just before the parent takes the control, so that the unique_ptr does
  // not delete a child that is in the tree.
  made.release();
  parent->AddChild(control);
  const TComponentRef<TKVRImageGuiControl> self(this);
  const auto bind = [&](TRootHandler h) { return TBound{self, h}; };
  // The first matching type decides which input callbacks are set. A button gets press, release
  // and click, a layer plain mouse down and up, a scroll its scroll event, a change source its
  // change event; everything else falls back to mouse down and up.
  if (dynamic_cast<TXButton*>(control)) {
    Wire(control, true, false);
  } else if (auto* layer = dynamic_cast<TXGuiLayer*>(control)) {
    // The layer gets the root's button and font collections, so it looks things up in the same
    // places as the root.
    layer->SetButtonCollection(ButtonCollection());
    layer->FontCollection = FontCollection;
    layer->WideFontCollection = WideFontCollection;
    layer->OnMouseDown = bind(&TXBaseControl::PressHandler);
    layer->OnMouseUp = bind(&TXBaseControl::ReleaseHandler);
  } else if (auto* scroll = dynamic_cast<TXGuiScroll*>(control)) {
    scroll->OnScroll = bind(&TXBaseControl::ScrollHandler);
  } else if (auto* changing = dynamic_cast<TXGuiChangeSource*>(control)) {
    changing->SetOnChange(bind(&TXBaseControl::SelectHandler));
  } else {
    control->OnMouseDown = bind(&TXBaseControl::PressHandler);
    control->OnMouseUp = bind(&TXBaseControl::ReleaseHandler);
  }
  // This test is separate from the chain above because a control can match both, for example a
  // layer that is also an image: it then gets the material library and the fade callbacks on top
  // of its input callbacks.
  if (auto* image = dynamic_cast<TKVRImageGuiControl*>(control)) {
    if (ButtonCollection()) image->SetMaterialLibrary(ButtonCollection()->MaterialLibraryInterface().MaterialLibrary());
    Wire(control, false, true);
  } else if (auto* background = dynamic_cast<TXGuiBackground*>(control)) {
    if (ButtonCollection()) background->SetMaterialLibrary(ButtonCollection()->MaterialLibraryInterface().MaterialLibrary());
  }
  // Covers the controls that no Wire call above has reached, so that they too report enter and
  // leave. For the others it sets the same two callbacks again.
  Wire(control, false, false);
  control->ElementName = elementName;
  ApplyCursorRule(control);
  control->SetTag(tag);
  return control;
}

TKVRBaseGuiControl* TXBaseControl::AddElementTopByClassName(const std::string& elementName,
                                                            const std::string& className, int32_t tag) {
  return AddElementByClassName(elementName, className, FrontLayer(), tag);
}

// The button made here becomes an overlay of its parent. Unlike in AddElement, Wire is not called,
// so the root's handlers are not attached by this method.
TXButton* TXBaseControl::AddLayerElement(TKVRBaseGuiControl* parent, const std::string& buttonName) {
  if (!ButtonCollection() || !parent) return nullptr;
  const TXGuiSilentUpdate silent(*this);
  TXButton* button = ButtonCollection()->CreateElement(parent, buttonName);
  if (button) button->MakeOverlay(parent);
  return button;
}

// Turns an existing button into a command button. The input callbacks are cleared first, because
// Wire with both flags false would leave old ones in place; afterwards the root hears only enter
// and leave through the callbacks set here.
void TXBaseControl::SetupCommandButton(TXButton* element, const std::string& buttonName,
                                       const std::string& commandName) {
  if (!element) return;
  if (ButtonCollection()) ButtonCollection()->SetupElement(element, buttonName);
  element->OnPress = element->OnRelease = element->OnClick = nullptr;
  element->OnMouseDown = element->OnMouseUp = nullptr;
  element->OnMouseMove = nullptr;
  Wire(element, false, false);
  element->ElementName = commandName;
  element->SetTag(0);
  // With -1 the element has no state of its own, so HasTarget and RunTarget turn to the shared
  // state of the event.
  element->StateIndex = -1;
  ApplyCursorRule(element);
}

// ---- Element handlers -------------------------------------------------------------------------------------

void TXBaseControl::WriteButtonKey() {
  static constexpr std::string_view keys[3] = {"LButton", "RButton", "MButton"};
  // Values 0 to 2 index the table; a higher value leaves the variable as it was.
  if (LastButton <= 2) SetVar("key", keys[LastButton]);
}

// Tells whether RunTarget would have something to run. The element's own state comes first and is
// not checked further; the shared state counts only if CanRun accepts its name. The handlers ask
// this before they open an event scope or write variables.
bool TXBaseControl::HasTarget(const TKVRBaseGuiControl* element, TXGuiState fallback) const {
  return FStateMachine && ((element && element->StateIndex >= 0) || CanRun(StateNames[fallback]));
}

// Makes the same choice as HasTarget: an element with StateIndex 4 runs state 4 and the shared
// state is skipped, while -1 runs the shared state.
void TXBaseControl::RunTarget(TKVRBaseGuiControl* element, TXGuiState fallback) {
  if (element && element->StateIndex >= 0) {
    RunStateIndex(element->StateIndex);
  } else {
    RunState(fallback);
  }
}

namespace {
// The context of an element event for the length of its state run; an event raised from inside the
// run gets its own and the outer one comes back after it.
struct TEventScope {
  // The initialisers save the old context before the body overwrites it. The list of accepting
  // elements starts empty, so acceptances of the outer event do not count for the inner one.
  TEventScope(TKVRGuiEventKind kind, TKVRBaseGuiControl* sender, TKVRGuiEventKind& kindField,
              TComponentRef<TKVRBaseGuiControl>& senderField, std::vector<TComponentRef<TKVRBaseGuiControl>>& accepted)
      : Kind(kindField), Sender(senderField), Accepted(accepted), SavedKind(kindField), SavedSender(senderField.Get()),
        SavedAccepted(accepted) {
    Kind = kind;
    Sender = sender;
    Accepted.clear();
  }
  // Runs on every way out of a handler. The saved sender is a weak reference, so if the inner run
  // freed that element, the outer event comes back with a null sender and not with a dangling
  // pointer.
  ~TEventScope() {
    Kind = SavedKind;
    Sender = SavedSender.Get();
    Accepted = SavedAccepted;
  }
  TEventScope(const TEventScope&) = delete;
  TEventScope& operator=(const TEventScope&) = delete;
  TKVRGuiEventKind& Kind;
  TComponentRef<TKVRBaseGuiControl>& Sender;
  std::vector<TComponentRef<TKVRBaseGuiControl>>& Accepted;
  TKVRGuiEventKind SavedKind;
  TComponentRef<TKVRBaseGuiControl> SavedSender;
  std::vector<TComponentRef<TKVRBaseGuiControl>> SavedAccepted;
};
}  // namespace

// Shared path of press, release and click: it checks for a target, opens the event scope, writes
// the script variables and runs the state. The variables must be complete before RunTarget, since
// the state reads them during that call.
void TXBaseControl::ButtonEvent(TObject* sender, TKVRGuiEventKind kind, std::string_view press, int32_t doubleAbove,
                                TXGuiState fallback) {
  auto* e = dynamic_cast<TKVRBaseGuiControl*>(sender);
  if (!e || !FStateMachine) return;
  // Every press counts for double presses, also one that runs no state.
  if (kind == geMouseDown) RememberPress(e);
  if (!HasTarget(e, fallback)) return;
  const TEventScope scope(kind, e, FEventKind, FEventSender, FAccepted);
  WriteElement(e);
  SetVar("Status", "button");
  SetVar("Press", press);
  // The threshold differs by event. With a PressCount of 1 on the last pressed element, press and
  // click (threshold 0) write "1" but release (threshold 1) writes "0"; with 2 all three write
  // "1". On another element it is "0" whatever the count.
  SetVar("Double", e == LastPressed() && PressCount > doubleAbove ? "1" : "0");
  WriteButtonKey();
  // This stays the last use of the element, because the state may free it.
  RunTarget(e, fallback);
}

void TXBaseControl::PressHandler(TObject* sender) { ButtonEvent(sender, geMouseDown, "d", 0, gsOnPressGUI); }
void TXBaseControl::ReleaseHandler(TObject* sender) { ButtonEvent(sender, geMouseUp, "u", 1, gsOnUnPressGUI); }
void TXBaseControl::ClickHandler(TObject* sender) { ButtonEvent(sender, geClick, "c", 0, gsOnClickGUI); }

// Entering uses only the shared enter state, not the element's own StateIndex, which belongs to
// press, change and scroll events.
void TXBaseControl::MouseEnterHandler(TObject* sender) {
  auto* e = dynamic_cast<TKVRBaseGuiControl*>(sender);
  if (!e || !FStateMachine) return;
  // The enter state may free the element, so the pointer is not used after the run.
  const TComponentRef<TKVRBaseGuiControl> element(e);
  if (CanRun(StateNames[gsOnMouseEnterGUI])) {
    const TEventScope scope(geMouseEnter, e, FEventKind, FEventSender, FAccepted);
    WriteElement(e);
    SetVar("Status", "mouseenter");
    RunState(gsOnMouseEnterGUI);
  }
  // Set whether or not an enter state exists. If the state freed the element, the reference yields
  // null and there is no hint element.
  FHintElement = element.Get();
}

void TXBaseControl::MouseLeaveHandler(TObject* sender) {
  auto* e = dynamic_cast<TKVRBaseGuiControl*>(sender);
  if (!e || !CanRun(StateNames[gsOnMouseLeaveGUI])) return;
  const TEventScope scope(geMouseLeave, e, FEventKind, FEventSender, FAccepted);
  WriteElement(e);
  SetVar("Status", "mouseleave");
  RunState(gsOnMouseLeaveGUI);
}

// Reached through SetOnChange of the change sources. The element's own state takes precedence over
// the shared gsOnChange, as with buttons.
void TXBaseControl::SelectHandler(TObject* sender) {
  auto* e = dynamic_cast<TKVRBaseGuiControl*>(sender);
  if (!e || !HasTarget(e, gsOnChange)) return;
  const TEventScope scope(geSelect, e, FEventKind, FEventSender, FAccepted);
  WriteElement(e);
  SetVar("Status", "select");
  RunTarget(e, gsOnChange);
}


void TXBaseControl::FadeInHandler(TObject* sender) { FadeHandler(sender, "in"); }
void TXBaseControl::FadeOutHandler(TObject* sender) { FadeHandler(sender, "out"); }
void TXBaseControl::FadeFreezeHandler(TObject* sender) { FadeHandler(sender, "freeze"); }

// Shared by the ends of fade in, fade out and freeze, told apart by Press. No event scope is
// opened, so the state sees whatever event context surrounds the fade, and FAccepted is not
// cleared.
void TXBaseControl::FadeHandler(TObject* sender, std::string_view press) {
  auto* e = dynamic_cast<TKVRBaseGuiControl*>(sender);
  if (!e || !HasTarget(e, gsOnChange)) return;
  WriteElement(e);
  SetVar("Status", "fade");
  SetVar("Press", press);
  RunTarget(e, gsOnChange);
}

void TXBaseControl::ScrollHandler(TObject* sender) {
  auto* e = dynamic_cast<TXGuiScroll*>(sender);
  if (!e || !FStateMachine) return;
  // Done before the target check, so a scroll replaces the remembered press even when no state
  // runs for it. The cast gives the null a definite pointer type.
  RememberPress(static_cast<TKVRBaseGuiControl*>(nullptr));
  if (!HasTarget(e, gsOnChange)) return;
  const TEventScope scope(geScroll, e, FEventKind, FEventSender, FAccepted);
  WriteElement(e);
  SetVar("Status", "scroll");
  RunTarget(e, gsOnChange);
}

// Key events have no element: the sender is null and ElementHandle is "0", while tag carries the
// key code. Down, repeat and up share one state and differ in kind and Press; releasing key 65,
// for instance, gives tag 65 and Press "u".
void TXBaseControl::KeyEvent(TKVRGuiEventKind kind, uint16_t key, std::string_view press) {
  if (!CanRun(StateNames[gsOnKeyDown])) return;
  const TEventScope scope(kind, nullptr, FEventKind, FEventSender, FAccepted);
  SetVar("ElementHandle", "0");
  SetVar("tag", int64_t(key));
  SetVar("Status", "key");
  SetVar("Press", press);
  RunState(gsOnKeyDown);
}

void TXBaseControl::KeyDownEvent(uint16_t key) { KeyEvent(geKeyDown, key, "d"); }
void TXBaseControl::KeyRepeatEvent(uint16_t key, TKVRShiftState shift) {
  (void)shift;
  KeyEvent(geKeyRepeat, key, "r");
}
void TXBaseControl::KeyUpEvent(uint16_t key) { KeyEvent(geKeyUp, key, "u"); }

// The name is resolved to an index once, here, and events use the index from then on. Without a
// state machine the index becomes -1, and the element falls back to the shared states.
void TXBaseControl::SetElementPressState(TKVRBaseGuiControl* element, const std::string& stateName) {
  if (!element) return;
  element->StateIndex = FStateMachine ? FStateMachine->IndexOfState(stateName) : -1;
}

std::string TXBaseControl::GetElementPressState(const TKVRBaseGuiControl* element) const {
  if (!element || !FStateMachine) return {};
  return FStateMachine->GetStateName(element->StateIndex);
}

// ---- Event context -----------------------------------------------------------------------------------------

int32_t TXBaseControl::EventAccepted(TKVRBaseGuiControl* element) {
  // The result is a position counted from 1, and 0 means a null element. Accepting A, then B, then
  // A again returns 1, 2 and 1; the repeat adds nothing. References to freed elements stay in the
  // list, so later positions do not shift.
  if (!element) return 0;
  for (size_t i = 0; i < FAccepted.size(); ++i)
    if (FAccepted[i].Get() == element) return int32_t(i) + 1;
  FAccepted.emplace_back(element);
  return int32_t(FAccepted.size());
}

bool TXBaseControl::IsEventAccepted(const TKVRBaseGuiControl* element) const {
  if (!element) return false;
  for (const auto& a : FAccepted)
    if (a.Get() == element) return true;
  return false;
}

// Offers the current event to the direct parent only, by running the parent's own state. It works
// only while an event context is set, and the parent must have a state index of 0 or more; shared
// states are not tried.
bool TXBaseControl::EventToParent(TKVRBaseGuiControl* element) {
  if (!FStateMachine || FEventKind == geNone || !element) return false;
  auto* parent = dynamic_cast<TKVRBaseGuiControl*>(element->Parent());
  if (!parent || parent->StateIndex < 0) return false;
  // Acceptance is recognised by growth of the list during the run, so an element that was already
  // in the list does not count as a new acceptance.
  const size_t before = FAccepted.size();
  RunStateIndex(parent->StateIndex);
  return FAccepted.size() > before;
}

// Like EventToParent, but climbs on through the ancestors until one run adds an acceptance.
// Ancestors without a state are passed over, and the walk ends at the first parent that is no GUI
// control.
bool TXBaseControl::EventToInherited(TKVRBaseGuiControl* element) {
  if (!FStateMachine || FEventKind == geNone || !element) return false;
  // The walk holds the ancestors weakly: a state may free them.
  TComponentRef<TKVRBaseGuiControl> at(dynamic_cast<TKVRBaseGuiControl*>(element->Parent()));
  while (TKVRBaseGuiControl* parent = at.Get()) {
    if (parent->StateIndex >= 0) {
      const size_t before = FAccepted.size();
      RunStateIndex(parent->StateIndex);
      if (FAccepted.size() > before) return true;
      // If the state freed the ancestor that just ran, its parent link is gone and the walk cannot
      // go on.
      if (!at) return false;
    }
    at = dynamic_cast<TKVRBaseGuiControl*>(at->Parent());
  }
  return false;
}

// ---- Under the mouse ----------------------------------------------------------------------------------------

TKVRBaseGuiControl* TXBaseControl::GetControlUnderMouse() const {
  TKVRBaseGuiControl* hot = GetHotKVRGuiControl();
  // The root and its fixed children are not elements in the caller's sense, so a mouse over them
  // counts as over nothing.
  if (!hot || hot == static_cast<const TKVRBaseGuiControl*>(this) || IsFixedChild(hot)) return nullptr;
  return hot;
}

// Looks up the element at the current mouse position without storing it. GetControlUnderMouse
// instead reads the stored hot control, which can lag behind when elements have moved under a
// resting mouse.
TKVRBaseGuiControl* TXBaseControl::TestElementUnderMouse() { return ControlAt(CurrentMouseX, CurrentMouseY); }

// Makes the fresh lookup the hot control, also when it found nothing: null then clears the
// previous one.
TKVRBaseGuiControl* TXBaseControl::UpdateElementUnderMouse() {
  TKVRBaseGuiControl* found = TestElementUnderMouse();
  SetHotKVRGuiControl(found);
  return found;
}

// ---- Removal ----------------------------------------------------------------------------------------------

void TXBaseControl::RemoveElement(TKVRBaseGuiControl* element) {
  // An element already waiting for removal, by queue or by timer, or lying beneath such an
  // element, is refused, so it cannot enter the queue twice.
  if (!element || element == static_cast<TKVRBaseGuiControl*>(this) || IsFixedChild(element) || IsPendingFree(element))
    return;
  const TXGuiSilentUpdate silent(*this);
  const TComponentRef<TKVRBaseGuiControl> watch(element);
  // Hiding runs the focus handlers, which may free the element.
  element->SetVisible(false);
  if (!watch) return;
  // The element leaves its parent before FRemoved takes it, so that only one of them holds it. It
  // stays alive in the queue, which lets a handler of this element that is still on the call stack
  // finish.
  element->MoveTo(nullptr);
  FRemoved.emplace_back(element);
}

// Also true for a descendant of a waiting element, since it will go together with its ancestor: a
// button on a removed panel counts as waiting. A null element gives false.
bool TXBaseControl::IsPendingFree(const TKVRBaseGuiControl* element) const {
  for (const TKVRBaseSceneObject* p = element; p; p = p->Parent()) {
    for (const auto& r : FRemoved)
      if (r.get() == p) return true;
    for (const auto& t : FTimedFrees)
      if (t->Element.Get() == p) return true;
  }
  return false;
}

// Deletes directly, so it must not run from a handler of an element it would delete;
// DelayClearElements takes the deferred way through RemoveElement.
void TXBaseControl::ClearElements() {
  const TXGuiSilentUpdate silent(*this);
  for (auto& ref : FLayers)
    if (TKVRImageGuiControl* layer = ref.Get()) layer->DeleteChildren();
  DeleteChildren();
}

void TXBaseControl::DelayClearElements() {
  const auto removeChildren = [&](TKVRBaseSceneObject* parent, bool keepFixed) {
    if (!parent) return;
    // The children are collected as weak references first. RemoveElement changes the child list
    // and can run handlers that free siblings, so walking the live list by index would skip or
    // miss entries.
    std::vector<TComponentRef<TKVRBaseGuiControl>> children;
    for (int i = parent->GetCount() - 1; i >= 0; --i)
      if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(parent->GetChild(i)); c && !(keepFixed && IsFixedChild(c)))
        children.emplace_back(c);
    for (auto& c : children)
      if (c) RemoveElement(c.Get());
  };
  removeChildren(FrontLayer(), false);
  removeChildren(BackLayer(), false);
  removeChildren(CommandLayer(), false);
  // The root's own children come last, and the fixed ones stay in place.
  removeChildren(this, true);
}

// A second call for the same element, or one for something beneath it, is ignored and does not
// change the time already running.
void TXBaseControl::AddDelayTimeFree(TKVRBaseGuiControl* element, float seconds) {
  if (!element || IsFixedChild(element) || IsPendingFree(element)) return;
  auto record = std::make_unique<TDelayTimeFree>();
  record->Time = seconds;
  record->Element = element;
  record->Id = FNextId++;
  FTimedFrees.push_back(std::move(record));
}

// Looks at the timers only, whereas IsPendingFree includes the removal queue. Here too a timer on
// an ancestor counts.
bool TXBaseControl::IsDelayTimeFree(const TKVRBaseGuiControl* element) const {
  for (const TKVRBaseSceneObject* p = element; p; p = p->Parent())
    for (const auto& t : FTimedFrees)
      if (t->Element.Get() == p) return true;
  return false;
}

// Cancels only a timer set on exactly this element; one set on an ancestor goes on, so
// IsDelayTimeFree may still be true afterwards.
void TXBaseControl::RemoveDelayTimeFree(const TKVRBaseGuiControl* element) {
  if (!element) return;
  for (auto it = FTimedFrees.rbegin(); it != FTimedFrees.rend(); ++it)
    if ((*it)->Element.Get() == element) {
      // A reverse iterator's base lies one place behind the record it refers to. For the last of
      // three records base() is position 3, so stepping on once first gives position 2, the record
      // itself.
      FTimedFrees.erase(std::next(it).base());
      return;
    }
}

// ---- Delayed states -----------------------------------------------------------------------------------------

void TXBaseControl::AddDelayState(const std::string& state, bool unique, bool first) {
  // An entry stays in the queue while its state runs, so a state that queues itself with unique
  // set from inside that run adds nothing.
  if (unique && FindDelayState(state) >= 0) return;
  // The Id separates entries of the same name, which the queue allows when unique is not set.
  TDelayedState entry{state, FNextId++};
  if (first) {
    FDelayStates.insert(FDelayStates.begin(), std::move(entry));
  } else {
    FDelayStates.push_back(std::move(entry));
  }
}

// Removes every entry with this name. Called from inside a delayed state it may also take out the
// entry that is running; EvaluateDelayStates copes with that.
void TXBaseControl::RemoveDelayState(const std::string& state) {
  std::erase_if(FDelayStates, [&](const TDelayedState& e) { return SameText(e.Name, state); });
}

int32_t TXBaseControl::FindDelayState(const std::string& state) const {
  for (size_t i = 0; i < FDelayStates.size(); ++i)
    if (SameText(FDelayStates[i].Name, state)) return int32_t(i);
  return -1;
}

void TXBaseControl::EvaluateDelayStates() {
  int32_t runs = 0;
  // Both conditions are checked again each round, because a state can add entries, remove them or
  // affect the state machine. States queued during a run are therefore still handled in this call,
  // up to the limit.
  while (FStateMachine && !FDelayStates.empty()) {
    if (runs == XGuiMaxDelayedRuns) {
      // A state that queues itself again would hold the frame for ever: the rest waits.
      if (!FDelayLimitLogged)
        DebugLogError("TXBaseControl: more than " + std::to_string(XGuiMaxDelayedRuns) +
                      " delayed states in one frame; the rest runs next frame (" + FDelayStates.front().Name + ")");
      // Keeps the message from being repeated each frame while the queue stays over the limit; a
      // call that gets past the loop arms it again.
      FDelayLimitLogged = true;
      return;
    }
    ++runs;
    // A copy, since the run can reallocate the queue or remove the front entry.
    const TDelayedState entry = FDelayStates.front();
    FStateMachine->SwitchTo(entry.Name);
    RunMachine();
    // The state may have changed the queue: the entry that ran leaves it by its identity.
    std::erase_if(FDelayStates, [&](const TDelayedState& e) { return e.Id == entry.Id; });
  }
  FDelayLimitLogged = false;
}

// ---- Timed states -------------------------------------------------------------------------------------------

int32_t TXBaseControl::DelayTimeExecAdd(const std::string& state, float seconds, bool unique) {
  // With unique set, an existing record of this state is reused and its time starts afresh: adding
  // a state with 2 seconds and again with 5 leaves one record with 5 seconds. The returned index
  // holds only until the list changes.
  int32_t index = unique ? DelayTimeExecFind(state) : -1;
  if (index < 0) {
    // Each record is allocated on its own, so its address stays the same while the vector grows or
    // shifts; FindLive depends on that.
    auto record = std::make_unique<TDelayTimeExec>();
    record->Id = FNextId++;
    FTimedStates.push_back(std::move(record));
    index = int32_t(FTimedStates.size()) - 1;
  }
  FTimedStates[size_t(index)]->State = state;
  FTimedStates[size_t(index)]->Time = seconds;
  return index;
}

void TXBaseControl::DelayTimeExecDelete(int32_t index, bool evaluate) {
  TDelayTimeExec* record = DelayTimeExecGet(index);
  if (!record) return;
  // Taken before the state runs, because the state may delete the record, after which its Id can
  // no longer be read.
  const uint64_t id = record->Id;
  if (evaluate) DelayTimeExecEvaluate(index);
  if (auto it = FindLive(FTimedStates, record, id); it != FTimedStates.end()) FTimedStates.erase(it);
}

// Works on a snapshot: records that the evaluated states add meanwhile are not in it and survive
// the clear. All states run before the first erase, and a record that an earlier state has deleted
// is skipped.
void TXBaseControl::DelayTimeExecClear(bool evaluate) {
  std::vector<std::pair<TDelayTimeExec*, uint64_t>> walk;
  for (const auto& r : FTimedStates) walk.emplace_back(r.get(), r->Id);
  if (evaluate)
    for (const auto& [record, id] : walk)
      if (auto it = FindLive(FTimedStates, record, id); it != FTimedStates.end())
        DelayTimeExecEvaluate(int32_t(it - FTimedStates.begin()));
  for (const auto& [record, id] : walk)
    if (auto it = FindLive(FTimedStates, record, id); it != FTimedStates.end()) FTimedStates.erase(it);
}

int32_t TXBaseControl::DelayTimeExecFind(const std::string& state) const {
  for (size_t i = 0; i < FTimedStates.size(); ++i)
    if (SameText(FTimedStates[i]->State, state)) return int32_t(i);
  return -1;
}

// Any index outside the list gives null, which lets callers pass the -1 of a failed search
// straight on. The list keeps ownership of the record.
TDelayTimeExec* TXBaseControl::DelayTimeExecGet(int32_t index) const {
  return index >= 0 && size_t(index) < FTimedStates.size() ? FTimedStates[size_t(index)].get() : nullptr;
}

// Runs the state of a record but leaves the record in the list and its time unchanged; the callers
// do the erasing. An empty state name runs nothing.
void TXBaseControl::DelayTimeExecEvaluate(int32_t index) {
  TDelayTimeExec* record = DelayTimeExecGet(index);
  if (!FStateMachine || !record || record->State.empty()) return;
  FStateMachine->SwitchTo(record->State);
  RunMachine();
}

// The comparison is strict, so among equal times the earliest record wins: times 3, 1, 1 give
// index 1. An empty list gives -1, which the two getters below turn into an empty name and 0.
int32_t TXBaseControl::DelayTimeExecNextIndex() const {
  int32_t best = -1;
  for (size_t i = 0; i < FTimedStates.size(); ++i)
    if (best < 0 || FTimedStates[i]->Time < FTimedStates[size_t(best)]->Time) best = int32_t(i);
  return best;
}

std::string TXBaseControl::GetDelayExecuteState() const {
  const TDelayTimeExec* r = DelayTimeExecGet(DelayTimeExecNextIndex());
  return r ? r->State : std::string();
}

float TXBaseControl::GetDelayExecuteTime() const {
  const TDelayTimeExec* r = DelayTimeExecGet(DelayTimeExecNextIndex());
  return r ? r->Time : 0.0f;
}

void TXBaseControl::CountDownTimedStates(float deltaTime) {
  // Records added by a state during this pass are not in the snapshot, so they do not lose this
  // frame's time and start counting on the next call.
  std::vector<std::pair<TDelayTimeExec*, uint64_t>> walk;
  for (const auto& r : FTimedStates) walk.emplace_back(r.get(), r->Id);
  // Goes from the newest record to the oldest. Each is looked up again, because a state run
  // earlier in the pass may have deleted it.
  for (auto w = walk.rbegin(); w != walk.rend(); ++w) {
    auto it = FindLive(FTimedStates, w->first, w->second);
    if (it == FTimedStates.end()) continue;
    (*it)->Time -= deltaTime;
    // Exactly zero counts as due: 0.5 seconds left and a frame of 0.5 runs the state now.
    if ((*it)->Time > 0) continue;
    DelayTimeExecEvaluate(int32_t(it - FTimedStates.begin()));
    // Erased after the run, and only if the state has not done so itself. A state that adds itself
    // again without unique gets a record with a new Id, which this erase does not touch.
    if (auto done = FindLive(FTimedStates, w->first, w->second); done != FTimedStates.end()) FTimedStates.erase(done);
  }
}

// ---- Fonts, element files, pictures --------------------------------------------------------------------------

void TXBaseControl::ResetFonts(TKVRBaseGuiControl* control) {
  // Null stands for the root. Only descendants get new fonts, not the control passed in.
  TKVRBaseGuiControl* at = control ? control : this;
  for (int i = at->GetCount() - 1; i >= 0; --i) {
    auto* child = dynamic_cast<TKVRBaseGuiControl*>(at->GetChild(i));
    if (!child) continue;
    if (auto* text = dynamic_cast<TKVRBaseGuiTextControl*>(child)) {
      // The bitmap fonts are searched first and the wide fonts only when the name is not found
      // there. If neither has it, the text is left with no font from either collection.
      TKVRBitmapFont* font = FontCollection ? FontCollection->FindFontByName(text->FontName) : nullptr;
      if (font) {
        text->SetBitmapFont(font);
      } else {
        text->SetBitmapFont(nullptr);
        TXWideFontItem* wide = WideFontCollection ? WideFontCollection->FindByID(text->FontName) : nullptr;
        text->SetSpaceText(wide ? wide->GetFont() : nullptr);
      }
    }
    ResetFonts(child);
  }
}

bool TXBaseControl::StoreElementToFile(TKVRBaseGuiControl* element, const std::string& fileName) {
  std::string resolved;
  // The name must pass ConfineFileName, and only the resolved form is used for writing.
  if (!element || !ConfineFileName(fileName, resolved)) return false;
  TKVRParserEx doc;
  // The children go under "Setup" of the first section, the same place SetupElementFromFile reads
  // them from.
  StoreChildren(doc.AddSection(nullptr)->ForceChild("Setup"), element);
  return doc.SaveToFile(resolved);
}

bool TXBaseControl::SetupElementFromFile(TKVRBaseGuiControl* element, const std::string& fileName) {
  if (!element) return false;
  TKVRParserEx doc;
  // The section belongs to doc, so doc has to live until the setup below is done.
  const TKVRParserStruct* section = LoadConfinedFirstSection(fileName, doc);
  if (!section) return false;
  element->LoadFromParserStruct(section, false);
  // A layer has set up its children from the same node.
  if (!dynamic_cast<TXGuiLayer*>(element)) SetupChildren(section->FindChild("Setup"), element);
  return true;
}

// Prepares a material's texture to take an image of the given class. Returns null when there is no
// collection, no library or no material of that name.
TKVRTexture* TXBaseControl::MaterialTextureAs(const std::string& materialName, const char* imageClass) {
  TKVRMaterialLibrary* library =
      ButtonCollection() ? ButtonCollection()->MaterialLibraryInterface().MaterialLibrary() : nullptr;
  TKVRLibMaterial* material = library ? library->LibMaterialByName(materialName) : nullptr;
  if (!material) return nullptr;
  TKVRTexture& texture = material->Material().Texture();
  // The class is set only when it differs, so an image of the right class is not replaced
  // needlessly.
  if (texture.GetImageClassName() != imageClass) texture.SetImageClassName(imageClass);
  // Dropped even when the class already matched, since both callers go on to change the picture
  // behind the handles.
  texture.DestroyHandles();
  return &texture;
}

bool TXBaseControl::LoadGraphicToMaterial(const std::string& materialName, const TKVRGraphic& graphic) {
  TKVRTexture* texture = MaterialTextureAs(materialName, TKVRPersistentImage::ClassInfo.Name);
  if (!texture) return false;
  if (auto* image = dynamic_cast<TKVRPersistentImage*>(texture->Image())) {
    // The copy is made in the graphic's own dynamic class and handed to the image, so the caller
    // keeps its graphic and may change or free it afterwards.
    std::unique_ptr<TKVRGraphic> copy = graphic.Class().Create();
    copy->CopyFrom(graphic);
    image->SetPicture(std::move(copy));
  }
  texture->SetDisabled(false);
  return true;
}

bool TXBaseControl::SetMinimapTextureToMaterial(const std::string& materialName) {
  TKVRTexture* texture = MaterialTextureAs(materialName, TKVRRefTextureImage::ClassInfo.Name);
  if (!texture) return false;
  // Refers to the minimap's image where LoadGraphicToMaterial stores a copy. Without a minimap the
  // reference is cleared.
  if (auto* image = dynamic_cast<TKVRRefTextureImage*>(texture->Image()))
    image->Reference = MiniMap() ? MiniMap()->MiniMapImage() : nullptr;
  texture->SetDisabled(false);
  return true;
}

// ---- Camera control element -----------------------------------------------------------------------------------

bool TXGUICameraControl::DispatchMouseDown(TObject*, TKVRMouseButton, TKVRShiftState, int, int) { return false; }
// As with a press, a release is reported as not taken and is not offered to the children, so the
// caller can pass it on; of the three, only moves are handled here.
bool TXGUICameraControl::DispatchMouseUp(TObject*, TKVRMouseButton, TKVRShiftState, int, int) { return false; }

// Children get the move first, and the first one that takes it ends the dispatch. Only then does
// the control test its own rectangle.
bool TXGUICameraControl::DispatchMouseMove(TObject* sender, TKVRShiftState shift, int x, int y) {
  if (!Visible()) return false;
  TFreeWatch pass = ChildPass();
  while (TKVRBaseSceneObject* child = pass.Next())
    if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(child); c && c->DispatchMouseMove(sender, shift, x, y)) return true;
  // A child's handler may have freed this control; in that case no member may be touched any more.
  if (!pass.OwnerAlive()) return false;
  const TKVRGuiRect& r = ScreenRect();
  // Left and top belong to the rectangle, right and bottom do not: with Left 10 and Right 20, x
  // from 10 to 19 is inside, so adjoining controls do not both claim an edge.
  if (HasEvent(ceMouse) && r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) {
    if (GetHotKVRGuiControl() != this) {
      const TFreeWatch watch = WatchFree();
      MouseEnter(shift, x, y);
      // The enter handler may free the control. The move still counts as taken, but MouseMove must
      // not be called on it.
      if (!watch.OwnerAlive()) return true;
    }
    MouseMove(shift, x, y);
    return true;
  }
  // Leave is sent only if this control was the hot one, and the move is still reported as not
  // taken so that others can have it.
  if (GetHotKVRGuiControl() == this) MouseLeave(shift, x, y);
  return false;
}

}  // namespace kvr
