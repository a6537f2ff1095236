/*
 * Lays out, draws, blinks and stores 2D interface elements, and keeps the module-wide state they
 * share: the hot, focused and root controls, the clip stack and the batching pool. A frame enters
 * at DoRender, which first brings blend, scale and position up to date, then computes the clipped
 * screen rectangle, draws the element and descends to its children. Parents must be laid out
 * before children, because a child reads its parent's blend, scale and position. Binary loading
 * reads and checks a whole record before any of it is applied. Clips must be opened and closed in
 * pairs, innermost closed first.
 */
#include "render/gui/KVRGui.h"

#include <algorithm>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRScopeExit.h"
#include "render/gl/KVRState.h"
#include "render/gui/KVRGuiImage.h"
#include "render/gui/KVRInstancePool.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

// SaveToParserStruct uses the alignment value as the index into these tables, so their order must
// follow the enumerations.
const std::string_view KVRHAlignNames[8] = {"halLeft",       "halRight",       "halMiddle",       "halRightWidth",
                                            "halParentLeft", "halParentRight", "halParentMiddle", "halParentRightWidth"};
const std::string_view KVRVAlignNames[8] = {"valTop",       "valBottom",       "valMiddle",       "valBottomHeight",
                                            "valParentTop", "valParentBottom", "valParentMiddle", "valParentBottomHeight"};

namespace {

// Far below the precision of a float near 1: 1 - 1e-40f is exactly 1.
constexpr float KGeometryEpsilon = 1e-40f;

// One instance serves every GUI tree in the process. The control pointers are plain references
// that own nothing.
struct TGuiModule {
  TKVRBaseGuiControl* Hot = nullptr;
  TKVRBaseGuiControl* Focused = nullptr;
  TKVRBaseGuiControl* Root = nullptr;
  // Number of open clips. ClipRect limits elements only while this is above 0.
  int ClipDepth = 0;
  TKVRGuiRect ClipRect{0, 0, 0, 0};
  // Whether the scissor test was on before the outermost clip; written at depth 0 and used again
  // when the depth returns to 0.
  bool SavedScissor = false;
  TKVRInstancePoolCollection Pool;
};

// A function-local static is built on first use, so code running during static initialization can
// already call this.
TGuiModule& Module() {
  static TGuiModule m;
  return m;
}

// Null both for an element without a parent and for one whose parent is not a GUI element. Either
// way it counts as the top of its GUI tree and aligns to the viewport.
TKVRBaseGui* GuiParentOf(const TKVRBaseSceneObject* o) { return dynamic_cast<TKVRBaseGui*>(o->Parent()); }

TKVRStateCache* StatesOf(TKVRSceneBase* scene) {
  TKVRSceneBuffer* b = scene ? scene->CurrentBuffer() : nullptr;
  return b ? &b->GLStates() : nullptr;
}

// OpenGL counts scissor rows from the bottom while GUI rectangles count from the top, so the lower
// edge becomes the origin. In a viewport 600 high, {10, 20, 110, 70} gives x 10, y 530, width 100,
// height 50. Without a current buffer nothing is set.
void SetScissorFrom(TKVRSceneBase* scene, const TKVRGuiRect& r) {
  TKVRSceneBuffer* b = scene ? scene->CurrentBuffer() : nullptr;
  if (!b) return;
  b->GLStates().SetScissor(r.Left, b->GetViewportHeight() - r.Bottom, r.Right - r.Left, r.Bottom - r.Top);
}

}  // namespace

// Shared with the control unit.
namespace gui_detail {
// These return references to the pointers themselves, so the control unit assigns the same slots
// that the functions below read.
TKVRBaseGuiControl*& HotControl() { return Module().Hot; }
TKVRBaseGuiControl*& FocusedControl() { return Module().Focused; }
TKVRBaseGuiControl*& RootControl() { return Module().Root; }
}  // namespace gui_detail

// ---- Module operations ------------------------------------------------------------------------------

