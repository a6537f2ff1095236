// The wide-string natives: 256 process-wide UTF-16 slots, converted to and from the 8-bit (UTF-8)
// text of scripts, filled from the resource set's locale and wide tables. Script threads call them,
// so the slots are locked. Every slot number is first held to 0..255.
#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "core/rtl/RtlStrings.h"
#include "script/api/XDScriptMisc.h"
#include "script/compiler/DSUnit.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptRoles.h"
#include "script/runtime/XLocaleTables.h"

namespace kvr {

namespace {

// Guards the slots' contents. SetSlot and GetSlot hold it just for one store or copy, so a native
// that reads several slots does not see them as one snapshot.
std::mutex GWideLock;
std::array<std::u16string, 256>& Slots() {
  // Never deleted, so the slots outlast static destruction and a thread still running at exit can
  // use them.
  static auto* s = new std::array<std::u16string, 256>;
  return *s;
}
std::mutex GLocaleTextsLock;
// Null selects the bound project's resource set. The object is not owned here; whoever installs it
// must keep it alive until another call replaces it.
TXScriptLocaleTexts* GLocaleTexts = nullptr;

// The caller must hold GWideLock while it uses the reference. Numbers outside the range land on
// the nearest end: -5 is slot 0 and 300 is slot 255.
std::u16string& Slot(int32_t i) { return Slots()[size_t(std::clamp(i, 0, 255))]; }
void SetSlot(int32_t i, std::u16string v) {
  std::lock_guard<std::mutex> g(GWideLock);
  Slot(i) = std::move(v);
}
// Returns a copy, so conversions and searches run without the lock.
std::u16string GetSlot(int32_t i) {
  std::lock_guard<std::mutex> g(GWideLock);
  return Slot(i);
}

// Runs a lookup of the installed texts, else of the bound project's resource set; empty text
// without either.
template <class Fn> std::u16string Lookup(Fn&& AFn) {
  // Held through the lookup itself, so installed texts cannot be exchanged in the middle of it.
  // The mutex is not recursive: AFn must not call Lookup or SetScriptLocaleTexts.
  std::lock_guard<std::mutex> g(GLocaleTextsLock);
  if (GLocaleTexts) return AFn(*GLocaleTexts);
  TXScriptProject* project = GetDMScript()->Project();
  if (!project) return std::u16string();
  // Lives only for this call, which is why the lookups return their text by value.
  TXResourceSetLocaleTexts texts(project->GetResource());
  return AFn(texts);
}

void LoadWideItem(int32_t argres, std::string skey) {
  // Lookup has released its lock before SetSlot takes the other, so the two are not nested. A
  // lookup that gives empty text empties the slot; the old text does not stay.
  SetSlot(argres, Lookup([&](TXScriptLocaleTexts& t) { return t.WideText(skey); }));
}
void LoadStringItem(int32_t argres, std::string skey) {
  // The locale tables give 8-bit text, so it is converted on the way into the slot; the wide
  // tables need no such step.
  SetSlot(argres, Lookup([&](TXScriptLocaleTexts& t) { return Utf8ToUtf16(t.LocaleText(skey)); }));
}
void LoadWideByIndex(int32_t argres, int32_t ind, std::string skey) {
  SetSlot(argres, Lookup([&](TXScriptLocaleTexts& t) { return t.WideListTextByIndex(ind, skey); }));
}
void LoadStringByIndex(int32_t argres, int32_t ind, std::string skey) {
  SetSlot(argres, Lookup([&](TXScriptLocaleTexts& t) { return Utf8ToUtf16(t.LocaleListTextByIndex(ind, skey)); }));
}
void LoadWideByID(int32_t argres, std::string sid, std::string skey) {
  SetSlot(argres, Lookup([&](TXScriptLocaleTexts& t) { return t.WideListTextByID(sid, skey); }));
}
void LoadStringByID(int32_t argres, std::string sid, std::string skey) {
  SetSlot(argres, Lookup([&](TXScriptLocaleTexts& t) { return Utf8ToUtf16(t.LocaleListTextByID(sid, skey)); }));
}

void LoadToString(TKVRStringVar str, int32_t argres) { str.Set(Utf16ToUtf8(GetSlot(argres))); }
void LoadToStringCoded(TKVRStringVar str, int32_t argres) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each UTF-16 unit gives four digits, highest first: "A" becomes 0041. A character outside the
  // basic plane is two units and so eight digits. AssignStringCoded reads this form back.
  for (char16_t c : GetSlot(argres))
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
  str.Set(out);
}
void AssignString(int32_t argres, std::string str) { SetSlot(argres, Utf8ToUtf16(str)); }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Four hexadecimal digits per character; a text that is not such a code (a character that is no
// digit, or a length that is not a multiple of four) is taken as plain text.
void AssignStringCoded(int32_t argres, std::string str) {
  std::u16string out;
  // Any text that fits the code is decoded: "00410042" gives "AB", but the word "cafe" also
  // becomes the single character U+CAFE. Empty text passes too and empties the slot.
  bool coded = str.size() % 4 == 0;
  for (size_t i = 0; coded && i < str.size(); i += 4) {
    char16_t c = 0;
    for (size_t k = 0; k < 4 && coded; ++k) {
      const int d = HexDigit(str[i + k]);
      coded = d >= 0;
      // For a bad digit d is -1 and the mask yields 15, but coded is already false, so this value
      // is never stored.
      c = char16_t(c << 4 | (d & 15));
    }
    out += c;
  }
  SetSlot(argres, coded ? out : Utf8ToUtf16(str));
}
void Assign(int32_t argres, int32_t arg1) { SetSlot(argres, GetSlot(arg1)); }
// Both sources are copied before the store, so argres may be one of them.
void Add(int32_t argres, int32_t arg1, int32_t arg2) { SetSlot(argres, GetSlot(arg1) + GetSlot(arg2)); }
void Empty(int32_t argres) { SetSlot(argres, std::u16string()); }
void Replace(int32_t argres, int32_t argsource, int32_t argwhat, int32_t argwith) {
  std::u16string s = GetSlot(argsource);
  const std::u16string what = GetSlot(argwhat), with = GetSlot(argwith);
  // Empty text is found at every position without moving from forward, so the loop below would
  // never end; the source is then stored unchanged.
  if (!what.empty()) {
    std::u16string out;
    size_t from = 0;
    // Searches only the source, never text already put in: replacing "aa" with "a" in "aaa" gives
    // "aa", which is not searched again.
    for (size_t at; (at = s.find(what, from)) != std::u16string::npos; from = at + what.size())
      out.append(s, from, at - from).append(with);
    out.append(s, from, std::u16string::npos);
    s.swap(out);
  }
  SetSlot(argres, std::move(s));
}
// Counts UTF-16 units, so a character outside the basic plane counts as two.
int32_t Length(int32_t arg) { return int32_t(GetSlot(arg).size()); }

}  // namespace

TXResourceSetLocaleTexts::TXResourceSetLocaleTexts(TXScriptResourceSet& AResource) : FResource(AResource) {}

// A resource set without the table gives empty text, the same result as in the other lookups of
// this class.
std::u16string TXResourceSetLocaleTexts::WideText(const std::string& AKey) {
  const TXWideTable* t = FResource.GetWideTable();
  return t ? t->GetText(AKey) : std::u16string();
}
std::string TXResourceSetLocaleTexts::LocaleText(const std::string& AKey) {
  const TXLocaleTable* t = FResource.GetLocaleTable();
  return t ? t->GetText(AKey) : std::string();
}
std::u16string TXResourceSetLocaleTexts::WideListTextByIndex(int32_t AIndex, const std::string& AKey) {
  const TXWideTableList* l = FResource.GetWideTableList();
  return l ? l->GetTextByIndex(AIndex, AKey) : std::u16string();
}
// Lookups of the natives expand include references when the list says so.
std::string TXResourceSetLocaleTexts::LocaleListTextByIndex(int32_t AIndex, const std::string& AKey) {
  const TXLocaleTableList* l = FResource.GetLocaleTableList();
  return l ? l->GetTextByIndex(AIndex, AKey, l->UseTags) : std::string();
}
std::u16string TXResourceSetLocaleTexts::WideListTextByID(const std::string& AID, const std::string& AKey) {
  const TXWideTableList* l = FResource.GetWideTableList();
  return l ? l->GetText(AID, AKey) : std::u16string();
}
std::string TXResourceSetLocaleTexts::LocaleListTextByID(const std::string& AID, const std::string& AKey) {
  const TXLocaleTableList* l = FResource.GetLocaleTableList();
  return l ? l->GetText(AID, AKey, l->UseTags) : std::string();
}

// Waits for a running lookup, so once this returns Lookup no longer uses the former object. Null
// goes back to the project's resource set.
void SetScriptLocaleTexts(TXScriptLocaleTexts* ATexts) {
  std::lock_guard<std::mutex> g(GLocaleTextsLock);
  GLocaleTexts = ATexts;
}

std::u16string ScriptWideSlot(int32_t AIndex) { return GetSlot(AIndex); }

void ReleaseScriptWideSlots() {
  std::lock_guard<std::mutex> g(GWideLock);
  // Swapping with a temporary gives the memory back, where clear() would usually keep the
  // capacity. The slots stay usable and read as empty.
  for (std::u16string& s : Slots()) std::u16string().swap(s);
}

// argres names the slot to fill, except in the two LoadToString natives, where it is the source
// and the text leaves through the var parameter.
void RegisterScriptMiscWideStrings(TDSUnit& u) {
  RegisterReusedNative<&LoadWideItem>(u, "procedure WideStringLoadWideLocaleTableItem(argres: Integer; const skey: String)");
  RegisterReusedNative<&LoadStringItem>(u, "procedure WideStringLoadStringLocaleTableItem(argres: Integer; const skey: String)");
  RegisterReusedNative<&LoadWideByIndex>(u, "procedure WideStringLoadWideLocaleTableListItemByIndex(argres, ind: Integer; const skey: String)");
  RegisterReusedNative<&LoadStringByIndex>(u, "procedure WideStringLoadStringLocaleTableListItemByIndex(argres, ind: Integer; const skey: String)");
  RegisterReusedNative<&LoadWideByID>(u, "procedure WideStringLoadWideLocaleTableListItemByID(argres: Integer; const sid, skey: String)");
  RegisterReusedNative<&LoadStringByID>(u, "procedure WideStringLoadStringLocaleTableListItemByID(argres: Integer; const sid, skey: String)");
  RegisterReusedNative<&LoadToString>(u, "procedure WideStringLoadToString(var str: String; argres: Integer)");
  RegisterReusedNative<&LoadToStringCoded>(u, "procedure WideStringLoadToStringCoded(var str: String; argres: Integer)");
  RegisterReusedNative<&AssignString>(u, "procedure WideStringAssignString(argres: Integer; const str: String)");
  RegisterReusedNative<&AssignStringCoded>(u, "procedure WideStringAssignStringCoded(argres: Integer; const str: String)");
  RegisterReusedNative<&Assign>(u, "procedure WideStringAssign(argres: Integer; arg1: Integer)");
  RegisterReusedNative<&Add>(u, "procedure WideStringAdd(argres: Integer; arg1: Integer; arg2: Integer)");
  RegisterReusedNative<&Empty>(u, "procedure WideStringEmpty(argres: Integer)");
  RegisterReusedNative<&Replace>(u, "procedure WideStringReplace(argres: Integer; argsource: Integer; argwhat: Integer; argwith: Integer)");
  RegisterReusedNative<&Length>(u, "function WideStringLength(arg: Integer): Integer");
}

}  // namespace kvr
