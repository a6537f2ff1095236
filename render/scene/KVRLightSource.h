#pragma once
// TKVRLightSource: the scene object standing for one GL light: its style, colours, attenuation and spot
// parameters. The scene gives it one of its eight light slots while it is in the scene's tree and
// configures the GL light from it at every frame. A light draws nothing and cannot be picked.
#include <cstdint>
#include <memory>

#include "render/scene/KVRScene.h"

namespace kvr {

class TKVRColor;
class TKVRParserStruct;

enum TLightStyle { lsSpot, lsOmni, lsParallel };
extern const char* const KVRLightStyleNames[3];

class TKVRLightSource : public TKVRBaseSceneObject {
public:
  explicit TKVRLightSource(TComponent* owner = nullptr);
  ~TKVRLightSource() override;
  TKVRLightSource* AsLightSource() override { return this; }

  // 0 until the scene assigns a slot, then GL_LIGHT0 + slot; kept after the light leaves its slot.
  uint32_t LightNumber() const { return FLightNumber; }
  void SetLightNumber(uint32_t value) { FLightNumber = value; }

  TKVRCoordinates* SpotDirection() const { return FSpotDirection.get(); }
  // The four floats with W forced to 0.
  void SetSpotDirection(const TKVRCoordinates* value);
  float SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(float value);
  float SpotCutOff() const { return FSpotCutOff; }
  // Accepted within 0 .. 90 or exactly 180; other values are ignored.
  void SetSpotCutOff(float value);
  float ConstAttenuation() const { return FConstAttenuation; }
  void SetConstAttenuation(float value);
  float LinearAttenuation() const { return FLinearAttenuation; }
  void SetLinearAttenuation(float value);
  float QuadraticAttenuation() const { return FQuadraticAttenuation; }
  void SetQuadraticAttenuation(float value);
  bool Shining() const { return FShining; }
  void SetShining(bool value);
  TKVRColor* Ambient() const { return FAmbient.get(); }
  TKVRColor* Diffuse() const { return FDiffuse.get(); }
  TKVRColor* Specular() const { return FSpecular.get(); }
  // Copy the colour value; each notifies.
  void SetAmbient(const TKVRColor* value);
  void SetDiffuse(const TKVRColor* value);
  void SetSpecular(const TKVRColor* value);
  TLightStyle LightStyle() const { return FLightStyle; }
  void SetLightStyle(TLightStyle value);

  // Only the children.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  bool RayCastIntersect(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                        TVector4f* intersectNormal) override;
  std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& request) override;
  // No display list.
  uint32_t GetHandle(TRenderContextInfo& rci) override;
  void CoordinateChanged(TKVRCoordinates* sender) override;

  // The light's settings as keyed structured text; both answer false for a null node.
  bool LoadFromParser(TKVRParserStruct* node);
  bool SaveToParser(TKVRParserStruct* node);

protected:
  void DefinePublishedProperties(TFiler& filer) override;

private:
  uint32_t FLightNumber = 0;
  std::unique_ptr<TKVRCoordinates> FSpotDirection;
  float FSpotExponent = 0;
  float FSpotCutOff = 180;
  float FConstAttenuation = 1;
  float FLinearAttenuation = 0;
  float FQuadraticAttenuation = 0;
  bool FShining = true;
  std::unique_ptr<TKVRColor> FAmbient, FDiffuse, FSpecular;
  TLightStyle FLightStyle = lsSpot;
};

}  // namespace kvr