void SetKVRGuiRoot(TKVRBaseGuiControl* control) { Module().Root = control; }
TKVRBaseGuiControl* GetKVRGuiRoot() { return Module().Root; }
TKVRBaseGuiControl* GetFocusedKVRGuiControl() { return Module().Focused; }
TKVRBaseGuiControl* GetHotKVRGuiControl() { return Module().Hot; }
void SetHotKVRGuiControl(TKVRBaseGuiControl* control) { Module().Hot = control; }
TKVRInstancePoolCollection& KVRGuiInstancePool() { return Module().Pool; }

// The registry is allocated once and never deleted, so it stays usable while other static objects
// are being destroyed. The built-in classes are registered before the first caller sees it.
TKVRGuiControlClassRegistry& KVRGuiControlClasses() {
  static TKVRGuiControlClassRegistry* registry = [] {
    auto* r = new TKVRGuiControlClassRegistry();
    r->Register<TKVRDummyGuiControl>();
    r->Register<TKVRBaseGuiControl>();
    r->Register<TKVRBaseGuiTextControl>();
    r->Register<TKVRImageGuiControl>();
    return r;
  }();
  return *registry;
}

const TKVRGuiControlClassRegistry::TEntry* FindKVRGuiControlClass(std::string_view name) {
  return KVRGuiControlClasses().Find(name);
}

// The caller must keep saved until the matching EndKVRGuiClip, since the stack lives in those
// caller variables and the module holds only the innermost rectangle. The outermost clip hands
// back {0, 0, 0, 0}.
void BeginKVRGuiClip(const TKVRGuiRect& rect, TKVRSceneBase* scene, TKVRGuiRect& saved) {
  TGuiModule& m = Module();
  if (m.ClipDepth == 0) {
    TKVRStateCache* states = StatesOf(scene);
    m.SavedScissor = states && states->IsEnabled(capScissorTest);
    if (states) DirectEnable(*states, capScissorTest);
    m.ClipRect = {0, 0, 0, 0};
  }
  // The old rectangle has to be copied out before it is overwritten on the next line.
  saved = m.ClipRect;
  m.ClipRect = rect;
  SetScissorFrom(scene, rect);
  ++m.ClipDepth;
}

// Calls must mirror the begins in reverse order, each with its own saved rectangle. An end without
// an open clip is ignored.
void EndKVRGuiClip(const TKVRGuiRect& saved, TKVRSceneBase* scene) {
  TGuiModule& m = Module();
  if (m.ClipDepth == 0) return;
  --m.ClipDepth;
  m.ClipRect = saved;
  // With a clip still open, its rectangle becomes the scissor box again. At depth 0 only the on or
  // off state of the test is put back, not an earlier box.
  if (m.ClipDepth > 0) {
    SetScissorFrom(scene, saved);
  } else if (TKVRStateCache* states = StatesOf(scene)) {
    states->SetGLState(capScissorTest, m.SavedScissor);
  }
}

int GetKVRGuiClipDepth() { return Module().ClipDepth; }
void GetKVRGuiClipRect(TKVRGuiRect& out) { out = Module().ClipRect; }

// ---- TKVRBaseGui ---------------------------------------------------------------------------------------

TKVRBaseGui::TKVRBaseGui(TComponent* owner) : TKVRBaseSceneObject(owner) {
  // Element positions are viewport pixels, not points in the 3D scene, so visibility culling is
  // switched off for them.
  SetVisibilityCulling(vcNone);
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
}

// When this runs the control part of the object is already destroyed, so Hot is compared as a base
// pointer. Clearing it keeps later mouse handling from reaching a freed control.
TKVRBaseGui::~TKVRBaseGui() {
  if (static_cast<TKVRBaseGui*>(Module().Hot) == this) Module().Hot = nullptr;
}

TKVRBaseSceneObject* TKVRBaseGui::CreateSameClass() const { return new TKVRBaseGui(); }

void TKVRBaseGui::SetUserBlend(float value) { FUserBlend = std::clamp(value, 0.0f, 1.0f); }

// Zero, negative and NaN intervals all become 0, which stops the blinking. The phase is then
// cleared so that BlinkPhase does not stay in its alternate state.
void TKVRBaseGui::SetBlinkInterval(float seconds) {
  FBlinkInterval = seconds > 0 ? seconds : 0;
  if (!IsBlinking()) FBlinkPhase = false;
}

