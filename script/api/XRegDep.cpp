/*
 * Keeps a small registry in one text file, with keys and values on top of it. Each read or write
 * loads the whole file into a list of TValue records, and a write saves the whole list again, so
 * no values stay in memory between calls. TXRegistry carries only the root, the trimmed key and
 * the open flags, and must be opened before a value is read or written. GRegistryLock is taken
 * once per operation, in the outer functions. The compatibility functions at the end are plain
 * users of this layer.
 */
#include "script/api/XRegDep.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"

namespace kvr {

namespace {

constexpr const char* KCompatibilityKey = "\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr const char* KDisableNXShowUI = "DisableNXShowUI";
constexpr const char* KSection = "Registry";

// Not recursive: LoadValues and SaveValues run with it held and must not take it.
std::mutex GRegistryLock;
// Empty means the default name, worked out anew at each use.
std::string GRegistryFileName;

std::string DefaultRegistryFileName() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An XDG_CONFIG_HOME that is set but empty counts as unset; .config under HOME is used then.
  const std::string folder =
      (config && *config) ? std::string(config) : std::string(home ? home : "") + "/.config";
  return folder + "/kelvaros/registry.txt";
}

// Key texts without leading and trailing separators.
std::string NormalKey(const std::string& AKey) {
  // "\A\B\" gives "A\B"; separators inside stay as they are. A text of separators only gives the
  // empty key, which both open methods refuse.
  size_t a = 0, b = AKey.size();
  while (a < b && (AKey[a] == '\\' || AKey[a] == '/')) ++a;
  while (b > a && (AKey[b - 1] == '\\' || AKey[b - 1] == '/')) --b;
  return AKey.substr(a, b - a);
}

struct TValue {
  uint32_t Root = 0;
  std::string Key, Name;
  int32_t Kind = rdUnknown;
  std::string Data;  // the value's bytes
};

std::string ToHex(const std::string& AData) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  // Two digits per byte, high half first, so NULs and binary data survive in a text file. The byte
  // must be unsigned, or 0x80 and above would give a negative index.
  for (unsigned char c : AData) s += kHex[c >> 4], s += kHex[c & 15];
  return s;
}
std::string FromHex(const std::string& AText) {
  std::string s;
  // Setting bit 0x20 makes a letter lower case, so 'B' and 'b' both give 11.
  const auto d = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // "4B" gives 4 << 4 | 11 = 75. A last digit without its partner is dropped.
  for (size_t i = 0; i + 1 < AText.size(); i += 2) s += char(d(AText[i]) << 4 | d(AText[i + 1]));
  return s;
}

// The whole registry file; a missing or unreadable file is an empty registry.
std::vector<TValue> LoadValues() {
  std::vector<TValue> values;
  TKVRParserEx doc;
  const std::string file = GetRegistryFileName();
  if (!doc.LoadFromFile(file)) return values;
  for (const TKVRParserStruct* section : doc.Sections()) {
    if (!SameText(section->Name(), KSection)) continue;
    for (const TKVRParserStruct* item : section->Children()) {
      TValue v;
      // The root is stored as a signed number: HKEY_LOCAL_MACHINE, 0x80000002, is written as
      // -2147483646, and this cast brings it back.
      v.Root = uint32_t(item->ReadInteger("Root"));
      v.Key = item->ReadString("Key");
      v.Name = item->ReadString("Name");
      v.Kind = item->ReadInteger("Kind");
      v.Data = FromHex(item->ReadString("Data"));
      values.push_back(std::move(v));
    }
  }
  return values;
}

bool SaveValues(const std::vector<TValue>& values) {
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr, KSection);
  // One item per value, numbered: names within a node are unique.
  for (size_t i = 0; i < values.size(); ++i) {
    const TValue& v = values[i];
    auto* item = new TKVRParserStruct(section);
    item->SetName("Value" + std::to_string(i));
    item->WriteInteger("Root", int32_t(v.Root));
    item->WriteString("Key", v.Key);
    item->WriteString("Name", v.Name);
    item->WriteInteger("Kind", v.Kind);
    item->WriteString("Data", ToHex(v.Data));
  }
  return doc.SaveToFile(GetRegistryFileName());
}

bool SameValue(const TValue& v, uint32_t root, const std::string& key, const std::string& name) {
  return v.Root == root && SameText(v.Key, key) && SameText(v.Name, name);
}
// A key exists when a value lies in it or below it: a value under "A\B" makes "A" exist too, but
// one under "AB" does not, because the compared prefix includes the separator.
bool KeyExists(const std::vector<TValue>& values, uint32_t root, const std::string& key) {
  for (const TValue& v : values)
    if (v.Root == root && (SameText(v.Key, key) || SameText(std::string_view(v.Key).substr(0, key.size() + 1), key + "\\"))) return true;
  return false;
}

}  // namespace

// The two numberings cross: rdInteger is 3 and REG_DWORD 4, while rdBinary is 4 and REG_BINARY 3,
// so a kind must not simply be cast to a type.
uint32_t RegDataKindToType(int32_t AKind) {
  switch (AKind) {
    case rdString: return REG_SZ;
    case rdExpandString: return REG_EXPAND_SZ;
    case rdInteger: return REG_DWORD;
    case rdBinary: return REG_BINARY;
    default: return REG_NONE;
  }
}

