#pragma once
// Shared pieces of the terrain's GL tests: the headless context, Targa atlases, tile blocks read
// from a small structured document, and a frame of a height field seen straight down.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/TGA.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "support/KVRTestSupport.h"
#include "support/KVRViewMatrices.h"
#include "terrain/XHeightField.h"
#include "terrain/XTileBlocks.h"

namespace kvr::test {

using TRGBA = std::array<uint8_t, 4>;

// An off-screen context of size x size pixels, made current; nil when GL cannot be had.
inline std::unique_ptr<TKVRContext> OpenHeadlessContext(int ASize) {
  if (!LoadGLLibraries()) return nullptr;
  std::unique_ptr<TKVRContext> context = TKVRHeadlessGLContext::CreateInstance();
  context->CreateOffscreen(nullptr, ASize, ASize, 1);
  if (!context->HasPlatformContext()) return nullptr;
  context->Activate();
  return context;
}

// A Targa file of w x h pixels coloured by f(x, y).
template <class F>
void WriteTGA(const TempDir& ADir, const std::string& AName, int w, int h, F f) {
  TTGAImage image;
  image.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGBA c = f(x, y);
      std::copy(c.begin(), c.end(), image.Pixel(x, y));
    }
  TStringStream out;
  image.SaveToStream(out);
  ADir.Write(AName, out.DataString());
}

// One single-scheme tile block of tile size 4 per name (with an alpha tile size when above 0),
// read into the library and bound to its materials.
inline void LoadTileBlocks(TXTileBlockLibrary& ABlocks, std::initializer_list<const char*> ANames,
                           int32_t AAlphaTileSize = 0) {
  TKVRParserEx doc;
  for (const char* name : ANames) {
    TKVRParserStruct* s = doc.AddSection(nullptr);
    s->WriteString("TileBlockName", name);
    s->WriteString("TileScheme", "tsSingle");
    s->WriteString("TileType", "ttUsual");
    s->WriteInteger("TileSize", 4);
    if (AAlphaTileSize > 0) s->WriteInteger("AlphaTileSize", AAlphaTileSize);
  }
  TStringStream file;
  doc.SaveToStream(&file);
  file.SetPosition(0);
  ABlocks.LoadFromStream(&file, false);
  ABlocks.BindMaterials();
}

// Clears the frame to black with the depth test on; the projection matrix is current after.
inline void ClearFrame(TKVRStateCache& AStates, int ASize) {
  GL->glViewport(0, 0, ASize, ASize);
  GL->glClearColor(0, 0, 0, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  AStates.Enable(capDepthTest);
  GL->glMatrixMode(GL_PROJECTION);
}

// The height field drawn seen straight down from height AEye, the square of half side AView
// around the origin filling the frame (north up); the orthographic depth runs -100 .. 100.
inline void DrawFieldFromAbove(TXHeightField& AField, TRenderContextInfo& ARci, TKVRStateCache& AStates, int ASize,
                               float AView, float AEye) {
  ClearFrame(AStates, ASize);
  GL->glLoadIdentity();
  GL->glOrtho(-AView, AView, -AView, AView, -100, 100);
  GL->glMatrixMode(GL_MODELVIEW);
  const TMatrix4f view = TestLookAlong({0, AEye, 0}, {0, -1, 0}, {0, 0, -1});
  GL->glLoadMatrixf(&view[0][0]);
  const TMatrix4f local = AField.GetLocalMatrix();
  GL->glMultMatrixf(&local[0][0]);
  AField.DoRender(ARci, true, false);
  GL->glFinish();
}

}  // namespace kvr::test
