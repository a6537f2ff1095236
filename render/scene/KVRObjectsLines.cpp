// Line objects: the line style with its state bracket, noded lines with node markers, and lines drawn
// as segments, strips, loops, cubic splines, Bezier and NURBS curves.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRSpline.h"
#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRPublished.h"

namespace kvr {

// Holds a line style and a list of nodes, and turns both into immediate-mode OpenGL drawing.
// Property setters store a value and report it through StructureChanged. Drawing happens in
// TKVRLines::BuildList, which brackets the line geometry between SaveLineState and ApplyLineState
// and then draws the node markers. That bracket keeps the caller's state in the single member
// FSaved, so the two calls must come in pairs and cannot nest on one object. Nodes take their
// initial colour from the owning object's node colour and follow it until they are given a
// different one.
const char* const KVRLineNodesAspectNames[4] = {"lnaInvisible", "lnaAxes", "lnaCube", "lnaDodecahedron"};
// The position of a name is the numeric value of its mode, since the property setter casts the
// index straight to TLineSplineMode. Reordering names without the enum would change what stored
// values mean.
const char* const KVRLineSplineModeNames[6] = {"lsmLines",     "lsmCubicSpline", "lsmBezierSpline",
                                               "lsmNURBSCurve", "lsmSegments",    "lsmLoop"};
const char* const KVRLinesOptionNames[2] = {"loUseNodeColorForLines", "loColorLogicXor"};

namespace {
constexpr TVector4f kWhite{1, 1, 1, 1};
constexpr TVector4f kBlue{0, 0, 1, 1};
}  // namespace

// ---------------------------------------------------------------------------------------------------
// Line base
// ---------------------------------------------------------------------------------------------------

TKVRLineBase::TKVRLineBase(TComponent* owner)
    : TKVRImmaterialSceneObject(owner), FLineColor(std::make_unique<TKVRColor>(this)) {
  FLineColor->SetColor(kWhite);
}

TKVRLineBase::~TKVRLineBase() = default;

// A null pointer leaves the present colour as it is.
void TKVRLineBase::SetLineColor(const TKVRColor* value) {
  if (value) SetLineColor(value->Color());
}

// Unlike the pattern and width setters there is no equality test, so setting the same colour again
// still reports a change.
void TKVRLineBase::SetLineColor(const TVector4f& value) {
  FLineColor->SetColor(value);
  StructureChanged();
}

void TKVRLineBase::SetLinePattern(uint16_t value) {
  if (value == FLinePattern) return;
  FLinePattern = value;
  StructureChanged();
}

void TKVRLineBase::SetLineWidth(float value) {
  if (value == FLineWidth) return;
  FLineWidth = value;
  StructureChanged();
}

void TKVRLineBase::SetAntiAliased(bool value) {
  if (value == FAntiAliased) return;
  FAntiAliased = value;
  StructureChanged();
}

// Does two jobs despite its name: it records the caller's state in FSaved, then switches to this
// object's line style. A second call before ApplyLineState would overwrite the recorded state with
// the line's own.
void TKVRLineBase::SaveLineState(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  FSaved.Lighting = states.IsEnabled(capLighting);
  FSaved.LineStipple = states.IsEnabled(capLineStipple);
  FSaved.Blend = states.IsEnabled(capBlend);
  FSaved.LineSmooth = states.IsEnabled(capLineSmooth);
  FSaved.BlendSource = states.BlendSource();
  FSaved.BlendDestination = states.BlendDestination();
  FSaved.StippleFactor = states.LineStippleFactor();
  FSaved.StipplePattern = states.LineStipplePattern();
  FSaved.LineWidth = states.LineWidth();
  // Fills four floats starting at X, so it relies on the components of TVector4f lying next to
  // each other in memory.
  GL->glGetFloatv(GL_CURRENT_COLOR, &FSaved.Color.X);

  // With lighting on, fixed-function OpenGL derives colour from the material and lights, and the
  // glColor calls below would normally not show.
  DirectDisable(states, capLighting);
  // All 16 bits set means a solid line, so stippling is turned off. In any other pattern each bit
  // covers one pixel, lowest bit first: 0xF0F0 gives four pixels off, four on, and repeats.
  if (FLinePattern == 0xFFFF) {
    states.Disable(capLineStipple);
  } else {
    states.Enable(capLineStipple);
    states.Enable(capBlend);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    states.SetLineStippleFactor(1);
    states.SetLineStipplePattern(FLinePattern);
  }
  // Line smoothing expresses edge coverage as alpha, which has a visible effect only when blending
  // is on.
  if (FAntiAliased) {
    states.Enable(capLineSmooth);
    states.Enable(capBlend);
    states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
  } else {
    states.Disable(capLineSmooth);
  }
  states.SetLineWidth(FLineWidth);
  // The smooth branch has already set up blending, hence the inner test. No branch turns blending
  // off, so a solid, opaque, unsmoothed line keeps whatever blending the caller had.
  if (FLineColor->Alpha() != 1) {
    if (!FAntiAliased) {
      states.Enable(capBlend);
      states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    }
    GL->glColor4fv(FLineColor->GetAsAddress());
  } else {
    // The three-component call sets alpha to 1, which is the alpha known to hold in this branch.
    GL->glColor3fv(FLineColor->GetAsAddress());
  }
}

// Puts back the caller's state; it does not apply the line style. It reads FSaved and is therefore
// meaningful only after SaveLineState. Values are restored whether or not the style changed them,
// including the blend factors when blending itself ends up off.
void TKVRLineBase::ApplyLineState(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  GL->glColor4fv(&FSaved.Color.X);
  states.SetLineWidth(FSaved.LineWidth);
  states.SetGLState(capLineSmooth, FSaved.LineSmooth);
  states.SetLineStippleFactor(FSaved.StippleFactor);
  states.SetLineStipplePattern(FSaved.StipplePattern);
  states.SetGLState(capBlend, FSaved.Blend);
  states.SetBlendFunc(FSaved.BlendSource, FSaved.BlendDestination);
  states.SetGLState(capLineStipple, FSaved.LineStipple);
  states.SetGLState(capLighting, FSaved.Lighting);
}

// The locals start from fixed values, not from the object's current ones. A field that the
// exchange leaves untouched therefore ends up as not smoothed, transparent black, solid, width 1
// or invisible. Results go through the setters so that changes are reported.
bool TKVRLineBase::LoadFromParserStruct(TKVRParserStruct* node) {
  if (!node) return false;
  bool antiAliased = false, visible = false;
  TVector4f color{0, 0, 0, 0};
  int32_t pattern = 0xFFFF;
  float width = 1;
  node->ExchangeBoolean(antiAliased, "AntiAliased");
  node->ExchangeColor(color, "LineColor");
  node->ExchangeInteger(pattern, "LinePattern");
  node->ExchangeSingle(width, "LineWidth");
  node->ExchangeBoolean(visible, "Visible");
  SetAntiAliased(antiAliased);
  SetLineColor(color);
  // Only the low 16 bits survive the cast: -1 becomes 0xFFFF, a solid line.
  SetLinePattern(static_cast<uint16_t>(pattern));
  SetLineWidth(width);
  SetVisible(visible);
  return true;
}

// Exchanges local copies under the same field names that LoadFromParserStruct uses, so the object
// itself is not altered. The two name lists must stay in step.
bool TKVRLineBase::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return false;
  bool antiAliased = FAntiAliased, visible = Visible();
  TVector4f color = FLineColor->Color();
  int32_t pattern = FLinePattern;
  float width = FLineWidth;
  node->ExchangeBoolean(antiAliased, "AntiAliased");
  node->ExchangeColor(color, "LineColor");
  node->ExchangeInteger(pattern, "LinePattern");
  node->ExchangeSingle(width, "LineWidth");
  node->ExchangeBoolean(visible, "Visible");
  return true;
}

