// The general-purpose natives every script uses: handle tests, text, conversions, rounding and
// arithmetic, roots and trigonometry, the scripts' own random generator, vector and plane
// geometry, version queries and debug values; the debug log, file names and dates, files, streams,
// bitmaps, regular expressions, wide strings and system information; the constant pi and the
// shared register variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

class TDSUnit;
class TXDMScript;
class TStream;
class TXScriptResourceSet;

// What the handle and version natives ask of the engine. The script manager installs the
// services it has; a missing one answers False, empty text or 0.
struct TXDScriptMiscHost {
  bool (*IsGameObject)(int32_t AHandle) = nullptr;
  bool (*IsGroup)(int32_t AHandle) = nullptr;
  bool (*IsPlayer)(int32_t AHandle) = nullptr;
  bool (*IsGuiElement)(int32_t AHandle) = nullptr;
  // Class name of the object a positive handle names; empty when it names none.
  std::string (*ObjectClassName)(int32_t AHandle) = nullptr;
  // The class-record test: the class name found at the number; empty when the test fails.
  std::string (*DetectClassName)(int32_t AHandle) = nullptr;
  // The bound project's version texts and the map file's core version.
  std::string (*BuildVersion)() = nullptr;
  std::string (*MapVersion)() = nullptr;
  int32_t (*MapCoreVersion)() = nullptr;
  // Sleeps the calling thread (Sleep and the pause of the Safe... log natives); none: the thread
  // sleeps itself.
  void (*Sleep)(int32_t AMilliseconds) = nullptr;
  // The colour (red + green * 256 + blue * 65536) of a local preset of a climatic zone of the map
  // generator; false when the zone or the preset does not exist (the pixel is then black).
  bool (*PresetColor)(int32_t AZone, int32_t APreset, int32_t& AColor) = nullptr;
};
void SetScriptMiscHost(const TXDScriptMiscHost& AHost);
TXDScriptMiscHost ScriptMiscHost();

// The texts the wide-string natives load: the resource set's locale and wide tables. Without an
// installed source the natives read the bound project's resource set (no project: empty text).
class TXScriptLocaleTexts {
public:
  virtual ~TXScriptLocaleTexts() = default;
  virtual std::u16string WideText(const std::string& AKey) = 0;
  virtual std::string LocaleText(const std::string& AKey) = 0;
  virtual std::u16string WideListTextByIndex(int32_t AIndex, const std::string& AKey) = 0;
  virtual std::string LocaleListTextByIndex(int32_t AIndex, const std::string& AKey) = 0;
  virtual std::u16string WideListTextByID(const std::string& AID, const std::string& AKey) = 0;
  virtual std::string LocaleListTextByID(const std::string& AID, const std::string& AKey) = 0;
};
void SetScriptLocaleTexts(TXScriptLocaleTexts* ATexts);
// The texts of a resource set: its locale table, wide table and their lists (a missing table gives
// empty text; list lookups expand include references when the list's UseTags is set).
class TXResourceSetLocaleTexts : public TXScriptLocaleTexts {
public:
  explicit TXResourceSetLocaleTexts(TXScriptResourceSet& AResource);
  std::u16string WideText(const std::string& AKey) override;
  std::string LocaleText(const std::string& AKey) override;
  std::u16string WideListTextByIndex(int32_t AIndex, const std::string& AKey) override;
  std::string LocaleListTextByIndex(int32_t AIndex, const std::string& AKey) override;
  std::u16string WideListTextByID(const std::string& AID, const std::string& AKey) override;
  std::string LocaleListTextByID(const std::string& AID, const std::string& AKey) override;

private:
  TXScriptResourceSet& FResource;
};
// A wide-string slot (the number held to 0..255).
std::u16string ScriptWideSlot(int32_t AIndex);
// Empties the 256 slots (program end).
void ReleaseScriptWideSlots();

