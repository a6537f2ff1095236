#pragma once
// Pieces shared by the scene objects drawn on or over the ground (the brushes and the highlight
// renderer): their object styles and their settings files.
#include <functional>
#include <string>

namespace kvr {

class TKVRBaseSceneObject;
class TKVRParserStruct;

// Drawn every frame without a display list, without depth test, never culled.
void IncludeOverlayStyles(TKVRBaseSceneObject& object);

// Reads the first section of a structured text file; false, without calling read, when the file does
// not load or holds no section.
bool LoadSettingsFile(const std::string& fileName, const std::function<bool(TKVRParserStruct*)>& read);
// A new document with one unnamed section filled by write, saved through the file layer: false when
// the save cannot begin, a failed write raises; the old file stays intact either way.
bool SaveSettingsFile(const std::string& fileName, const std::function<bool(TKVRParserStruct*)>& write);

}  // namespace kvr
