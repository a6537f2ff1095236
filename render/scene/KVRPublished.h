#pragma once
// Declaring the published properties of scene classes in component streams: floats written as singles
// (read from singles, extended values or integers), booleans, enumerations by their value names and
// sets by their member names. Each declaration takes the value to write, whether it is stored, and a
// setter that receives the value read.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

inline float ReadPublishedFloat(TReader& reader) {
  if (reader.NextValue() == vaExtended) return static_cast<float>(reader.ReadFloat());
  return reader.ReadSingle();
}

inline void DefinePublishedFloat(TFiler& filer, const char* name, float value, bool stored,
                                 std::function<void(float)> set) {
  filer.DefineProperty(
      name, [set = std::move(set)](TReader& reader) { set(ReadPublishedFloat(reader)); },
      [value](TWriter& writer) { writer.WriteSingle(value); }, stored);
}

inline void DefinePublishedBool(TFiler& filer, const char* name, bool value, bool stored,
                                std::function<void(bool)> set) {
  filer.DefineProperty(
      name, [set = std::move(set)](TReader& reader) { set(reader.ReadBoolean()); },
      [value](TWriter& writer) { writer.WriteBoolean(value); }, stored);
}

inline void DefinePublishedInteger(TFiler& filer, const char* name, int32_t value, bool stored,
                                   std::function<void(int32_t)> set) {
  filer.DefineProperty(
      name, [set = std::move(set)](TReader& reader) { set(reader.ReadInteger()); },
      [value](TWriter& writer) { writer.WriteInteger(value); }, stored);
}

// Four floats as a binary property of 16 bytes (the form of colour values).
inline void DefinePublishedVector(TFiler& filer, const std::string& name, const TVector4f& value, bool stored,
                                  std::function<void(const TVector4f&)> set) {
  filer.DefineBinaryProperty(
      name,
      [set = std::move(set)](TStream& s) {
        TVector4f v;
        s.ReadBuffer(&v, sizeof v);
        set(v);
      },
      [value](TStream& s) { s.WriteBuffer(&value, sizeof value); }, stored);
}

// An identifier the enumeration lacks is damaged data.
template <size_t N>
void DefinePublishedEnum(TFiler& filer, const char* name, const char* const (&names)[N], int value, bool stored,
                         std::function<void(int)> set) {
  filer.DefineProperty(
      name,
      [&names, set = std::move(set)](TReader& reader) {
        const std::string ident = reader.ReadIdent();
        for (size_t i = 0; i < N; ++i)
          if (SameText(ident, names[i])) {
            set(static_cast<int>(i));
            return;
          }
        throw EReadError(std::string(rtlmsg::SInvalidProperty));
      },
      [&names, value](TWriter& writer) { writer.WriteIdent(names[static_cast<size_t>(value)]); }, stored);
}

// A set held as bits (bit n for member n); unknown member names are damaged data.
template <size_t N>
void DefinePublishedSet(TFiler& filer, const char* name, const char* const (&names)[N], unsigned value, bool stored,
                        std::function<void(unsigned)> set) {
  filer.DefineProperty(
      name,
      [&names, set = std::move(set)](TReader& reader) {
        unsigned bits = 0;
        for (const std::string& member : reader.ReadSet()) {
          size_t i = 0;
          while (i < N && !SameText(member, names[i])) ++i;
          if (i == N) throw EReadError(std::string(rtlmsg::SInvalidProperty));
          bits |= 1u << i;
        }
        set(bits);
      },
      [&names, value](TWriter& writer) {
        std::vector<std::string> members;
        for (size_t i = 0; i < N; ++i)
          if (value & (1u << i)) members.emplace_back(names[i]);
        writer.WriteSet(members);
      },
      stored);
}

}  // namespace kvr