// Counts phase changes, not full on and off cycles; a negative count blinks without end. The timer
// is left as it is, so a new count continues the current interval.
void TKVRBaseGui::SetBlinkCount(int32_t count) {
  FBlinkCount = count;
  if (!IsBlinking()) FBlinkPhase = false;
}

void TKVRBaseGui::SetBlinkMode(int32_t mode) {
  if (mode == 0) {
    FBlinkByHiding = true, FBlinkByColor = false;
  } else if (mode == 1) {
    FBlinkByHiding = false, FBlinkByColor = true;
  }
}

int32_t TKVRBaseGui::GetBlinkMode() const { return FBlinkByHiding ? 0 : FBlinkByColor ? 1 : 0; }

int32_t TKVRBaseGui::ViewportWidth() const {
  TKVRSceneBase* s = Scene();
  return s && s->CurrentBuffer() ? s->CurrentBuffer()->GetViewportWidth() : 0;
}

int32_t TKVRBaseGui::ViewportHeight() const {
  TKVRSceneBase* s = Scene();
  return s && s->CurrentBuffer() ? s->CurrentBuffer()->GetViewportHeight() : 0;
}

// The horizontal and vertical forms share their tables: right is bottom, middle is middle, and the
// right-width forms are the bottom-height ones (both enumerations list the same cases in one order).
int32_t TKVRBaseGui::Anchor(uint8_t align, bool horizontal) {
  const int32_t vp = horizontal ? ViewportWidth() : ViewportHeight();
  const float pos = horizontal ? Position()->X() : Position()->Y();
  const int32_t logic = horizontal ? FLogicWidth : FLogicHeight;
  const float s = horizontal ? FAbsScaleX : FAbsScaleY;
  // The vertical alignment is tested against the horizontal names too, which works only while both
  // enumerations keep the same order.
  switch (align & 0x7F) {
    case halRight:
    case halRightWidth:
      return vp;
    case halMiddle:
      return vp / 2;
    case halParentLeft:
      return RoundInt(double(pos));
    case halParentRight:
    case halParentRightWidth:
      return RoundInt(double(pos + float(logic) * s));
    case halParentMiddle:
      // The logic size is halved as an integer before scaling, so an odd size loses half a unit:
      // 101 counts as 50. Layout halves in the same way.
      return RoundInt(double(pos + float(logic / 2) * s));
    default:
      return 0;
  }
}

int32_t TKVRBaseGui::GetAnchorX(uint8_t align, bool allowScroll) {
  (void)allowScroll;
  return Anchor(align, true);
}

int32_t TKVRBaseGui::GetAnchorY(uint8_t align, bool allowScroll) {
  (void)allowScroll;
  return Anchor(align, false);
}

// Turns an alignment and an offset into the absolute left or top edge. The offset is in viewport
// pixels for the viewport forms but is multiplied by the parent's scale for the parent forms; the
// element's own size always uses its own absolute scale.
int32_t TKVRBaseGui::Layout(int align, int32_t position, int32_t logic, float scale, bool horizontal) {
  TKVRBaseGui* parent = GuiParentOf(this);
  // Without a GUI parent the parent forms fall back to their viewport counterparts, halParentRight
  // to halRight for instance. This also guarantees that the anchor lambda below never runs with a
  // null parent.
  if (align >= halParentLeft && !parent) align -= halParentLeft;
  const int32_t vp = horizontal ? ViewportWidth() : ViewportHeight();
  const float ps = parent ? (horizontal ? parent->FAbsScaleX : parent->FAbsScaleY) : 1.0f;
  const auto anchor = [&] {
    return float(horizontal ? parent->GetAnchorX(uint8_t(align), AllowScroll)
                            : parent->GetAnchorY(uint8_t(align), AllowScroll));
  };
  switch (align) {
    case halLeft:
      return position;
    // Places the left edge relative to the right border without subtracting the width, so a
    // negative offset brings the element into view: viewport 800 and position -120 give 680.
    case halRight:
      return KVRGuiClamp32(int64_t(vp) + position);
    case halMiddle:
      // For viewport 800, position 10, logic size 101 and scale 2 this is 400 + 10 - 50 * 2 = 310.
      return RoundInt(double(float(int64_t(vp / 2) + position) - float(logic / 2) * scale));
    case halRightWidth:
      return RoundInt(double(float(int64_t(vp) + position) - float(logic) * scale));
    case halParentLeft:
    case halParentRight:
      return RoundInt(double(anchor() + float(position) * ps));
    case halParentMiddle:
      return RoundInt(double(anchor() + float(position) * ps - float(logic / 2) * scale));
    case halParentRightWidth:
      // Puts the element's far edge at the parent's far edge plus the offset. With an anchor of
      // 400, position -10, parent scale 1.5, logic size 50 and own scale 1.5 the result is 400 -
      // 15 - 75 = 310.
      return RoundInt(double(anchor() + float(position) * ps - float(logic) * scale));
    default:
      return position;
  }
}

