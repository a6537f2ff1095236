#pragma once
// The bases through which the game render tree's parts reach code of higher libraries: render/ sits
// below the terrain, the environment and the effect renderers, so it knows them only through the
// abstract classes here, which the real classes derive from.
#include <cstdint>
#include <optional>

namespace kvr {

// What the post-processing presets read of the light patterns: while the environment blends from one
// light pattern to another, the presets blend towards the preset of the pattern being blended to.
class TXPresetBlendSource {
public:
  virtual ~TXPresetBlendSource() = default;
  // The HDRIndex of the light pattern being blended to; none while no blend runs.
  virtual std::optional<int32_t> GetBlendToPattern() const = 0;
  // How far the blend has come, 0 .. 1.
  virtual float BlendToPatternLerp() const = 0;
};

}  // namespace kvr
