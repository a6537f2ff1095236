#include "project/XStandInSun.h"

#include "render/materials/KVRColor.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

TXStandInSun::TXStandInSun(TKVRScene& scene) {
  auto* light = new TKVRLightSource();
  light->SetLightStyle(lsParallel);
  // A parallel light shines from the direction its spot direction names; the shadow map looks
  // from its position, which lies along the same direction.
  const TAffineVector d = cDirection;
  light->Position()->SetPoint(d.X * cDistance, d.Y * cDistance, d.Z * cDistance);
  TKVRCoordinates direction(nullptr);
  direction.SetVector(d.X, d.Y, d.Z);
  light->SetSpotDirection(&direction);
  const TKVRColor ambient(nullptr, cAmbient, nullptr), diffuse(nullptr, cDiffuse, nullptr),
      specular(nullptr, TVector4f{0, 0, 0, 1}, nullptr);
  light->SetAmbient(&ambient);
  light->SetDiffuse(&diffuse);
  light->SetSpecular(&specular);
  light->SetName("Sun");
  scene.Objects()->AddChild(light);
  FLight = light;
}

TXStandInSun::~TXStandInSun() { delete FLight.Get(); }

TKVRLightSource* TXStandInSun::Light() const { return FLight.Get(); }
TKVRLightSource* TXStandInSun::GetShadowLight() { return Light(); }
TKVRLightSource* TXStandInSun::GetMainLight() { return Light(); }

}  // namespace kvr