int32_t TKVRBaseGui::UpdateHorizontalLayout() { return Layout(HAlign, PositionX, FLogicWidth, FAbsScaleX, true); }
int32_t TKVRBaseGui::UpdateVerticalLayout() { return Layout(VAlign, PositionY, FLogicHeight, FAbsScaleY, false); }

// Reads the parent's values from its last layout and does not refresh them, so the parent has to
// be updated first. AbsScaled cuts off the inherited scale only; blend is inherited regardless.
void TKVRBaseGui::UpdateBlendAndScale() {
  if (TKVRBaseGui* parent = GuiParentOf(this)) {
    FEffectiveBlend = FUserBlend * parent->FEffectiveBlend;
    FAbsScaleX = AbsScaled ? Scale()->X() : Scale()->X() * parent->FAbsScaleX;
    FAbsScaleY = AbsScaled ? Scale()->Y() : Scale()->Y() * parent->FAbsScaleY;
  } else {
    FEffectiveBlend = FUserBlend;
    FAbsScaleX = Scale()->X();
    FAbsScaleY = Scale()->Y();
  }
  // Loading assigns FUserBlend directly, without the clamp in SetUserBlend, so a product above 1
  // can arrive here; 1.5 becomes 1.
  if (FEffectiveBlend > 1 - KGeometryEpsilon) FEffectiveBlend = 1;
}

// Must follow Relayout, which sets the position and scale used here. Left 10, logic width 100 and
// scale 1.5 give a right edge of 160. Clipping is not applied here; DoRender does that afterwards.
void TKVRBaseGui::ComputeScreenRect() {
  if (Suppressed) {
    FScreenRect = KVREmptyGuiRect;
    return;
  }
  const int32_t left = RoundInt(double(Position()->X()));
  const int32_t top = RoundInt(double(Position()->Y()));
  FScreenRect = {left, top, RoundInt(double(float(FLogicWidth) * FAbsScaleX + float(left))),
                 RoundInt(double(float(FLogicHeight) * FAbsScaleY + float(top)))};
}

// Blend and scale come first because both layouts multiply by the absolute scales. The result goes
// into Position as an absolute pixel position, not one relative to the parent.
void TKVRBaseGui::Relayout() {
  UpdateBlendAndScale();
  const int32_t x = UpdateHorizontalLayout();
  Position()->SetX(float(x));
  const int32_t y = UpdateVerticalLayout();
  Position()->SetY(float(y));
}

// Each element is laid out before its children, which read its new position and scale. The
// ancestors are taken as they stand; call InvalidateParentPositions first if they may be out of
// date.
void TKVRBaseGui::InvalidateChildrenPositions() {
  Relayout();
  ComputeScreenRect();
  for (int i = GetCount() - 1; i >= 0; --i)
    if (auto* g = dynamic_cast<TKVRBaseGui*>(GetChild(i))) g->InvalidateChildrenPositions();
}