// Pattern, width and smoothing are written straight to the fields, and one StructureChanged covers
// them. The inherited part is assigned for any source, even one that is not a line object.
void TKVRLineBase::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRLineBase*>(source)) {
    FLineColor->SetColor(src->FLineColor->Color());
    FLinePattern = src->FLinePattern;
    FLineWidth = src->FLineWidth;
    FAntiAliased = src->FAntiAliased;
    StructureChanged();
  }
  TKVRImmaterialSceneObject::Assign(source);
}

// Compares the sender by identity, so only this object's own line colour triggers the rebuild
// here. The base class still receives every notification.
void TKVRLineBase::NotifyChange(TObject* sender) {
  if (sender == FLineColor.get()) StructureChanged();
  TKVRImmaterialSceneObject::NotifyChange(sender);
}

// The exact type test makes a derived class without its own override return null instead of a
// plain line object lacking the derived part.
TKVRBaseSceneObject* TKVRLineBase::CreateSameClass() const {
  if (typeid(*this) == typeid(TKVRLineBase)) return new TKVRLineBase();
  return nullptr;
}

// The condition passed beside each value is false for the plain setting, such as pattern 0xFFFF or
// width 1, while the colour always passes true. Values read back go through the setters.
void TKVRLineBase::DefineLineProperties(TFiler& filer) {
  DefinePublishedBool(filer, "AntiAliased", FAntiAliased, FAntiAliased, [this](bool v) { SetAntiAliased(v); });
  DefinePublishedVector(filer, "LineColor.Color", FLineColor->Color(), true,
                        [this](const TVector4f& v) { SetLineColor(v); });
  DefinePublishedInteger(filer, "LinePattern", FLinePattern, FLinePattern != 0xFFFF,
                         [this](int32_t v) { SetLinePattern(static_cast<uint16_t>(v)); });
  DefinePublishedFloat(filer, "LineWidth", FLineWidth, FLineWidth != 1, [this](float v) { SetLineWidth(v); });
}