int32_t RegTypeToDataKind(uint32_t AType) {
  switch (AType) {
    case REG_SZ: return rdString;
    case REG_EXPAND_SZ: return rdExpandString;
    case REG_DWORD: return rdInteger;
    case REG_BINARY: return rdBinary;
    default: return rdUnknown;
  }
}

void SetRegistryFileName(const std::string& AFileName) {
  std::lock_guard<std::mutex> g(GRegistryLock);
  GRegistryFileName = AFileName;
}

std::string GetRegistryFileName() {
  // Takes no lock, because LoadValues and SaveValues call this with the lock held, and locking
  // again in the same thread could hang.
  return GRegistryFileName.empty() ? DefaultRegistryFileName() : GRegistryFileName;
}

bool TXRegistry::OpenKeyReadOnly(const std::string& AKey) {
  std::lock_guard<std::mutex> g(GRegistryLock);
  const std::string key = NormalKey(AKey);
  FOpen = !key.empty() && KeyExists(LoadValues(), FRoot, key);
  FWritable = false;
  FKey = FOpen ? key : std::string();
  return FOpen;
}

bool TXRegistry::OpenKey(const std::string& AKey, bool ACanCreate) {
  std::lock_guard<std::mutex> g(GRegistryLock);
  const std::string key = NormalKey(AKey);
  // A key lives in the file through its values: a created key without values is not kept.
  FOpen = !key.empty() && (ACanCreate || KeyExists(LoadValues(), FRoot, key));
  FWritable = FOpen;
  FKey = FOpen ? key : std::string();
  return FOpen;
}

int32_t ReadRegistryData(TXRegistry& AReg, const std::string& AName, void* ABuffer, int32_t ASize, int32_t& AKind) {
  AKind = rdUnknown;
  if (!AReg.FOpen) return 0;
  std::lock_guard<std::mutex> g(GRegistryLock);
  for (const TValue& v : LoadValues()) {
    if (!SameValue(v, AReg.Root(), AReg.Key(), AName)) continue;
    // A value that does not fit is not copied in part, and AKind stays rdUnknown.
    if (ASize < 0 || v.Data.size() > size_t(ASize)) return 0;
    AKind = v.Kind;
    if (!v.Data.empty()) std::memcpy(ABuffer, v.Data.data(), v.Data.size());
    return int32_t(v.Data.size());
  }
  return 0;
}

std::string ReadRegistryString(TXRegistry& AReg, const std::string& AName) {
  // The buffer sets the limit: a text value of more than 65536 bytes, its NUL included, reads as
  // empty.
  std::string buf(65536, '\0');
  int32_t kind = rdUnknown;
  const int32_t n = ReadRegistryData(AReg, AName, buf.data(), int32_t(buf.size()), kind);
  if (n <= 0 || (kind != rdString && kind != rdExpandString)) return std::string();
  buf.resize(size_t(n));
  return buf.substr(0, buf.find('\0'));
}

bool WriteRegistryData(TXRegistry& AReg, const std::string& AName, const void* AData, int32_t AKind, int32_t ASize) {
  if (!AReg.FOpen || !AReg.FWritable || ASize < 0) return false;
  std::lock_guard<std::mutex> g(GRegistryLock);
  std::vector<TValue> values = LoadValues();
  TValue* target = nullptr;
  for (TValue& v : values)
    if (SameValue(v, AReg.Root(), AReg.Key(), AName)) target = &v;
  if (!target) {
    // The vector grows only when no match was found, so target does not point into moved memory.
    target = &values.emplace_back();
    target->Root = AReg.Root();
    target->Key = AReg.Key();
    target->Name = AName;
  }
  // Going through the type and back turns a kind without a type of its own into rdUnknown: 9
  // becomes REG_NONE and then rdUnknown.
  target->Kind = RegTypeToDataKind(RegDataKindToType(AKind));
  target->Data.assign(static_cast<const char*>(AData), size_t(ASize));
  return SaveValues(values);
}

bool WriteRegistryString(TXRegistry& AReg, const std::string& AName, const std::string& AText) {
  // The closing NUL is stored too, so "DisableNXShowUI" takes 16 bytes; ReadRegistryString cuts it
  // off again.
  return WriteRegistryData(AReg, AName, AText.c_str(), rdString, int32_t(AText.size() + 1));
}

std::string GetApplicationFileName() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no closing NUL, so the text is made from the returned length.
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool IsDisableNXShowUISet(const std::string& AProgram) {
  const std::string program = AProgram.empty() ? GetApplicationFileName() : AProgram;
  TXRegistry reg(HKEY_LOCAL_MACHINE);
  return reg.OpenKeyReadOnly(KCompatibilityKey) && SameText(ReadRegistryString(reg, program), KDisableNXShowUI);
}

bool SetDisableNXShowUI(const std::string& AProgram) {
  const std::string program = AProgram.empty() ? GetApplicationFileName() : AProgram;
  // False here means that the value was there already; a failed save gives False as well.
  if (IsDisableNXShowUISet(program)) return false;
  TXRegistry reg(HKEY_LOCAL_MACHINE);
  return reg.OpenKey(KCompatibilityKey, true) && WriteRegistryString(reg, program, KDisableNXShowUI);
}

std::string ReadRegistryStringAt(uint32_t ARoot, const std::string& AKey, const std::string& AName) {
  TXRegistry reg(ARoot);
  return reg.OpenKeyReadOnly(AKey) ? ReadRegistryString(reg, AName) : std::string();
}

}  // namespace kvr
