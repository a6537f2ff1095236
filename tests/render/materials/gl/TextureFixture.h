/*
 * Gives each test its own 16 x 16 offscreen context, state cache and render info. SetUp activates
 * the context, then copies the driver's function table, swaps in the counting upload and installs
 * the copy; from there calls made through GL pass through that table. Tests make textures with
 * NewTexture, apply them with Rci, and read the result back from the driver. TearDown restores the
 * global settings and destroys the textures while the context is still current.
 */
#pragma once
// A headless GL context for texture tests, with the queries the binding layer does not carry and a
// glTexImage2D that counts its calls and can fail on request.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr::test {

// Queries the binding layer does not carry.
struct TQueries {
  void(APIENTRYP GetTexParameteriv)(GLenum, GLenum, GLint*) = nullptr;
  void(APIENTRYP GetTexParameterfv)(GLenum, GLenum, GLfloat*) = nullptr;
  void(APIENTRYP GetTexEnviv)(GLenum, GLenum, GLint*) = nullptr;
  void(APIENTRYP GetTexEnvfv)(GLenum, GLenum, GLfloat*) = nullptr;
  void(APIENTRYP GetTexGeniv)(GLenum, GLenum, GLint*) = nullptr;
  void(APIENTRYP GetTexGenfv)(GLenum, GLenum, GLfloat*) = nullptr;
};

// Looks a GL function up by name and casts it to the type of the pointer it fills, so the declared
// signature has to match the named function.
template <class F>
inline void Resolve(F& f, const char* name) {
  f = reinterpret_cast<F>(eglGetProcAddress(name));
}

// glTexImage2D that counts its calls and, on request, fails as a driver out of memory would.
inline decltype(TKVRGLDispatch::glTexImage2D) RealTexImage2D = nullptr;
// The counter and the switch are globals because a GL entry point carries no object; SetUp resets
// them for each test.
inline int TexImageCalls = 0;
inline bool TexImageThrows = false;
inline void APIENTRY CountingTexImage2D(GLenum target, GLint level, GLint ifmt, GLsizei w, GLsizei h, GLint border,
                                 GLenum format, GLenum type, const void* pixels) {
  // Counted before the throw, so a failed upload is included in the number.
  ++TexImageCalls;
  if (TexImageThrows) throw std::runtime_error("out of texture memory");
  RealTexImage2D(target, level, ifmt, w, h, border, format, type, pixels);
}

class TextureOnDriver : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(LoadGLLibraries());
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, 16, 16, 1);
    ASSERT_TRUE(Context->HasPlatformContext());
    Context->Activate();
    // The extension flags are global and a test may change them, so they are kept here for
    // TearDown to put back.
    Saved = KVRGLExtensions;
    Resolve(Q.GetTexParameteriv, "glGetTexParameteriv");
    Resolve(Q.GetTexParameterfv, "glGetTexParameterfv");
    Resolve(Q.GetTexEnviv, "glGetTexEnviv");
    Resolve(Q.GetTexEnvfv, "glGetTexEnvfv");
    Resolve(Q.GetTexGeniv, "glGetTexGeniv");
    Resolve(Q.GetTexGenfv, "glGetTexGenfv");
    ASSERT_TRUE(Q.GetTexParameteriv && Q.GetTexEnviv && Q.GetTexGeniv && Q.GetTexGenfv);
    Table = KVRDriverGLDispatch();
    // The real function must be saved before its entry is replaced, or the counting version would
    // have nothing to forward to.
    RealTexImage2D = Table.glTexImage2D;
    Table.glTexImage2D = &CountingTexImage2D;
    SetGLDispatch(&Table);
    TexImageCalls = 0;
    TexImageThrows = false;
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ModelViewMatrix = &ModelView;
    SetMaxTextureAnisotropy(-1);
  }
  void TearDown() override {
    SetGLDispatch(nullptr);
    KVRGLExtensions = Saved;
    GlobalTextureFilteringQuality = tfNone;
    SetMaxTextureAnisotropy(-1);
    // The textures may own GL names, so they go before the context is deactivated.
    Textures.clear();
    // Context is still null when SetUp stopped at loading the libraries.
    if (Context) {
      Context->Deactivate();
      Context->ReleasePlatformContext();
    }
  }

  // An enabled texture over a blank w x h image.
  TKVRTexture& NewTexture(int w = 4, int h = 4) {
    // The list holds pointers, so a returned reference stays valid when later calls make the list
    // grow.
    Textures.push_back(std::make_unique<TKVRTexture>(nullptr));
    TKVRTexture& t = *Textures.back();
    t.SetImageClassName("TKVRBlankImage");
    static_cast<TKVRBlankImage*>(t.Image())->SetWidth(w);
    static_cast<TKVRBlankImage*>(t.Image())->SetHeight(h);
    t.SetDisabled(false);
    return t;
  }
  GLint TexParameter(GLenum target, GLenum pname) {
    // The -1 remains if GL rejects the query, which sets it apart from the usual answers.
    GLint v = -1;
    Q.GetTexParameteriv(target, pname, &v);
    return v;
  }
  GLfloat TexParameterF(GLenum target, GLenum pname) {
    GLfloat v = -1;
    Q.GetTexParameterfv(target, pname, &v);
    return v;
  }
  GLint Integer(GLenum pname) {
    GLint v = -1;
    GL->glGetIntegerv(pname, &v);
    return v;
  }
  std::vector<float> TextureMatrixNow() {
    std::vector<float> m(16);
    GL->glGetFloatv(GL_TEXTURE_MATRIX, m.data());
    return m;
  }
  // The column-major array GL answers for a row-vector matrix loaded transposed.
  static std::vector<float> AsGL(const TMatrix4f& m) {
    std::vector<float> r(16);
    // Transposes: with i = 0 and j = 3, element m[3][0] lands in r[3].
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) r[i * 4 + j] = m[j][i];
    return r;
  }
  // Copies the matrix in its own memory order, without transposing; the four rows have to lie one
  // after another as 16 floats.
  static std::vector<float> Floats(const TMatrix4f& m) { return std::vector<float>(&m[0].X, &m[0].X + 16); }

  std::unique_ptr<TKVRContext> Context;
  TKVRGLExtensionFlags Saved;
  // Installed by address, so it has to outlive its use; TearDown uninstalls it before the fixture
  // object goes.
  TKVRGLDispatch Table;
  TQueries Q;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TMatrix4f ModelView = IdentityMatrix;
  std::vector<std::unique_ptr<TKVRTexture>> Textures;
};

}  // namespace kvr::test