void TKVRLineBase::DefinePublishedProperties(TFiler& filer) {
  DefineVisibleObjectProperties(filer);
  DefineLineProperties(filer);
}

// ---------------------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------------------

TKVRLinesNode::TKVRLinesNode(TCollection* collection) : TKVRNode(collection) {
  // A null collection and a collection owned by anything but a noded lines object both end in the
  // exception, because the node needs that owner for its starting colour.
  auto* lines = collection ? dynamic_cast<TKVRNodedLines*>(collection->GetOwner()) : nullptr;
  if (!lines) throw EInvalidOperation("A lines node belongs to the nodes of a lines object");
  FColor = std::make_unique<TKVRColor>(this, lines->NodeColor()->Color(), [this](TObject*) { Changed(false); });
}

TKVRLinesNode::~TKVRLinesNode() = default;

void TKVRLinesNode::SetColor(const TKVRColor* value) {
  if (value) SetColor(value->Color());
}

void TKVRLinesNode::SetColor(const TVector4f& value) { FColor->SetColorVector(value); }

// A node whose colour equals the owner's NodeColor need not store it, because the constructor
// gives a new node that same colour. Without a lines owner there is nothing to compare with, and
// the answer is true.
bool TKVRLinesNode::IsColorStored() const {
  auto* lines = Collection() ? dynamic_cast<TKVRNodedLines*>(Collection()->GetOwner()) : nullptr;
  return !lines || !VectorEquals(FColor->Color(), lines->NodeColor()->Color());
}

void TKVRLinesNode::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRLinesNode*>(source)) FColor->SetColor(src->FColor->Color());
  TKVRNode::Assign(source);
}

void TKVRLinesNode::DefineProperties(TFiler& filer) {
  TKVRNode::DefineProperties(filer);
  DefinePublishedVector(filer, "Color.Color", FColor->Color(), IsColorStored(),
                        [this](const TVector4f& v) { FColor->SetColor(v); });
}

TKVRLinesNodes::TKVRLinesNodes(TComponent* owner) : TKVRNodes(owner, TCollection::ItemClassOf<TKVRLinesNode>()) {}

// Stays silent while an update bracket is open, so a bulk edit such as NodeColorChanged does not
// trigger a rebuild for each node.
void TKVRLinesNodes::NotifyChange() {
  if (UpdateCount() != 0) return;
  if (auto* owner = dynamic_cast<TKVRBaseSceneObject*>(GetOwner())) owner->StructureChanged();
}

