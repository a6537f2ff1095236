/*
 * Holds a rectangle as four corners and draws it in one of two ways, chosen by whichever setter
 * ran last. In world mode BuildList turns the corners into nodes of the child line object, which
 * the base class's rendering then draws; in screen mode DoRender bypasses that and DrawScreenRect
 * sends the corners straight to OpenGL. Both paths depend on the line child and do nothing of
 * their own once it is gone. The load and save methods carry the line's look and the sampling
 * step, not the corners or the mode.
 */
#include "render/game/XSelectionBrush.h"

#include <cmath>

#include "core/text/KVRParser.h"
#include "render/game/XBrushSupport.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

namespace {

constexpr float kMinLineStep = 0.01f;

}  // namespace

TXSelectionBrush::TXSelectionBrush(TComponent* owner) : TKVRBaseSceneObject(owner) {
  TKVRLines* lines = AddNewChild<TKVRLines>();
  FLines = lines;
  IncludeOverlayStyles(*lines);
  lines->SetNodesAspect(lnaInvisible);
  lines->SetLineColor(TVector4f{1, 1, 0, 1});
  Direction()->SetVector(0, 1, 0);
  Position()->SetY(0);
  IncludeOverlayStyles(*this);
  Reset();
}

TXSelectionBrush::~TXSelectionBrush() = default;

void TXSelectionBrush::SetCorners(float x1, float y1, float x2, float y2) {
  FCorners[0] = {x1, y1};  // A
  FCorners[1] = {x2, y1};  // B
  FCorners[2] = {x1, y2};  // D
  FCorners[3] = {x2, y2};  // C
}

void TXSelectionBrush::SetWorldRect(float x1, float y1, float x2, float y2) {
  SetCorners(x1, y1, x2, y2);
  FScreenMode = false;
}

void TXSelectionBrush::SetScreenRect(float x1, float y1, float x2, float y2) {
  SetCorners(x1, y1, x2, y2);
  FScreenMode = true;
}

void TXSelectionBrush::Reset() {
  SetCorners(0, 0, 0, 0);
  FScreenMode = false;
  FLineStep = 1;
}

void TXSelectionBrush::BuildList(TRenderContextInfo& rci) {
  (void)rci;
  TKVRLines* lines = FLines.Get();
  if (!lines) return;
  // The height starts at 0, so a handler that leaves its argument untouched also gives 0. It is
  // asked once for each node, and the answer becomes the node's Z.
  auto height = [this](float x, float y) {
    float h = 0;
    if (OnGetHeight) OnGetHeight(x, y, h);
    return h;
  };
  TKVRLinesNodes& nodes = *lines->Nodes();
  auto add = [&](float x, float y) { nodes.Add()->SetAsVector(TVector4f{x, y, height(x, y), 1}); };
  // Nodes from P towards Q every step, Q itself left to the next side.
  auto side = [&](const TVector2f& p, const TVector2f& q) {
    // Doubles keep the differences and squares of large float corners from overflowing. An
    // infinite or NaN corner still reaches the finite check below and ends the side there.
    const double dx = double(q.X) - p.X, dy = double(q.Y) - p.Y;
    const double squared = dx * dx + dy * dy;
    const double length = std::sqrt(squared);
    // A degenerate side, and one that would never end or fill memory, gives its start node only.
    if (squared <= 1e-5 || !std::isfinite(length)) {
      add(p.X, p.Y);
      return;
    }
    // A step of zero, below zero or NaN fails this comparison and becomes the full length, so the
    // division below is defined and the side gets one node.
    const double step = FLineStep > 1e-40f ? double(FLineStep) : length;
    // With a step of 1, a side 2000000 long exceeds the limit and adds one node. The limit also
    // keeps k well within the range of int.
    if (length / step > MaxNodesPerSide) {
      add(p.X, p.Y);
      return;
    }
    const double ux = dx / length, uy = dy / length;
    // Each distance is computed from k rather than summed, so rounding does not build up along the
    // side. A side of length 10 with step 4 gets nodes at 0, 4 and 8; its end at 10 comes from the
    // next side's start.
    for (int k = 0; k * step < length; ++k) {
      const double t = k * step;
      add(static_cast<float>(p.X + ux * t), static_cast<float>(p.Y + uy * t));
    }
  };
  const TVector2f &a = FCorners[0], &b = FCorners[1], &d = FCorners[2], &c = FCorners[3];
  nodes.BeginUpdate();
  nodes.Clear();
  side(a, b);
  side(b, c);
  side(c, d);
  side(d, a);
  // Closes the outline, since each side leaves out its end. After Reset the four degenerate sides
  // and this node give five nodes at the same point.
  add(a.X, a.Y);
  nodes.EndUpdate();
}

