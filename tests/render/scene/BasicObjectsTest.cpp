// The basic and small scene objects without a driver: the GL calls they issue (recorded), their bounds,
// ray tests and silhouettes, the order in which render points and proxies draw, and their streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRObjects.h"
#include "ComponentStream.h"

namespace kvr {
// Value comparison for the expectations (-0 equals 0) and a readable form in failure messages.
inline bool operator==(const TVector4f& a, const TVector4f& b) {
  // Exact comparison without a tolerance, for results that need no rounding. Where a result may be
  // rounded, the tests compare component by component with EXPECT_NEAR.
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TVector4f.
inline void PrintTo(const TVector4f& v, std::ostream* os) { *os << "(" << v.X << ", " << v.Y << ", " << v.Z << ", " << v.W << ")"; }
}  // namespace kvr

namespace kvrtest {

using namespace kvr;
using TLog = std::vector<std::string>;

// The recorded calls from the first that starts with `from`, through the first `to` after it.
std::vector<std::string> Slice(const std::vector<std::string>& calls, const std::string& from, const std::string& to) {
  // The start is matched as a prefix and the end as a whole call. If the start never occurs the
  // result is empty; if the end never occurs it runs to the last call. Both ends are included, so
  // callers index from 1 to reach the first call after the start.
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& c : calls) {
    if (!in && c.rfind(from, 0) == 0) in = true;
    if (!in) continue;
    out.push_back(c);
    // The size check keeps the starting call from also serving as the end when both strings match
    // it.
    if (c == to && out.size() > 1) break;
  }
  return out;
}

// Matches whole recorded strings, arguments included. Calls that take a pointer are recorded with
// a plain p, so they can be counted here but their values cannot be told apart.
int CountOf(const std::vector<std::string>& calls, const std::string& call) {
  int n = 0;
  for (const std::string& c : calls) n += c == call;
  return n;
}

// Gives each test a fresh state cache and a render context that points to it, on top of the
// recorder. Objects change GL state through this cache, so the tests can check both the recorded
// calls and what the cache believes afterwards.
class Recorded : public RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    UseMainTexUnit();
    // The context is cleared before the cache is attached, because clearing it afterwards could
    // drop the pointer again.
    Rci.Clear();
    Rci.GLStates = &States;
    // Done last, so that calls made during the setup do not appear among those a test expects.
    Trace().Clear();
  }
  void TearDown() override {
    // Takes back the global texture coordinate routing chosen in SetUp before the base fixture is
    // torn down.
    UseNoTexCoords();
    RecordingGLTest::TearDown();
  }
  TKVRStateCache States;
  TRenderContextInfo Rci;
};

// ---- Plane -------------------------------------------------------------------------------------------

TEST_F(Recorded, SingleQuadPlaneSendsItsTextureExtentAndRestoresDepthWrites) {
  TKVRPlane plane;
  plane.SetWidth(4);
  plane.SetHeight(2);
  plane.SetXOffset(0.5f);
  plane.SetXTiles(3);
  plane.SetYScope(0.5f);
  plane.SetNoZWrite(true);
  // With offset 0.5 and three tiles s ends at 3.5; t ends at 1 * 0.5. The quad is sent as two
  // triangles. The corner (-2,-1) ends the first and starts the second, and its second vertex
  // follows without a new coordinate because GL keeps the current one.
  plane.BuildList(Rci);
  // s runs from the offset over three tiles, t over one tile of half scope.
  const std::vector<std::string> expected = {
      "glNormal3f(0,0,1)",   "glDepthMask(0)",      "glBegin(0x4)",        "glTexCoord2f(3.5,0.5)",
      "glVertex2f(2,1)",     "glTexCoord2f(0.5,0.5)", "glVertex2f(-2,1)",  "glTexCoord2f(0.5,0)",
      "glVertex2f(-2,-1)",   "glVertex2f(-2,-1)",   "glTexCoord2f(3.5,0)", "glVertex2f(2,-1)",
      "glTexCoord2f(3.5,0.5)", "glVertex2f(2,1)",   "glEnd()",             "glDepthMask(1)"};
  EXPECT_EQ(Calls(), expected);
  // The cache must agree with the final glDepthMask(1); otherwise later objects would skip a
  // change they need.
  EXPECT_TRUE(States.DepthMask());
  EXPECT_EQ(plane.XScope(), 1);
  plane.SetXScope(3);  // above 1
  EXPECT_EQ(plane.XScope(), 1);
}

// In this style the plane keeps a vertex grid of (tiles + 1) columns and rows and draws from it.
// The test reads the grid directly, since the recorded pointer calls do not show values.
TEST_F(Recorded, TessellatedPlaneTexCoordsStartAtZero) {
  TKVRPlane plane;
  plane.SetStyle(PlaneStyleBit(psTileTexture));
  plane.SetWidth(2);
  plane.SetXTiles(2);
  plane.SetXOffset(0.5f);
  plane.BuildList(Rci);
  // Three columns, two rows: positions -1, 0, 1 by -0.5, 0.5; s 0, 1, 2 (not 0.5 .. 2.5), t 0, 1.
  const auto& mesh = plane.CachedMesh();
  ASSERT_EQ(mesh.size(), 6u);
  // The grid is stored row by row, so with three columns vertex (i, j) is at i * 3 + j; row 1,
  // column 2 is entry 5.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      const TKVRPlane::TVertex& v = mesh[static_cast<size_t>(i * 3 + j)];
      EXPECT_FLOAT_EQ(v.Position[0], static_cast<float>(j) - 1);
      EXPECT_FLOAT_EQ(v.Position[1], static_cast<float>(i) - 0.5f);
      EXPECT_FLOAT_EQ(v.TexCoord[0], static_cast<float>(j));
      EXPECT_FLOAT_EQ(v.TexCoord[1], static_cast<float>(i));
    }
  // Two tiles, two triangles each: (i,j) (i,j+1) (i+1,j) and (i+1,j+1) (i+1,j) (i,j+1).
  EXPECT_EQ(CountOf(Calls(), "glTexCoord2fv(p)"), 12);
  // Shared grid points are sent again for each triangle: 2 tiles * 2 triangles * 3 corners = 12
  // vertices from only 6 stored ones.
  EXPECT_EQ(CountOf(Calls(), "glVertex3fv(p)"), 12);
  EXPECT_EQ(CountOf(Calls(), "glBegin(0x4)"), 1);
  // A setter of the mesh's inputs discards it; NoZWrite does not.
  plane.SetNoZWrite(true);
  // Depth writing does not enter the vertices, so the grid built above is still there.
  EXPECT_EQ(plane.CachedMesh().size(), 6u);
  plane.SetYTiles(3);
  // The setter only empties the grid; the next BuildList builds it again.
  EXPECT_TRUE(plane.CachedMesh().empty());
  plane.BuildList(Rci);
  // Three columns by now four rows. The last vertex lies on the upper edge, where t equals the
  // number of tiles, 3.
  EXPECT_EQ(plane.CachedMesh().size(), 12u);
  EXPECT_FLOAT_EQ(plane.CachedMesh().back().TexCoord[1], 3);
}