void TKVRLinesNodes::Update(TCollectionItem* item) {
  TOwnedCollection::Update(item);
  NotifyChange();
}

// ---------------------------------------------------------------------------------------------------
// Noded lines
// ---------------------------------------------------------------------------------------------------

TKVRNodedLines::TKVRNodedLines(TComponent* owner)
    : TKVRLineBase(owner),
      FNodes(std::make_unique<TKVRLinesNodes>(this)),
      FNodeColor(std::make_unique<TKVRColor>(this, kBlue, [this](TObject*) { NodeColorChanged(); })),
      FOldNodeColor(kBlue) {}

TKVRNodedLines::~TKVRNodedLines() = default;

// The collection object stays the same and remains owned here; the pointer passed in is not taken
// over.
void TKVRNodedLines::SetNodes(const TKVRLinesNodes* value) {
  FNodes->Assign(value);
  StructureChanged();
}

void TKVRNodedLines::SetNodesAspect(TLineNodesAspect value) {
  if (value == FNodesAspect) return;
  FNodesAspect = value;
  StructureChanged();
}

void TKVRNodedLines::SetNodeColor(const TKVRColor* value) {
  if (value) SetNodeColor(value->Color());
}

// Recolouring of the nodes is not done here but in NodeColorChanged, the callback handed to
// FNodeColor in the constructor.
void TKVRNodedLines::SetNodeColor(const TVector4f& value) {
  FNodeColor->SetColorVector(value);
  StructureChanged();
}

// Nodes still showing the previous default follow the new one, and the rest keep theirs. Going
// from blue to red, nodes coloured blue, green, blue become red, green, red. A node deliberately
// set to the old default cannot be told apart and follows too.
void TKVRNodedLines::NodeColorChanged() {
  const TVector4f& color = FNodeColor->Color();
  FNodes->BeginUpdate();
  for (int i = 0; i < FNodes->Count(); ++i) {
    TKVRColor* nodeColor = FNodes->GetItems(i)->Color();
    if (VectorEquals(nodeColor->Color(), FOldNodeColor)) nodeColor->SetColor(color);
  }
  FNodes->EndUpdate();
  // Must come after the loop, which needs the previous default for its comparison.
  FOldNodeColor = color;
}

// Zero and negative sizes become 1, not the nearest small size: -2 gives 1, while 0.25 is kept.
void TKVRNodedLines::SetNodeSize(float value) {
  FNodeSize = value <= 0 ? 1 : value;
  StructureChanged();
}

void TKVRNodedLines::AddNode(const TVector4f& coords) {
  FNodes->Add()->SetAsVector(coords);
  StructureChanged();
}

// Draws one marker around a node position inside its own matrix push and pop, so the translation
// does not build up from node to node. The colour argument reaches the cube and the dodecahedron
// but not the axes.
void TKVRNodedLines::DrawNodeMarker(TRenderContextInfo& rci, const TVector4f& color, float x, float y, float z) {
  GL->glPushMatrix();
  GL->glTranslatef(x, y, z);
  switch (FNodesAspect) {
    case lnaAxes:
      RenderAxes(rci, 0xCCCC, FNodeSize * 0.5f);
      break;
    case lnaCube:
      CubeWireframeBuildList(rci, false, color, FNodeSize);
      break;
    case lnaDodecahedron:
      rci.GLStates->SetMaterialColors(GL_FRONT, {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1}, color, {0, 0, 0, 1}, 0);
      if (FNodeSize != 1) {
        GL->glPushMatrix();
        GL->glScalef(FNodeSize, FNodeSize, FNodeSize);
        DodecahedronBuildList();
        GL->glPopMatrix();
      } else {
        DodecahedronBuildList();
      }
      break;
    case lnaInvisible:
      break;
  }
  GL->glPopMatrix();
}