void TXSelectionBrush::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (!FScreenMode) {
    TKVRBaseSceneObject::DoRender(rci, renderSelf, renderChildren);
    return;
  }
  if (!rci.NoColorPass) DrawScreenRect(rci);
}

void TXSelectionBrush::DrawScreenRect(TRenderContextInfo& rci) {
  TKVRLines* lines = FLines.Get();
  if (!lines) return;
  TKVRStateCache& states = *rci.GLStates;
  // Both states are read before they are changed, so that the end of the method can put back what
  // the caller had.
  const bool depthTest = states.IsEnabled(capDepthTest);
  const bool depthMask = states.DepthMask();
  states.Disable(capDepthTest);
  states.SetDepthMask(false);
  lines->SaveLineState(rci);

  // Window pixels from the top left onto the viewport, through the buffer's projection before the
  // camera (identity, or the pick matrix while picking).
  GL->glPushMatrix();
  const TMatrix4f& base = rci.Buffer ? rci.Buffer->PreCameraProjection() : IdentityMatrix;
  GL->glLoadMatrixf(&base[0][0]);
  const float k = static_cast<float>(rci.RenderDPI) / 96.0f;
  const float w = static_cast<float>(rci.ViewPortSizeX), h = static_cast<float>(rci.ViewPortSizeY);
  // The translation acts on the vertices first, then the scale, whose negative Y turns downward
  // window coordinates upward. At 96 DPI k is 1, so in a viewport 800 wide x = 0 becomes (0 + 1 -
  // 400) * 2 / 800 = -0.9975.
  GL->glScalef(2 / w, -2 / h, 1);
  GL->glTranslatef(k - w / 2, k - h / 2, 0);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glBegin(GL_LINE_STRIP);
  // The array holds A, B, D, C, so indices 2 and 3 are swapped to walk the perimeter; plain order
  // would draw the diagonals. The repeated 0 closes the strip.
  for (size_t i : {0u, 1u, 3u, 2u, 0u}) GL->glVertex2f(FCorners[i].X, FCorners[i].Y);
  GL->glEnd();
  GL->glPopMatrix();
  // Each pop acts on the current matrix mode's stack, so the projection must be popped before this
  // switch and the model-view matrix after it.
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPopMatrix();

  lines->ApplyLineState(rci);
  states.SetDepthMask(depthMask);
  states.SetGLState(capDepthTest, depthTest);
}

bool TXSelectionBrush::LoadFromFile(const std::string& fileName) {
  return LoadSettingsFile(fileName, [this](TKVRParserStruct* node) { return LoadFromParserStruct(node); });
}

bool TXSelectionBrush::LoadFromParserStruct(TKVRParserStruct* node) {
  if (!node) return false;
  if (TKVRLines* lines = FLines.Get()) {
    if (TKVRParserStruct* setup = node->FindChild("LineSetup")) lines->LoadFromParserStruct(setup);
  }
  const float step = node->ReadSingle("LineStep", 1);
  // Written so that a stored NaN also reads as the smallest step.
  FLineStep = step >= kMinLineStep ? step : kMinLineStep;
  return true;
}

bool TXSelectionBrush::SaveToFile(const std::string& fileName) {
  return SaveSettingsFile(fileName, [this](TKVRParserStruct* node) { return SaveToParserStruct(node); });
}

bool TXSelectionBrush::SaveToParserStruct(TKVRParserStruct* node) {
  if (!node) return false;
  if (TKVRLines* lines = FLines.Get()) lines->SaveToParserStruct(node->ForceChild("LineSetup"));
  node->WriteSingle("LineStep", FLineStep);
  return true;
}

}  // namespace kvr