// ---- Cube --------------------------------------------------------------------------------------------

TEST_F(Recorded, CubeFacesFollowTheGeometryTable) {
  // Width, height and depth all differ, so a swapped axis would show in the corners, which lie at
  // 1, 2 and 3 from the centre.
  TKVRCube cube;
  cube.SetCubeWidth(2);
  cube.SetCubeHeight(4);
  cube.SetCubeDepth(6);
  cube.BuildList(Rci);
  // Front, back, left, right, top, bottom: one normal and four corners each, in one quad run.
  EXPECT_EQ(Calls().front(), "glBegin(0x7)");
  EXPECT_EQ(CountOf(Calls(), "glTexCoord2fv(p)"), 24);
  std::vector<std::string> normals, corners;
  for (const std::string& c : Calls()) {
    if (c.rfind("glNormal3f", 0) == 0) normals.push_back(c);
    // The opening bracket in the prefix keeps out calls of the pointer form, glVertex3fv.
    if (c.rfind("glVertex3f(", 0) == 0) corners.push_back(c);
  }
  EXPECT_EQ(normals, (std::vector<std::string>{"glNormal3f(0,0,1)", "glNormal3f(0,0,-1)", "glNormal3f(-1,0,0)",
                                               "glNormal3f(1,0,0)", "glNormal3f(0,1,0)", "glNormal3f(0,-1,0)"}));
  ASSERT_EQ(corners.size(), 24u);
  // Corner k of face f is entry f * 4 + k, counted from 0. Entry 14, for example, is 3 * 4 + 2,
  // the third corner of the right face.
  EXPECT_EQ(corners[0], "glVertex3f(1,2,3)");     // front
  EXPECT_EQ(corners[5], "glVertex3f(1,-2,-3)");   // back, second corner
  EXPECT_EQ(corners[9], "glVertex3f(-1,2,-3)");   // left, second corner
  EXPECT_EQ(corners[14], "glVertex3f(1,-2,-3)");  // right, third corner
  EXPECT_EQ(corners[17], "glVertex3f(-1,2,3)");   // top, second corner
  EXPECT_EQ(corners[23], "glVertex3f(-1,-2,3)");  // bottom, last corner
}