// The chain is collected from the nearest parent upward and then walked backwards, so that every
// ancestor finds its own parent already laid out.
void TKVRBaseGui::InvalidateParentPositions() {
  std::vector<TKVRBaseGui*> chain;
  for (TKVRBaseGui* p = GuiParentOf(this); p; p = GuiParentOf(p)) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->Relayout();
    (*it)->ComputeScreenRect();
  }
  Relayout();
  ComputeScreenRect();
}

// Lays out each element it visits, so Position and scale change as a side effect. The element
// itself counts even when hidden, while a hidden child is skipped with its whole subtree. For
// example, {0, 0, 50, 50} united with a child at {40, -10, 80, 20} gives {0, -10, 80, 50}.
void TKVRBaseGui::BoundingBox(TKVRGuiRect& out, bool logic) {
  Relayout();
  const int32_t left = RoundInt(double(Position()->X()));
  const int32_t top = RoundInt(double(Position()->Y()));
  out = {left, top, KVRGuiClamp32(int64_t(left) + (logic ? FLogicWidth : Width)),
         KVRGuiClamp32(int64_t(top) + (logic ? FLogicHeight : Height))};
  for (int i = 0; i < GetCount(); ++i) {
    auto* g = dynamic_cast<TKVRBaseGui*>(GetChild(i));
    if (!g || !g->Visible()) continue;
    TKVRGuiRect c;
    g->BoundingBox(c, logic);
    out = {std::min(out.Left, c.Left), std::min(out.Top, c.Top), std::max(out.Right, c.Right),
           std::max(out.Bottom, c.Bottom)};
  }
}

void TKVRBaseGui::GetBoundingBox(TKVRGuiRect& out) { BoundingBox(out, false); }
void TKVRBaseGui::GetBoundingLogicBox(TKVRGuiRect& out) { BoundingBox(out, true); }

// The ancestor is compared before the type check, which is why the first parent that is not a GUI
// element can still match. An element is not inside itself, and a null ancestor gives false.
bool TKVRBaseGui::IsInsideOf(const TKVRBaseSceneObject* ancestor) const {
  for (const TKVRBaseSceneObject* p = Parent(); p; p = p->Parent()) {
    if (p == ancestor) return true;
    if (!dynamic_cast<const TKVRBaseGui*>(p)) return false;
  }
  return false;
}

