// The selection brush, the highlight renderer and the arrow brush without a driver: the nodes, squares
// and vertices they send (recorded), their registrations and angles, and their settings files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "render/game/XArrowBrush.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XSelectionBrush.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRDDSImage.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureImages.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/KVRObjects.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;
using namespace kvrtest;
namespace fs = std::filesystem;

// ---- Recorded vertices and texture coordinates ------------------------------------------------------

struct TSent {
  std::vector<TAffineVector> Vertices;
  std::vector<TTexPoint> TexCoords;
};
// The entries of the GL table are plain function pointers and cannot carry a fixture, so the
// recorders reach their storage through this one static object.
TSent& Sent() {
  static TSent sent;
  return sent;
}
// Keeps the three values as well as the call: the text in the trace only says "p", which gives the
// order of calls but no coordinates. The values are copied because the caller may reuse v after
// the call.
void RecordVertex3fv(const GLfloat* v) {
  Sent().Vertices.push_back({v[0], v[1], v[2]});
  Trace().Calls.push_back("glVertex3fv(p)");
}
void RecordTexCoord2f(GLfloat s, GLfloat t) { Sent().TexCoords.push_back({s, t}); }

int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void ExpectVertex(const TAffineVector& v, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(v.X, x, 1e-6f) << what;
  EXPECT_NEAR(v.Y, y, 1e-6f) << what;
  EXPECT_NEAR(v.Z, z, 1e-6f) << what;
}

constexpr GLenum kLineStrip = GL_LINE_STRIP, kQuads = GL_QUADS, kTriangleStrip = GL_TRIANGLE_STRIP;
std::string Begin(GLenum mode) {
  // The text has to match the recorder's own spelling of the call, with the mode in hex: GL_QUADS,
  // which is 7, gives glBegin(0x7).
  char buf[32];
  std::snprintf(buf, sizeof buf, "glBegin(0x%X)", mode);
  return buf;
}

class Recorded : public RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    // The base class comes first, so that its table is in place when these two entries are
    // replaced by recorders that keep the values.
    Table.glVertex3fv = &RecordVertex3fv;
    Table.glTexCoord2f = &RecordTexCoord2f;
    UseMainTexUnit();
    Rci.Clear();
    Rci.GLStates = &States;
    // The 64 pixels decide the numbers in the screen rectangle test: 2 / 64 = 0.03125 is the scale
    // expected there.
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = 64;
    Rci.RenderDPI = 96;
    Restart();
  }
  void TearDown() override {
    UseNoTexCoords();
    RecordingGLTest::TearDown();
  }
  void Restart() {
    Trace().Clear();
    Sent() = {};
  }
  TKVRStateCache States;
  TRenderContextInfo Rci;
};

// ---- Selection brush ----------------------------------------------------------------------------------

