/*
 * Sets three overlay styles on a scene object and wraps the loading and saving of a settings
 * document, so that callers supply only the code that handles one section.
 */
#include "render/game/XBrushSupport.h"

#include "core/text/KVRParser.h"
#include "render/scene/KVRScene.h"

namespace kvr {

void IncludeOverlayStyles(TKVRBaseSceneObject& object) {
  object.IncludeObjectStyle(osDirectDraw);
  object.IncludeObjectStyle(osIgnoreDepthBuffer);
  object.IncludeObjectStyle(osNoVisibilityCulling);
}

bool LoadSettingsFile(const std::string& fileName, const std::function<bool(TKVRParserStruct*)>& read) {
  TKVRParserEx document;
  // Sections are counted only once the file has loaded.
  if (!document.LoadFromFile(fileName) || document.GetCount() == 0) return false;
  return read(document.GetSection(0));
}

bool SaveSettingsFile(const std::string& fileName, const std::function<bool(TKVRParserStruct*)>& write) {
  TKVRParserEx document;
  write(document.AddSection(nullptr));
  return document.SaveToFile(fileName);
}

}  // namespace kvr
