// Line objects and sprites without a driver: the GL calls they issue (recorded), the line state
// bracket, node markers, curve modes, the sprite's corners, timeline and progress steps, the keyed form
// of the line style, and their streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRObjects.h"
#include "ComponentStream.h"

namespace {

using namespace kvr;
using namespace kvrtest;
using TCalls = std::vector<std::string>;

int Count(const TCalls& calls, const std::string& call) { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
bool Has(const TCalls& calls, const std::string& call) { return Count(calls, call) > 0; }
// Passing 0 to rfind allows a match at position 0 only, so this counts calls that start with the
// prefix, whatever their arguments are.
int CountPrefix(const TCalls& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}
// A call that was not recorded gives calls.size(). An EXPECT_LT therefore fails when its left call
// is absent, but it holds when just the right one is absent, so the presence of that one has to be
// checked separately.
size_t IndexOf(const TCalls& calls, const std::string& call) {
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// The colours sent with glColor4fv, in order.
std::vector<TVector4f>& SentColors() {
  // The list is a function-local static because RecordColor4fv is a plain function and cannot
  // reach the fixture. It outlives each test, so SetUp empties it.
  static std::vector<TVector4f> colors;
  return colors;
}
// Goes into the GL table in place of the glColor4fv entry. It copies the four floats during the
// call, as the caller's array may be gone later, and still adds the usual trace entry, in which
// the pointer shows as p. The colour values can therefore be read from SentColors() but not from
// the trace.
void RecordColor4fv(const GLfloat* v) {
  SentColors().push_back({v[0], v[1], v[2], v[3]});
  Trace().Calls.push_back("glColor4fv(p)");
}

// X, Y, Z and W are compared as r, g, b and a. The dimension tests use it as well, as a plain
// comparison of four floats.
void ExpectColor(const TVector4f& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.X, r);
  EXPECT_FLOAT_EQ(c.Y, g);
  EXPECT_FLOAT_EQ(c.Z, b);
  EXPECT_FLOAT_EQ(c.W, a);
}

// Each test gets a new fixture, so States and Rci start fresh, while the trace, the colour list
// and the texture unit choice live outside it and are set up and put back here. Tests that loop
// over cases point Rci.GLStates at a cache of their own, so that no case inherits state from the
// one before.
class LinesRecorded : public RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    // Set after the base SetUp has run, so that nothing it puts in the table can replace the hook.
    Table.glColor4fv = &RecordColor4fv;
    SentColors().clear();
    UseMainTexUnit();
    Rci.Clear();
    Rci.GLStates = &States;
    // Comes last, so that calls made while setting up are not counted. The one-node test relies on
    // this when it expects an empty trace.
    Trace().Clear();
  }
  void TearDown() override {
    UseNoTexCoords();
    RecordingGLTest::TearDown();
  }
  TKVRStateCache States;
  TRenderContextInfo Rci;
};

// ---- Line state bracket -------------------------------------------------------------------------------

TEST_F(LinesRecorded, SaveLineStateSetsTheStyleAndApplyLineStatePutsEverythingBack) {
  struct TCase {
    uint16_t Pattern;
    bool AntiAliased;
    float Alpha;
    bool Stipple, Smooth, Blend;
  };
  // The first case is a plain opaque line and needs no extra state. Each of the others changes one
  // property, and a pattern, anti-aliasing or an alpha below 1 is enough by itself to turn
  // blending on.
  for (const TCase& c : {TCase{0xFFFF, false, 1, false, false, false}, TCase{0xF0F0, false, 1, true, false, true},
                         TCase{0xFFFF, true, 1, false, true, true}, TCase{0xFFFF, false, 0.5f, false, false, true}}) {
    SCOPED_TRACE(c.Pattern + c.AntiAliased * 100000 + int(c.Alpha * 10));
    TKVRStateCache states;
    Rci.GLStates = &states;
    // Lighting on, a width of 3 and a one/one blend all differ from what a styled line sets. The
    // checks after ApplyLineState can then tell a real restore from a style that was left in
    // place.
    states.Enable(capLighting);
    states.SetLineWidth(3);
    states.SetBlendFunc(blendOne, blendOne);
    TKVRLineBase line;
    line.SetLinePattern(c.Pattern);
    line.SetAntiAliased(c.AntiAliased);
    line.SetLineWidth(2);
    line.SetLineColor(TVector4f{1, 0.5f, 0, c.Alpha});
    Trace().Clear();
    SentColors().clear();
    line.SaveLineState(Rci);
    EXPECT_TRUE(Has(Calls(), "glDisable(0xB50)")) << "lighting off directly";
    EXPECT_FALSE(states.IsEnabled(capLighting));
    EXPECT_EQ(states.IsEnabled(capLineStipple), c.Stipple);
    EXPECT_EQ(states.IsEnabled(capLineSmooth), c.Smooth);
    EXPECT_EQ(states.IsEnabled(capBlend), c.Blend);
    if (c.Blend) {
      EXPECT_EQ(states.BlendSource(), blendSrcAlpha);
    }
    if (c.Stipple) {
      EXPECT_EQ(states.LineStipplePattern(), 0xF0F0);
    }
    EXPECT_EQ(states.LineWidth(), 2);
    EXPECT_EQ(Has(Calls(), "glColor3fv(p)"), c.Alpha == 1) << "opaque colours send RGB only";
    // Just glColor4fv is hooked, so an opaque colour sent as RGB leaves the list empty, while
    // alpha 0.5 adds one entry.
    EXPECT_EQ(SentColors().size(), c.Alpha == 1 ? 0u : 1u);

    line.ApplyLineState(Rci);
    EXPECT_TRUE(states.IsEnabled(capLighting));
    EXPECT_FALSE(states.IsEnabled(capLineStipple));
    EXPECT_FALSE(states.IsEnabled(capLineSmooth));
    EXPECT_FALSE(states.IsEnabled(capBlend));
    EXPECT_EQ(states.BlendSource(), blendOne);
    EXPECT_EQ(states.BlendDestination(), blendOne);
    EXPECT_EQ(states.LineWidth(), 3);
    EXPECT_EQ(states.LineStipplePattern(), 0xFFFF);
    // In the opaque cases the list was still empty after SaveLineState, so an entry here must come
    // from ApplyLineState.
    ASSERT_FALSE(SentColors().empty()) << "the recorded current colour is sent back";
  }
}