TEST_F(Recorded, SelectionOutlineNodesFollowTheSidesAtTheStepWithTheHandlersHeights) {
  // Each side contributes its start and a node at every step of 1 before its end, and the start
  // corner closes the outline: 3 x 2 gives 3 + 2 + 3 + 2 + 1 = 11 nodes. A side of 0.5 gives only
  // its start, and a size of zero still gives 5 nodes.
  struct TCase {
    const char* Name;
    float X1, Y1, X2, Y2;
    std::vector<std::array<float, 2>> Nodes;
  };
  const TCase cases[] = {
      {"3 x 2", 0, 0, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}},
      {"zero size", 4, 5, 4, 5, {{4, 5}, {4, 5}, {4, 5}, {4, 5}, {4, 5}}},
      {"a side shorter than the step", 1, 1, 1.5f, 3, {{1, 1}, {1.5f, 1}, {1.5f, 2}, {1.5f, 3}, {1, 3}, {1, 2}, {1, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXSelectionBrush brush;
    // The height changes when x and y are exchanged, so a handler asked at the wrong place shows
    // in Z: node (1.5, 2) must be at 17.
    brush.OnGetHeight = [](float x, float y, float& h) { h = x * 10 + y; };
    brush.SetWorldRect(c.X1, c.Y1, c.X2, c.Y2);
    brush.BuildList(Rci);
    const TKVRLinesNodes& nodes = *brush.Lines()->Nodes();
    ASSERT_EQ(nodes.Count(), static_cast<int>(c.Nodes.size()));
    for (int i = 0; i < nodes.Count(); ++i) {
      const TKVRLinesNode* n = nodes.GetItems(i);
      const float x = c.Nodes[size_t(i)][0], y = c.Nodes[size_t(i)][1];
      ExpectVertex({n->X(), n->Y(), n->Z()}, x, y, x * 10 + y, "node " + std::to_string(i));
    }
  }
}

TEST_F(Recorded, SelectionSidesWithoutEndOrOfTooManyNodesGiveTheirStartOnly) {
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Name;
    float X2;
  };
  // A side of 1e30 would need 1e30 nodes; one towards the horizon never ends.
  for (const TCase& c : {TCase{"far", 1e30f}, TCase{"infinite", inf}, TCase{"not a number", std::nanf("")}}) {
    SCOPED_TRACE(c.Name);
    TXSelectionBrush brush;
    // Only the two sides along X are out of reach; those along Y are one step long and give one
    // node anyway, so 4 + 1 = 5 nodes remain in each case.
    brush.SetWorldRect(0, 0, c.X2, 1);
    brush.BuildList(Rci);
    EXPECT_EQ(brush.Lines()->Nodes()->Count(), 5) << "one node per side and the closing node";
    const TKVRLinesNode* a = brush.Lines()->Nodes()->GetItems(0);
    EXPECT_EQ(a->X(), 0);
    EXPECT_EQ(a->Z(), 0) << "no handler: height 0";
  }
}

TEST_F(Recorded, SelectionScreenRectangleIsOneStripInWindowPixelsAndNothingWithoutColour) {
  TXSelectionBrush brush;
  brush.SetScreenRect(10, 10, 40, 30);
  ASSERT_TRUE(brush.ScreenMode());
  brush.DoRender(Rci, true, true);
  EXPECT_EQ(brush.Lines()->Nodes()->Count(), 0) << "the outline is not rebuilt in screen mode";
  EXPECT_EQ(Count(Calls(), Begin(kLineStrip)), 1);
  const std::vector<std::string> vertices = {"glVertex2f(10,10)", "glVertex2f(40,10)", "glVertex2f(40,30)",
                                             "glVertex2f(10,30)", "glVertex2f(10,10)"};
  std::vector<std::string> sent;
  for (const std::string& c : Calls())
    if (c.rfind("glVertex2f", 0) == 0) sent.push_back(c);
  EXPECT_EQ(sent, vertices);
  // Two units of clip space over 64 pixels give 0.03125; the negative Y scale makes window Y grow
  // downwards.
  EXPECT_EQ(Count(Calls(), "glScalef(0.03125,-0.03125,1)"), 1);
  EXPECT_EQ(Count(Calls(), "glTranslatef(-31,-31,0)"), 1);
  EXPECT_TRUE(States.IsEnabled(capDepthTest) == false && States.DepthMask()) << "depth states put back";

  Restart();
  Rci.NoColorPass = true;
  brush.DoRender(Rci, true, true);
  EXPECT_EQ(Count(Calls(), Begin(kLineStrip)), 0);

  Restart();
  Rci.NoColorPass = false;
  brush.SetWorldRect(0, 0, 1, 1);
  EXPECT_FALSE(brush.ScreenMode());
  brush.DoRender(Rci, true, true);
  EXPECT_EQ(brush.Lines()->Nodes()->Count(), 5);
}

class SelectionSettings : public ::testing::Test {
protected:
  test::TempDir Dir;
};

TEST_F(SelectionSettings, LineStepAndLineSetupRoundTripThroughTheFileLayer) {
  TXSelectionBrush saved;
  saved.Lines()->SetLineColor(TVector4f{0.25f, 0.5f, 0.75f, 1});
  saved.Lines()->SetLineWidth(3);
  saved.Lines()->SetLinePattern(0xF0F0);
  TKVRParserEx document;
  TKVRParserStruct* section = document.AddSection(nullptr);
  // LineStep is set by loading a section that holds just this key. The line settings made above
  // survive, since a section without LineSetup leaves them alone.
  section->WriteSingle("LineStep", 0.5f);
  ASSERT_TRUE(saved.LoadFromParserStruct(section));
  ASSERT_EQ(saved.LineStep(), 0.5f);
  const std::string file = (Dir.Path() / "selection.cfg").string();
  ASSERT_TRUE(saved.SaveToFile(file));

  TXSelectionBrush loaded;
  ASSERT_TRUE(loaded.LoadFromFile(file));
  EXPECT_EQ(loaded.LineStep(), 0.5f);
  const TVector4f color = loaded.Lines()->LineColor()->Color();
  EXPECT_EQ(color.X, 0.25f);
  EXPECT_EQ(color.Y, 0.5f);
  EXPECT_EQ(color.Z, 0.75f);
  EXPECT_EQ(loaded.Lines()->LineWidth(), 3);
  EXPECT_EQ(loaded.Lines()->LinePattern(), 0xF0F0);
  EXPECT_NE(test::ReadFileBytes(file).find("0.5"), std::string::npos) << "floats with a dot";
}

TEST_F(SelectionSettings, StepsBelowTheSmallestReadAsTheSmallest) {
  // A NaN compares false with any limit, so a plain "less than the smallest" test would let it
  // through; it has to end at 0.01 like the values that are too small.
  for (const char* stored : {"0", "-3", "0.001", "nan"}) {
    SCOPED_TRACE(stored);
    TKVRParserEx document;
    ASSERT_TRUE(document.LoadFromText(std::string("section.begin\r\n  LineStep = ") + stored + "\r\nsection.end\r\n"));
    TXSelectionBrush brush;
    ASSERT_TRUE(brush.LoadFromParserStruct(document.GetSection(0)));
    EXPECT_FLOAT_EQ(brush.LineStep(), 0.01f);
  }
  TKVRParserEx document;
  TXSelectionBrush brush;
  brush.LoadFromParserStruct(document.AddSection(nullptr));
  EXPECT_EQ(brush.LineStep(), 1) << "missing: 1";
  EXPECT_TRUE(brush.Lines()->LineColor()->Color().X == 1 && brush.Lines()->LineColor()->Color().Z == 0)
      << "a missing LineSetup keeps the yellow line";
}

TEST_F(SelectionSettings, AFileThatDoesNotLoadChangesNothingAndAFailedSaveKeepsTheOldFile) {
  TXSelectionBrush brush;
  TKVRParserEx document;
  TKVRParserStruct* section = document.AddSection(nullptr);
  section->WriteSingle("LineStep", 2);
  brush.LoadFromParserStruct(section);
  // The LineStep of 5 comes before the brace that is never closed, so this file shows that nothing
  // is applied until the text has been read as a whole.
  const fs::path damaged = Dir.Write("damaged.cfg", "section.begin\r\n  LineStep = 5\r\n  Open = {\r\n");
  const fs::path empty = Dir.Write("empty.cfg", "");
  for (const fs::path& p : {damaged, empty, Dir.Path() / "missing.cfg"}) {
    EXPECT_FALSE(brush.LoadFromFile(p.string())) << p;
    EXPECT_EQ(brush.LineStep(), 2) << p;
  }

  const fs::path old = Dir.Write("old.cfg", "old settings");
  EXPECT_FALSE(brush.SaveToFile((old / "below.cfg").string())) << "a place that cannot be written";
  // The folder has something in it, so it cannot be removed or replaced like a file, and this
  // failure raises where the one above answers false.
  fs::create_directories(Dir.Path() / "folder.cfg" / "inside");
  EXPECT_THROW(brush.SaveToFile((Dir.Path() / "folder.cfg").string()), EWriteError) << "a target that cannot be replaced";
  EXPECT_EQ(test::ReadFileBytes(old), "old settings");
  EXPECT_TRUE(fs::is_directory(Dir.Path() / "folder.cfg" / "inside"));
}

// ---- Highlight render ---------------------------------------------------------------------------------

// A library material whose texture image is a picture of the size.
TKVRLibMaterial* AddSizedMaterial(TKVRMaterialLibrary& lib, int width, int height) {
  TKVRLibMaterial* m = lib.Materials().Add();
  TKVRTexture& t = *m->Material().GetTexture();
  // The class name comes first because it decides the type of Image(); the cast below is valid
  // only for a TKVRPersistentImage.
  t.SetImageClassName("TKVRPersistentImage");
  auto picture = std::make_unique<TKVRBMPGraphic>();
  picture->SetSize(width, height);
  // The picture passes to the image, and the material belongs to the library, so the returned
  // pointer is valid only as long as the library keeps it.
  static_cast<TKVRPersistentImage*>(t.Image())->SetPicture(std::move(picture));
  return m;
}

TEST(HighlightRender, RegistrationsCountByMaterialInRange) {
  TKVRMaterialLibrary lib;
  AddSizedMaterial(lib, 8, 8);
  AddSizedMaterial(lib, 8, 8);
  TKVRBaseSceneObject a, b;
  TXHighlightRender render;
  render.AddObject(&a, 0);
  EXPECT_EQ(render.RenderCount(), 0) << "nothing without a library";
  render.SetMaterialLib(&lib);
  enum TOp { Add, Remove, Clear };
  struct TStep {
    TOp Op;
    TKVRBaseSceneObject* Object;
    int Index;
    int Count;
  };
  // Count is the total over both materials after the step. A registration is the pair of object
  // and index: removing a at index 1 does nothing while it is registered only at 0, and one
  // removal takes away one of two equal entries.
  const TStep steps[] = {
      {Add, &a, 0, 1},    {Add, &a, 0, 2},     {Add, &b, 1, 3},    {Add, &a, 2, 3},  // index = material count
      {Add, &a, -1, 3},   {Remove, &a, 1, 3},  {Remove, &a, 0, 2}, {Remove, &a, 0, 1},  // added twice, removed twice
      {Remove, &a, 0, 1}, {Remove, &b, 7, 1},  {Add, &a, 1, 2},    {Clear, nullptr, 0, 0},
      {Remove, &b, 1, 0},
  };
  int i = 0;
  for (const TStep& s : steps) {
    if (s.Op == Add) render.AddObject(s.Object, s.Index);
    if (s.Op == Remove) render.RemoveObject(s.Object, s.Index);
    if (s.Op == Clear) render.ClearObjects();
    EXPECT_EQ(render.RenderCount(), s.Count) << "step " << i++;
  }
  // A library that grew is taken anew before the next registration.
  render.AddObject(&a, 0);
  AddSizedMaterial(lib, 8, 8);
  // Index 2 is valid only since the third material was added. Taking the library anew drops the
  // registration of a, so b alone is counted.
  render.AddObject(&b, 2);
  EXPECT_EQ(render.RenderCount(), 1);
}

TEST(HighlightRender, SquaresAreTheTexturesLargerSideInTexSizeUnits) {
  test::TempDir dir;
  // A DXT1 file of 128 x 64 texels, one level.
  std::string dds(128 + 4096, '\0');
  // Writes one 32-bit header field at its byte offset. DXT1 stores 4 bits per texel, so 128 x 64
  // texels take the 4096 bytes that follow the 128 bytes of header.
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&dds[at], &v, 4); };
  std::memcpy(&dds[0], "DDS ", 4);
  put(4, 124);
  put(8, 0x1007 | 0x80000);
  put(12, 64);
  put(16, 128);
  put(20, 4096);
  put(28, 1);
  put(76, 32);
  put(80, 0x4);
  std::memcpy(&dds[84], "DXT1", 4);
  put(108, 0x1000);
  const std::string ddsFile = dir.Write("wide.dds", dds).string();

  TKVRMaterialLibrary lib;
  TKVRMaterial& wide = AddSizedMaterial(lib, 128, 64)->Material();
  TKVRMaterial& small = AddSizedMaterial(lib, 16, 32)->Material();
  TKVRMaterial& compressed = lib.Materials().Add()->Material();
  compressed.GetTexture()->SetImageClassName("TKVRDDSImage");
  auto* image = static_cast<TKVRDDSImage*>(compressed.GetTexture()->Image());
  image->LoadFromFile(ddsFile);
  image->GetDDSImage(GL_TEXTURE_2D);
  ASSERT_EQ(image->GetWidth(), 128);

  struct TCase {
    TKVRMaterial* Material;
    int32_t TexSize;
    uint8_t Detail;
    int32_t Units;
  };
  // Units are the larger side divided by TexSize, at least 1: 128 / 64 = 2, and 32 / 64 rises to
  // 1. A TexSize of 0 or less gives 1 too. Each detail level doubles the result for the DDS image,
  // from 2 to 4 to 8.
  const TCase cases[] = {
      {&wide, 64, 0, 2},       {&wide, 0, 0, 1},       {&wide, -5, 0, 1},       {&wide, 32, 0, 4},
      {&wide, 64, 1, 2},  // detail levels scale DDS images only
      {&small, 64, 0, 1},  // below one unit: 1
      {&compressed, 64, 0, 2}, {&compressed, 64, 1, 4}, {&compressed, 64, 2, 8},
  };
  TXHighlightRender render;
  for (const TCase& c : cases) {
    SetDDSDetailLevel(c.Detail);
    render.SetTexSize(c.TexSize);
    EXPECT_EQ(render.SquareUnits(*c.Material), c.Units) << c.TexSize << " " << int(c.Detail);
  }
  // The detail level is global and would change the results for DDS images in later tests.
  SetDDSDetailLevel(0);
}

