#pragma once
// TXPerfView: a scrolling bar graph of recent frame or section times, one vertical bar per pixel of
// its width, with its frame, the levels of the highest and of the average sample, and a caption line
// with the maximum time and the matching frames per second. In mode 0 it samples the scene's step
// time itself; in mode 1 (timed) it records what its owner measures between BeginMeasure and
// EndMeasure, or hands it through AddSample.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/gui/KVRGuiImage.h"

namespace kvr {

class TKVRLineBase;

class TXPerfView : public TKVRBaseGuiTextControl {
public:
  explicit TXPerfView(TComponent* owner = nullptr);
  ~TXPerfView() override;

  // With 15, a sample of 1/15 second reaches the top and bottom edges.
  float ValueScale = 15;
  int32_t MeasureMode() const { return FMode; }
  // A change of mode zeroes every sample and the write position.
  void SetMeasureMode(int32_t mode);
  void BeginMeasure();
  // The seconds since BeginMeasure, recorded as a sample; 0 (nothing recorded) in mode 0.
  double EndMeasure();
  void AddSample(double seconds);
  const std::vector<float>& Samples() const { return FSamples; }
  size_t WritePosition() const { return FWritePos; }
  TKVRLineBase& LineAttributes() const { return *FLines; }

  // At least 10; the samples become that many zeroes.
  void SetLogicWidth(int32_t value) override;
  void DoProgress(const TKVRProgressTimes& progressTime) override;

  // What a drawing shows: the bars (oldest first, at x = 0, 1, ...) from m - d to m + d, the levels
  // m + largest d and m - average, and the caption line.
  struct TGraph {
    struct TBar {
      float Top, Bottom;
    };
    std::vector<TBar> Bars;
    float Middle = 0, MaxLevel = 0, AverageLevel = 0;
    std::string Caption;
  };
  TGraph BuildGraph() const;
  void DrawSelf(TRenderContextInfo& rci) override;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return NewIfExactly<TXPerfView>(); }

private:
  void Write(float seconds);
  std::vector<float> FSamples;
  size_t FWritePos = 0;
  int32_t FMode = 0;
  double FMeasureStart = 0;
  std::unique_ptr<TKVRLineBase> FLines;
};

}  // namespace kvr
