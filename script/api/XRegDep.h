// Registry values. The registry here is one structured text file in the user's configuration
// folder: a list item per value holding its root, key, name, kind and data (value names are
// program paths, which dotted keys could not carry). Also the application-compatibility value that
// the programs set for themselves at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

// Data kinds of registry values and the value types they stand for.
enum TXRegDataKind : int32_t { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdInteger = 3, rdBinary = 4 };
enum : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4 };
uint32_t RegDataKindToType(int32_t AKind);
int32_t RegTypeToDataKind(uint32_t AType);

inline constexpr uint32_t HKEY_CURRENT_USER = 0x80000001u;
inline constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002u;

// The registry file ("registry.txt" in the configuration folder until a program or test sets
// another).
void SetRegistryFileName(const std::string& AFileName);
std::string GetRegistryFileName();

// An open key. Keys are compared without regard to case, as are value names.
class TXRegistry {
public:
  explicit TXRegistry(uint32_t ARoot) : FRoot(ARoot) {}
  // Opens the key for reading (never created) or for writing (created when ACanCreate); false when
  // a key to read does not exist.
  bool OpenKeyReadOnly(const std::string& AKey);
  bool OpenKey(const std::string& AKey, bool ACanCreate);
  bool Writable() const { return FWritable; }
  uint32_t Root() const { return FRoot; }
  const std::string& Key() const { return FKey; }

private:
  uint32_t FRoot;
  std::string FKey;
  bool FOpen = false, FWritable = false;
  friend int32_t ReadRegistryData(TXRegistry&, const std::string&, void*, int32_t, int32_t&);
  friend bool WriteRegistryData(TXRegistry&, const std::string&, const void*, int32_t, int32_t);
};

// Reads a value of the open key into the buffer; the bytes read (0 on failure or a missing value,
// also when the buffer is too small).
int32_t ReadRegistryData(TXRegistry& AReg, const std::string& AName, void* ABuffer, int32_t ASize, int32_t& AKind);
// The value as text for the string kinds (cut at its first NUL); empty otherwise.
std::string ReadRegistryString(TXRegistry& AReg, const std::string& AName);
// Writes a value of a key open for writing; true when the registry file was saved.
bool WriteRegistryData(TXRegistry& AReg, const std::string& AName, const void* AData, int32_t AKind, int32_t ASize);
bool WriteRegistryString(TXRegistry& AReg, const std::string& AName, const std::string& AText);

// The compatibility value for a program path (empty: the running program): read and set.
bool IsDisableNXShowUISet(const std::string& AProgram);
bool SetDisableNXShowUI(const std::string& AProgram);
// Opens the key under the root for reading and reads the text value; empty when missing.
std::string ReadRegistryStringAt(uint32_t ARoot, const std::string& AKey, const std::string& AName);

// The full path of the running program.
std::string GetApplicationFileName();

}  // namespace kvr
