/*
 * Implements a container control that loads and saves its child controls as keyed text, and the
 * scroll bars that move its content. Loading reads the layer's keys, lays them over an optional
 * template file and then creates or updates the children; nested layers repeat this for their own
 * lists, sharing one chain of open template files. Rendering shows or hides the two bars, clips
 * the content to the visible box and draws the bars last. A bar keeps its position in units from 0
 * to its length, and the layer reads it as a fraction to shift the anchors its children align to.
 * Handlers may free a control during these calls, so liveness is checked before members are used
 * again.
 */
#include "gui/XGuiLayer.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/XButton.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/XFontCollection.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/XMaterialLibraryInterface.h"

namespace kvr {

// Splits the index range at the skipped children. With 0 to 5 and children 2 and 3 skipped,
// renderRange gets (0, 1) and then (4, 5). Neighbouring skipped children produce no empty range,
// and an empty input range makes no call.
void ForEachRangeExcept(const TKVRBaseSceneObject& owner, int first, int last,
                        const std::function<bool(const TKVRBaseSceneObject*)>& skip,
                        const std::function<void(int, int)>& renderRange) {
  int start = first;
  for (int i = first; i <= last; ++i)
    if (skip(owner.GetChild(i))) {
      if (start < i) renderRange(start, i - 1);
      start = i + 1;
    }
  if (start <= last) renderRange(start, last);
}

namespace {

// The template files being read, outermost first, across nested layers: a template that names a
// file already on the chain, or a chain deeper than XGuiMaxTemplateDepth, is not read again.
std::vector<std::string>& TemplateChain() {
  // One list for all layers, because nested layers load through separate objects and a loop can
  // pass through several of them.
  static std::vector<std::string> chain;
  return chain;
}

// Keeps a file on the chain for the lifetime of the object, so it is removed on each way out of
// the load. Entries must be destroyed in reverse order, since the destructor drops the last name
// whatever it is; a copy would drop one name too many.
struct TChainEntry {
  explicit TChainEntry(const std::string& file) { TemplateChain().push_back(file); }
  ~TChainEntry() { TemplateChain().pop_back(); }
  TChainEntry(const TChainEntry&) = delete;
  TChainEntry& operator=(const TChainEntry&) = delete;
};

bool OnChain(const std::string& file) {
  for (const std::string& f : TemplateChain())
    if (SameText(f, file)) return true;
  return false;
}

// Looks at direct children only, by type and name, and gives null when there is none.
template <class TScroll>
TScroll* FindScroll(const TKVRBaseSceneObject& layer, std::string_view name) {
  for (int i = 0; i < layer.GetCount(); ++i)
    if (auto* s = dynamic_cast<TScroll*>(layer.GetChild(i)); s && SameText(s->ElementName, name)) return s;
  return nullptr;
}

}  // namespace

// Gives null when the name is refused, the file is missing or does not parse, or it holds no
// section. The section belongs to doc, so the caller must keep doc alive while using it.
const TKVRParserStruct* LoadConfinedFirstSection(const std::string& name, TKVRParserEx& doc) {
  std::string resolved;
  if (!ConfineFileName(name, resolved) || !FileStreamExists(resolved)) return nullptr;
  std::unique_ptr<TStream> stream = CreateFileStream(resolved, fmFileLoad);
  if (!stream || !doc.LoadFromStream(stream.get()) || doc.GetCount() == 0) return nullptr;
  return doc.GetSection(0);
}

// ---- Layers ------------------------------------------------------------------------------------------

TXGuiLayer::TXGuiLayer(TComponent* owner) : TKVRImageGuiControl(owner) {}

TXGuiLayer::~TXGuiLayer() = default;

TXGuiHScroll* TXGuiLayer::FindHScroll() const { return FindScroll<TXGuiHScroll>(*this, "_hs"); }
TXGuiVScroll* TXGuiLayer::FindVScroll() const { return FindScroll<TXGuiVScroll>(*this, "_vs"); }

// Creates the bar when it is missing, which also happens after DeleteChildren has removed it with
// the other children. The leading underscore in the name makes StoreChildren leave it out of saved
// files.
TXGuiHScroll* TXGuiLayer::GetHScroll() {
  if (TXGuiHScroll* s = FindHScroll()) return s;
  auto* s = AddNewChild<TXGuiHScroll>();
  s->ElementName = "_hs";
  s->SetMaterialLibrary(GetMaterialLibrary());
  s->AllowScroll = false;
  s->HAlign = halParentLeft;
  s->VAlign = valParentBottomHeight;
  return s;
}

TXGuiVScroll* TXGuiLayer::GetVScroll() {
  if (TXGuiVScroll* s = FindVScroll()) return s;
  auto* s = AddNewChild<TXGuiVScroll>();
  s->ElementName = "_vs";
  s->SetMaterialLibrary(GetMaterialLibrary());
  s->AllowScroll = false;
  s->HAlign = halParentRightWidth;
  s->VAlign = valParentTop;
  return s;
}

void TXGuiLayer::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  TKVRImageGuiControl::SetMaterialLibrary(library);
  // Going through the getters means that this call creates both bars if they do not exist yet.
  GetHScroll()->SetMaterialLibrary(library);
  GetVScroll()->SetMaterialLibrary(library);
}