class HighlightRecorded : public Recorded {
protected:
  void SetUp() override {
    Recorded::SetUp();
    // Index 0 gets squares 2 units wide and index 1 squares 1 unit wide, which is where the halves
    // 1 and 0.5 in the expected corners come from.
    AddSizedMaterial(Lib, 128, 64);
    AddSizedMaterial(Lib, 64, 64);
    Render.SetMaterialLib(&Lib);
  }
  TKVRMaterialLibrary Lib;
  TXHighlightRender Render;
};

TEST_F(HighlightRecorded, OneBatchPerMaterialOfSquaresAroundThePositions) {
  std::vector<std::unique_ptr<TKVRBaseSceneObject>> objects;
  for (int i = 0; i < 500; ++i) {
    objects.push_back(std::make_unique<TKVRBaseSceneObject>());
    objects.back()->Position()->SetPoint(float(i), 0.5f, -float(i));
    // Even objects go to material 0 and odd ones to material 1, 250 each. With four corners apiece
    // that makes 2000 vertices, and material 1 starts at vertex 1000.
    Render.AddObject(objects.back().get(), i % 2);
  }
  Render.DoRender(Rci, true, false);
  EXPECT_EQ(Count(Calls(), Begin(kQuads)), 2);
  EXPECT_EQ(Count(Calls(), "glEnd()"), 2);
  ASSERT_EQ(Sent().Vertices.size(), 2000u);
  EXPECT_EQ(Render.RenderCount(), 0);
  // Material 0 first (2 units wide), its objects in registration order, then material 1 (1 unit).
  ExpectVertex(Sent().Vertices[0], -1, 0.5f, -1, "first corner: P - u + a");
  ExpectVertex(Sent().Vertices[1], 1, 0.5f, -1, "P + u + a");
  ExpectVertex(Sent().Vertices[2], 1, 0.5f, 1, "P + u + b");
  ExpectVertex(Sent().Vertices[3], -1, 0.5f, 1, "P - u + b");
  ExpectVertex(Sent().Vertices[4], 2 - 1, 0.5f, -2 - 1, "the next object of material 0");
  ExpectVertex(Sent().Vertices[1000], 1 - 0.5f, 0.5f, -1 - 0.5f, "the first of material 1, half as wide");
  const std::vector<TTexPoint> corners = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Sent().TexCoords[i].S, corners[i].S);
    EXPECT_EQ(Sent().TexCoords[i].T, corners[i].T);
  }

  Restart();
  Render.DoRender(Rci, true, false);
  EXPECT_EQ(Count(Calls(), Begin(kQuads)), 0) << "registrations are drawn once";
}