TEST_F(Recorded, InsideTopFaceIsReversedAndPointsDown) {
  // Turning the direction inwards negates the normal and also reverses the corner order, starting
  // from the same corner: first, fourth, third, second. Both have to change together, or culling
  // and lighting would disagree about which side is the front.
  struct TCase {
    TNormalDirection Direction;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {ndOutside,
       {"glBegin(0x7)", "glNormal3f(0,1,0)", "glTexCoord2fv(p)", "glVertex3f(-0.5,0.5,-0.5)", "glTexCoord2fv(p)",
        "glVertex3f(-0.5,0.5,0.5)", "glTexCoord2fv(p)", "glVertex3f(0.5,0.5,0.5)", "glTexCoord2fv(p)",
        "glVertex3f(0.5,0.5,-0.5)", "glEnd()"}},
      {ndInside,
       {"glBegin(0x7)", "glNormal3f(0,-1,0)", "glTexCoord2fv(p)", "glVertex3f(-0.5,0.5,-0.5)", "glTexCoord2fv(p)",
        "glVertex3f(0.5,0.5,-0.5)", "glTexCoord2fv(p)", "glVertex3f(0.5,0.5,0.5)", "glTexCoord2fv(p)",
        "glVertex3f(-0.5,0.5,0.5)", "glEnd()"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Direction);
    Trace().Clear();
    TKVRCube cube;
    // One part alone keeps the recorded list short enough to compare completely.
    cube.SetParts(CubePartBit(cpTop));
    cube.SetNormalDirection(c.Direction);
    cube.BuildList(Rci);
    EXPECT_EQ(Calls(), c.Expected);
  }
}

// ---- Sphere ------------------------------------------------------------------------------------------

TEST_F(Recorded, SphereCapsOnlyBelowTheirPole) {
  // A cap is drawn as a triangle fan, and only where the sphere stops short of its pole and the
  // cap type is not ctNone. With 60 and -90 only the top is open, giving one fan; with 60 and -30
  // both ends are, giving two.
  struct TCase {
    int Top, Bottom;
    TCapType Cap;
    int Fans;
  };
  const TCase cases[] = {
      {90, -90, ctCenter, 0}, {90, -90, ctFlat, 0}, {60, -90, ctCenter, 1},
      {60, -30, ctFlat, 2},   {60, -30, ctNone, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Top << " " << c.Bottom << " " << c.Cap);
    Trace().Clear();
    TKVRSphere sphere;
    // Four slices have five edges, since the first edge is sent again to close the strip. The body
    // therefore sends 3 stacks * 5 edges * 2 = 30 vertices, and two caps add 2 * 5 = 10 on the
    // rim. The centres are not in this count, so they go out through a different call.
    sphere.SetSlices(4);
    sphere.SetStacks(3);
    sphere.SetTop(c.Top);
    sphere.SetBottom(c.Bottom);
    sphere.SetTopCap(c.Cap);
    sphere.SetBottomCap(c.Cap);
    sphere.BuildList(Rci);
    EXPECT_EQ(CountOf(Calls(), "glBegin(0x6)"), c.Fans);  // GL_TRIANGLE_FAN
    EXPECT_EQ(CountOf(Calls(), "glBegin(0x5)"), 3);       // one strip per stack
    // Body: two vertices per slice edge and stack; caps: centre and five rim vertices.
    EXPECT_EQ(CountOf(Calls(), "glVertex3fv(p)"), 3 * 5 * 2 + c.Fans * 5);
    // The radius reaches GL as a uniform scale, here the default 0.5, instead of being worked into
    // the vertices.
    EXPECT_EQ(Calls()[1], "glScalef(0.5,0.5,0.5)");
  }
  TKVRSphere clamped;
  // Zero and negative counts are raised to 1, so there is at least one slice and one stack to
  // divide the angles by.
  clamped.SetSlices(0);
  clamped.SetStacks(-3);
  EXPECT_EQ(clamped.Slices(), 1);
  EXPECT_EQ(clamped.Stacks(), 1);
}

TEST_F(Recorded, InsideSphereInvertsTheWindingAndTheNormals) {
  TKVRSphere sphere;
  sphere.SetSlices(1);
  sphere.SetStacks(1);
  sphere.SetRadius(2);
  sphere.SetNormalDirection(ndInside);
  // Establishes the starting winding, so that the same check at the end means restored and not
  // merely unchanged from something else.
  EXPECT_TRUE(States.FrontFaceCCW());
  sphere.BuildList(Rci);
  // One strip from the north pole to the south pole at slice angles 0 and 360: outward normal (0,1,0)
  // becomes (0,-1,0).
  EXPECT_EQ(Calls().front(), "glFrontFace(0x900)");  // GL_CW
  // The winding goes back just before the matrix is popped, so the change stays inside the
  // object's own push and pop.
  EXPECT_EQ(Calls()[Calls().size() - 2], "glFrontFace(0x901)");
  EXPECT_EQ(Calls().back(), "glPopMatrix()");
  const auto strip = Slice(Calls(), "glBegin(0x5)", "glEnd()");
  // The strip is indexed up to 2 below, so its length is asserted first.
  ASSERT_GE(strip.size(), 4u);
  EXPECT_EQ(strip[1], "glTexCoord2f(0,1)");
  // Looks only for -1 as the middle component, so the check does not depend on how x and z are
  // printed at the pole.
  EXPECT_NE(strip[2].find(",-1,"), std::string::npos) << strip[2];
  EXPECT_TRUE(States.FrontFaceCCW());
}

// ---- Drawing routines --------------------------------------------------------------------------------

TEST_F(Recorded, WireCubeDrawsTwelveEdgesAndRestoresTheState) {
  // Lighting on and a width of 3 are settings that the routine has to change and bring back. With
  // the defaults in place a missing restore would be harder to notice.
  States.Enable(capLighting);
  States.SetLineWidth(3);
  Trace().Clear();
  CubeWireframeBuildList(Rci, true, TVector4f{1, 0.5f, 0, 1}, 2);
  // Twelve entries are glBegin, ten vertices and glEnd; ten vertices in a strip make nine
  // segments. The eight entries of the separate lines hold six vertices, which make three.
  const auto strip = Slice(Calls(), "glBegin(0x3)", "glEnd()");  // GL_LINE_STRIP
  ASSERT_EQ(strip.size(), 12u);
  const auto lines = Slice(Calls(), "glBegin(0x1)", "glEnd()");  // GL_LINES
  ASSERT_EQ(lines.size(), 8u);
  // Nine segments in the strip plus three pairs: the twelve edges of the cube, each once.
  std::vector<std::pair<std::string, std::string>> edges;
  // Consecutive strip vertices share a segment, so the index moves by one and stops before glEnd.
  // In the loop below the vertices come in separate pairs, so it moves by two.
  for (size_t i = 1; i + 2 < strip.size(); ++i) edges.emplace_back(strip[i], strip[i + 1]);
  for (size_t i = 1; i + 1 < lines.size(); i += 2) edges.emplace_back(lines[i], lines[i + 1]);
  ASSERT_EQ(edges.size(), 12u);
  // Putting the smaller string first makes an edge equal to the same edge drawn the other way
  // round; otherwise a duplicate in the opposite direction would slip through.
  for (auto& e : edges)
    if (e.first > e.second) std::swap(e.first, e.second);
  std::sort(edges.begin(), edges.end());
  // std::unique finds only neighbouring duplicates, hence the sort before it. It returns the end
  // when nothing was removed.
  EXPECT_EQ(std::unique(edges.begin(), edges.end()), edges.end());
  // A size of 2 gives corners at plus and minus 1.
  EXPECT_EQ(strip[1], "glVertex3f(1,-1,-1)");
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "glLineStipple(1,52428)"), Calls().end());
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "glColorMaterial(0x404,0x1600)"), Calls().end());
  // Everything back as it was.
  EXPECT_TRUE(States.IsEnabled(capLighting));
  EXPECT_FALSE(States.IsEnabled(capLineSmooth));
  EXPECT_FALSE(States.IsEnabled(capLineStipple));
  EXPECT_FALSE(States.IsEnabled(capBlend));
  EXPECT_FALSE(States.IsEnabled(capColorMaterial));
  // From here on values are compared with what the cache held before the call: the width of 3 set
  // above, and the cache's initial values for the rest.
  EXPECT_EQ(States.LineWidth(), 3);
  EXPECT_EQ(States.LineStipplePattern(), 0xFFFF);
  EXPECT_EQ(States.ColorMaterialFace(), GLenum(GL_FRONT_AND_BACK));
  EXPECT_EQ(States.ColorMaterialMode(), GLenum(GL_AMBIENT_AND_DIFFUSE));
  EXPECT_EQ(States.BlendSource(), blendOne);
}

TEST_F(Recorded, DodecahedronIsTwelveFlatPentagons) {
  DodecahedronBuildList();
  // One normal and one glBegin for each face. A pentagon splits into three triangles, which gives
  // the 9 vertices per face counted below.
  EXPECT_EQ(CountOf(Calls(), "glNormal3fv(p)"), 12);
  EXPECT_EQ(CountOf(Calls(), "glBegin(0x4)"), 12);
  EXPECT_EQ(CountOf(Calls(), "glVertex3fv(p)"), 12 * 9);
}

// ---- Dummy cube --------------------------------------------------------------------------------------

TEST_F(Recorded, DummyCubeDrawsItsWireCubeOnlyWhenAskedAndIsNeverHit) {
  TKVRDummyCube dummy;
  // Without VisibleAtRunTime nothing at all is issued, not even state changes.
  dummy.BuildList(Rci);
  EXPECT_TRUE(Calls().empty());
  dummy.SetVisibleAtRunTime(true);
  // A negative size is not rejected. Half of -3 is -1.5, so the signs of the drawn corners swap:
  // the strip that starts at (1,-1,-1) for size 2 starts at (-1.5,1.5,1.5) here. The bounds below
  // still come out positive.
  dummy.SetCubeSize(-3);
  dummy.BuildList(Rci);
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "glVertex3f(-1.5,1.5,1.5)"), Calls().end());

  TVector4f half;
  dummy.AxisAlignedDimensionsUnscaled(half);
  EXPECT_EQ(half, (TVector4f{1.5f, 1.5f, 1.5f, 0}));
  TVector4f point{}, normal{};
  // The ray runs straight through the centre of the cube, so the miss is not a matter of aim.
  EXPECT_FALSE(dummy.RayCastIntersect({0, 0, 10, 1}, {0, 0, -1, 0}, &point, &normal));
}

