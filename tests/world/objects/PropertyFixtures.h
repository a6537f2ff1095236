// Helpers of the object-class property tests: text and binary forms in memory, a small state-machine
// library, byte builders for hand-made binary forms.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDScriptRoles.h"
#include "world/objects/XProperty.h"

namespace kvr::test {

// The text form of a set.
inline std::string SaveSetText(TXProperties& ASet) {
  TStringStream s;
  ASet.SaveToStream(&s);
  return s.DataString();
}

inline void LoadSetText(TXProperties& ASet, std::string AText) {
  TStringStream s(std::move(AText));
  ASet.LoadFromStream(&s);
}

// The binary form of one property.
inline std::string PropertyBytes(TXBaseProperty& AProperty) {
  TStringStream s;
  AProperty.SaveToStream(&s);
  return s.DataString();
}

inline void LoadPropertyBytes(TXBaseProperty& AProperty, std::string ABytes) {
  TStringStream s(std::move(ABytes));
  AProperty.LoadFromStream(&s);
}

// A document in reading mode holding one section given as text lines, and its first section.
struct TSectionText {
  explicit TSectionText(std::string_view ABody) {
    Doc.LoadFromText("section.begin\n" + std::string(ABody) + "\nsection.end\n");
  }
  TKVRParserStruct* Section() const { return Doc.GetSection(0); }
  TKVRParserEx Doc;
};

// A section written by the property into a new (writing) document.
struct TSavedSection {
  explicit TSavedSection(TXBaseProperty& AProperty) { AProperty.SaveToParserStruct(Doc.AddSection(nullptr)); }
  TKVRParserStruct* Section() const { return Doc.GetSection(0); }
  TKVRParserEx Doc;
};

// Little-endian bytes of a hand-made binary form.
class TBytes {
public:
  TBytes& B(uint8_t V) { FData.push_back(char(V)); return *this; }
  TBytes& I(int32_t V) { return Raw(&V, 4); }
  TBytes& F(float V) { return Raw(&V, 4); }
  TBytes& S(std::string_view V) { I(int32_t(V.size())); FData.append(V); return *this; }
  std::string Str() const { return FData; }

private:
  TBytes& Raw(const void* P, size_t N) { FData.append(static_cast<const char*>(P), N); return *this; }
  std::string FData;
};

// Every strict prefix of the property's binary form fails to load with EReadError (leaving ATarget
// as it was, unless AMayChange), and the whole form loads into ATarget leaving nothing unread.
inline ::testing::AssertionResult EveryCutFails(TXBaseProperty& ASource, TXBaseProperty& ATarget,
                                                bool AMayChange = false) {
  const std::string bytes = PropertyBytes(ASource);
  const std::string before = PropertyBytes(ATarget);
  for (size_t n = 0; n < bytes.size(); ++n) {
    TStringStream s(bytes.substr(0, n));
    try {
      ATarget.LoadFromStream(&s);
      return ::testing::AssertionFailure() << "a cut after " << n << " of " << bytes.size() << " bytes loaded";
    } catch (const EReadError&) {
    }
    if (!AMayChange && PropertyBytes(ATarget) != before)
      return ::testing::AssertionFailure() << "a cut after " << n << " of " << bytes.size() << " bytes changed the target";
  }
  TStringStream s(bytes);
  ATarget.LoadFromStream(&s);
  if (s.Position() != int64_t(bytes.size()))
    return ::testing::AssertionFailure() << "read " << s.Position() << " of " << bytes.size() << " bytes";
  return ::testing::AssertionSuccess();
}

}  // namespace kvr::test
