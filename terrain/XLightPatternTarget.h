// What the light patterns read from and set on the running world's environment: the post-
// processing preset and colour table, the sky dome with its material, bands and stars, the lens
// flare, the scene's lights with the indices of their roles, the clock, the clouds block and the
// air. The environment implements it; the light patterns never reach the environment otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/maths/KVRVectorTypes.h"
#include "render/scene/KVRLightSource.h"

namespace kvr {

// One scene light.
class TXLightSourceData {
public:
  TVector4f Position{0, 0, 0, 0};
  TVector4f SpotDirection{0, 0, -1, 0};
  float SpotExponent = 0;
  float SpotCutOff = 180;
  float ConstAttenuation = 1;
  float LinearAttenuation = 0;
  float QuadraticAttenuation = 0;
  bool Shining = true;
  TVector4f Ambient{0, 0, 0, 1};
  TVector4f Diffuse{1, 1, 1, 1};
  TVector4f Specular{0, 0, 0, 1};
  TLightStyle LightStyle = lsParallel;
};

// The indices of the lights that play the sun, the shadow caster, the lens flare light and the
// moon, and whether the lights are attached.
struct TXLightRoles {
  int32_t MainIndex = 0;
  int32_t ShadowIndex = 0;
  int32_t LensFlareIndex = -1;
  int32_t MoonIndex = -1;
  bool Attached = true;
};

struct TXSkyBandValues {
  float StartAngle, StopAngle;
  TVector4f StartColor, StopColor;
  int32_t Slices, Stacks;
  float StartAngleUV, StopAngleUV;
};

// The sky dome, its two bands, the stars and the dome's scales.
struct TXSkyDomeValues {
  bool Visible = true, Active = true;
  TXSkyBandValues Up{0, 90, {1, 1, 1, 1}, {0, 0, 1, 1}, 16, 4, 256, 90};
  TXSkyBandValues Down{-35, 0, {0, 0, 1, 1}, {1, 1, 1, 1}, 16, 4, 270, 256};
  bool StarsVisible = true, StarsActive = true, StarsTwinkle = true;
  float StarsRadius = 1;
  int32_t StarsMaxStarsCount = 1000, StarsStartHour = 21, StarsEndHour = 7;
  TAffineVector ScaleFactor{1, 0.8f, 1};
  float FocalLength = 0, SceneScaleX = 0, SceneScaleY = 0;
};

struct TXClockValues {
  int32_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool Enable = false;
};

struct TXCloudsBlockValues {
  float Horizon = 0, Height = 0, SpeedFactor = 0, FogDensity = 0;
  bool Visible = false, Active = false;
};

struct TXAirValues {
  bool Active = false;
  int32_t Weather = 0, WeatherTarget = 0, WeatherIntervalTarget = 0;
  bool WeatherRandom = false;
  int32_t WeatherRandomStart = 0, WeatherRandomEnd = 0;
  bool WindRandom = false;
  TVector4f WindVector{0, 0, 0, 0}, WindVectorTarget{0, 0, 0, 0};
  int32_t WindIntervalTarget = 0;
};

// Everything of the look besides presets, materials, lens flare and lights.
struct TXLightLook {
  TXSkyDomeValues Sky;
  TXClockValues Clock;
  TXCloudsBlockValues Clouds;
  TXAirValues Air;
};

// A lens flare and its textured lens flare as read from a lens flare file, made by the target and
// handed back to it whole; opaque to the light patterns.
class TXLensFlareSnapshot {
public:
  virtual ~TXLensFlareSnapshot() = default;
  // Reads the lens flare file (a name the file layer has confined).
  virtual void LoadFromFile(const std::string& AFileName) = 0;
};

class TXLightPatternTarget {
public:
  virtual ~TXLightPatternTarget() = default;

  // Post-processing preset and colour table.
  virtual int32_t CurrentHDRIndex() const = 0;
  virtual void SetCurrentHDRIndex(int32_t AIndex) = 0;
  virtual int32_t CurrentColorTableIndex() const = 0;
  virtual void SetCurrentColorTableIndex(int32_t AIndex) = 0;

  // The sky dome's material and its blend material, both by their names in the sky dome's
  // material library (an empty blend name clears the blend material).
  virtual std::string SkyDomeMaterialName() const = 0;
  virtual void SetSkyDomeMaterialName(const std::string& AName) = 0;
  virtual void SetSkyDomeBlendMaterial(const std::string& AName) = 0;
  virtual void SetSkyDomeBlendAlpha(float AAlpha) = 0;
  virtual void SetSkyDomeBlendMode(int32_t AMode) = 0;

  // The environment's lens flare.
  virtual std::string LensFlareFileName() const = 0;
  virtual void LoadLensFlareFromFile(const std::string& AFileName) = 0;
  virtual void SetLensFlareData(const TXLensFlareSnapshot& AData) = 0;
  virtual std::unique_ptr<TXLensFlareSnapshot> NewLensFlareSnapshot() = 0;
  // A blend step: whether the lens flare the blend shows changed sides in this step.
  virtual void BlendLensFlare(bool AChanged) = 0;

  // The light source manager.
  virtual int32_t LightCount() const = 0;
  virtual void RemoveAllLights() = 0;
  virtual void AddLight() = 0;
  virtual TXLightSourceData GetLight(int32_t AIndex) const = 0;
  virtual void SetLight(int32_t AIndex, const TXLightSourceData& AData) = 0;
  virtual TXLightRoles GetLightRoles() const = 0;
  virtual void SetLightRoles(const TXLightRoles& ARoles) = 0;

  // Sky dome values through their setters, in the order of TXSkyDomeValues.
  virtual TXSkyDomeValues GetSkyDome() const = 0;
  virtual void SetSkyDome(const TXSkyDomeValues& AValues) = 0;
  // The clock: date and time parts (16-bit values) and the enable flag.
  virtual TXClockValues GetClock() const = 0;
  virtual void SetClockDateTime(uint16_t AYear, uint16_t AMonth, uint16_t ADay, uint16_t AHour, uint16_t AMinute,
                                uint16_t ASecond) = 0;
  virtual void SetClockEnabled(bool AEnabled) = 0;
  virtual TXCloudsBlockValues GetCloudsBlock() const = 0;
  virtual void SetCloudsBlock(const TXCloudsBlockValues& AValues) = 0;
  virtual TXAirValues GetAir() const = 0;
  virtual void SetAir(const TXAirValues& AValues) = 0;
};

}  // namespace kvr