TEST(DummyCube, CentreIsTheMeanOfTheChildren) {
  TKVRDummyCube dummy;
  dummy.Position()->SetPoint(7, 7, 7);
  TVector4f c;
  // With no children there is no mean to take, and the object's own position is returned.
  dummy.GetCenterAbsolutePosition(c);
  EXPECT_EQ(c, (TVector4f{7, 7, 7, 1}));
  dummy.AddNewChild<TKVRSphere>()->Position()->SetPoint(1, 0, 0);
  dummy.AddNewChild<TKVRSphere>()->Position()->SetPoint(3, 4, 0);
  dummy.GetCenterAbsolutePosition(c);
  // The children lie at (1,0,0) and (3,4,0) in local coordinates. Their mean is (2,2,0), and
  // adding the dummy's own (7,7,7) gives (9,9,7).
  EXPECT_EQ(c, (TVector4f{9, 9, 7, 1}));
}

// ---- Render point and direct GL ----------------------------------------------------------------------

struct TCallbackOwner {
  // The log is shared by several owners, so the order of the entries shows the order of the calls.
  // The owner does not own it, and the log must outlive the last callback.
  TLog* Log;
  std::string Label;
  void Render(TObject*, TRenderContextInfo&) { Log->push_back("render " + Label); }
  void Free(TObject*) { Log->push_back("free " + Label); }
  // The method value holds this object's address along with the function, so the owner must stay
  // alive and in place while it is registered.
  TKVRRenderMethod RenderMethod() { return KVRRenderMethod<TCallbackOwner, &TCallbackOwner::Render>(this); }
  TKVRNotifyMethod FreeMethod() { return KVRNotifyMethod<TCallbackOwner, &TCallbackOwner::Free>(this); }
};

// The render point lives in an inner scope, because its destructor is what raises the free events.
// The owners and the log are declared outside and so still exist when that happens.
TEST_F(Recorded, RenderPointCallsInRegistrationOrderAndFreesInReverse) {
  TLog log;
  TCallbackOwner a{&log, "A"}, b{&log, "B"}, c{&log, "C"};
  {
    TKVRRenderPoint point;
    EXPECT_TRUE(point.HasStyle(osDirectDraw));
    EXPECT_TRUE(point.HasStyle(osDoesTemperWithColorsOrFaceWinding));
    point.RegisterCallback(a.RenderMethod(), a.FreeMethod());
    point.RegisterCallback(b.RenderMethod(), b.FreeMethod());
    point.RegisterCallback(c.RenderMethod(), c.FreeMethod());
    point.Render(Rci);
    EXPECT_EQ(log, (TLog{"render A", "render B", "render C"}));
    log.clear();
  }
  EXPECT_EQ(log, (TLog{"free C", "free B", "free A"}));
}

// Registrations are matched by function and object together, and the first match goes. Dropping
// A's first entry leaves B and then the later A, which is the order drawn below.
TEST(RenderPoint, UnregisteringADoubleRegistrationRemovesTheFirstOnly) {
  TLog log;
  TCallbackOwner a{&log, "A"}, b{&log, "B"};
  TKVRRenderPoint point;
  point.RegisterCallback(a.RenderMethod(), a.FreeMethod());
  point.RegisterCallback(b.RenderMethod(), TKVRNotifyMethod{});
  point.RegisterCallback(a.RenderMethod(), b.FreeMethod());
  point.UnRegisterCallback(a.RenderMethod());
  // The same function on a different object, so the match fails and the list stays as it is.
  point.UnRegisterCallback(TCallbackOwner{&log, "other"}.RenderMethod());  // not registered: nothing
  EXPECT_EQ(point.CallbackCount(), 2);
  TRenderContextInfo rci{};
  point.BuildList(rci);
  // The log was not cleared before drawing, so the absence of a "free A" entry also shows that
  // unregistering does not raise the free event.
  EXPECT_EQ(log, (TLog{"render B", "render A"}));
  log.clear();
  // Unlike unregistering, clearing raises the free events of the registrations that are left.
  point.Clear();
  // The second registration of A kept its own free event (B's); B's registration had none.
  EXPECT_EQ(log, (TLog{"free B"}));
  EXPECT_EQ(point.CallbackCount(), 0);
}

// ---- Custom object's material --------------------------------------------------------------------------

// Asks for as many passes as it is given.
class TPassesShader : public TKVRShader {
public:
  using TKVRShader::TKVRShader;
  // Called in this class's destructor because a virtual call made from the base destructor would
  // no longer reach the overrides declared here.
  ~TPassesShader() override { FinalizeResources(); }
  void DoApply(TRenderContextInfo&, void*) override { ++Applied; }
  // Counts down and asks for another pass while something is left. Starting from 2, the first call
  // leaves 1 and returns true, the second leaves 0 and returns false, which makes two drawings.
  // The counter is used up by this and must be set again before each run.
  bool DoUnApply(TRenderContextInfo&) override { return --Passes > 0; }
  void Suspend() override {}
  void Resume() override {}
  int32_t GetUniformLocation(const std::string&) override { return -1; }
  int32_t GetAttribLocation(const std::string&) override { return -1; }
  int Passes = 0;
  int Applied = 0;
};