bool TXGuiLayer::LoadFromFile(const std::string& name) {
  // The children go before the file is looked at, so a failed load returns false with the layer
  // already emptied.
  DeleteChildren();
  std::string resolved;
  TKVRParserEx doc;
  const TKVRParserStruct* section = ConfineFileName(name, resolved) ? LoadConfinedFirstSection(resolved, doc) : nullptr;
  if (!section) return false;
  // The file itself goes on the chain before its contents are read, so a template that names it
  // again is recognised as a loop.
  const TChainEntry entry(resolved);
  LoadFromParserStruct(section, true);
  return true;
}

bool TXGuiLayer::SaveToFile(const std::string& name) {
  std::string resolved;
  if (!ConfineFileName(name, resolved)) return false;
  TKVRParserEx doc;
  SaveToParserStruct(doc.AddSection(nullptr));
  return doc.SaveToFile(resolved);
}

// Keys are applied in the order node, template, node again. A key that is 200 in the template and
// 300 in the node is set to 300, then 200, then 300. With clear set, a null node still empties the
// layer.
void TXGuiLayer::LoadFromParserStruct(const TKVRParserStruct* node, bool clear) {
  if (clear) {
    DefaultCursorIndex = 0;
    DeleteChildren();
  }
  if (!node) return;
  TKVRImageGuiControl::LoadFromParserStruct(node, clear);
  // The layer starts from its template and overrides it: the template is read over the layer, then
  // the layer's own keys again, then its own child list updates the template's children.
  const std::string inherited = Inherited;
  std::string resolved;
  if (!inherited.empty() && ConfineFileName(inherited, resolved)) {
    if (OnChain(resolved)) {
      DebugLogError("TXGuiLayer: the template " + inherited + " inherits itself; not read again");
    } else if (int(TemplateChain().size()) >= XGuiMaxTemplateDepth) {
      DebugLogError("TXGuiLayer: templates nested deeper than " + std::to_string(XGuiMaxTemplateDepth) + " at " +
                    inherited + "; not read");
    } else {
      TKVRParserEx doc;
      if (const TKVRParserStruct* section = LoadConfinedFirstSection(resolved, doc)) {
        {
          // The inner block takes the template off the chain before the node's own children are
          // set up. A child layer in that list may therefore inherit the same file without being
          // taken for a loop.
          const TChainEntry entry(resolved);
          // Clear is off here, as it would delete the layer's children and reset
          // DefaultCursorIndex in the middle of the load.
          LoadFromParserStruct(section, false);
        }
        TKVRImageGuiControl::LoadFromParserStruct(node, false);
      }
    }
    Inherited = inherited;
  }
  // Must follow the template, whose children exist by now: an item with the name of one of them
  // updates it instead of adding a second control.
  SetupChildren(node->FindChild("setup"), this);
}

