#pragma once
// The project's sun while the world has no environment: one parallel light with a fixed direction
// and fixed colours under the scene's root, named as the main light and the shadow light. The
// render tree lights the world with it and casts the shadow map from it whenever the environment
// gives no light source manager of its own. The environment, once it exists, owns the sun and moon
// lights (moving and colouring them by the game clock) and its light source manager takes over;
// the project then makes no stand-in.
#include <cstdint>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "render/game/XRenderParts.h"

namespace kvr {

class TKVRLightSource;
class TKVRScene;

class TXStandInSun : public TXLightSourceManagerPart {
public:
  // The direction towards the sun (normalised): from the south-west, about 50 degrees high.
  static constexpr TAffineVector cDirection{-0.48f, 0.76f, 0.44f};
  // How far from the point it lights the light stands: the shadow map looks from there.
  static constexpr float cDistance = 60;
  static constexpr TVector4f cAmbient{0.36f, 0.36f, 0.40f, 1};
  static constexpr TVector4f cDiffuse{0.86f, 0.84f, 0.78f, 1};

  // Adds the light to the scene's root.
  explicit TXStandInSun(TKVRScene& scene);
  // Frees the light when the scene still holds it.
  ~TXStandInSun() override;

  // Nil once the scene freed it.
  TKVRLightSource* Light() const;
  TKVRLightSource* GetShadowLight() override;
  TKVRLightSource* GetMainLight() override;

private:
  TComponentRef<TKVRLightSource> FLight;
};

}  // namespace kvr