// A multi-pass material repeats the drawing, applied once (its unapply sets up the next pass); a pass
// that writes no colour draws once without the material.
TEST_F(Recorded, MultiPassMaterialRepeatsTheDrawingExceptWithoutColour) {
  TKVRMaterialLibrary library;
  TPassesShader shader;
  TKVRLibMaterial* lib = library.Materials().Add();
  lib->SetName("passes");
  lib->SetShader(&shader);
  TLog log;
  {
    // A surface object that logs its drawing.
    struct TSurface : TKVRCustomSceneObject {
      TLog* Log = nullptr;
      void BuildList(TRenderContextInfo&) override { Log->push_back("draw"); }
    };
    // The raw pointer is kept next to the owning one because Log is a member of the local type
    // only.
    auto* surface = new TSurface();
    surface->Log = &log;
    surface->IncludeObjectStyle(osDirectDraw);
    surface->Material()->SetMaterialLibrary(&library);
    surface->Material()->SetLibMaterialName("passes");
    std::unique_ptr<TKVRCustomSceneObject> owned(surface);
    struct TCase {
      bool NoColorPass;
      size_t Draws;
      int Applied;
    };
    // The second case uses the same object and material with NoColorPass set: one drawing, and the
    // shader is not applied at all even though Passes is 2.
    for (const TCase& c : {TCase{false, 2, 1}, TCase{true, 1, 0}}) {
      SCOPED_TRACE(c.NoColorPass);
      log.clear();
      shader.Applied = 0;
      shader.Passes = 2;
      Rci.NoColorPass = c.NoColorPass;
      surface->DoRender(Rci, true, false);
      EXPECT_EQ(log.size(), c.Draws);
      EXPECT_EQ(shader.Applied, c.Applied);
    }
    // Detaches the surface from the library material while both exist. The end of the block then
    // destroys the surface, ahead of the shader and the library declared outside it.
    surface->Material()->SetLibMaterialName("");
  }
}

// ---- Proxy -------------------------------------------------------------------------------------------

// Logs its drawing.
class TLogged : public TKVRImmaterialSceneObject {
public:
  // Direct drawing is requested so that BuildList, which writes the label, runs as part of
  // rendering. The log is borrowed and must outlive the object.
  TLogged(TLog* log, std::string label) : FLog(log), FLabel(std::move(label)) { IncludeObjectStyle(osDirectDraw); }
  void BuildList(TRenderContextInfo&) override { FLog->push_back(FLabel); }

private:
  TLog* FLog;
  std::string FLabel;
};

// Writes to the log when the object's effects are rendered, which lets the proxy test place that
// moment relative to the drawing of objects and children.
class TLoggedPostEffect : public TKVRObjectPostEffect {
public:
  using TKVRObjectPostEffect::TKVRObjectPostEffect;
  static std::string ClassCaption() { return "Logged post effect"; }
  // Static because the effect is created from its class by the effects list, which leaves the test
  // no constructor call to pass a log through. It has to be set before anything is rendered.
  static TLog* Log;
  void RenderPost(TKVRSceneBuffer*, TRenderContextInfo&) override { Log->push_back("master effect"); }
};
TLog* TLoggedPostEffect::Log = nullptr;

// The proxy draws another object in its own place. Its options choose separately whether the
// master's objects, its effects and its local matrix take part; the proxy's own children are drawn
// in each case.
TEST_F(Recorded, ProxyDrawsItsMasterThenItsChildrenThenTheMastersEffects) {
  TLog log;
  TLoggedPostEffect::Log = &log;
  TKVRBaseSceneObject root;
  auto* master = new TLogged(&log, "master");
  root.AddChild(master);
  master->AddChild(new TLogged(&log, "master's child"));
  master->Position()->SetPoint(1, 2, 3);
  master->Effects()->AddItem(KVRItemClassOf<TLoggedPostEffect>());
  auto* proxy = new TKVRProxyObject();
  root.AddChild(proxy);
  proxy->AddChild(new TLogged(&log, "proxy's child"));
  proxy->SetMasterObject(master);

  struct TCase {
    TKVRProxyObjectOptions Options;
    TLog Expected;
    bool Transformed;
  };
  // The matrix counts follow from the options. With the defaults there are four: proxy, master,
  // master's child and proxy's child. With pooObjects alone the master's matrix is left out,
  // giving three, and without pooObjects only the proxy and its child remain, giving two.
  const TCase cases[] = {
      {KVRDefaultProxyOptions, {"master", "master's child", "proxy's child", "master effect"}, true},
      {ProxyOptionBit(pooObjects), {"master", "master's child", "proxy's child"}, false},
      {ProxyOptionBit(pooEffects), {"proxy's child", "master effect"}, false},
      {0, {"proxy's child"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Options));
    log.clear();
    Trace().Clear();
    proxy->SetProxyOptions(c.Options);
    proxy->Render(Rci);
    EXPECT_EQ(log, c.Expected);
    // The proxy's own matrix, then the master's local matrix when asked for.
    EXPECT_EQ(CountOf(Calls(), "glMultMatrixf(p)"), (c.Transformed ? 2 : 1) + 1 /* proxy's child */ +
                                                        (c.Options & ProxyOptionBit(pooObjects) ? 1 : 0));
    // The flag marks the time spent inside a proxy. If it stayed set, the next proxy drawn with
    // this context would be taken for a nested one.
    EXPECT_FALSE(Rci.InsideProxy);
  }
}

// The master's child is a proxy for the master itself, which would recurse without end. Nested use
// is cut off at the second arrival at the proxy, so the master appears twice: once for itself and
// once through the proxy.
TEST_F(Recorded, ProxyInsideItsOwnMasterDrawsTheMasterOnce) {
  TLog log;
  TKVRBaseSceneObject root;
  auto* master = new TLogged(&log, "master");
  root.AddChild(master);
  auto* proxy = new TKVRProxyObject();
  master->AddChild(proxy);
  proxy->SetMasterObject(master);
  master->Render(Rci);
  // The master itself, then through the proxy once; the proxy reached again stops.
  EXPECT_EQ(log, (TLog{"master", "master"}));
}