void TXGuiLayer::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  TKVRImageGuiControl::SaveToParserStruct(node);
  StoreChildren(node->ForceChild("setup"), this);
}

void TXGuiLayer::StoreChildren(TKVRParserStruct* node, TKVRBaseGuiControl* parent) {
  if (!node || !parent) return;
  for (int i = 0; i < parent->GetCount(); ++i) {
    auto* c = dynamic_cast<TKVRBaseGuiControl*>(parent->GetChild(i));
    // Names starting with an underscore belong to parts that code creates itself, such as the bars
    // and their buttons, so they are not written.
    if (!c || (!c->ElementName.empty() && c->ElementName[0] == '_')) continue;
    TKVRParserStruct* item = node->ForceChild("*");
    item->WriteString("name", c->ElementName);
    item->WriteString("class", c->ClassName());
    TKVRParserStruct* setup = item->ForceChild("setup");
    c->SaveToParserStruct(setup);
    // A layer writes its own child list.
    if (!dynamic_cast<TXGuiLayer*>(c)) {
      bool hasChildren = false;
      for (int k = 0; k < c->GetCount() && !hasChildren; ++k)
        hasChildren = dynamic_cast<TKVRBaseGuiControl*>(c->GetChild(k)) != nullptr;
      // The list goes into a "setup" inside the child's own "setup", which is where SetupChildren
      // looks for it.
      if (hasChildren) StoreChildren(setup->ForceChild("setup"), c);
    }
  }
}

// Each "*" item either updates the control found under its name or creates one from its class. The
// class key is not read for a control that was found, and an item without a name makes a new
// control each time it is read. Items of unknown class are passed over.
void TXGuiLayer::SetupChildren(const TKVRParserStruct* node, TKVRBaseGuiControl* parent) {
  if (!node || !parent) return;
  for (const TKVRParserStruct* item : node->Children()) {
    if (item->Name() != "*") continue;
    const std::string name = item->ReadString("name");
    TKVRBaseGuiControl* control = name.empty() ? nullptr : parent->FindControlByPath(name);
    if (!control) {
      const TKVRGuiControlClassRegistry::TEntry* entry = FindKVRGuiControlClass(item->ReadString("class"));
      if (!entry) continue;
      // The unique_ptr destroys an object that turns out not to be a TKVRBaseGuiControl. It lets
      // go just before AddChild, so that the control is not deleted twice.
      std::unique_ptr<TKVRBaseGui> made = entry->Create();
      control = dynamic_cast<TKVRBaseGuiControl*>(made.get());
      if (!control) continue;
      made.release();
      parent->AddChild(control);
      control->ElementName = name;
    }
    const TKVRParserStruct* setup = item->FindChild("setup");
    if (!setup) continue;
    auto* layer = dynamic_cast<TXGuiLayer*>(control);
    if (layer) {
      // A layer sets up its own children inside LoadFromParserStruct below, so it needs the
      // collections before that call.
      layer->SetButtonCollection(FButtonCollection);
      layer->FontCollection = FontCollection;
      layer->WideFontCollection = WideFontCollection;
    }
    if (FButtonCollection) {
      if (auto* image = dynamic_cast<TKVRImageGuiControl*>(control))
        image->SetMaterialLibrary(FButtonCollection->MaterialLibraryInterface().MaterialLibrary());
      const std::string definition = setup->ReadString("inherited");
      // The shared definition is applied first and the item's own keys are loaded after it, so the
      // item can override what the definition set.
      if (!definition.empty()) FButtonCollection->SetupElement(control, definition);
    }
    control->LoadFromParserStruct(setup, false);
    // Fonts are looked up after the load because FontName may come from it. A wide font is tried
    // first, and the bitmap font is looked up only when the control has no space text.
    if (auto* text = dynamic_cast<TKVRBaseGuiTextControl*>(control)) {
      if (WideFontCollection)
        if (TXWideFontItem* wide = WideFontCollection->FindByID(text->FontName)) text->SetSpaceText(wide->GetFont());
      if (!text->SpaceText() && FontCollection)
        if (TKVRBitmapFont* font = FontCollection->FindFontByName(text->FontName)) text->SetBitmapFont(font);
    }
    // A layer has read its child list itself.
    if (!layer) SetupChildren(setup->FindChild("setup"), control);
  }
}

