// Bitmap font text per frame: 2,000 marked-up lines (two styles, colour tags) measured and drawn
// through the font, against the same glyph quads submitted directly from a precomputed array. The
// font's run should stay within twice the direct submission.
//
// The software GL driver allocates and frees a large zeroed block for its draws; with the C
// library's default heap trimming that block is returned to the system and faulted in again on
// every draw whenever the heap top happens to be free, which makes either run measure the
// allocator. Both runs therefore keep their heap (no trimming, no mmap for such blocks).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/fonts/KVRBitmapFont.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace {

using namespace kvr;

constexpr int KLines = 2000;

struct TFontFrame {
  std::unique_ptr<TKVRContext> Context;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TKVRBitmapFont Base, Bold;
  std::vector<std::string> Lines;

  TFontFrame() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    LoadGLLibraries();
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, 128, 128, 1);
    Context->Activate();
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glOrtho(0, 128, 0, 128, -1, 1);
    GL->glMatrixMode(GL_MODELVIEW);
    Rci.Clear();
    Rci.GLStates = &States;
    // As the interface draws: unlit, textured fonts blended over the frame.
    States.Disable(capLighting);
    States.Disable(capDepthTest);
    for (TKVRBitmapFont* f : {&Base, &Bold}) {
      f->Material().SetBlendingMode(bmTransparency);
      f->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
      f->SetCharHeight(10);
      for (int c = 33; c < 127; ++c) {
        TKVRCharInfo& g = *f->GetCharInfo(c);
        g.Width = f == &Bold ? 6 : 5;
        g.PixelW = g.Width, g.PixelH = 9, g.OffsY = 1;
        g.TexRect = {float(c % 16) / 16, float(c / 16) / 16, float(c % 16 + 1) / 16, float(c / 16 + 1) / 16};
      }
      f->SetCharWidth(32, 3);
    }
    TFontFamilyMember& m = Base.Family().AddMember();
    m.StyleName = "bold";
    m.Font = &Bold;
    for (int i = 0; i < KLines; ++i) {
      Lines.push_back("Line " + std::to_string(i) + ": %style(bold)%bold words%style(default)% and %color(info)%info" +
                      "%color(restore)% text, %color(ff8000)%orange%color(ignore)% white%color(restore)% end");
    }
  }
  ~TFontFrame() {
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
};

TFontFrame& Frame() {
  static TFontFrame frame;
  return frame;
}

void BM_MarkedUpLinesMeasuredAndDrawn(benchmark::State& state) {
  TFontFrame& f = Frame();
  const TVector4f white{1, 1, 1, 1}, info{0, 0, 1, 1};
  for (auto _ : state) {
    int64_t total = 0;
    for (int i = 0; i < KLines; ++i) {
      int w, h;
      f.Base.MeasureText(f.Lines[size_t(i)], w, true, h);
      total += w;
      const TVector2f at{0, float(i % 12) * 10};
      f.Base.RenderText(f.Rci, f.Lines[size_t(i)], {}, &at, white, info, white, white, true, white, 0, 0);
    }
    GL->glFinish();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_MarkedUpLinesMeasuredAndDrawn)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same quads with their colours in the same batches (one per font run, each between the
// material's apply and unapply), computed once and sent vertex by vertex: what the font adds is its
// walk over the markup.
struct TVertex {
  float R, G, B, A, S, T, X, Y;
};
struct TRecording {
  std::vector<TVertex> Vertices;
  std::vector<size_t> BatchEnds;
  TVertex Current{};
};
TRecording* Recording = nullptr;

void BM_SameQuadsFromAPrecomputedArray(benchmark::State& state) {
  TFontFrame& f = Frame();
  TRecording rec;
  Recording = &rec;
  TKVRGLDispatch table = KVRDriverGLDispatch();
  table.glColor4f = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    Recording->Current.R = r, Recording->Current.G = g, Recording->Current.B = b, Recording->Current.A = a;
  };
  table.glTexCoord2f = [](GLfloat s, GLfloat t) { Recording->Current.S = s, Recording->Current.T = t; };
  table.glVertex3f = [](GLfloat x, GLfloat y, GLfloat) {
    Recording->Current.X = x, Recording->Current.Y = y;
    Recording->Vertices.push_back(Recording->Current);
  };
  table.glBegin = [](GLenum) {};
  table.glEnd = [] { Recording->BatchEnds.push_back(Recording->Vertices.size()); };
  SetGLDispatch(&table);
  const TVector4f white{1, 1, 1, 1}, info{0, 0, 1, 1};
  for (int i = 0; i < KLines; ++i) {
    const TVector2f at{0, float(i % 12) * 10};
    f.Base.RenderText(f.Rci, f.Lines[size_t(i)], {}, &at, white, info, white, white, true, white, 0, 0);
  }
  SetGLDispatch(nullptr);
  Recording = nullptr;
  for (auto _ : state) {
    size_t v = 0;
    for (size_t end : rec.BatchEnds) {
      f.Base.Material().Apply(f.Rci);
      GL->glBegin(GL_QUADS);
      for (; v < end; ++v) {
        const TVertex& x = rec.Vertices[v];
        GL->glColor4f(x.R, x.G, x.B, x.A);
        GL->glTexCoord2f(x.S, x.T);
        GL->glVertex3f(x.X, x.Y, 0);
      }
      GL->glEnd();
      f.Base.Material().UnApply(f.Rci);
    }
    GL->glFinish();
  }
  state.counters["quads"] = double(rec.Vertices.size() / 4);
  state.counters["batches"] = double(rec.BatchEnds.size());
}
BENCHMARK(BM_SameQuadsFromAPrecomputedArray)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