TEST(Proxy, BoundsAndRaysComeFromTheMaster) {
  TKVRBaseSceneObject root;
  auto* master = root.AddNewChild<TKVRCube>();
  master->SetCubeWidth(2);
  master->SetCubeHeight(4);
  master->SetCubeDepth(6);
  master->Position()->SetPoint(-2, 0, 0);
  auto* proxy = root.AddNewChild<TKVRProxyObject>();
  proxy->Position()->SetPoint(5, 0, 0);

  TVector4f half, point{}, normal{};
  proxy->AxisAlignedDimensionsUnscaled(half);
  EXPECT_EQ(half, (TVector4f{0.5f, 0.5f, 0.5f, 0})) << "without a master";
  EXPECT_FALSE(proxy->RayCastIntersect({5, 0, 10, 1}, {0, 0, -1, 0}, &point, &normal));
  // Without a master there is no shape, so the silhouette is null and callers have to check for
  // that.
  EXPECT_EQ(proxy->GenerateSilhouette(TSilhouetteRequest{{0, 0, 10}, {0, 0, -1}, false, false}), nullptr);

  proxy->SetMasterObject(master);
  proxy->AxisAlignedDimensionsUnscaled(half);
  EXPECT_EQ(half, (TVector4f{1, 2, 3, 0}));
  // The master's box stands at the proxy's place: the ray towards the proxy hits its front face.
  ASSERT_TRUE(proxy->RayCastIntersect({5.5f, 1, 10, 1}, {0, 0, -2, 0}, &point, &normal));
  // The box is 2 by 4 by 6 around the proxy at (5,0,0), so x = 5.5 and y = 1 lie within its front
  // face at z = 3. The ray's direction has length 2, and the hit must not depend on that.
  EXPECT_NEAR(point.X, 5.5f, 1e-5);
  EXPECT_NEAR(point.Y, 1, 1e-5);
  EXPECT_NEAR(point.Z, 3, 1e-5);
  EXPECT_NEAR(normal.Z, 1, 1e-6);
  EXPECT_FALSE(proxy->RayCastIntersect({-2, 0, 10, 1}, {0, 0, -1, 0}, &point, &normal)) << "not at the master's place";
  EXPECT_NE(proxy->GenerateSilhouette(TSilhouetteRequest{{0, 0, 10}, {0, 0, -1}, false, false}), nullptr);

  // Deleting the master clears the proxy's reference, so the ray test that follows misses again
  // instead of reaching a dead object.
  delete master;
  EXPECT_EQ(proxy->MasterObject(), nullptr);
  EXPECT_FALSE(proxy->RayCastIntersect({5, 0, 10, 1}, {0, 0, -1, 0}, &point, &normal));
}

// ---- Bounds, rays and silhouettes ---------------------------------------------------------------------

TEST(BasicObjects, HalfExtents) {
  TKVRPlane plane;
  // The negative width here and the negative radius below check that half extents are absolute
  // values: -4 gives 2, and -1.5 stays 1.5 in size. A plane has no depth, so its third extent is
  // 0.
  plane.SetWidth(-4);
  plane.SetHeight(3);
  TKVRCube cube;
  cube.SetCubeWidth(2);
  cube.SetCubeHeight(4);
  cube.SetCubeDepth(8);
  TKVRSphere sphere;
  sphere.SetRadius(-1.5f);
  struct TCase {
    TKVRBaseSceneObject* Object;
    TVector4f Half;
  };
  for (const TCase& c : {TCase{&plane, {2, 1.5f, 0, 0}}, TCase{&cube, {1, 2, 4, 0}}, TCase{&sphere, {1.5f, 1.5f, 1.5f, 0}}}) {
    TVector4f h;
    c.Object->AxisAlignedDimensionsUnscaled(h);
    EXPECT_EQ(h, c.Half) << c.Object->ClassName();
  }
}

// Rays are given and answered in scene coordinates, although the plane is turned and moved. A hit
// from behind counts too, and the normal then points back towards the ray's start.
TEST(BasicObjects, PlaneRayCast) {
  struct TCase {
    const char* What;
    float Width;
    TVector4f Start, Direction;
    bool Hit;
    TVector4f Point, Normal;
  };
  // The plane stands at (0, 0, 1), turned so that its face looks along +X.
  const TCase cases[] = {
      {"from the front", 2, {5, 0.5f, 1.5f, 1}, {-1, 0, 0, 0}, true, {0, 0.5f, 1.5f, 1}, {1, 0, 0, 0}},
      {"from behind", 2, {-5, -0.5f, 0.5f, 1}, {2, 0, 0, 0}, true, {0, -0.5f, 0.5f, 1}, {-1, 0, 0, 0}},
      {"away from it", 2, {5, 0, 1, 1}, {1, 0, 0, 0}, false, {}, {}},
      {"parallel", 2, {5, 0, 1, 1}, {0, 1, 0, 0}, false, {}, {}},
      {"beside it", 2, {5, 0, 2.5f, 1}, {-1, 0, 0, 0}, false, {}, {}},
      {"mirrored plane", -2, {5, 0, 1, 1}, {-1, 0, 0, 0}, false, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TKVRBaseSceneObject root;
    auto* plane = root.AddNewChild<TKVRPlane>();
    plane->SetWidth(c.Width);
    // With the plane turned, the width lies along scene Z and spans 0 to 2 around the position 1.
    // This is why z = 2.5 passes beside it, and why a negative width leaves no range to hit.
    plane->SetHeight(2);
    plane->Position()->SetPoint(0, 0, 1);
    plane->TurnBy(90);  // local Z becomes scene X
    TVector4f point{}, normal{};
    ASSERT_EQ(plane->RayCastIntersect(c.Start, c.Direction, &point, &normal), c.Hit);
    // On a miss point and normal are not looked at, as nothing is promised about them.
    if (!c.Hit) continue;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(point[i], c.Point[i], 1e-5) << i;
      EXPECT_NEAR(normal[i], c.Normal[i], 1e-5) << i;
    }
  }
}

// The half width is 0.5, and a hundredth of a percent of it is 0.00005. So 0.50004 is still inside
// the limit of 0.50005, while 0.5002 is outside.
TEST(BasicObjects, CubeRayCastAcceptsAHundredthOfAPercentBeyondTheFace) {
  struct TCase {
    float X;
    bool Hit;
  };
  for (const TCase& c : {TCase{0.50004f, true}, TCase{0.5002f, false}, TCase{-0.49f, true}}) {
    SCOPED_TRACE(c.X);
    TKVRBaseSceneObject root;
    auto* cube = root.AddNewChild<TKVRCube>();
    cube->Position()->SetPoint(0, 0, -4);
    TVector4f point{}, normal{};
    ASSERT_EQ(cube->RayCastIntersect({c.X, 0, 10, 1}, {0, 0, -3, 0}, &point, &normal), c.Hit);
    if (!c.Hit) continue;
    // The cube stands at z = -4 with a half depth of 0.5, so a ray from above in z meets it at
    // -3.5.
    EXPECT_NEAR(point.Z, -3.5f, 1e-5);
    EXPECT_EQ(normal, (TVector4f{0, 0, 1, 0}));
  }
  TKVRBaseSceneObject root;
  auto* cube = root.AddNewChild<TKVRCube>();
  TVector4f point{}, normal{};
  ASSERT_TRUE(cube->RayCastIntersect({0, -10, 0, 1}, {0, 1, 0, 0}, &point, &normal));
  // Coming from below, the ray meets the bottom face first, and the normal names that face rather
  // than the one where the ray leaves.
  EXPECT_EQ(normal, (TVector4f{0, -1, 0, 0}));
  EXPECT_FALSE(cube->RayCastIntersect({0, -10, 0, 1}, {0, -1, 0, 0}, &point, &normal)) << "behind the start";
}

