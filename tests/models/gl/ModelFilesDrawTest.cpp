// Models read from 3D Studio and OBJ files, the height field and the texture combiners drawn in
// whole frames on a headless context; pixels are checked against colours computed from the
// materials, lights and texels.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFile3DS.h"
#include "models/KVRFileObj.h"
#include "models/KVRGraph.h"
#include "models/KVRTextureCombiners.h"
#include "models/ModelChunks.h"
#include "models/ModelFiles.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;
using kvrtest::TPixel;

// 20 away the view is 5 wide at the origin.
class ModelFrame : public kvrtest::SceneFrameTest {
 protected:
  ModelFrame() : SceneFrameTest(20) {}
  void TearDown() override {
    SceneFrameTest::TearDown();
    Library.reset();
  }
  // A white parallel light shining along -Z (onto faces that look at the camera).
  void AddLight() {
    auto* light = Scene->Objects()->AddNewChild<TKVRLightSource>();
    light->SetLightStyle(lsParallel);
    TKVRCoordinates d(nullptr, {0, 0, 1, 0}, csVector);
    light->SetSpotDirection(&d);
    TKVRColor white(nullptr);
    white.SetColor({1, 1, 1, 1});
    light->SetDiffuse(&white);
  }
  TKVRBaseMesh* Load(const std::string& Name, const std::string& Bytes) {
    auto* mesh = Scene->Objects()->AddNewChild<TKVRBaseMesh>();
    if (Library) mesh->SetMaterialLibrary(Library.get());
    TStringStream stream(Bytes);
    mesh->LoadFromStream(Name, &stream);
    return mesh;
  }
  std::unique_ptr<TKVRMaterialLibrary> Library;
};

TEST_F(ModelFrame, CubeLitWithAndWithoutSmoothing) {
  using namespace test::c3ds;
  AddLight();
  // Flat, the front face's normal is the light's direction. Smoothed, each corner's normal is
  // the sum of its faces' (counted per triangle), and the face shades between its corners: at
  // (x, y) of the triangle (4, 5, 6) with the weights of its corners.
  TKVRBaseMesh* flat = Load("flat.3ds", File(Named("cube", CubePoints() + FaceArray(CubeFaces()))));
  Buffer->Render();
  const TPixel f = PixelOf({0, 0, 1});
  EXPECT_NEAR(f.R, 204, 2);
  EXPECT_EQ(f.R, f.G);
  EXPECT_EQ(f.R, f.B);
  delete flat;
  TKVRBaseMesh* smooth = Load(
      "smooth.3ds", File(Named("cube", CubePoints() + FaceArray(CubeFaces(), Smooth(std::vector<uint32_t>(12, 1))))));
  Buffer->Render();
  const TAffineVectorList& n = smooth->MeshObjects().ItemAt(0)->Normals;
  ASSERT_EQ(n.Count(), 8);
  EXPECT_NEAR(n[4].Z, 2 / std::sqrt(6.0), 1e-6);
  EXPECT_NEAR(n[5].Z, 1 / std::sqrt(6.0), 1e-6);
  struct TSpot {
    float X, Y, W4, W5, W6;
  };
  for (const TSpot& p : {TSpot{0, 0, 0.5f, 0, 0.5f}, TSpot{0.8f, -0.8f, 0.1f, 0.8f, 0.1f}}) {
    const double shade = p.W4 * n[4].Z + p.W5 * n[5].Z + p.W6 * n[6].Z;
    EXPECT_NEAR(PixelOf({p.X, p.Y, 1}).R, f.R * shade, 3);
  }
}

TEST_F(ModelFrame, ObjWithMaterialColourAndTexture) {
  test::TModelFolder folder;
  folder.WriteImage("green.tga", 2, 2, 0xFF00FF00u);
  folder.Write("m.mtl", "newmtl red\nKd 1 0 0\nillum 0\nnewmtl tex\nKd 1 1 1\nillum 0\nmap_Kd green.tga\n");
  Library = std::make_unique<TKVRMaterialLibrary>();
  Load("model.obj",
       "mtllib m.mtl\n"
       "v -2 -0.5 0\nv -1 -0.5 0\nv -1 0.5 0\nv -2 0.5 0\nv 1 -0.5 0\nv 2 -0.5 0\nv 2 0.5 0\nv 1 0.5 0\n"
       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
       "usemtl red\nf 1 2 3 4\nusemtl tex\nf 5/1 6/2 7/3 8/4\n");
  Buffer->Render();
  ExpectPixel(PixelOf({-1.5f, 0, 0}), 255, 0, 0, 2);
  ExpectPixel(PixelOf({1.5f, 0, 0}), 0, 255, 0, 2);
  EXPECT_TRUE(PixelOf({0, 0, 0}).IsBackground());
}