void TKVRNodedLines::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRNodedLines*>(source)) {
    FNodes->Assign(src->FNodes.get());
    FNodesAspect = src->FNodesAspect;
    FNodeColor->SetColor(src->FNodeColor->Color());
    // Keeps the remembered default in step with the copied colour, so the next NodeColorChanged
    // recognises which nodes are still following it.
    FOldNodeColor = FNodeColor->Color();
    FNodeSize = src->FNodeSize;
  }
  TKVRLineBase::Assign(source);
}

// Gives half extents measured from the local origin, not from the centre of the nodes. Nodes (-3,
// 1, 0) and (2, -4, 0) give (3, 4, 0), and no nodes give zeros. Marker size is not included.
void TKVRNodedLines::AxisAlignedDimensionsUnscaled(TVector4f& out) {
  out = TVector4f{0, 0, 0, 0};
  for (int i = 0; i < FNodes->Count(); ++i) {
    const TKVRNode* node = FNodes->GetItems(i);
    out.X = std::max(out.X, std::fabs(node->X()));
    out.Y = std::max(out.Y, std::fabs(node->Y()));
    out.Z = std::max(out.Z, std::fabs(node->Z()));
  }
}

TKVRBaseSceneObject* TKVRNodedLines::CreateSameClass() const {
  if (typeid(*this) == typeid(TKVRNodedLines)) return new TKVRNodedLines();
  return nullptr;
}

void TKVRNodedLines::DefineNodedLinesProperties(TFiler& filer) {
  DefinePublishedVector(filer, "NodeColor.Color", FNodeColor->Color(), true,
                        [this](const TVector4f& v) { SetNodeColor(v); });
  // After NodeColor, so that the nodes read their colours against the colour they were stored with.
  DefineItemCollection(filer, "Nodes", FNodes.get(), [this]() -> TCollection& { return *FNodes; });
  // The setter casts the index directly to TLineNodesAspect, so the name table must keep the order
  // of the enum.
  DefinePublishedEnum(filer, "NodesAspect", KVRLineNodesAspectNames, FNodesAspect, FNodesAspect != lnaAxes,
                      [this](int v) { SetNodesAspect(static_cast<TLineNodesAspect>(v)); });
  DefinePublishedFloat(filer, "NodeSize", FNodeSize, FNodeSize != 1, [this](float v) { SetNodeSize(v); });
}

void TKVRNodedLines::DefinePublishedProperties(TFiler& filer) {
  TKVRLineBase::DefinePublishedProperties(filer);
  DefineNodedLinesProperties(filer);
}

// ---------------------------------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------------------------------

TKVRLines::TKVRLines(TComponent* owner) : TKVRNodedLines(owner), FNURBSKnots(std::make_unique<TSingleList>()) {}

TKVRLines::~TKVRLines() = default;

// Clamping comes before the comparison, so 0 on an object already at 1 counts as no change. The
// lower limit of 1 also protects BuildList, which divides by this value and takes remainders with
// it.
void TKVRLines::SetDivision(int32_t value) {
  value = std::max(value, 1);
  if (value == FDivision) return;
  FDivision = value;
  StructureChanged();
}

void TKVRLines::SetSplineMode(TLineSplineMode value) {
  if (value == FSplineMode) return;
  FSplineMode = value;
  StructureChanged();
}

void TKVRLines::SetOptions(TLinesOptions value) {
  FOptions = value;
  StructureChanged();
}

// No StructureChanged is needed here: the inherited Assign calls end in TKVRLineBase::Assign,
// which reports the change after these fields are set.
void TKVRLines::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRLines*>(source)) {
    FDivision = src->FDivision;
    FSplineMode = src->FSplineMode;
    FOptions = src->FOptions;
  }
  TKVRNodedLines::Assign(source);
}

