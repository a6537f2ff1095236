// Kept apart from the GL headers, which declare their own vendor enumeration of the same values.
#include "core/text/KVRShaderPreprocess.h"
#include <string>

namespace kvr {

// Declared in KVRHDRShaders.h.
void PreprocessHDRShaderText(std::string& text, int vendor);
void PreprocessHDRShaderText(std::string& text, int vendor) {
  PreprocessShaderText(text, static_cast<TKVRGPUVendor>(vendor));
}

}  // namespace kvr