TEST(BasicObjects, SphereRayCastGivesTheNearerPointAndAnUnnormalisedNormal) {
  TKVRBaseSceneObject root;
  auto* sphere = root.AddNewChild<TKVRSphere>();
  sphere->SetRadius(2);
  sphere->Position()->SetPoint(1, 0, 0);
  TVector4f point{}, normal{};
  ASSERT_TRUE(sphere->RayCastIntersect({1, 0, 10, 1}, {0, 0, -5, 0}, &point, &normal));
  // The ray passes through the centre and crosses the surface at z = 2 and z = -2; the first is
  // nearer to the start at z = 10.
  EXPECT_EQ(point, (TVector4f{1, 0, 2, 1}));
  // The normal is the hit point minus the centre, (1,0,2) - (1,0,0), so its length is the radius.
  // Callers that need a unit vector have to normalise it.
  EXPECT_EQ(normal, (TVector4f{0, 0, 2, 0}));
  // At x = 4 the ray passes 3 units from the centre, beyond the radius of 2.
  EXPECT_FALSE(sphere->RayCastIntersect({4, 0, 10, 1}, {0, 0, -1, 0}, &point, &normal));
}

TEST(BasicObjects, Silhouettes) {
  // The two requests share the same eye and direction and differ only in the last flag, which asks
  // for the cap triangles.
  const TSilhouetteRequest capped{{0, 0, 10}, {0, 0, -1}, false, true};
  const TSilhouetteRequest open{{0, 0, 10}, {0, 0, -1}, false, false};
  TKVRPlane plane;
  auto s = plane.GenerateSilhouette(capped);
  EXPECT_EQ(s->Vertices.Count(), 4);
  // Edges are stored as index pairs, so four edges take 8 indices; the cap's two triangles take 6.
  EXPECT_EQ(s->EdgeIndices.Count(), 8);
  EXPECT_EQ(s->CapIndices.Count(), 6);
  EXPECT_EQ(plane.GenerateSilhouette(open)->CapIndices.Count(), 0);

  TKVRSphere sphere;
  sphere.SetSlices(10);
  sphere.SetStacks(6);
  s = sphere.GenerateSilhouette(capped);
  // A ring of ten points, one for each slice, plus one more for the cap. Ten edges give 20 indices
  // and ten triangles give 30.
  ASSERT_EQ(s->Vertices.Count(), 11);
  EXPECT_EQ(s->EdgeIndices.Count(), 20);
  EXPECT_EQ(s->CapIndices.Count(), 30);
  // Only the ring is checked. Seen along Z it is a circle of the default radius 0.5 in the plane z
  // = 0.
  for (int i = 0; i < 10; ++i) {
    const TVector4f& v = s->Vertices[i];
    EXPECT_NEAR(std::hypot(v.X, v.Y), 0.5, 1e-6);
    EXPECT_NEAR(v.Z, 0, 1e-6);
  }

  // Seen straight from the front only the front face is turned towards the eye: its four edges.
  TKVRCube cube;
  s = cube.GenerateSilhouette(open);
  EXPECT_EQ(s->EdgeIndices.Count(), 8);
  // The top face alone: its open edges count while it is turned away, not while it faces the eye.
  cube.SetParts(CubePartBit(cpTop));
  // The eye is at height 0 and the top face at 0.5, so the face is seen from below and counts as
  // turned away. From (0,10,0) it faces the eye and contributes nothing.
  EXPECT_EQ(cube.GenerateSilhouette(open)->EdgeIndices.Count(), 8);
  EXPECT_EQ(cube.GenerateSilhouette(TSilhouetteRequest{{0, 10, 0}, {0, -1, 0}, false, false})->EdgeIndices.Count(), 0);
}

// ---- Assignment and streaming ------------------------------------------------------------------------

// Reads the properties as the form reader does, loading ended.
void ReadLoaded(const std::string& bytes, TComponent& component) {
  // Loaded must come after the properties have been read, since an object may finish work there
  // that needs their final values.
  ReadComponentPropertiesLoading(bytes, component);
  component.Loaded();
}