// A shader that asks for a second pass.
class TTwoPassShader : public TKVRShader {
public:
  using TKVRShader::TKVRShader;
  void DoApply(TRenderContextInfo&, void*) override {}
  // True asks for another pass: the first call counts to 1 and answers true, the second counts to
  // 2 and answers false. The counter is not reset, so one instance gives a second pass only once.
  bool DoUnApply(TRenderContextInfo&) override { return ++UnApplied < 2; }
  void Suspend() override {}
  void Resume() override {}
  int32_t GetUniformLocation(const std::string&) override { return -1; }
  int32_t GetAttribLocation(const std::string&) override { return -1; }
  int UnApplied = 0;
};

TEST_F(HighlightRecorded, EveryPassOfAMaterialDrawsItsBatchAgain) {
  TTwoPassShader shader;
  // The material is added before any registration, because a library that grows between
  // registering and drawing makes the renderer drop what it holds.
  TKVRLibMaterial* shaded = AddSizedMaterial(Lib, 8, 8);
  shaded->SetName("shaded");
  shaded->SetShader(&shader);
  TKVRMaterial& first = Lib.Materials().GetItems(0)->Material();
  // The shader sits on "shaded", and material 0 only refers to that material by name, so the
  // second pass is asked for through the reference.
  first.SetMaterialLibrary(&Lib);
  first.SetLibMaterialName("shaded");
  ASSERT_EQ(first.LibMaterial(), shaded);
  TKVRBaseSceneObject a, b;
  Render.AddObject(&a, 0);
  Render.AddObject(&b, 0);
  Render.DoRender(Rci, true, false);
  EXPECT_EQ(shader.UnApplied, 2);
  EXPECT_EQ(Count(Calls(), Begin(kQuads)), 2) << "one batch per pass";
  EXPECT_EQ(Sent().Vertices.size(), 16u);
  // The shader is a local and dies before the library of the fixture, so the material lets go of
  // it first.
  shaded->SetShader(nullptr);
}