// Sets up state, emits the curve or lines, restores state, then draws the markers. With fewer than
// two nodes it returns before touching any state, so a single node shows no marker either.
void TKVRLines::BuildList(TRenderContextInfo& rci) {
  TKVRLinesNodes& nodes = *Nodes();
  const int count = nodes.Count();
  if (count < 2) return;
  TKVRStateCache& states = *rci.GLStates;
  const bool nodeColors = HasOption(loUseNodeColorForLines);
  auto nodeColor = [&](int i) -> const TVector4f& { return nodes.GetItems(i)->Color()->Color(); };

  SaveLineState(rci);
  // The logic operation is not part of FSaved, so it is saved and restored separately in this
  // method.
  const bool logicOpEnabled = states.IsEnabled(capColorLogicOp);
  const TKVRPixelLogic logicOp = states.LogicOp();
  // XOR combines the line's colour bits with those already in the framebuffer, so drawing the same
  // line twice brings the old pixels back. OpenGL skips blending while a colour logic operation is
  // active.
  if (HasOption(loColorLogicXor)) {
    DirectEnable(states, capColorLogicOp);
    states.SetLogicOp(logicXor);
  }

  std::vector<float> positions, colors;
  // The evaluator and GLU read control points from flat arrays: three floats of position and four
  // of colour per node. Both vectors live until the method returns, so the pointers stay valid
  // throughout the curve calls.
  if (FSplineMode == lsmBezierSpline || FSplineMode == lsmNURBSCurve) {
    positions.reserve(static_cast<size_t>(count) * 3);
    colors.reserve(static_cast<size_t>(count) * 4);
    for (int i = 0; i < count; ++i) {
      const TKVRLinesNode* node = nodes.GetItems(i);
      positions.insert(positions.end(), {node->X(), node->Y(), node->Z()});
      const TVector4f& c = nodeColor(i);
      colors.insert(colors.end(), {c.X, c.Y, c.Z, c.W});
    }
  }
  // Evaluator maps must be defined before glBegin, as these calls are not allowed inside a
  // begin/end pair. The whole node list forms one curve of order count: four nodes make a single
  // cubic that touches only the first and last node.
  if (FSplineMode == lsmBezierSpline) {
    states.PushAttrib(GL_EVAL_BIT);
    GL->glEnable(GL_MAP1_VERTEX_3);
    GL->glEnable(GL_MAP1_COLOR_4);
    GL->glMap1f(GL_MAP1_VERTEX_3, 0, 1, 3, count, positions.data());
    GL->glMap1f(GL_MAP1_COLOR_4, 0, 1, 4, count, colors.data());
  }

  const float division = static_cast<float>(FDivision);
  // A NURBS curve with division 1 still comes through here and is drawn as a plain strip through
  // its nodes.
  if (!(FSplineMode == lsmNURBSCurve && FDivision >= 2)) {
    // GL_LINES pairs nodes 0-1, 2-3 and so on, ignoring an odd last one. The loop also joins the
    // last node to the first.
    GL->glBegin(FSplineMode == lsmSegments ? GL_LINES : FSplineMode == lsmLoop ? GL_LINE_LOOP : GL_LINE_STRIP);
    if (FSplineMode == lsmCubicSpline && FDivision > 1) {
      const std::unique_ptr<TCubicSpline> spline = nodes.CreateNewCubicSpline();
      // Division counts steps per span between neighbouring nodes. Four nodes at division 10 give
      // 30 steps and 31 points, with the spline parameter running from 0 to 3 and whole numbers
      // falling on nodes.
      const int steps = (count - 1) * FDivision;
      for (int a = 0; a <= steps; ++a) {
        float x, y, z;
        spline->SplineXYZ(x, y, z, static_cast<float>(a) / division);
        if (nodeColors) {
          // With four nodes and division 10, step 25 gives b = 2 and a fraction of 0.5, halfway
          // between nodes 2 and 3. The final step 30 gives b = 3, which has no next node, so the
          // last colour is used directly.
          const int b = a / FDivision;
          const TVector4f c =
              b < count - 1
                  ? VectorLerp(nodeColor(b), nodeColor(b + 1), static_cast<float>(a % FDivision) / division)
                  : nodeColor(count - 1);
          GL->glColor4fv(&c.X);
        }
        GL->glVertex3f(x, y, z);
      }
    } else if (FSplineMode == lsmBezierSpline && FDivision > 1) {
      // Here division covers the entire curve, not each span. The parameter runs from 0 to 1,
      // matching the range given to glMap1f.
      for (int a = 0; a <= FDivision; ++a) GL->glEvalCoord1f(static_cast<float>(a) / division);
    } else {
      // Serves plain lines, segments and loops, and also the spline modes when division is 1.
      for (int i = 0; i < count; ++i) {
        const TKVRLinesNode* node = nodes.GetItems(i);
        if (nodeColors) GL->glColor4fv(node->Color()->GetAsAddress());
        GL->glVertex3f(node->X(), node->Y(), node->Z());
      }
    }
    GL->glEnd();
  }

  // GLU reads knot count minus order control points: anything else would read past the node array.
  const bool knotsFit = NURBSOrder > 0 && FNURBSKnots->Count() > 0 && FNURBSKnots->Count() == count + NURBSOrder;
  if (FSplineMode == lsmNURBSCurve && FDivision >= 2 && knotsFit && GL->gluNewNurbsRenderer) {
    GLUnurbs* nurbs = GL->gluNewNurbsRenderer();
    if (nurbs) {
      // Deletes the renderer on leaving the block, however that happens.
      struct TNurbsGuard {
        GLUnurbs* Nurbs;
        ~TNurbsGuard() { GL->gluDeleteNurbsRenderer(Nurbs); }
      } guard{nurbs};
      // The tolerance sets how finely the curve is sampled; division merely selects this path by
      // being at least 2.
      GL->gluNurbsProperty(nurbs, GLU_SAMPLING_TOLERANCE, NURBSTolerance);
      GL->gluNurbsProperty(nurbs, GLU_DISPLAY_MODE, GLU_FILL);
      GL->gluBeginCurve(nurbs);
      // Only positions are supplied, so the curve takes the current colour, which SaveLineState
      // set from the line colour.
      GL->gluNurbsCurve(nurbs, FNURBSKnots->Count(), FNURBSKnots->List(), 3, positions.data(), NURBSOrder,
                        GL_MAP1_VERTEX_3);
      GL->gluEndCurve(nurbs);
    }
  }

  DirectDisable(states, capColorLogicOp);
  // Balances the PushAttrib above and drops the evaluator enables. Both tests must stay the same,
  // or the attribute stack goes out of balance.
  if (FSplineMode == lsmBezierSpline) states.PopAttrib();
  states.SetGLState(capColorLogicOp, logicOpEnabled);
  states.SetLogicOp(logicOp);
  ApplyLineState(rci);

  // Markers come after the restore, so the line's stipple, width and XOR do not affect them. They
  // change blending on their own account, which is why it is saved a second time here.
  if (NodesAspect() != lnaInvisible) {
    const bool blend = states.IsEnabled(capBlend);
    const TKVRBlendFactor blendSource = states.BlendSource(), blendDestination = states.BlendDestination();
    if (!rci.IgnoreBlending) {
      states.Enable(capBlend);
      states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    }
    for (int i = 0; i < count; ++i) {
      const TKVRLinesNode* node = nodes.GetItems(i);
      DrawNodeMarker(rci, node->Color()->Color(), node->X(), node->Y(), node->Z());
    }
    states.SetGLState(capBlend, blend);
    states.SetBlendFunc(blendSource, blendDestination);
  }
}

TKVRBaseSceneObject* TKVRLines::CreateSameClass() const {
  if (typeid(*this) == typeid(TKVRLines)) return new TKVRLines();
  return nullptr;
}

void TKVRLines::DefinePublishedProperties(TFiler& filer) {
  TKVRNodedLines::DefinePublishedProperties(filer);
  // Reading goes through SetDivision, so a stored 0 is raised to 1.
  DefinePublishedInteger(filer, "Division", FDivision, FDivision != 10, [this](int32_t v) { SetDivision(v); });
  DefinePublishedSet(filer, "Options", KVRLinesOptionNames, FOptions, FOptions != 0,
                     [this](unsigned v) { SetOptions(static_cast<TLinesOptions>(v)); });
  DefinePublishedEnum(filer, "SplineMode", KVRLineSplineModeNames, FSplineMode, FSplineMode != lsmLines,
                      [this](int v) { SetSplineMode(static_cast<TLineSplineMode>(v)); });
}

}  // namespace kvr