// Without a library material the layer draws no image, only its caption, and that only when it has
// both a font and some text. A plain container thus draws nothing of its own.
void TXGuiLayer::DrawSelf(TRenderContextInfo& rci) {
  if (Material().LibMaterial()) {
    TKVRImageGuiControl::DrawSelf(rci);
  } else if (HasFont() && (!Caption().empty() || !WideCaption().empty())) {
    DrawCaption(rci);
  }
}

// Both bars are left out here because this runs inside the layer's clip; DoRender draws them after
// the clip has ended.
void TXGuiLayer::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  const TKVRBaseSceneObject* h = FindHScroll();
  const TKVRBaseSceneObject* v = FindVScroll();
  ForEachRangeExcept(
      *this, firstChildIndex, lastChildIndex, [&](const TKVRBaseSceneObject* c) { return c == h || c == v; },
      [&](int a, int b) { TKVRImageGuiControl::RenderChildren(a, b, rci); });
}

void TXGuiLayer::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TXGuiHScroll* h = GetHScroll();
  TXGuiVScroll* v = GetVScroll();
  // Showing or hiding a bar may run handlers that free the layer.
  const TFreeWatch watch = WatchFree();
  h->SetVisible(ScrollsHorizontally());
  if (!watch.OwnerAlive()) return;
  // Fetched again because a handler run by SetVisible may have deleted the bar while the layer
  // itself lived on; the getter then makes a new one. The same goes for the horizontal bar below.
  v = GetVScroll();
  v->SetVisible(ScrollsVertically());
  if (!watch.OwnerAlive()) return;
  h = GetHScroll();
  if (!h->Visible() && !v->Visible()) {
    TKVRImageGuiControl::DoRender(rci, renderSelf, renderChildren);
    return;
  }
  Relayout();
  // Each bar is made as long as the visible box on its axis, in width and in logic length.
  h->Width = LogicWidth();
  h->SetLogicWidth(LogicWidth());
  v->Height = LogicHeight();
  v->SetLogicHeight(LogicHeight());
  // A pass without colour draws the content unclipped and leaves the bars out.
  if (rci.NoColorPass) {
    TKVRImageGuiControl::DoRender(rci, renderSelf, renderChildren);
    return;
  }
  const int32_t left = RoundInt(double(Position()->X())), top = RoundInt(double(Position()->Y()));
  // The right edge is the position plus the scaled visible width: left 100, LogicWidth 200 and
  // scale 1.5 give 400.
  TKVRGuiRect r{left, top, RoundInt(double(float(left) + float(LogicWidth()) * AbsScaleX())),
                RoundInt(double(float(top) + float(LogicHeight()) * AbsScaleY()))};
  if (GetKVRGuiClipDepth() > 0) {
    TKVRGuiRect c;
    GetKVRGuiClipRect(c);
    // Inside another clip the boxes are intersected, so a nested layer cannot draw outside its
    // container. An outer range of 0 to 150 and an own range of 100 to 400 leave 100 to 150.
    r = {std::max(r.Left, c.Left), std::max(r.Top, c.Top), std::min(r.Right, c.Right), std::min(r.Bottom, c.Bottom)};
  }
  const bool empty = !(r.Left < r.Right && r.Top < r.Bottom);
  // The content inside the visible box; an empty box clips everything away and leaves the layer
  // and its children without a hit rectangle.
  TKVRGuiRect saved;
  // Boxes that do not overlap give a right edge left of the left one, such as 300 and 150. The
  // rectangle is then cut to zero size at its top-left corner instead of being passed on with a
  // negative size.
  BeginKVRGuiClip(empty ? TKVRGuiRect{r.Left, r.Top, r.Left, r.Top} : r, Scene(), saved);
  TKVRImageGuiControl::DoRender(rci, renderSelf, renderChildren);
  EndKVRGuiClip(saved, Scene());
  if (empty || !watch.OwnerAlive()) return;
  // Drawn after the clip has ended, so the bars lie over the content. They are looked up without
  // being created, so a bar removed during the render does not come back here.
  for (TKVRBaseGuiControl* bar : {static_cast<TKVRBaseGuiControl*>(FindHScroll()),
                                  static_cast<TKVRBaseGuiControl*>(FindVScroll())})
    if (bar && bar->Visible()) bar->Render(rci);
}

