// A scene object that draws the surface z = f(x, y) of a function sampled on a regular grid, as
// one triangle strip with normals estimated from neighbouring samples; the heights, colours and
// texture coordinates come from a handler or a built-in test function.
#pragma once

#include <cstdint>
#include <functional>

#include "core/maths/KVRVectorTypes.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

// The sampling of one axis; every change notifies the owner.
class TKVRSamplingScale : public TKVRUpdateAbleObject {
 public:
  explicit TKVRSamplingScale(TPersistent* Owner) : TKVRUpdateAbleObject(Owner) {}

  void Assign(const TPersistent* Source) override;

  float Min() const { return FMin; }
  float Max() const { return FMax; }
  float Origin() const { return FOrigin; }
  float Step() const { return FStep; }
  // Above Max also moves Max.
  void SetMin(float Value);
  // Below Min also moves Min.
  void SetMax(float Value);
  void SetOrigin(float Value);
  // A value not above 0 becomes 1.
  void SetStep(float Value);

  // The first grid value at or above Min (the grid passes through Origin).
  float StepBase() const;
  int32_t MaxStepCount() const;
  bool IsValid() const { return FMax != FMin; }

 private:
  float FMin = 0, FMax = 0, FOrigin = 0, FStep = 0.1f;
};

enum THeightFieldOption : uint8_t { hfoTextureCoordinates, hfoTwoSided };
// A set of THeightFieldOption, bit n for member n.
using THeightFieldOptions = uint8_t;
constexpr THeightFieldOptions HeightFieldOptionBit(THeightFieldOption o) {
  return static_cast<THeightFieldOptions>(1u << o);
}
enum THeightFieldColorMode : uint8_t { hfcmNone, hfcmEmission, hfcmAmbient, hfcmDiffuse, hfcmAmbientAndDiffuse };

class TKVRHeightField;
using THeightFieldGetHeightEvent =
    std::function<void(float X, float Y, float& Z, TVector4f& Color, TTexPoint& TexPoint)>;
using THeightFieldGetHeight2Event =
    std::function<void(TKVRHeightField* Sender, float X, float Y, float& Z, TVector4f& Color, TTexPoint& TexPoint)>;

// More samples than this on an axis draw nothing (a tiny step would make rows of billions).
constexpr int32_t HeightFieldMaxSamples = 65536;

class TKVRHeightField : public TKVRSceneObject {
 public:
  explicit TKVRHeightField(TComponent* Owner = nullptr);
  ~TKVRHeightField() override;

  TKVRSamplingScale& XSamplingScale() { return *FXSamplingScale; }
  TKVRSamplingScale& YSamplingScale() { return *FYSamplingScale; }
  TKVRSamplingScale& XSamplingScaleUnbounded() { return *FXUnbounded; }
  TKVRSamplingScale& YSamplingScaleUnbounded() { return *FYUnbounded; }
  // Setting a scale assigns its values.
  void SetXSamplingScale(const TKVRSamplingScale& Value) { FXSamplingScale->Assign(&Value); }
  void SetYSamplingScale(const TKVRSamplingScale& Value) { FYSamplingScale->Assign(&Value); }
  void SetXSamplingScaleUnbounded(const TKVRSamplingScale& Value) { FXUnbounded->Assign(&Value); }
  void SetYSamplingScaleUnbounded(const TKVRSamplingScale& Value) { FYUnbounded->Assign(&Value); }

  THeightFieldOptions Options() const { return FOptions; }
  void SetOptions(THeightFieldOptions Value);
  THeightFieldColorMode ColorMode() const { return FColorMode; }
  void SetColorMode(THeightFieldColorMode Value);
  const THeightFieldGetHeightEvent& OnGetHeight() const { return FOnGetHeight; }
  void SetOnGetHeight(THeightFieldGetHeightEvent Value);
  const THeightFieldGetHeight2Event& OnGetHeight2() const { return FOnGetHeight2; }
  void SetOnGetHeight2(THeightFieldGetHeight2Event Value);
  // The triangles of the last drawing.
  int32_t TriangleCount() const { return FTriangles; }

  // The sample at (X, Y): the handler's (not while designing), else the built-in function's. The
  // texture point starts as (X, Y).
  void GetHeight(float X, float Y, float& Z, TVector4f& Color, TTexPoint& TexPoint);

  void Assign(const TPersistent* Source) override;
  void NotifyChange(TObject* Sender) override;
  void BuildList(TRenderContextInfo& rci) override;

 protected:
  TKVRBaseSceneObject* CreateSameClass() const override;

 private:
  std::unique_ptr<TKVRSamplingScale> FXSamplingScale, FYSamplingScale, FXUnbounded, FYUnbounded;
  THeightFieldOptions FOptions = HeightFieldOptionBit(hfoTwoSided);
  THeightFieldColorMode FColorMode = hfcmNone;
  THeightFieldGetHeightEvent FOnGetHeight;
  THeightFieldGetHeight2Event FOnGetHeight2;
  int32_t FTriangles = 0;
};

}  // namespace kvr