TEST_F(HighlightRecorded, SizeAndScalingMultiplyTheSquare) {
  TKVRBaseSceneObject object;
  object.Position()->SetPoint(1, 0, 2);
  object.Scale()->SetVector(3, 1, 1);
  Render.SetSize(1.5f);
  // Material 1 is 1 unit wide, so half a side is 0.5 * 1.5 = 0.75, and with scaling 0.75 * 3 =
  // 2.25. The X scale of 3 counts for both directions of the square although the Z scale is 1.
  for (bool scaling : {false, true}) {
    Restart();
    Render.SetScaling(scaling);
    Render.AddObject(&object, 1);
    Render.DoRender(Rci, true, false);
    ASSERT_EQ(Sent().Vertices.size(), 4u);
    const float half = scaling ? 2.25f : 0.75f;
    ExpectVertex(Sent().Vertices[0], 1 - half, 0, 2 - half, scaling ? "scaled" : "not scaled");
    ExpectVertex(Sent().Vertices[2], 1 + half, 0, 2 + half, scaling ? "scaled" : "not scaled");
  }
}

TEST_F(HighlightRecorded, PassesNotForTheScreenAndAChangedLibraryDropEverythingUndrawn) {
  TKVRBaseSceneObject object;
  struct TCase {
    const char* Name;
    bool NoColor, Printing, Hidden, Grown;
  };
  // Each case blocks the drawing for one reason. The grown library must stay last, because the
  // registration after the loop uses the index 2 that it adds.
  for (const TCase& c : {TCase{"no colour", true, false, false, false}, TCase{"printing", false, true, false, false},
                         TCase{"hidden", false, false, true, false}, TCase{"grown library", false, false, false, true}}) {
    SCOPED_TRACE(c.Name);
    Render.AddObject(&object, 0);
    Render.AddObject(&object, 1);
    Rci.NoColorPass = c.NoColor;
    Rci.DrawState = c.Printing ? dsPrinting : dsRendering;
    Render.SetVisible(!c.Hidden);
    if (c.Grown) AddSizedMaterial(Lib, 8, 8);
    Restart();
    Render.DoRender(Rci, true, false);
    EXPECT_EQ(Count(Calls(), Begin(kQuads)), 0);
    EXPECT_EQ(Render.RenderCount(), 0);
    // With the obstacle removed, a second drawing would show registrations that had only been held
    // back instead of dropped.
    Rci.NoColorPass = false;
    Rci.DrawState = dsRendering;
    Render.SetVisible(true);
    Restart();
    Render.DoRender(Rci, true, false);
    EXPECT_EQ(Count(Calls(), Begin(kQuads)), 0) << "nothing left for the next frame";
  }
  Render.AddObject(&object, 2);
  Render.DoRender(Rci, true, false);
  EXPECT_EQ(Count(Calls(), Begin(kQuads)), 1) << "the grown library's new material draws";
}

TEST_F(HighlightRecorded, AnObjectFreedAfterItRegisteredIsPassedOver) {
  auto gone = std::make_unique<TKVRBaseSceneObject>();
  TKVRBaseSceneObject kept;
  kept.Position()->SetPoint(5, 0, 5);
  // The object to be freed is registered before the kept one and also alone at material 1, so it
  // has to be passed over both inside a batch and where nothing else is left to draw.
  Render.AddObject(gone.get(), 0);
  Render.AddObject(&kept, 0);
  Render.AddObject(gone.get(), 1);
  gone.reset();
  Render.DoRender(Rci, true, false);
  ASSERT_EQ(Sent().Vertices.size(), 4u);
  ExpectVertex(Sent().Vertices[0], 4, 0, 4, "the kept object");
  EXPECT_EQ(Render.RenderCount(), 0);
}