TEST_F(ModelFrame, HeightFieldOfTheBuiltInFunctionAndOfAHandler) {
  auto* field = Scene->Objects()->AddNewChild<TKVRHeightField>();
  for (TKVRSamplingScale* s : {&field->XSamplingScale(), &field->YSamplingScale()}) {
    s->SetMin(-1);
    s->SetMax(1);
    s->SetStep(0.25f);
  }
  field->SetColorMode(hfcmEmission);
  // The built-in surface is 0.5 high at the centre, with its grey.
  float z = 0;
  TVector4f color{};
  TTexPoint tex{};
  field->GetHeight(0, 0, z, color, tex);
  EXPECT_EQ(z, 0.5f);
  Buffer->Render();
  ExpectPixel(PixelOf({0, 0, 0.5f}), 204, 204, 204, 2);
  EXPECT_TRUE(PixelOf({1.6f, 0, 0}).IsBackground());
  // Eight samples a row (x = 1 is never sampled) and nine rows.
  EXPECT_EQ(field->TriangleCount(), 7 * 16);
  // A handler's colours: red left of the y axis, green right of it.
  field->SetOnGetHeight([](float x, float, float& h, TVector4f& c, TTexPoint&) {
    h = 0;
    c = x < 0 ? TVector4f{1, 0, 0, 1} : TVector4f{0, 1, 0, 1};
  });
  Buffer->Render();
  ExpectPixel(PixelOf({-0.6f, 0.3f, 0}), 255, 0, 0, 2);
  ExpectPixel(PixelOf({0.4f, -0.3f, 0}), 0, 255, 0, 2);
  // A step that would make rows of millions of samples draws nothing.
  field->XSamplingScale().SetStep(1e-6f);
  Buffer->Render();
  EXPECT_TRUE(PixelOf({-0.6f, 0.3f, 0}).IsBackground());
  EXPECT_EQ(field->TriangleCount(), 0);
}

// The combiners on two units, each with a 1 x 1 texture, drawn as one quad of the primary colour.
class CombinerFrame : public ModelFrame {
 protected:
  TPixel Draw(const std::string& Text, const TVector4f& Color) {
    TKVRContext* context = Buffer->RenderingContext();
    context->Activate();
    GLuint names[2];
    GL->glGenTextures(2, names);
    const uint8_t texels[2][4] = {{128, 255, 64, 255}, {128, 128, 255, 255}};
    for (int u = 0; u < 2; ++u) {
      GL->glActiveTextureARB(GL_TEXTURE0 + GLenum(u));
      GL->glBindTexture(GL_TEXTURE_2D, names[u]);
      GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels[u]);
      GL->glEnable(GL_TEXTURE_2D);
    }
    GL->glActiveTextureARB(GL_TEXTURE0);
    SetupTextureCombiners(Text);
    GL->glDisable(GL_LIGHTING);
    GL->glDisable(GL_DEPTH_TEST);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glLoadIdentity();
    GL->glColor4f(Color.X, Color.Y, Color.Z, Color.W);
    GL->glBegin(GL_QUADS);
    GL->glVertex2f(-1, -1);
    GL->glVertex2f(1, -1);
    GL->glVertex2f(1, 1);
    GL->glVertex2f(-1, 1);
    GL->glEnd();
    uint8_t px[4] = {};
    GL->glReadPixels(64, 64, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    for (int u = 1; u >= 0; --u) {
      GL->glActiveTextureARB(GL_TEXTURE0 + GLenum(u));
      GL->glDisable(GL_TEXTURE_2D);
      GL->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    GL->glDeleteTextures(2, names);
    context->Deactivate();
    return {px[0], px[1], px[2]};
  }
};

TEST_F(CombinerFrame, TextsAgainstComputedColours) {
  ASSERT_TRUE(KVRGLExtensions.ARB_texture_env_combine);
  ASSERT_TRUE(KVRGLExtensions.ARB_texture_env_crossbar);
  // Texels a = (0.5, 1, 0.25) on unit 0 and b = (0.5, 0.5, 1) on unit 1; colour c.
  const TVector4f c{0.25f, 0.25f, 0.5f, 1};
  struct TCase {
    const char* Text;
    int R, G, B;
  };
  const TCase cases[] = {
      // a * b + c: the default text.
      {"Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col;", 128, 191, 191},
      // a * b + c - 0.5.
      {"Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col-0.5;", 0, 64, 64},
      // (1 - a) * c, then unit 1 passes the result on.
      {"Tex0:=~Tex0*Col;\r\nTex1:=Tex0;", 32, 0, 96},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Text);
    ExpectPixel(Draw(k.Text, c), k.R, k.G, k.B, 2);
  }
}

}  // namespace