// Moves the parent's edges by the scrolled distance: the bar's fraction times the hidden part of
// the size, scaled. With Width 1000, 800 visible and scale 1, a fraction of 0.5 shifts by 100. At
// 1 the shift is 200, which brings the right anchor to x + 800, the end of the visible box.
int32_t TXGuiLayer::ScrolledAnchor(uint8_t align, bool horizontal) {
  const float f = horizontal ? GetHScroll()->GetPosition() : GetVScroll()->GetPosition();
  const float x = horizontal ? Position()->X() : Position()->Y();
  const int32_t w = horizontal ? Width : Height;
  const int32_t visible = horizontal ? LogicWidth() : LogicHeight();
  const float scale = horizontal ? AbsScaleX() : AbsScaleY();
  const float shift = f * float(int64_t(w) - visible) * scale;
  // The top bit is masked off before the choice. The hal names serve both axes, so the vertical
  // constants must keep the same numbers as the horizontal ones.
  switch (align & 0x7F) {
    case halParentLeft:
      return RoundInt(double(x - shift));
    case halParentRight:
    case halParentRightWidth:
      return RoundInt(double(x + float(w) * scale - shift));
    case halParentMiddle:
      return RoundInt(double(x + float(w / 2) * scale - shift));
    case halLeft:
    case halRight:
    case halMiddle:
    case halRightWidth:
      return horizontal ? TKVRImageGuiControl::GetAnchorX(align, true) : TKVRImageGuiControl::GetAnchorY(align, true);
    default:
      return 0;
  }
}

// The scrolled anchor is used only when the caller allows it and the layer scrolls on this axis.
// Otherwise the bar's position has no effect on the result.
int32_t TXGuiLayer::GetAnchorX(uint8_t align, bool allowScroll) {
  if (allowScroll && ScrollsHorizontally()) return ScrolledAnchor(align, true);
  return TKVRImageGuiControl::GetAnchorX(align, allowScroll);
}

int32_t TXGuiLayer::GetAnchorY(uint8_t align, bool allowScroll) {
  if (allowScroll && ScrollsVertically()) return ScrolledAnchor(align, false);
  return TKVRImageGuiControl::GetAnchorY(align, allowScroll);
}

// ---- Scroll bars ------------------------------------------------------------------------------------------

TXGuiScroll::TXGuiScroll(bool horizontal, TComponent* owner) : TKVRImageGuiControl(owner), FHorizontal(horizontal) {
  // The names and the references are matched by index, so both arrays must keep the same order.
  const char* names[3] = {"_thumb", "_increase", "_decrease"};
  TComponentRef<TXButton>* refs[3] = {&FThumb, &FIncrease, &FDecrease};
  for (int i = 0; i < 3; ++i) {
    auto* b = AddNewChild<TXButton>();
    b->ElementName = names[i];
    *refs[i] = b;
    Wire(*b);
  }
}

