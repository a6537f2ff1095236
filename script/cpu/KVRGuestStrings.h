// Script strings in guest memory: a reference-counted, copy-on-write 8-bit string.
//   [ref - 8] reference count (int32, atomic; -1 for a literal that is never freed)
//   [ref - 4] length in bytes
//   [ref ..]  the bytes, then a terminating zero
// A string value is the reference (the address of the bytes); the empty string is 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

namespace GuestStrings {
// A new string with count 1 (0 for empty text).
TGuestAddr Make(TKVRGuestMemory& AMemory, std::string_view AText);
// A literal: count -1, never freed, not counted as live.
TGuestAddr MakeLiteral(TKVRGuestMemory& AMemory, std::string_view AText);
uint32_t Length(const TKVRGuestMemory& AMemory, TGuestAddr ARef);
std::string Text(const TKVRGuestMemory& AMemory, TGuestAddr ARef);
std::string_view View(const TKVRGuestMemory& AMemory, TGuestAddr ARef);
void AddRef(TKVRGuestMemory& AMemory, TGuestAddr ARef);
void Release(TKVRGuestMemory& AMemory, TGuestAddr ARef);
int32_t RefCount(const TKVRGuestMemory& AMemory, TGuestAddr ARef);
// The variable at AVar takes ARef (counted); the old value is released.
void Assign(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ARef);
// The variable at AVar takes AText. A string the variable alone holds (count 1) whose block
// fits the text without wasting most of it is overwritten in place; a shared or literal string
// is left untouched and the variable gets a new one. Returns the variable's new reference.
TGuestAddr AssignText(TKVRGuestMemory& AMemory, TGuestAddr AVar, std::string_view AText);
// The variable at AVar takes a string of ALength bytes that the caller writes at the returned
// place right after the call: its own string's block when AssignText would overwrite it in place,
// else a new string (the old one released). Length 0 leaves the empty string and returns nullptr.
uint8_t* PrepareText(TKVRGuestMemory& AMemory, TGuestAddr AVar, uint32_t ALength);
// Whether PrepareText and AssignText would write ALength bytes into the string ARef itself.
bool OwnBlockFits(TKVRGuestMemory& AMemory, TGuestAddr ARef, uint32_t ALength);
// The variable at AVar gets a string of its own (count 1), copying when it is shared or literal.
TGuestAddr Unique(TKVRGuestMemory& AMemory, TGuestAddr AVar);
// The variable at AVar gets its string followed by ASuffix. A string the variable alone holds
// (count 1) grows in place, its block enlarged geometrically when full, so repeated appends cost
// linear time; a shared or literal string is copied first. ASuffix may lie in the variable's own
// string. Returns the variable's new reference.
TGuestAddr Append(TKVRGuestMemory& AMemory, TGuestAddr AVar, TGuestAddr ASuffix);
// Strings allocated and not yet freed (literals excluded).
int64_t LiveCount();
}  // namespace GuestStrings

// A string argument passed by value: the reference.
class TKVRGuestString {
public:
  TKVRGuestString(const TKVRGuestMemory& AMemory, TGuestAddr ARef) : FMemory(&AMemory), FRef(ARef) {}
  TGuestAddr Ref() const { return FRef; }
  uint32_t Length() const { return GuestStrings::Length(*FMemory, FRef); }
  std::string Text() const { return GuestStrings::Text(*FMemory, FRef); }
  std::string_view View() const { return GuestStrings::View(*FMemory, FRef); }

private:
  const TKVRGuestMemory* FMemory;
  TGuestAddr FRef;
};

// A string variable passed by reference: the address of the variable.
class TKVRStringVar {
public:
  TKVRStringVar(TKVRGuestMemory& AMemory, TGuestAddr AAddress) : FMemory(&AMemory), FAddress(AAddress) {}
  TGuestAddr Address() const { return FAddress; }
  TGuestAddr Ref() const { return FMemory->GuestRead<uint32_t>(FAddress); }
  std::string Get() const { return GuestStrings::Text(*FMemory, Ref()); }
  std::string_view View() const { return GuestStrings::View(*FMemory, Ref()); }
  void Set(std::string_view AText) const;
  void Assign(TGuestAddr ARef) const { GuestStrings::Assign(*FMemory, FAddress, ARef); }

private:
  TKVRGuestMemory* FMemory;
  TGuestAddr FAddress;
};

}  // namespace kvr
