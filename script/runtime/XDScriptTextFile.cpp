/*
 * Moves whole script texts to and from files by passing saving and name confinement on to the
 * shared file helpers and reading a file in one block.
 */
#include "script/runtime/XDScriptTextFile.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRUtils.h"

namespace kvr {

bool SaveScriptTextFile(const std::string& AFileName, const std::string& AText) {
  return SaveStringToConfinedFile(AFileName, AText);
}

bool ConfineScriptFileName(const std::string& AFileName, std::string& AResolved) {
  return ConfineFileName(AFileName, AResolved);
}

std::string LoadScriptTextFile(const std::string& AFileName) {
  std::unique_ptr<TStream> s = CreateFileStream(AFileName, fmFileLoad);
  // The buffer gets its full size first, as ReadBuffer fills it in place.
  if (!s) return {};
  std::string text(size_t(s->Size()), '\0');
  if (!text.empty()) s->ReadBuffer(text.data(), int64_t(text.size()));
  return text;
}

}  // namespace kvr