TEST(HighlightRender, AFreedLibraryIsNoLibrary) {
  auto lib = std::make_unique<TKVRMaterialLibrary>();
  AddSizedMaterial(*lib, 8, 8);
  TXHighlightRender render;
  render.SetMaterialLib(lib.get());
  TKVRBaseSceneObject object;
  render.AddObject(&object, 0);
  lib.reset();
  EXPECT_EQ(render.MaterialLib(), nullptr);
  render.AddObject(&object, 0);
  EXPECT_EQ(render.RenderCount(), 1) << "the freed library registers nothing more";
  TRenderContextInfo rci;
  rci.Clear();
  render.DoRender(rci, true, false);  // returns before touching GL: no library
}

// ---- Arrow brush --------------------------------------------------------------------------------------

class ArrowRecorded : public Recorded {
protected:
  // The arrow from s to e drawn once.
  void Draw(const TAffineVector& s, const TAffineVector& e) {
    Arrow.StartPosition()->SetPoint(s.X, s.Y, s.Z);
    Arrow.EndPosition()->SetPoint(e.X, e.Y, e.Z);
    Restart();
    Arrow.BuildList(Rci);
  }
  TXArrowBrush Arrow;
};

TEST_F(ArrowRecorded, DefaultOutlineHasTheElevenVerticesOfTheArrow) {
  // Intersected takes every height from ZOffset, which is still 0 here, so the outline lies flat
  // at Y 0.
  Arrow.Intersected = true;
  Draw({0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(Count(Calls(), Begin(kLineStrip)), 1);
  // The outline starts at the notch, runs along the +Z side to the tip at 1.3 and comes back
  // mirrored along -Z; the eleventh vertex repeats the first and closes the strip.
  const float expected[11][3] = {{0.05f, 0, 0}, {0, 0, 0.05f},  {0.5f, 0, 0.05f},   {1, 0, 0.05f},
                                 {0.95f, 0, 0.1f}, {1.3f, 0, 0}, {0.95f, 0, -0.1f}, {1, 0, -0.05f},
                                 {0.5f, 0, -0.05f}, {0, 0, -0.05f}, {0.05f, 0, 0}};
  ASSERT_EQ(Sent().Vertices.size(), 11u);
  for (size_t i = 0; i < 11; ++i)
    ExpectVertex(Sent().Vertices[i], expected[i][0], expected[i][1], expected[i][2], "vertex " + std::to_string(i));

  Arrow.ZOffset = 2.5f;
  Draw({0, 7, 0}, {1, 7, 0});
  for (const TAffineVector& v : Sent().Vertices) EXPECT_EQ(v.Y, 2.5f) << "Intersected: every vertex at ZOffset";
  Arrow.Intersected = false;
  Draw({0, 7, 0}, {1, 9, 0});
  for (const TAffineVector& v : Sent().Vertices) EXPECT_EQ(v.Y, 0) << "no handler: height 0";
}

TEST_F(ArrowRecorded, TheHandlerIsAskedAtTheGroundPointXMinusZWithTheHeightSoFar) {
  std::vector<TAffineVector> asked;
  // z arrives holding the height so far, 2 from the ends, and the value the handler leaves in it
  // is drawn: 2 + 1 = 3. The ground's y is minus the scene's Z, so a vertex at Z 3 is asked at -3
  // and still placed at 3.
  Arrow.OnGetLineNode = [&](float x, float y, float& z) {
    asked.push_back({x, y, z});
    z = z + 1;
  };
  Draw({1, 2, 3}, {4, 2, 3});
  ASSERT_EQ(asked.size(), 10u) << "the closing vertex is not placed again";
  ExpectVertex(asked[0], 1.05f, -3, 2, "K asked");
  ExpectVertex(Sent().Vertices[0], 1.05f, 3, 3, "K placed");
  ExpectVertex(asked[5], 4.3f, -3, 2, "P asked");
  ExpectVertex(Sent().Vertices[10], 1.05f, 3, 3, "K again");
}

TEST_F(ArrowRecorded, AngleOfTheLastDrawing) {
  EXPECT_EQ(Arrow.GetAngle(), 0) << "before any drawing";
  struct TCase {
    const char* Name;
    TAffineVector End;
    float Angle;
  };
  // The angle is 180 for +X and falls as the direction turns towards +Z: 135 halfway, 90 at +Z.
  // Turning the other way it rises to 270 at -Z, and -X reads 360, not 0.
  for (const TCase& c : {TCase{"+X", {1, 0, 0}, 180}, TCase{"+Z", {0, 0, 1}, 90}, TCase{"-Z", {0, 0, -1}, 270},
                         TCase{"-X", {-1, 0, 0}, 360}, TCase{"+X+Z", {1, 0, 1}, 135}}) {
    Draw({0, 0, 0}, c.End);
    EXPECT_NEAR(Arrow.Angle(), c.Angle, 1e-3f) << c.Name;
  }
  Rci.NoColorPass = true;
  Draw({0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(Count(Calls(), Begin(kLineStrip)), 0) << "nothing in a pass without colour";
  EXPECT_NEAR(Arrow.Angle(), 135, 1e-3f) << "the last drawing's angle";
}

TEST_F(ArrowRecorded, CoincidentEndsPointFromTheDirectionPointsElsePlusX) {
  Arrow.Intersected = true;
  Arrow.DirectionStart()->SetPoint(5, 0, 5);
  // From (5, 5) to (5, 7) on the ground the direction is +Z; the height difference of 3 has no
  // part in it. The arrow at (2, 3) then has its notch at Z 3.05 and its tip at 3.3.
  Arrow.DirectionEnd()->SetPoint(5, 3, 7);
  struct TCase {
    const char* Name;
    TAffineVector End;
  };
  // Ends that differ only in height are treated as coincident.
  for (const TCase& c : {TCase{"same point", {2, 0, 3}}, TCase{"above each other", {2, 4, 3}}}) {
    SCOPED_TRACE(c.Name);
    Draw({2, 0, 3}, c.End);
    ASSERT_EQ(Sent().Vertices.size(), 11u);
    ExpectVertex(Sent().Vertices[0], 2, 0, 3.05f, "K: notch along +Z");
    ExpectVertex(Sent().Vertices[5], 2, 0, 3.3f, "P: tip along +Z");
    EXPECT_NEAR(Arrow.Angle(), 90, 1e-3f);
  }
  // Now the direction points coincide on the ground as well, which leaves +X as the last choice
  // and puts the tip at X 2.3.
  Arrow.DirectionEnd()->SetPoint(5, 3, 5);
  Draw({2, 0, 3}, {2, 0, 3});
  ExpectVertex(Sent().Vertices[5], 2.3f, 0, 3, "P: tip along +X");
  EXPECT_NEAR(Arrow.Angle(), 180, 1e-3f);
}

TEST_F(ArrowRecorded, RibbonStripsCarryTheirTextureQuarters) {
  TXMaterialLibraryInterface library;
  library.AddMaterial("Arrow");
  // The ribbon needs a library, the name of a material in it and Procedural off. The name and
  // Procedural are changed further down, and either change brings the outline back.
  Arrow.SetMaterialLibrary(&library);
  Arrow.SetMaterialName("Arrow");
  Arrow.SetProcedural(false);
  Arrow.Intersected = true;
  Arrow.ZOffset = 0.5f;
  Draw({0, 0, 0}, {4, 0, 0});
  EXPECT_EQ(Count(Calls(), Begin(kTriangleStrip)), 4);
  EXPECT_EQ(Count(Calls(), "glNormal3fv(p)"), 4);
  ASSERT_EQ(Sent().Vertices.size(), 40u);
  ASSERT_EQ(Sent().TexCoords.size(), 40u);
  // Columns are x, z, S and T. The first strip covers z from -0.25 to -0.5 and S from 0.25 to 0,
  // one quarter of a ribbon 1 wide; T grows by 0.25 for each of the four sections along x.
  const float strip[10][5] = {{0, -0.25f, 0.25f, 0}, {0, -0.5f, 0, 0},       {1, -0.25f, 0.25f, 0.25f},
                              {1, -0.5f, 0, 0.25f},  {2, -0.25f, 0.25f, 0.5f}, {2, -0.5f, 0, 0.5f},
                              {3, -0.25f, 0.25f, 0.75f}, {3, -0.5f, 0, 0.75f}, {4, -0.25f, 0.25f, 1},
                              {4, -0.5f, 0, 1}};
  for (size_t i = 0; i < 10; ++i) {
    ExpectVertex(Sent().Vertices[i], strip[i][0], 0.5f, strip[i][1], "vertex " + std::to_string(i));
    EXPECT_EQ(Sent().TexCoords[i].S, strip[i][2]) << i;
    EXPECT_EQ(Sent().TexCoords[i].T, strip[i][3]) << i;
  }
  // Four strips of 10 vertices make index 39 the last. The vertex before it lies on the outer
  // edge, where S reaches 1.
  ExpectVertex(Sent().Vertices[39], 4, 0.5f, 0.25f, "last strip ends on the +n edge");
  EXPECT_EQ(Sent().TexCoords[38].S, 1);

  // A name the library lacks, and a library that is gone, draw the outline.
  Arrow.SetMaterialName("Missing");
  Draw({0, 0, 0}, {4, 0, 0});
  EXPECT_EQ(Count(Calls(), Begin(kLineStrip)), 1);
  EXPECT_EQ(Sent().Vertices.size(), 11u);
  Arrow.SetMaterialName("MISSING");
  EXPECT_EQ(Arrow.MaterialName(), "Missing") << "a name equal without regard to case changes nothing";
  Arrow.SetMaterialName("Arrow");
  Arrow.SetProcedural(true);
  Draw({0, 0, 0}, {4, 0, 0});
  EXPECT_EQ(Count(Calls(), Begin(kLineStrip)), 1) << "Procedural draws the outline";
}

TEST(ArrowBrush, AFreedLibraryLeavesTheOutline) {
  auto library = std::make_unique<TXMaterialLibraryInterface>();
  library->AddMaterial("Arrow");
  TXArrowBrush arrow;
  arrow.SetMaterialLibrary(library.get());
  arrow.SetMaterialName("Arrow");
  ASSERT_NE(arrow.LibMaterial(), nullptr);
  library->DeleteMaterial(0);
  EXPECT_EQ(arrow.LibMaterial(), nullptr) << "a deleted material is not kept";
  library.reset();
  EXPECT_EQ(arrow.MaterialLibrary(), nullptr);
  EXPECT_EQ(arrow.LibMaterial(), nullptr);
}

TEST(ArrowBrush, SettingsRoundTripInTheirKeyedForm) {
  test::TempDir dir;
  TXArrowBrush saved;
  // Each field gets another value, from 0.75 up to 2.5 in steps of 0.25, so two exchanged keys
  // would show. These values are exact in float and in short decimals, which allows the equal
  // comparisons after loading.
  float value = 0.5f;
  for (float* f : {&saved.ArrowWidth, &saved.ArrowHeight, &saved.ArrowThickBase, &saved.ArrowThickMiddle,
                   &saved.ArrowThickTop, &saved.ArrowMaterialWidth, &saved.ArrowOffsetBase, &saved.ArrowOffsetTop})
    *f = (value += 0.25f);
  saved.SetProcedural(false);
  saved.SetMaterialName("Wide arrow");
  saved.LineStyle()->SetLineWidth(4);
  saved.LineStyle()->SetLinePattern(0xAAAA);
  saved.LineStyle()->SetLineColor(TVector4f{0, 1, 0, 1});
  saved.ZOffset = 9;
  const std::string file = (dir.Path() / "arrow.cfg").string();
  ASSERT_TRUE(saved.SaveToFile(file));
  const std::string text = test::ReadFileBytes(file);
  // npos is larger than any position, so a missing key either breaks the ascending order or leaves
  // npos in the last place; the two conditions together prove that each key is present and in this
  // order.
  std::vector<size_t> at;
  for (const char* key : {"ArrowWidth", "ArrowHeight", "ArrowThickBase", "ArrowThickMiddle", "ArrowThickTop",
                          "ArrowMaterialWidth", "ArrowOffsetBase", "ArrowOffsetTop", "Procedural", "MaterialName",
                          "LineSetup"})
    at.push_back(text.find(key));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << text;
  EXPECT_EQ(text.find("ZOffset"), std::string::npos);

  TXArrowBrush loaded;
  ASSERT_TRUE(loaded.LoadFromFile(file));
  EXPECT_EQ(loaded.ArrowWidth, 0.75f);
  EXPECT_EQ(loaded.ArrowHeight, 1.0f);
  EXPECT_EQ(loaded.ArrowThickBase, 1.25f);
  EXPECT_EQ(loaded.ArrowThickMiddle, 1.5f);
  EXPECT_EQ(loaded.ArrowThickTop, 1.75f);
  EXPECT_EQ(loaded.ArrowMaterialWidth, 2.0f);
  EXPECT_EQ(loaded.ArrowOffsetBase, 2.25f);
  EXPECT_EQ(loaded.ArrowOffsetTop, 2.5f);
  EXPECT_FALSE(loaded.Procedural());
  EXPECT_EQ(loaded.MaterialName(), "Wide arrow");
  EXPECT_EQ(loaded.LineStyle()->LineWidth(), 4);
  EXPECT_EQ(loaded.LineStyle()->LinePattern(), 0xAAAA);
  EXPECT_EQ(loaded.LineStyle()->LineColor()->Color().Y, 1);
  EXPECT_EQ(loaded.ZOffset, 0) << "not part of the keyed form";

  // A node without the keys reads the defaults, the outline on, the line settings kept.
  TKVRParserEx document;
  // The brush still holds the settings loaded above, so the checks show which ones a missing key
  // resets and that the line width of 4 is not among them.
  ASSERT_TRUE(loaded.LoadFromParserStruct(document.AddSection(nullptr)));
  EXPECT_TRUE(loaded.Procedural());
  EXPECT_EQ(loaded.MaterialName(), "");
  EXPECT_EQ(loaded.ArrowWidth, 0.1f);
  EXPECT_EQ(loaded.ArrowHeight, 0.3f);
  EXPECT_EQ(loaded.ArrowMaterialWidth, 1);
  EXPECT_EQ(loaded.LineStyle()->LineWidth(), 4);
  EXPECT_FALSE(loaded.LoadFromParserStruct(nullptr));

  // A file that does not load changes nothing.
  loaded.ArrowWidth = 3;
  // ArrowWidth = 7 is well formed and comes before the unclosed brace, yet the width of 3 must
  // survive.
  EXPECT_FALSE(loaded.LoadFromFile(dir.Write("bad.cfg", "section.begin\r\n  ArrowWidth = 7\r\n  X = {\r\n").string()));
  EXPECT_EQ(loaded.ArrowWidth, 3);
}

}  // namespace
