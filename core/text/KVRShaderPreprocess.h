#pragma once
// Vendor blocks in GLSL sources: lines between "#vendor_ifdef NVidia|ATI", an optional
// "#vendor_else" and "#vendor_endif" that do not apply to the running graphics card are turned into
// comments, so one file serves both vendors and the driver's line numbers still match the file.
#include <cstdint>
#include <string>

namespace kvr {

// The graphics card's vendor as the GL binding layer reads it once from the driver.
enum TKVRGPUVendor : uint8_t { gvNotRead, gvATI, gvNVidia };

// The process-wide vendor value that the preprocessing reads; the GL binding layer sets it when it
// has read the driver's vendor text. Until then (gvNotRead) the card counts as "every other card",
// that is as gvATI.
void SetShaderGPUVendor(TKVRGPUVendor Vendor);
TKVRGPUVendor GetShaderGPUVendor();

// Comments out the vendor blocks that do not apply and the directive lines; the text is split at
// CR LF, LF or CR (a character of code 0 ends it) and joined again with CR LF after every line.
void PreprocessShaderText(std::string& Text);
// The same for a given vendor.
void PreprocessShaderText(std::string& Text, TKVRGPUVendor Vendor);

}  // namespace kvr