// Streaming creates objects from the class name stored in the data, so a class that is not
// registered under exactly this name could not be loaded.
TEST(BasicObjects, ClassesAreCreatedByName) {
  for (const char* name : {"TKVRDummyCube", "TKVRPlane", "TKVRCube", "TKVRSphere", "TKVRProxyObject",
                           "TKVRDirectOpenGL", "TKVRRenderPoint", "TKVRSceneObject", "TKVRCameraInvariantObject"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<TPersistent> object = FindClass(name).Create();
    EXPECT_EQ(object->ClassName(), name);
  }
}

// Values that differ from the defaults are written, read into a fresh object and compared. A
// property left at its default would pass even if it were never written.
TEST(BasicObjects, StoredPropertiesRoundTrip) {
  TKVRCube cube;
  EXPECT_EQ(WriteComponentProperties(cube).find("CubeSize"), std::string::npos) << "not stored at 1, 1, 1";
  cube.SetCubeDepth(3);
  cube.SetParts(CubePartBit(cpFront) | CubePartBit(cpRight));
  cube.SetNormalDirection(ndInside);
  cube.Hint = "box";
  const std::string cubeBytes = WriteComponentProperties(cube);
  const float size[3] = {1, 1, 3};
  // The header has 14 bytes: the name's length 8, its eight letters, 0x0A, and the count 12 in
  // four bytes, lowest first. The length is passed explicitly because the zeros would otherwise
  // end the string, and the literal is split after \x08 because the C that follows would be read
  // as another hex digit.
  std::string binary("\x08" "CubeSize\x0A\x0C\0\0\0", 14);
  // The three floats follow as raw memory, so the stored order is the order of the array above.
  binary.append(reinterpret_cast<const char*>(size), 12);
  EXPECT_NE(cubeBytes.find(binary), std::string::npos) << "12 bytes: width, height, depth";
  TKVRCube cubeBack;
  ReadLoaded(cubeBytes, cubeBack);
  EXPECT_EQ(cubeBack.CubeDepth(), 3);
  EXPECT_EQ(cubeBack.Parts(), cube.Parts());
  EXPECT_EQ(cubeBack.NormalDirection(), ndInside);
  EXPECT_EQ(cubeBack.Hint, "box");

  TKVRPlane plane;
  plane.SetXTiles(4);
  plane.SetYScope(0.25f);
  plane.SetStyle(PlaneStyleBit(psTileTexture));
  plane.SetNoZWrite(true);
  TKVRPlane planeBack;
  ReadLoaded(WriteComponentProperties(plane), planeBack);
  EXPECT_EQ(planeBack.XTiles(), 4u);
  EXPECT_EQ(planeBack.YScope(), 0.25f);
  EXPECT_EQ(planeBack.Style(), PlaneStyleBit(psTileTexture));
  EXPECT_TRUE(planeBack.NoZWrite());

  TKVRSphere sphere;
  sphere.SetTop(45);
  sphere.SetStop(180);
  sphere.SetBottomCap(ctFlat);
  sphere.SetRadius(3);
  TKVRSphere sphereBack;
  ReadLoaded(WriteComponentProperties(sphere), sphereBack);
  EXPECT_EQ(sphereBack.Top(), 45);
  EXPECT_EQ(sphereBack.Stop(), 180);
  EXPECT_EQ(sphereBack.BottomCap(), ctFlat);
  EXPECT_EQ(sphereBack.Radius(), 3);

  TKVRDummyCube dummy;
  dummy.SetCubeSize(2);
  dummy.SetAmalgamate(true);
  dummy.SetCamInvarianceMode(cimOrientation);
  // A free-standing colour without an owner, used only to hand its value to the dummy's edge
  // colour.
  TKVRColor red(nullptr);
  red.SetColor({1, 0, 0, 1});
  dummy.SetEdgeColor(&red);
  TKVRDummyCube dummyBack;
  ReadLoaded(WriteComponentProperties(dummy), dummyBack);
  EXPECT_EQ(dummyBack.CubeSize(), 2);
  EXPECT_TRUE(dummyBack.Amalgamate());
  EXPECT_EQ(dummyBack.CamInvarianceMode(), cimOrientation);
  EXPECT_EQ(dummyBack.EdgeColor()->Color(), (TVector4f{1, 0, 0, 1}));
}

// The material's properties are written with the dotted path of the member that holds them, and
// reading follows the same path into the new object's own material.
TEST(BasicObjects, SurfaceObjectsStreamTheirMaterialUnderItsName) {
  TKVRSphere sphere;
  sphere.Material()->SetBlendingMode(bmAdditive);
  TKVRColor emission(nullptr);
  emission.SetColor({0, 0.5f, 1, 1});
  sphere.Material()->FrontProperties().SetEmission(emission);
  const std::string bytes = WriteComponentProperties(sphere);
  EXPECT_NE(bytes.find("Material.BlendingMode"), std::string::npos);
  TKVRSphere back;
  ReadLoaded(bytes, back);
  EXPECT_EQ(back.Material()->BlendingMode(), bmAdditive);
  // Blended is derived from the material's mode, so it must be right after loading without being
  // stored itself.
  EXPECT_TRUE(back.Blended());
  EXPECT_EQ(back.Material()->FrontProperties().Emission().Color(), (TVector4f{0, 0.5f, 1, 1}));

  // Objects without a surface of their own publish no material.
  TKVRDummyCube dummy;
  // The dummy does have a material object, and its mode is changed from the default here, so the
  // missing entry cannot be explained by a default value.
  dummy.Material()->SetBlendingMode(bmAdditive);
  EXPECT_EQ(WriteComponentProperties(dummy).find("Material."), std::string::npos);
}

TEST(BasicObjects, ProxyStreamsItsMasterByName) {
  // Owner of the proxy, the master and the proxy read back. The stored name is only a string, and
  // the shared owner gives the reader a place to look it up.
  TComponent form;
  TKVRBaseSceneObject root;
  auto* proxy = new TKVRProxyObject(&form);
  root.AddChild(proxy);
  proxy->SetProxyOptions(ProxyOptionBit(pooObjects));
  auto* master = new TKVRSphere(&form);
  root.AddChild(master);
  master->SetName("ball");
  proxy->SetMasterObject(master);
  const std::string bytes = WriteComponentProperties(*proxy);
  // The property name with its length 12, then 07, then the component's name with its length 4.
  // The literal is split before ball because b would be taken as a hex digit of the escape.
  EXPECT_NE(bytes.find("\x0c" "MasterObject" "\x07\x04" "ball"), std::string::npos);
  EXPECT_EQ(bytes.find("VisibilityCulling"), std::string::npos) << "not published by the proxy";

  auto* back = new TKVRProxyObject(&form);
  ReadComponentPropertiesLoading(bytes, *back);
  back->Loaded();
  // The same object, not a copy: the reference is restored by finding the component that bears the
  // name.
  EXPECT_EQ(back->MasterObject(), master);
  EXPECT_EQ(back->ProxyOptions(), ProxyOptionBit(pooObjects));
}

// Assign copies the object's own properties and then recreates the children in order, each as an
// object of its original class. What a class leaves out of its copy stays at the default.
TEST(BasicObjects, AssignCopiesPropertiesAndChildrenByClass) {
  TKVRDummyCube dummy;
  dummy.SetCubeSize(4);
  dummy.SetVisibleAtRunTime(true);
  dummy.SetCamInvarianceMode(cimPosition);
  dummy.Hint = "group";
  auto* sphere = dummy.AddNewChild<TKVRSphere>();
  sphere->SetRadius(2);
  sphere->SetSlices(5);
  sphere->SetTopCap(ctCenter);  // the caps are not copied
  dummy.AddNewChild<TKVRPlane>()->SetWidth(7);

  TKVRDummyCube copy;
  copy.Assign(&dummy);
  EXPECT_EQ(copy.CubeSize(), 4);
  EXPECT_TRUE(copy.VisibleAtRunTime());
  EXPECT_EQ(copy.CamInvarianceMode(), cimPosition);
  EXPECT_EQ(copy.Hint, "group");
  // Asserted before the children are fetched by index below.
  ASSERT_EQ(copy.GetCount(), 2);
  // The cast checks the class of the new child: if it had been created as a plain base object,
  // this would be null.
  auto* sphereCopy = dynamic_cast<TKVRSphere*>(copy.GetChild(0));
  ASSERT_NE(sphereCopy, nullptr);
  EXPECT_EQ(sphereCopy->Radius(), 2);
  EXPECT_EQ(sphereCopy->Slices(), 5);
  // ctNone is what a new sphere has, so the ctCenter set on the original did not travel with it.
  EXPECT_EQ(sphereCopy->TopCap(), ctNone);
  auto* planeCopy = dynamic_cast<TKVRPlane*>(copy.GetChild(1));
  ASSERT_NE(planeCopy, nullptr);
  EXPECT_EQ(planeCopy->Width(), 7);
}

}  // namespace kvrtest