// ---- Lines -----------------------------------------------------------------------------------------------

TEST_F(LinesRecorded, OneNodeDrawsNothingNotEvenItsMarker) {
  TKVRLines lines;
  lines.SetNodesAspect(lnaCube);
  lines.AddNode(1, 2, 3);
  lines.BuildList(Rci);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(LinesRecorded, PrimitiveFollowsTheMode) {
  struct TCase {
    TLineSplineMode Mode;
    const char* Begin;
  };
  // With a division of 1 the cubic spline has nothing to subdivide and draws the same strip as
  // lsmLines. Every mode sends the four nodes once: segments pair them up, and the loop closes
  // without sending the first node again.
  for (const TCase& c : {TCase{lsmLines, "glBegin(0x3)"}, TCase{lsmSegments, "glBegin(0x1)"},
                         TCase{lsmLoop, "glBegin(0x2)"}, TCase{lsmCubicSpline, "glBegin(0x3)"}}) {
    SCOPED_TRACE(c.Mode);
    TKVRLines lines;
    lines.SetNodesAspect(lnaInvisible);
    lines.SetDivision(1);
    lines.SetSplineMode(c.Mode);
    // With y = 2x the last node is (3, 6, 0), the vertex looked for below.
    for (float x : {0.0f, 1.0f, 2.0f, 3.0f}) lines.AddNode(x, x * 2, 0);
    Trace().Clear();
    lines.BuildList(Rci);
    EXPECT_EQ(Count(Calls(), c.Begin), 1);
    EXPECT_EQ(CountPrefix(Calls(), "glVertex3f("), 4);
    EXPECT_TRUE(Has(Calls(), "glVertex3f(3,6,0)"));
    EXPECT_FALSE(Has(Calls(), "glPushMatrix()")) << "no markers";
  }
}

TEST_F(LinesRecorded, CubicSplinePassesThroughTheNodesWithBlendedNodeColours) {
  TKVRLines lines;
  lines.SetNodesAspect(lnaInvisible);
  lines.SetSplineMode(lsmCubicSpline);
  // Three nodes make two spans of four steps each, so a runs from 0 to 8. That gives 9 vertices,
  // with the middle node at a = 4.
  lines.SetDivision(4);
  lines.SetOptions(LinesOptionBit(loUseNodeColorForLines));
  lines.AddNode(0, 0, 0);
  lines.AddNode(1, 2, 0);
  lines.AddNode(2, 0, 0);
  lines.Nodes()->GetItems(0)->SetColor(TVector4f{1, 0, 0, 1});
  lines.Nodes()->GetItems(1)->SetColor(TVector4f{0, 1, 0, 1});
  // An alpha of 0 on the last node shows that alpha is blended along with the colour: halfway from
  // node 1 it is (1 + 0) / 2 = 0.5.
  lines.Nodes()->GetItems(2)->SetColor(TVector4f{0, 0, 1, 0});
  lines.BuildList(Rci);
  EXPECT_EQ(CountPrefix(Calls(), "glVertex3f("), 9);
  EXPECT_TRUE(Has(Calls(), "glVertex3f(0,0,0)"));
  EXPECT_TRUE(Has(Calls(), "glVertex3f(1,2,0)")) << "through the middle node (a = 4)";
  EXPECT_EQ(CountPrefix(Calls(), "glVertex3f(2,"), 1) << "ends at the last node";
  // One colour per vertex, then the recorded colour put back by the bracket.
  ASSERT_EQ(SentColors().size(), 10u);
  ExpectColor(SentColors()[2], 0.5f, 0.5f, 0, 1);   // a = 2: node 0 halfway to node 1
  ExpectColor(SentColors()[6], 0, 0.5f, 0.5f, 0.5f);  // a = 6: node 1 halfway to node 2
  ExpectColor(SentColors()[8], 0, 0, 1, 0);         // the last vertex: node 2
}

// With a division of 1 the three nodes go out as plain vertices. With 3 the curve is evaluated at
// both ends and at two points between, which is 4 calls. The maps are defined in both cases, with
// the node count 3 as their order and strides of 3 floats for positions and 4 for colours.
TEST_F(LinesRecorded, BezierSetsUpTheEvaluatorsEvenWhenItDrawsThePlainStrip) {
  for (int division : {1, 3}) {
    SCOPED_TRACE(division);
    TKVRLines lines;
    lines.SetNodesAspect(lnaInvisible);
    lines.SetSplineMode(lsmBezierSpline);
    lines.SetDivision(division);
    for (float x : {0.0f, 1.0f, 2.0f}) lines.AddNode(x, 0, 0);
    Trace().Clear();
    lines.BuildList(Rci);
    EXPECT_EQ(Count(Calls(), "glPushAttrib(0x10000)"), 1);
    EXPECT_EQ(Count(Calls(), "glPopAttrib()"), 1);
    EXPECT_TRUE(Has(Calls(), "glMap1f(0xD97,0,1,3,3,p)"));
    EXPECT_TRUE(Has(Calls(), "glMap1f(0xD90,0,1,4,3,p)"));
    EXPECT_EQ(CountPrefix(Calls(), "glEvalCoord1f("), division == 1 ? 0 : division + 1);
    EXPECT_EQ(CountPrefix(Calls(), "glVertex3f("), division == 1 ? 3 : 0);
    // The attributes are popped after glEnd, so the evaluator state holds for the whole primitive.
    EXPECT_LT(IndexOf(Calls(), "glEnd()"), IndexOf(Calls(), "glPopAttrib()"));
  }
}

TEST_F(LinesRecorded, NurbsCurveNeedsAnOrderAndMatchingKnots) {
  // A division of 1 draws the strip even with a valid order and knots. Above that a curve needs an
  // order and exactly nodes + order knots, here 3 + 2 = 5. An order of 0, no knots or 9 knots draw
  // neither a strip nor a curve.
  struct TCase {
    int Division;
    int Order;
    int Knots;
    bool Strip, Curve;
  };
  // Three nodes: a curve of order 2 needs five knots.
  for (const TCase& c : {TCase{1, 2, 5, true, false}, TCase{2, 0, 0, false, false}, TCase{2, 2, 0, false, false},
                         TCase{2, 2, 5, false, true}, TCase{2, 2, 9, false, false}}) {
    SCOPED_TRACE(c.Division * 100 + c.Order * 10 + c.Knots);
    TKVRLines lines;
    lines.SetNodesAspect(lnaInvisible);
    lines.SetSplineMode(lsmNURBSCurve);
    lines.SetDivision(c.Division);
    lines.NURBSOrder = c.Order;
    // Clamping i - 1 to 0..2 gives the knots 0, 0, 1, 2, 2 for a count of 5. The end knots are
    // doubled to match order 2, so the curve starts and ends on the outer nodes.
    for (int i = 0; i < c.Knots; ++i) lines.NURBSKnots().Add(static_cast<float>(std::min(std::max(i - 1, 0), 2)));
    for (float x : {0.0f, 1.0f, 2.0f}) lines.AddNode(x, 0, 0);
    // The queued address is what gluNewNurbsRenderer hands back. Which address it is makes no
    // difference to the expected calls, as they show pointers as p.
    Trace().PointerResults["gluNewNurbsRenderer"].push_back(&lines);
    // Empties just the call list and leaves the queued renderer handle alone.
    Trace().Calls.clear();
    lines.BuildList(Rci);
    EXPECT_EQ(Has(Calls(), "glBegin(0x3)"), c.Strip);
    EXPECT_EQ(Count(Calls(), "gluNurbsCurve(p,5,p,3,p,2,0xD97)"), c.Curve ? 1 : 0);
    // A renderer that was made must also be deleted within the same BuildList, and the cases
    // without a curve must not delete one.
    EXPECT_EQ(Count(Calls(), "gluDeleteNurbsRenderer(p)"), c.Curve ? 1 : 0);
    if (c.Curve) {
      EXPECT_TRUE(Has(Calls(), "gluNurbsProperty(p,0x1876B,50)"));  // sampling tolerance
      EXPECT_TRUE(Has(Calls(), "gluNurbsProperty(p,0x1876C,100012)"));  // display mode fill
      EXPECT_LT(IndexOf(Calls(), "gluBeginCurve(p)"), IndexOf(Calls(), "gluEndCurve(p)"));
    }
  }
}

TEST_F(LinesRecorded, XorLinesSwitchTheLogicOpOnAndRestoreIt) {
  TKVRLines lines;
  lines.SetNodesAspect(lnaInvisible);
  lines.SetOptions(LinesOptionBit(loColorLogicXor));
  lines.AddNode(0, 0, 0);
  lines.AddNode(1, 0, 0);
  lines.BuildList(Rci);
  // The logic op has to be on before the first vertex and off after the last. If it stayed on,
  // whatever is drawn next would be combined with the frame buffer too.
  EXPECT_LT(IndexOf(Calls(), "glEnable(0xBF2)"), IndexOf(Calls(), "glBegin(0x3)"));
  EXPECT_LT(IndexOf(Calls(), "glLogicOp(0x1506)"), IndexOf(Calls(), "glBegin(0x3)"));
  EXPECT_GT(IndexOf(Calls(), "glDisable(0xBF2)"), IndexOf(Calls(), "glEnd()"));
  EXPECT_FALSE(States.IsEnabled(capColorLogicOp));
  EXPECT_EQ(States.LogicOp(), logicCopy);
}

TEST_F(LinesRecorded, NodeMarkersAfterTheLinesInBlendedNodeSpace) {
  struct TCase {
    TLineNodesAspect Aspect;
    float Size;
    const char* Mark;
    int PerNode;
  };
  // A cube of size 2 has corners at +-1, and the corner looked for is sent twice per node. The
  // dodecahedron is sized with glScalef, so the call appears at size 2 and not at size 1. The axes
  // are recognised by their stipple pattern.
  for (const TCase& c : {TCase{lnaCube, 2, "glVertex3f(1,-1,-1)", 2}, TCase{lnaDodecahedron, 2, "glScalef(2,2,2)", 1},
                         TCase{lnaDodecahedron, 1, "glScalef(2,2,2)", 0}, TCase{lnaAxes, 1, "glLineStipple(1,52428)", 1}}) {
    SCOPED_TRACE(c.Aspect * 10 + c.Size);
    TKVRStateCache states;
    Rci.GLStates = &states;
    TKVRLines lines;
    lines.SetNodesAspect(c.Aspect);
    lines.SetNodeSize(c.Size);
    lines.AddNode(1, 2, 3);
    lines.AddNode(-4, 5, 6);
    Trace().Clear();
    lines.BuildList(Rci);
    // IndexOf finds the first glEnd, which closes the line strip. Both markers must be moved into
    // place after it, in node order.
    const size_t end = IndexOf(Calls(), "glEnd()");
    const size_t first = IndexOf(Calls(), "glTranslatef(1,2,3)");
    EXPECT_LT(end, first);
    EXPECT_LT(first, IndexOf(Calls(), "glTranslatef(-4,5,6)"));
    EXPECT_TRUE(Has(Calls(), "glEnable(0xBE2)")) << "markers blend";
    EXPECT_EQ(Count(Calls(), c.Mark), 2 * c.PerNode);
    EXPECT_FALSE(states.IsEnabled(capBlend)) << "the blend state is put back";
    EXPECT_EQ(states.BlendSource(), blendOne);
  }
  // Under a context that ignores blending the markers leave it alone.
  TKVRStateCache states;
  Rci.GLStates = &states;
  // No aspect is set here, so the markers are the default ones. The two glPushMatrix calls show
  // that they are still drawn, one per node, although blending is left alone.
  Rci.IgnoreBlending = true;
  TKVRLines lines;
  lines.AddNode(0, 0, 0);
  lines.AddNode(1, 0, 0);
  Trace().Clear();
  lines.BuildList(Rci);
  EXPECT_FALSE(Has(Calls(), "glEnable(0xBE2)"));
  EXPECT_EQ(Count(Calls(), "glPushMatrix()"), 2);
}

TEST(Lines, NodeColourChangeRecoloursOnlyTheNodesThatKeptIt) {
  TKVRLines lines;
  lines.AddNode(0, 0, 0);
  lines.AddNode(1, 0, 0);
  lines.AddNode(2, 0, 0);
  lines.Nodes()->GetItems(1)->SetColor(TVector4f{0, 1, 0, 1});
  // Nodes 0 and 2 still have the node colour they were made with, so they follow the change. Node
  // 1 was given its own green and keeps it.
  lines.SetNodeColor(TVector4f{1, 0, 0, 1});
  ExpectColor(lines.Nodes()->GetItems(0)->Color()->Color(), 1, 0, 0, 1);
  ExpectColor(lines.Nodes()->GetItems(1)->Color()->Color(), 0, 1, 0, 1);
  ExpectColor(lines.Nodes()->GetItems(2)->Color()->Color(), 1, 0, 0, 1);
  // A node made now takes the new colour; the next change again leaves the green one.
  lines.AddNode(3, 0, 0);
  lines.SetNodeColor(TVector4f{1, 1, 0, 1});
  ExpectColor(lines.Nodes()->GetItems(3)->Color()->Color(), 1, 1, 0, 1);
  ExpectColor(lines.Nodes()->GetItems(1)->Color()->Color(), 0, 1, 0, 1);
}

TEST(Lines, SettersKeepTheirLimitsAndDimensionsSpanTheNodes) {
  TKVRLines lines;
  lines.SetDivision(0);
  EXPECT_EQ(lines.Division(), 1);
  lines.SetNodeSize(-2);
  EXPECT_EQ(lines.NodeSize(), 1);
  TVector4f d;
  lines.AxisAlignedDimensionsUnscaled(d);
  ExpectColor(d, 0, 0, 0, 0);
  lines.AddNode(-3, 1, 0.5f);
  lines.AddNode(2, -4, 0);
  // Each dimension is the largest absolute coordinate on its axis, a half size measured from the
  // origin: max(3, 2) = 3, max(1, 4) = 4 and 0.5. Without nodes all of them are 0.
  lines.AxisAlignedDimensionsUnscaled(d);
  ExpectColor(d, 3, 4, 0.5f, 0);
}

TEST(Lines, ChangesMakeTheDisplayListStale) {
  TKVRLines lines;
  lines.AddNode(0, 0, 0);
  // Reads the flag and clears it in one go, so each check sees just the change made right before
  // it. The first bare call throws away the mark left by setting up.
  auto stale = [&] {
    const bool s = lines.HasChange(cfStructureChanged);
    lines.ClearStructureChanged();
    return s;
  };
  stale();
  lines.Nodes()->GetItems(0)->SetX(4);
  EXPECT_TRUE(stale()) << "moving a node";
  lines.Nodes()->GetItems(0)->SetColor(TVector4f{1, 0, 0, 1});
  EXPECT_TRUE(stale()) << "recolouring a node";
  lines.LineColor()->SetComponent(0, 0.25f);
  EXPECT_TRUE(stale()) << "the line colour";
  lines.SetLinePattern(0xFFFF);
  EXPECT_FALSE(stale()) << "an unchanged pattern";
}

TEST(Lines, NodesBelongToALinesObject) {
  TKVRDummyCube notLines;
  TKVRLinesNodes nodes(&notLines);
  // Adding to a collection whose owner is not a lines object throws, and the count shows that no
  // half-added node stays behind.
  EXPECT_THROW(nodes.Add(), EInvalidOperation);
  EXPECT_EQ(nodes.Count(), 0);
}

TEST(Lines, KeyedFormMissingKeysGiveTheirDefaults) {
  TKVRLines lines;
  lines.SetLineColor(TVector4f{1, 0.5f, 0.25f, 1});
  lines.SetLinePattern(0xF0F0);
  lines.SetLineWidth(3);
  lines.SetAntiAliased(true);
  EXPECT_FALSE(lines.LoadFromParserStruct(nullptr));
  EXPECT_FALSE(lines.SaveToParserStruct(nullptr));

  TKVRParserEx written;
  // The parser has to be in writing mode while the line is saved, and is taken out of it before
  // the same section is read back.
  written.SetWriting(true);
  TKVRParserStruct* node = written.AddSection(nullptr, "LineSetup");
  ASSERT_TRUE(lines.SaveToParserStruct(node));
  written.SetWriting(false);
  TKVRLineBase back;
  ASSERT_TRUE(back.LoadFromParserStruct(node));
  ExpectColor(back.LineColor()->Color(), 1, 0.5f, 0.25f, 1);
  EXPECT_EQ(back.LinePattern(), 0xF0F0);
  EXPECT_EQ(back.LineWidth(), 3);
  EXPECT_TRUE(back.AntiAliased());
  EXPECT_TRUE(back.Visible());

  TKVRParserEx empty;
  // Loading from an empty section resets the line rather than leaving it alone: the width goes
  // from 3 to 1 and the pattern from 0xF0F0 to 0xFFFF. A missing visibility key means hidden, and
  // a missing colour gives zero in all four components.
  ASSERT_TRUE(lines.LoadFromParserStruct(empty.AddSection(nullptr, "LineSetup")));
  EXPECT_FALSE(lines.Visible());
  ExpectColor(lines.LineColor()->Color(), 0, 0, 0, 0);
  EXPECT_EQ(lines.LinePattern(), 0xFFFF);
  EXPECT_EQ(lines.LineWidth(), 1);
  EXPECT_FALSE(lines.AntiAliased());
}

// Loaded runs after all the properties are in, so any work a component puts off until then sees
// the final values.
void ReadLoaded(const std::string& bytes, TComponent& component) {
  ReadComponentPropertiesLoading(bytes, component);
  component.Loaded();
}

TEST(Lines, StreamRoundTripByClassName) {
  for (const char* name : {"TKVRLineBase", "TKVRNodedLines", "TKVRLines", "TKVRSprite"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindClass(name).Create()->ClassName(), name);
  }
  TKVRLines lines;
  lines.SetLinePattern(0xF0F0);
  lines.SetLineWidth(2.5f);
  lines.SetLineColor(TVector4f{0, 1, 0, 0.5f});
  lines.SetNodesAspect(lnaDodecahedron);
  lines.SetNodeSize(3);
  lines.SetDivision(6);
  lines.SetSplineMode(lsmCubicSpline);
  lines.SetOptions(LinesOptionBit(loColorLogicXor));
  lines.AddNode(1, 2, 3);
  lines.AddNode(-1, 0, 0);
  lines.Nodes()->GetItems(1)->SetColor(TVector4f{1, 0, 0, 1});
  const std::string bytes = WriteComponentProperties(lines);
  EXPECT_EQ(WriteComponentProperties(*FindClass("TKVRLines").Create()).find("LineWidth"), std::string::npos)
      << "a width of 1 is not stored";

  TKVRLines back;
  ReadLoaded(bytes, back);
  EXPECT_EQ(back.LinePattern(), 0xF0F0);
  EXPECT_EQ(back.LineWidth(), 2.5f);
  ExpectColor(back.LineColor()->Color(), 0, 1, 0, 0.5f);
  EXPECT_EQ(back.NodesAspect(), lnaDodecahedron);
  EXPECT_EQ(back.NodeSize(), 3);
  EXPECT_EQ(back.Division(), 6);
  EXPECT_EQ(back.SplineMode(), lsmCubicSpline);
  EXPECT_EQ(back.Options(), LinesOptionBit(loColorLogicXor));
  ASSERT_EQ(back.Nodes()->Count(), 2);
  EXPECT_EQ(back.Nodes()->GetItems(0)->Z(), 3);
  // Node 0 was never given a colour, so it comes back with the default node colour, opaque blue.
  // Node 1 shows that a colour of its own survives.
  ExpectColor(back.Nodes()->GetItems(0)->Color()->Color(), 0, 0, 1, 1);
  ExpectColor(back.Nodes()->GetItems(1)->Color()->Color(), 1, 0, 0, 1);

  TKVRLines copy;
  copy.Assign(&lines);
  EXPECT_EQ(copy.Division(), 6);
  EXPECT_EQ(copy.LinePattern(), 0xF0F0);
  ASSERT_EQ(copy.Nodes()->Count(), 2);
  ExpectColor(copy.Nodes()->GetItems(1)->Color()->Color(), 1, 0, 0, 1);
}

// ---- Sprite ---------------------------------------------------------------------------------------------

TEST_F(LinesRecorded, SpriteCornersLieInTheScreenPlaneWithMirroredTexCoords) {
  TKVRSprite sprite;
  sprite.SetWidth(4);
  sprite.SetHeight(2);
  sprite.SetMirrorU(true);
  sprite.BuildList(Rci);
  // The recorded driver leaves the identity matrix: the corners are (+-2, +-1, 0), A = (2, 1).
  const TCalls expected = {"glBegin(0x7)",        "glTexCoord2f(0,1)", "glNormal3fv(p)", "glVertex3fv(p)",
                           "glTexCoord2f(1,1)",   "glNormal3fv(p)",    "glVertex3fv(p)", "glTexCoord2f(1,0)",
                           "glNormal3fv(p)",      "glVertex3fv(p)",    "glTexCoord2f(0,0)", "glNormal3fv(p)",
                           "glVertex3fv(p)",      "glEnd()"};
  // Compares everything from glBegin to the end of the trace, so no call may follow glEnd. The
  // normals and vertices go out by pointer, so the list fixes their order and the texture
  // coordinates but not the corner values.
  const size_t begin = IndexOf(Calls(), "glBegin(0x7)");
  ASSERT_LT(begin, Calls().size());
  EXPECT_EQ(TCalls(Calls().begin() + static_cast<long>(begin), Calls().end()), expected);
  ASSERT_EQ(SentColors().size(), 1u);
  ExpectColor(SentColors()[0], 1, 1, 1, 1);
  EXPECT_FALSE(Has(Calls(), "glPushMatrix()")) << "no rotation, no offset";
}

TEST_F(LinesRecorded, LitSpriteSendsItsColourAsDiffuseAndEmissionWithThePulseAndBlend) {
  // With lighting on the colour goes to the material, so no glColor4fv is expected. The pulse
  // position AlphaDelta is set by hand, without the help of DoProgress.
  States.Enable(capLighting);
  TKVRSprite sprite;
  sprite.AlphaTime = 1;
  sprite.AlphaDelta = 0.5f;
  sprite.AlphaPower = 2;
  sprite.AlphaBlend = 0.5f;
  Trace().Clear();
  sprite.BuildList(Rci);
  EXPECT_TRUE(SentColors().empty());
  // Alpha 1 x Lerp(1, 0, 0.5^2) x 0.5.
  ExpectColor(States.GetMaterialDiffuse(GL_FRONT), 1, 1, 1, 0.375f);
  ExpectColor(States.GetMaterialEmission(GL_FRONT), 1, 1, 1, 0.375f);
}

TEST_F(LinesRecorded, SpriteRestoresDepthStatesAndTheTextureMatrix) {
  // Starting once with the depth test on and once with it off shows that the earlier state is
  // restored, not simply switched on.
  for (bool depthTestBefore : {true, false}) {
    SCOPED_TRACE(depthTestBefore);
    TKVRStateCache states;
    Rci.GLStates = &states;
    states.SetGLState(capDepthTest, depthTestBefore);
    TKVRSprite sprite;
    sprite.SetNoZTest(true);
    sprite.SetNoZWrite(true);
    sprite.TexScale = {2, 2, 1};
    sprite.SetRotation(30);
    Trace().Clear();
    sprite.BuildList(Rci);
    EXPECT_EQ(states.IsEnabled(capDepthTest), depthTestBefore);
    EXPECT_TRUE(states.DepthMask());
    EXPECT_TRUE(Has(Calls(), "glDepthMask(0)"));
    EXPECT_EQ(Count(Calls(), "glMatrixMode(0x1702)"), 3) << "push, set and pop the texture matrix";
    EXPECT_TRUE(Has(Calls(), "glRotatef(30,0,0,1)"));
    EXPECT_EQ(Count(Calls(), "glPushMatrix()"), Count(Calls(), "glPopMatrix()"));
  }
}

TEST(Sprite, CurrentValuesFollowThePhases) {
  TKVRSprite sprite;
  TKVRColor start(nullptr), life(nullptr), end(nullptr);
  start.SetColor({0, 0, 0, 0});
  life.SetColor({1, 1, 1, 1});
  end.SetColor({1, 0, 0, 1});
  sprite.SetStartColor(&start);
  sprite.SetLifeColor(&life);
  sprite.SetEndColor(&end);
  // The phases cover ages 0 to 1, 1 to 3 and 3 to 5. Age is CurrTime - BirthTime, so setting
  // CurrTime is enough and no progress step is needed.
  sprite.StartTime = 1;
  sprite.StartPower = 2;
  sprite.LifeTime = 2;
  sprite.EndTime = 2;
  sprite.LerpScale = true;
  sprite.StartScale = 3;
  sprite.EndScale = 0;
  sprite.LerpRotation = true;
  sprite.StartRotation = 90;
  sprite.LerpPosition = true;
  sprite.StartPosition = {4, 0, 0};
  sprite.Position()->SetPoint(2, 0, 0);
  sprite.BirthTime = 10;
  struct TCase {
    float Age, Color, Scale, Rotation, OffsetX;
  };
  // Start: f = (age / 1)^2; end: f = (age - 3) / 2.
  for (const TCase& c : {TCase{0.5f, 0.25f, 2.5f, 67.5f, 1.5f}, TCase{2, 1, 1, 0, 0}, TCase{4, 1, 0.5f, 0, -1}}) {
    // At age 0.5, f = 0.25: scale 3 - 2 x 0.25 = 2.5 and rotation 90 x 0.75 = 67.5. The position
    // runs from 4 towards the sprite's own 2 and reaches 3.5, an offset of 1.5, as offsets are
    // relative to Position. At age 4, f = 0.5: scale 0.5 and an offset of 1 - 2 = -1.
    SCOPED_TRACE(c.Age);
    sprite.CurrTime = 10 + c.Age;
    TVector4f color;
    sprite.GetCurrentColor(color);
    // In the end phase white turns to red: at f = 0.5 green has fallen to 0.5 while red stays at
    // 1.
    EXPECT_FLOAT_EQ(color.Y, c.Age < 3 ? c.Color : 0.5f);
    EXPECT_FLOAT_EQ(color.X, c.Age < 3 ? c.Color : 1);
    EXPECT_FLOAT_EQ(sprite.GetCurrentScale(), c.Scale);
    EXPECT_FLOAT_EQ(sprite.GetCurrentRotation(), c.Rotation);
    TAffineVector offset;
    sprite.GetCurrentOffset(offset);
    EXPECT_FLOAT_EQ(offset.X, c.OffsetX);
  }
  sprite.SetAlphaChannel(7);
  EXPECT_EQ(sprite.AlphaChannel(), 1);
  sprite.SetAlphaChannel(-1);
  EXPECT_EQ(sprite.AlphaChannel(), 0);
  sprite.CurrTime = 12;
  TVector4f color;
  sprite.GetCurrentColor(color);
  EXPECT_EQ(color.W, 0) << "the alpha channel replaces the base alpha";
}

TKVRProgressTimes Step(double dt, double t) { return {dt, t}; }

TEST(Sprite, TurnScrollAndAlphaPulseStepInGameTime) {
  TKVRSprite sprite;
  sprite.TexScroll = {0.3f, 0, 0};
  sprite.Turn = 10;
  sprite.TurnTime = 0.2f;
  const float expected[] = {0.3f, 0.6f, 0.9f, 0.2f};
  // The offset grows by 0.3 a step and wraps at 1, so the fourth step gives 1.2, kept as 0.2. The
  // turn of 10 is applied each time 0.2 has built up, on steps 2 and 4.
  for (int i = 0; i < 4; ++i) {
    sprite.DoProgress(Step(0.1, 0.1 * (i + 1)));
    EXPECT_NEAR(sprite.TexOffset.X, expected[i], 1e-5);
  }
  EXPECT_FLOAT_EQ(sprite.Rotation(), 20) << "one turn every two steps of 0.1";

  // The hook is global. It is set back to nullptr below, or later tests would also run at double
  // speed.
  SetKVRGameTimeRateHook([] { return 2.0f; });
  TKVRSprite pulse;
  pulse.AlphaTime = 1;
  pulse.AlphaInvisible = true;
  pulse.DoProgress(Step(0.3, 0.3));
  EXPECT_FLOAT_EQ(pulse.AlphaDelta, 0.6f) << "twice the clock's speed";
  EXPECT_TRUE(pulse.Visible());
  // The second step brings the pulse to 1.2, past its AlphaTime of 1. With AlphaInvisible set, the
  // end of the pulse hides the sprite.
  pulse.DoProgress(Step(0.3, 0.6));
  EXPECT_FALSE(pulse.Visible()) << "the pulse ended at factor 0";
  SetKVRGameTimeRateHook(nullptr);

  TKVRSprite disabled;
  disabled.Enabled = false;
  disabled.Turn = 5;
  disabled.DoProgress(Step(1, 1));
  EXPECT_EQ(disabled.Rotation(), 0);
}

TEST(Sprite, TimelineEndsLoopsAndBouncesBack) {
  // Without a loop the run ends once: the phase times become 0.
  TKVRSprite once;
  int onceEnds = 0;
  once.OnEndTimeReached = [&](TObject*) { ++onceEnds; };
  once.LifeTime = 1;
  once.SleepTime = 0.5f;
  // The first step fixes BirthTime at the new time, 1. At 2.25 the age of 1.25 is past the life of
  // 1 but within the sleep of 0.5, so CurrTime stays. At 2.75 the age of 1.75 exceeds 1.5 and the
  // run ends.
  once.DoProgress(Step(0, 1));
  EXPECT_EQ(once.BirthTime, 1);
  once.DoProgress(Step(1.25, 2.25));
  EXPECT_EQ(once.CurrTime, 1) << "asleep: the time stays where it was";
  once.DoProgress(Step(0.5, 2.75));
  EXPECT_EQ(onceEnds, 1);
  EXPECT_EQ(once.LifeTime, 0);

  // A backward loop plays the run back and raises the event again at its start.
  TKVRSprite bounce;
  int ends = 0;
  bounce.OnEndTimeReached = [&](TObject*) { ++ends; };
  bounce.StartTime = 1;
  bounce.LifeTime = 1;
  bounce.TimeLoop = bounce.TimeLoopBackward = true;
  double t = 1;
  bounce.DoProgress(Step(0, t));
  // Nine steps of 0.25 make an age of 2.25, just past the run of 1 + 1, so the end is reached once
  // and the direction turns round.
  for (int i = 0; i < 9; ++i) bounce.DoProgress(Step(0.25, t += 0.25));
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(bounce.TimeBounceBackward);
  float age = bounce.CurrTime - bounce.BirthTime;
  bounce.DoProgress(Step(0.25, t += 0.25));
  EXPECT_NEAR(bounce.CurrTime - bounce.BirthTime, age - 0.25f, 1e-4) << "the age falls by the elapsed time";
  // The step limit makes a missing second event fail the test rather than hang it. Twelve steps
  // cover 3 units of time, more than the whole run of 2.
  for (int i = 0; i < 12 && ends == 1; ++i) bounce.DoProgress(Step(0.25, t += 0.25));
  EXPECT_EQ(ends, 2);
  EXPECT_FALSE(bounce.TimeBounceBackward);
  EXPECT_EQ(bounce.StartTime, 1) << "looping keeps the phase times";
}

TEST(Sprite, SettingsStreamAndAssign) {
  TKVRSprite sprite;
  sprite.SetWidth(3);
  sprite.SetRotation(45);
  sprite.SetNoZTest(true);
  sprite.StartTime = 2;
  sprite.UseLifeColor = false;
  sprite.AlphaBlend = 0.5f;
  sprite.TexOffset = {0.5f, 0, 0};
  TKVRColor c(nullptr);
  c.SetColor({0, 1, 0, 1});
  sprite.SetEndColor(&c);
  const std::string bytes = WriteComponentProperties(sprite);
  EXPECT_EQ(bytes.find("TexOffset"), std::string::npos) << "not published";
  TKVRSprite back;
  ReadLoaded(bytes, back);
  EXPECT_EQ(back.Width(), 3);
  EXPECT_EQ(back.Rotation(), 45);
  EXPECT_TRUE(back.NoZTest());
  EXPECT_EQ(back.StartTime, 2);
  EXPECT_FALSE(back.UseLifeColor);
  EXPECT_EQ(back.AlphaBlend, 0.5f);
  ExpectColor(back.EndColor()->Color(), 0, 1, 0, 1);

  TKVRSprite copy;
  // Assigning settings and streaming cover different fields: TexOffset is copied here but not
  // streamed, while AlphaBlend is streamed but keeps its default of 1 here.
  copy.AssignSpriteSettings(&sprite);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.TexOffset.X, 0.5f);
  EXPECT_EQ(copy.AlphaBlend, 1) << "not a setting";
  TVector4f half;
  // The half sizes are 3 / 2 and, for the untouched height of 1, 0.5. The depth takes half the
  // width too.
  copy.AxisAlignedDimensionsUnscaled(half);
  ExpectColor(half, 1.5f, 0.5f, 1.5f, 0);
}

}  // namespace