TXGuiScroll::~TXGuiScroll() = default;

// The three buttons share the same handlers, which tell them apart by sender. A press on an arrow
// also records a drag start, but moves are followed for the thumb alone. The lambdas hold this
// bar's pointer, so they must be set anew on a button that has taken over another one's settings.
void TXGuiScroll::Wire(TXButton& button) {
  button.OnClick = [this](TXButton* sender) { ArrowClick(sender); };
  button.OnMouseDown = [this](TObject*, TKVRMouseButton, TKVRShiftState, int x, int y) { DragBegin(x, y); };
  button.OnMouseMove = [this](TObject* sender, TKVRShiftState shift, int x, int y) {
    if (sender == FThumb.Get()) DragTo(shift, x, y);
  };
  button.AllowScroll = false;
}

bool TXGuiScroll::OwnButton(const TKVRBaseSceneObject* child) const {
  return child && (child == FThumb.Get() || child == FIncrease.Get() || child == FDecrease.Get());
}

// Position counts units from 0 to Length, while this gives a fraction: 50 of 200 is 0.25. A bar
// without length reports 0 instead of dividing by zero.
float TXGuiScroll::GetPosition() const { return Length() > 0 ? Position / float(Length()) : 0.0f; }

void TXGuiScroll::SetPosition(float fraction) {
  // The upper bound is kept at 0 or more because std::clamp needs its bounds in order, and Length
  // may be negative.
  Position = std::clamp(fraction * float(Length()), 0.0f, float(std::max(Length(), 0)));
}

void TXGuiScroll::SetButtonSource(TXButton* button, TXButton* definition, bool autoalign) {
  if (!definition || !button || !OwnButton(button)) return;
  button->Assign(definition);
  // Puts back this bar's handlers and AllowScroll, whatever Assign has left in the button.
  Wire(*button);
  if (!autoalign) return;
  button->PositionX = button->PositionY = 0;
  // The increase button sits at the far end in both directions. The other two start at the near
  // end, from where DoRender moves the thumb.
  if (button == FIncrease.Get()) {
    button->HAlign = halParentRightWidth;
    button->VAlign = valParentBottomHeight;
  } else if (FHorizontal) {
    button->HAlign = halParentLeft;
    button->VAlign = valParentBottomHeight;
  } else {
    button->HAlign = halParentRightWidth;
    button->VAlign = valParentTop;
  }
}

void TXGuiScroll::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  TKVRImageGuiControl::SetMaterialLibrary(library);
  for (TXButton* b : {FThumb.Get(), FIncrease.Get(), FDecrease.Get()})
    if (b) b->SetMaterialLibrary(library);
}

// The handler may free the bar, so the root is notified only if the bar still exists afterwards.
void TXGuiScroll::Scrolled() {
  const TFreeWatch watch = WatchFree();
  CallHandlerCopy(OnScroll, this);
  if (watch.OwnerAlive()) NotifyGuiRoot(geScroll);
}

// Moves by one Step and stops at the ends: position 95 of 100 with a step of 10 becomes 100. A
// click on the thumb changes nothing and raises no event.
void TXGuiScroll::ArrowClick(TXButton* sender) {
  const float length = float(std::max(Length(), 0));
  if (sender && sender == FDecrease.Get()) {
    Position = std::max(0.0f, Position - Step);
  } else if (sender && sender == FIncrease.Get()) {
    Position = std::min(length, Position + Step);
  } else {
    return;
  }
  Scrolled();
}

// Records where the drag began. DragTo works from these two values and not from the last move, so
// rounding does not add up during a long drag.
void TXGuiScroll::DragBegin(int x, int y) {
  DragStart = FHorizontal ? x : y;
  DragStartPosition = Position;
}