// Refreshes the layout, then the screen rectangle, then draws the element before its children so
// that they appear on top of it. The outermost element saves and restores the 3D state for the
// whole subtree, and an Instanced element finally draws what its subtree put into the pool.
void TKVRBaseGui::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  TKVRInstancePoolCollection& pool = Module().Pool;
  const bool collecting = Instanced;
  // Every BeginCollect needs its EndCollect, so each early return below closes the collection as
  // well.
  if (collecting) pool.BeginCollect();
  Relayout();
  // The layout above has already run, so positions stay current in passes that draw nothing, but
  // the screen rectangle becomes empty.
  if (rci.NoColorPass || Suppressed) {
    FScreenRect = KVREmptyGuiRect;
    if (collecting) pool.EndCollect();
    return;
  }
  ComputeScreenRect();
  const TGuiModule& m = Module();
  if (m.ClipDepth > 0) {
    const TKVRGuiRect& c = m.ClipRect;
    const TKVRGuiRect r{std::max(FScreenRect.Left, c.Left), std::max(FScreenRect.Top, c.Top),
                        std::min(FScreenRect.Right, c.Right), std::min(FScreenRect.Bottom, c.Bottom)};
    // The intersection counts only if it has an area: {10, 10, 110, 60} in clip {50, 0, 90, 100}
    // leaves {50, 10, 90, 60}. Rectangles that merely touch yield the empty one.
    FScreenRect = (r.Left < r.Right && r.Top < r.Bottom) ? r : KVREmptyGuiRect;
  }
  // The hidden phase skips the children too. The screen rectangle computed above is kept, so it
  // does not flicker along with the picture.
  if (FBlinkByHiding && IsBlinking() && FBlinkPhase) {
    if (collecting) pool.EndCollect();
    return;
  }
  // The counter travels in rci, so nested elements see that an ancestor has already saved the
  // matrices and states. Only the outermost element uses its FSaved fields.
  const bool outermost = rci.GuiNestingCounter == 0;
  if (outermost) {
    rci.GuiNestingCounter = 1;
    GL->glGetFloatv(GL_PROJECTION_MATRIX, FSavedProjection);
    GL->glGetFloatv(GL_MODELVIEW_MATRIX, FSavedModelView);
    if (rci.GLStates) {
      FSavedDepthTest = rci.GLStates->IsEnabled(capDepthTest);
      FSavedDepthMask = rci.GLStates->DepthMask();
      FSavedFog = rci.GLStates->IsEnabled(capFog);
      rci.GLStates->Disable(capDepthTest);
      rci.GLStates->SetDepthMask(false);
      rci.GLStates->Disable(capFog);
    }
  } else {
    ++rci.GuiNestingCounter;
  }
  if (renderSelf) RenderGui(rci);
  if (renderChildren && GetCount() > 0) RenderChildren(0, GetCount() - 1, rci);
  if (outermost) {
    rci.GuiNestingCounter = 0;
    // The depth and fog states go back to what they were before the GUI, so that a frame without
    // fog does not get it switched on by its overlays.
    if (rci.GLStates) {
      rci.GLStates->SetDepthMask(FSavedDepthMask);
      rci.GLStates->SetGLState(capDepthTest, FSavedDepthTest);
      rci.GLStates->SetGLState(capFog, FSavedFog);
    }
    // Loading identity and multiplying by the saved matrix puts that matrix back. The model-view
    // matrix comes last, which leaves it as the current matrix mode.
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glMultMatrixf(FSavedProjection);
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glLoadIdentity();
    GL->glMultMatrixf(FSavedModelView);
    if (rci.GLStates) rci.GLStates->ResetMaterialColors();
  } else {
    --rci.GuiNestingCounter;
  }
  // The first object of an entry opens the batch, every object adds its quad and the last one
  // closes it. If this element was the outermost, the 3D matrices and depth states are already
  // back, so BeginBatch cannot count on the GUI projection.
  if (collecting) {
    pool.EndCollect();
    for (TKVRInstancePoolCollection::TEntry& e : pool.Entries()) {
      if (e.Objects.empty()) continue;
      // Only GUI elements are put into the pool.
      static_cast<TKVRBaseGui*>(e.Objects.front())->BeginBatch(rci);
      for (TKVRBaseSceneObject* o : e.Objects) static_cast<TKVRBaseGui*>(o)->EmitBatchQuad(rci);
      static_cast<TKVRBaseGui*>(e.Objects.back())->EndBatch(rci);
      // The entry itself stays in the pool; only its object pointers are dropped, so that they are
      // not drawn again by a later pass.
      e.Objects.clear();
    }
  }
}

// Builds both matrices from scratch for each element, so a child inherits no transform through
// OpenGL; its Position and absolute scales already contain the parent's share.
void TKVRBaseGui::RenderGui(TRenderContextInfo& rci) {
  GL->glMatrixMode(GL_PROJECTION);
  GL->glLoadIdentity();
  GL->glOrtho(0, rci.ViewPortSizeX, 0, rci.ViewPortSizeY, -1, 1);
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glLoadIdentity();
  // The projection has its origin at the bottom, so Y is flipped here: in a viewport 600 high, an
  // element at Y 20 is drawn from 580 downward.
  GL->glTranslatef(Position()->X(), float(rci.ViewPortSizeY) - Position()->Y(), 0);
  GL->glScalef(FAbsScaleX, FAbsScaleY, 1);
  DrawSelf(rci);
}

