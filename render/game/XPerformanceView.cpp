/*
 * Draws a graph of recent timings as a GUI control, captioned with the maximum and a frame rate
 * taken from the average. Samples in seconds enter a ring buffer with one slot per unit of logic
 * width: mode 0 records the progress delta time while visible, mode 1 records measured or added
 * times. DrawSelf lets BuildGraph turn the ring into bars, oldest at the left, and then draws
 * them.
 */
#include "render/game/XPerformanceView.h"

#include <algorithm>

#include "core/platform/KVRCrossPlatform.h"
#include "core/rtl/RtlFormat.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRColor.h"
#include "render/scene/KVRObjects.h"

namespace kvr {

namespace {

// The high-resolution counter's frequency, read once (1 when the system has none).
double CounterFrequency() {
  static const double frequency = [] {
    int64_t f = 0;
    return QueryPerformanceFrequencyValue(f) && f > 0 ? double(f) : 1.0;
  }();
  return frequency;
}

double CounterNow() { return double(ReadPerformanceCounter()) / CounterFrequency(); }

}  // namespace

TXPerfView::TXPerfView(TComponent* owner) : TKVRBaseGuiTextControl(owner), FLines(std::make_unique<TKVRLineBase>()) {
  SetLogicWidth(300);
  SetLogicHeight(100);
  TextColor = {0, 0, 0, 1};
  TVector4f c = FLines->LineColor()->Color();
  c[3] = 0.5f;
  FLines->SetLineColor(c);
}

TXPerfView::~TXPerfView() = default;

void TXPerfView::SetLogicWidth(int32_t value) {
  // The minimum keeps the ring from being empty, which the modulo in BuildGraph and the write
  // position depend on.
  value = std::max(value, 10);
  TKVRBaseGuiTextControl::SetLogicWidth(value);
  FSamples.assign(size_t(value), 0.0f);
  // The old position could lie beyond the end of a narrower ring.
  FWritePos = 0;
}

void TXPerfView::SetMeasureMode(int32_t mode) {
  if (mode == FMode) return;
  FMode = mode;
  // The modes time different things, so their samples must not share one graph.
  FWritePos = 0;
  std::fill(FSamples.begin(), FSamples.end(), 0.0f);
}

void TXPerfView::Write(float seconds) {
  if (FSamples.empty()) return;
  FSamples[FWritePos] = seconds;
  // After the step the position marks the oldest sample, which is where BuildGraph starts reading.
  if (++FWritePos >= FSamples.size()) FWritePos = 0;
}

void TXPerfView::BeginMeasure() {
  if (FMode == 1) FMeasureStart = CounterNow();
}

double TXPerfView::EndMeasure() {
  if (FMode != 1) return 0;
  // In mode 1 this needs a preceding BeginMeasure, which sets the start time.
  const double t = CounterNow() - FMeasureStart;
  Write(float(t));
  return t;
}

void TXPerfView::AddSample(double seconds) {
  if (FMode == 1) Write(float(seconds));
}

void TXPerfView::DoProgress(const TKVRProgressTimes& progressTime) {
  if (Visible() && FMode == 0) Write(float(progressTime.deltaTime));
  TKVRBaseGuiTextControl::DoProgress(progressTime);
}

TXPerfView::TGraph TXPerfView::BuildGraph() const {
  TGraph g;
  const int32_t h = LogicHeight(), w = LogicWidth();
  const float m = float(h / 2);
  const float k = float(h) / 2 * ValueScale;
  g.Middle = m;
  float largest = 0, sum = 0;
  const size_t n = FSamples.size();
  g.Bars.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The added 1 keeps a zero sample visible as a short bar around the middle.
    const float d = FSamples[(FWritePos + i) % n] * k + 1;
    g.Bars.push_back({m - d, m + d});
    largest = std::max(largest, d);
    sum += d;
  }
  const float a = w > 0 ? sum / float(w) : 0;
  g.MaxLevel = m + largest;
  // With y growing downwards, the average line lies above the middle and the maximum line below
  // it.
  g.AverageLevel = m - a;
  // Undoes the scaling and the added 1 to get seconds back. With k = 50, a sample of 0.02 s gives
  // d = 2, and (2 - 1) / 50 is 0.02 again, or 50 frames per second.
  const double maxSeconds = (double(largest) - 1) / k;
  const double fps = 1 / ((double(a) - 1) / k);
  g.Caption = Format("   %s   [Max = %0.5f,  FPS = %0.5f]", Caption(), maxSeconds, fps);
  return g;
}

void TXPerfView::DrawSelf(TRenderContextInfo& rci) {
  const TGraph g = BuildGraph();
  const float h = float(LogicHeight()), w = float(LogicWidth()), m = g.Middle;
  // The GUI frame has y growing downwards as negative GL y.
  auto line = [](float x1, float y1, float x2, float y2) {
    // The half-unit offset aims at pixel centres.
    GL->glVertex2f(x1 + 0.5f, -(y1 + 0.5f));
    GL->glVertex2f(x2 + 0.5f, -(y2 + 0.5f));
  };
  FLines->SaveLineState(rci);
  const TVector4f& c = FLines->LineColor()->Color();
  GL->glColor4f(c[0], c[1], c[2], c[3]);
  GL->glBegin(GL_LINES);
  for (size_t x = 0; x < g.Bars.size(); ++x) line(float(x), g.Bars[x].Top, float(x), g.Bars[x].Bottom);
  GL->glColor4f(0, 0, 0, 1);
  line(0, m - h / 2, 0, m + h / 2 - 1);
  line(w - 1, m - h / 2, w - 1, m + h / 2 - 1);
  line(0, m - h / 2, w - 1, m - h / 2);
  line(0, m + h / 2 - 1, w - 1, m + h / 2 - 1);
  GL->glColor4f(0, 0, 0, 0.5f);
  line(0, g.MaxLevel, w - 1, g.MaxLevel);
  line(0, g.AverageLevel, w - 1, g.AverageLevel);
  GL->glEnd();
  FLines->ApplyLineState(rci);
  DrawText(rci, TextColor, 0, 0, g.Caption, LogicWidth(), LogicHeight(), nullptr);
  if (rci.GLStates) {
    rci.GLStates->Disable(capTexture2D);
    rci.GLStates->Disable(capBlend);
  }
}

}  // namespace kvr