void TXGuiScroll::DragTo(TKVRShiftState shift, int x, int y) {
  if (!(shift & ssLeft)) return;
  const int32_t length = Length();
  if (length < 1) {
    Position = 0;
  } else {
    const auto size = [&](TXButton* b) { return b ? float(FHorizontal ? b->Width : b->Height) : 0.0f; };
    const auto offset = [&](TXButton* b) { return b ? float(FHorizontal ? b->PositionX : b->PositionY) : 0.0f; };
    const float scale = FHorizontal ? AbsScaleX() : AbsScaleY();
    // The pixels the thumb can travel. With length 200 at scale 1, arrows of 16 each, a thumb of
    // 40 and no offsets this is 128, so a move of 32 pixels scrolls by 32 * 200 / 128 = 50 units.
    const float track = float(length) * scale - size(FIncrease.Get()) - size(FDecrease.Get()) - size(FThumb.Get()) +
                        offset(FIncrease.Get()) - offset(FDecrease.Get());
    // A thumb as long as its track cannot move.
    if (!(track > 0)) return;
    const float moved = float(int64_t(FHorizontal ? x : y) - DragStart);
    Position = std::clamp(moved * float(length) / track + DragStartPosition, 0.0f, float(length));
  }
  Scrolled();
}

void TXGuiScroll::DoProgress(const TKVRProgressTimes& progressTime) {
  // SetPosition keeps the result in range, so automatic scrolling stops at the ends. Scrolled is
  // not called from here, so OnScroll stays silent.
  if (Length() > 0) SetPosition((Position + AutoScrollSpeed * float(progressTime.deltaTime)) / float(Length()));
  TKVRImageGuiControl::DoProgress(progressTime);
}

// The bar's own buttons are held back because DoRender draws them after placing the thumb.
void TXGuiScroll::RenderChildren(int firstChildIndex, int lastChildIndex, TRenderContextInfo& rci) {
  ForEachRangeExcept(
      *this, firstChildIndex, lastChildIndex, [&](const TKVRBaseSceneObject* c) { return OwnButton(c); },
      [&](int a, int b) { TKVRImageGuiControl::RenderChildren(a, b, rci); });
}

void TXGuiScroll::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  const TFreeWatch watch = WatchFree();
  TKVRImageGuiControl::DoRender(rci, renderSelf, renderChildren);
  const int32_t length = Length();
  // The buttons are skipped when there is no length, which also keeps the division below away from
  // zero.
  if (!watch.OwnerAlive() || length < 1 || rci.NoColorPass || Suppressed) return;
  TXButton* thumb = FThumb.Get();
  TXButton* inc = FIncrease.Get();
  TXButton* dec = FDecrease.Get();
  const auto size = [&](TXButton* b) { return b ? int64_t(FHorizontal ? b->Width : b->Height) : 0; };
  const auto offset = [&](TXButton* b) { return b ? int64_t(FHorizontal ? b->PositionX : b->PositionY) : 0; };
  if (thumb) {
    // The reverse of the drag calculation. With length 200, arrows of 16 and a thumb of 40 the
    // travel is 128, so position 50 puts the thumb at 32 plus the 16 of the decrease button, which
    // is 48.
    const double travel = double(int64_t(length) + offset(inc) - size(inc) - size(dec) - size(thumb) - offset(dec));
    const int32_t at = KVRGuiClamp32(int64_t(RoundInt(double(Position) * travel / double(length))) + offset(dec) + size(dec));
    (FHorizontal ? thumb->PositionX : thumb->PositionY) = at;
  }
  // The thumb comes last and so lies over the arrows. Each reference is read again in its turn,
  // since rendering one button may remove another, and the loop ends if the bar itself is gone.
  for (TComponentRef<TXButton>* ref : {&FDecrease, &FIncrease, &FThumb}) {
    TXButton* b = ref->Get();
    if (b && b->Visible()) b->Render(rci);
    if (!watch.OwnerAlive()) return;
  }
}

}  // namespace kvr