void TKVRBaseGui::DoProgress(const TKVRProgressTimes& progressTime) {
  // A child's or the own progress handler may free the element.
  const TFreeWatch watch = WatchFree();
  TKVRBaseSceneObject::DoProgress(progressTime);
  // The watch has to be tested before FBlinkCount, because reading a member of a freed element is
  // undefined behaviour.
  if (!watch.OwnerAlive() || FBlinkCount == 0) return;
  FBlinkTimer -= float(progressTime.deltaTime);
  // At most one phase change happens per call, however long the step, and the overshoot is not
  // carried over. The timer starts at 0, so the first step with a positive time changes the phase
  // at once.
  if (FBlinkTimer < 0) {
    FBlinkPhase = !FBlinkPhase;
    FBlinkTimer = FBlinkInterval;
    // Only positive counts run down. A count of 3 ends with the phase set, but IsBlinking is then
    // false, so DoRender draws the element again.
    if (FBlinkCount > 0) --FBlinkCount;
  }
}

// Only passes the call on to the GUI children. An override has to call this one for its subtree to
// be reached.
void TKVRBaseGui::PrepareTextures() {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (auto* g = dynamic_cast<TKVRBaseGui*>(GetChild(i))) g->PrepareTextures();
}

// Without a root control the notice is dropped.
void TKVRBaseGui::NotifyGuiRoot(TKVRGuiEventKind kind) {
  if (TKVRBaseGuiControl* root = Module().Root) root->GuiEvent(this, kind);
}

// ---- Persistence --------------------------------------------------------------------------------------

void TKVRBaseGui::SaveToStream(TStream* stream) {
  if (!stream) return;
  TStream& s = *stream;
  s.WriteValue(Width);
  s.WriteValue(Height);
  s.WriteValue(Cursor);
  s.WriteValue(PositionX);
  s.WriteValue(PositionY);
  s.WriteValue(uint8_t(HAlign));
  s.WriteValue(uint8_t(VAlign));
  s.WriteValue(FLogicWidth);
  s.WriteValue(FLogicHeight);
  s.WriteValue(uint8_t(NoZWrite));
  s.WriteValue(GuiRotation);
  s.WriteValue(uint8_t(Visible()));
  s.WriteValue(uint8_t(AllowScroll));
  s.WriteValue(FUserBlend);
}

// ReadRecord only collects steps, and Check runs before the first of them, so a damaged record
// changes nothing. The scope exit closes the update bracket even if a step throws.
void TKVRBaseGui::LoadFromStream(TStream* stream) {
  if (!stream) return;
  TKVRBoundedReader reader(*stream);
  TKVRGuiRecordSteps apply;
  ReadRecord(reader, apply);
  reader.Check("GUI element record");
  reader.SeekStreamToCursor();
  BeginUpdate();
  const TKVRScopeExit bracket([this] { EndUpdate(); });
  for (const std::function<void()>& step : apply) step();
}

// A derived class adds its own fields after these, so the reads here must consume exactly the
// bytes that SaveToStream writes. Each value is initialized in its own declarator, which fixes the
// reading order; function arguments would not.
void TKVRBaseGui::ReadRecord(TKVRBoundedReader& r, TKVRGuiRecordSteps& apply) {
  const int32_t width = KVRGuiBounded(r.I32()), height = KVRGuiBounded(r.I32());
  const int32_t cursor = r.I32();
  const int32_t x = KVRGuiBounded(r.I32()), y = KVRGuiBounded(r.I32());
  const uint8_t h = r.U8(), v = r.U8();
  const int32_t lw = KVRGuiBounded(r.I32()), lh = KVRGuiBounded(r.I32());
  const bool noZWrite = r.Bool();
  const float rotation = r.Single();
  const bool visible = r.Bool(), allowScroll = r.Bool();
  const float userBlend = r.Single();
  // The values are captured by copy because the step runs after this function has returned.
  apply.push_back([=, this] {
    Width = width, Height = height, Cursor = cursor, PositionX = x, PositionY = y;
    // Values beyond the enumerations keep the alignment.
    if (h <= halParentRightWidth) HAlign = TKVRHAlign(h);
    if (v <= valParentBottomHeight) VAlign = TKVRVAlign(v);
    // The virtual setters are used so that derived classes can react to a new size.
    SetLogicWidth(lw);
    SetLogicHeight(lh);
    NoZWrite = noZWrite;
    GuiRotation = rotation;
    SetVisible(visible);
    AllowScroll = allowScroll;
    FUserBlend = userBlend;
  });
}