// Stream handles: streams are entries of the script handle table as TStream. Engine code that
// hands a stream to scripts (map-save hooks, serial procedures) enters it the same way and keeps
// owning it; streams the scripts open are theirs and closed by CloseFile.
int32_t HandleOfScriptStream(TStream* AStream);
TStream* ScriptStreamOfHandle(int32_t AHandle);  // nil for 0 or a number that names no stream
// Closes every stream the scripts opened and left open, saving the written ones.
void CloseScriptStreams();

// The unit's routine in the script manager's registration order: installs the manager's handle
// services as the host and registers everything below. InstallScriptMiscUnit puts it in the
// manager's slot (InstallScriptApiUnits does it at start-up of every program linking this library).
void RegisterScriptMiscUnit(TXDMScript& AManager);
void InstallScriptMiscUnit();

// Registers the natives in their families' order, then the constant pi, then the 34 shared
// variables (guest storage made once per process, so values survive recompiles).
void RegisterScriptMiscFunctions(TDSUnit& AUnit);
// The family registrations, for callers that interleave other families between them.
void RegisterScriptMiscFileNames(TDSUnit& AUnit);
void RegisterScriptMiscLog(TDSUnit& AUnit);
void RegisterScriptMiscHandles(TDSUnit& AUnit);
void RegisterScriptMiscText(TDSUnit& AUnit);
void RegisterScriptMiscConversions(TDSUnit& AUnit);
void RegisterScriptMiscArithmetic(TDSUnit& AUnit);
void RegisterScriptMiscScriptRandom(TDSUnit& AUnit);
void RegisterScriptMiscTrigonometry(TDSUnit& AUnit);
void RegisterScriptMiscVectors(TDSUnit& AUnit);
void RegisterScriptMiscRandom(TDSUnit& AUnit);
void RegisterScriptMiscVersions(TDSUnit& AUnit);
void RegisterScriptMiscCirclesAround(TDSUnit& AUnit);
void RegisterScriptMiscWideStrings(TDSUnit& AUnit);
void RegisterScriptMiscDebugValues(TDSUnit& AUnit);
void RegisterScriptMiscDelimited(TDSUnit& AUnit);
void RegisterScriptMiscFileStream(TDSUnit& AUnit);
void RegisterScriptMiscPresetStats(TDSUnit& AUnit);
void RegisterScriptMiscTriangles(TDSUnit& AUnit);
void RegisterScriptMiscDiskFiles(TDSUnit& AUnit);
void RegisterScriptMiscRegExpr(TDSUnit& AUnit);
void RegisterScriptMiscLogFile(TDSUnit& AUnit);
void RegisterScriptMiscClassDetection(TDSUnit& AUnit);
void RegisterScriptMiscStreams(TDSUnit& AUnit);
void RegisterScriptMiscBitmaps(TDSUnit& AUnit);
void RegisterScriptMiscSystem(TDSUnit& AUnit);
void RegisterScriptMiscConstant(TDSUnit& AUnit);
void RegisterScriptMiscVariables(TDSUnit& AUnit);

// The scripts' own generator: state := (state * 64525 + 1013904223) mod 2^32 in signed 64-bit
// arithmetic (the remainder takes the dividend's sign); RandomExt gives the new state / 2^32.
constexpr int64_t ScriptRandomInitialState = 11217489;
int64_t ScriptRandomState();
void SetScriptRandomState(int64_t AState);
float ScriptRandomExt();

// Guest address of a shared variable by name (case-insensitive); 0 for an unknown name.
TGuestAddr ScriptMiscVariableAddress(std::string_view AName);
// Releases the string registers (program end); the other registers keep their values.
void ReleaseScriptMiscStrings();

// Debug values (indices 0..4) for the editor's debug window; out-of-range indices give 0/empty.
int32_t ScriptDebugInt(int AIndex);
float ScriptDebugFloat(int AIndex);
bool ScriptDebugBool(int AIndex);
std::string ScriptDebugString(int AIndex);

}  // namespace kvr