// Each read passes the current value as its fallback, so a missing key keeps what the element had,
// or the value set under reset. The reset therefore has to come before the reads.
void TKVRBaseGui::LoadFromParserStruct(const TKVRParserStruct* node, bool reset) {
  if (!node) return;
  BeginUpdate();
  if (reset) {
    Width = Height = Cursor = PositionX = PositionY = 0;
    SetLogicWidth(0);
    SetLogicHeight(0);
    NoZWrite = false;
    GuiRotation = 0;
    SetVisible(true);
    AllowScroll = true;
    FUserBlend = 1;
    StringTag.clear();
  }
  Width = KVRGuiBounded(node->ReadInteger("Width", Width));
  Height = KVRGuiBounded(node->ReadInteger("Height", Height));
  Cursor = node->ReadInteger("Cursor", Cursor);
  PositionX = KVRGuiBounded(node->ReadInteger("PositionX", PositionX));
  PositionY = KVRGuiBounded(node->ReadInteger("PositionY", PositionY));
  HAlign = TKVRHAlign(StringArrayIndexOf(KVRHAlignNames, 7, node->ReadString("HAlign"), HAlign));
  VAlign = TKVRVAlign(StringArrayIndexOf(KVRVAlignNames, 7, node->ReadString("VAlign"), VAlign));
  SetLogicWidth(KVRGuiBounded(node->ReadInteger("LogicWidth", FLogicWidth)));
  SetLogicHeight(KVRGuiBounded(node->ReadInteger("LogicHeight", FLogicHeight)));
  NoZWrite = node->ReadBoolean("NoZWrite", NoZWrite);
  GuiRotation = node->ReadSingle("Rotation", GuiRotation);
  SetVisible(node->ReadBoolean("Visible", Visible()));
  AllowScroll = node->ReadBoolean("AllowScroll", AllowScroll);
  FUserBlend = node->ReadSingle("UserBlend", FUserBlend);
  StringTag = node->ReadString("StringTag", StringTag);
  EndUpdate();
}

void TKVRBaseGui::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return;
  node->WriteSingle("Width", float(Width));
  node->WriteSingle("Height", float(Height));
  node->WriteInteger("Cursor", Cursor);
  node->WriteSingle("PositionX", float(PositionX));
  node->WriteSingle("PositionY", float(PositionY));
  // The index is capped at 7 so that it stays inside the name table.
  node->WriteString("HAlign", KVRHAlignNames[std::min<int>(HAlign, 7)]);
  node->WriteString("VAlign", KVRVAlignNames[std::min<int>(VAlign, 7)]);
  node->WriteInteger("LogicWidth", FLogicWidth);
  node->WriteInteger("LogicHeight", FLogicHeight);
  node->WriteBoolean("NoZWrite", NoZWrite);
  node->WriteSingle("Rotation", GuiRotation);
  node->WriteBoolean("Visible", Visible());
  node->WriteBoolean("AllowScroll", AllowScroll);
  node->WriteSingle("UserBlend", FUserBlend);
  node->WriteString("StringTag", StringTag);
}

// Screen rectangle, effective blend and absolute scales are not copied, since the next layout and
// render derive them for the new place in the tree. A source that is not a GUI element goes to the
// base class.
void TKVRBaseGui::Assign(const TPersistent* source) {
  const auto* g = dynamic_cast<const TKVRBaseGui*>(source);
  if (!g) {
    TKVRBaseSceneObject::Assign(source);
    return;
  }
  BeginUpdate();
  Width = g->Width;
  Height = g->Height;
  Cursor = g->Cursor;
  HAlign = g->HAlign;
  VAlign = g->VAlign;
  PositionX = g->PositionX;
  PositionY = g->PositionY;
  SetLogicWidth(g->FLogicWidth);
  SetLogicHeight(g->FLogicHeight);
  GuiRotation = g->GuiRotation;
  AllowScroll = g->AllowScroll;
  FUserBlend = g->FUserBlend;
  StringTag = g->StringTag;
  Instanced = g->Instanced;
  AbsScaled = g->AbsScaled;
  EndUpdate();
}

}  // namespace kvr
