#pragma once
// Declaring the published properties of scene classes in component streams: floats written as singles
// (read from singles, extended values or integers), booleans, enumerations by their value names and
// sets by their member names, references to other components by the components' names. Each
// declaration takes the value to write, whether it is stored, and a setter that receives the value read.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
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

// An enumeration stored as the identifier of its value (names in value order); reading an identifier
// the enumeration lacks raises EReadError.
void DefineEnumIdentProperty(TFiler& filer, const char* name, const char* const* names, size_t count,
                             const std::function<int()>& get, const std::function<void(int)>& set, bool stored);

template <size_t N>
void DefinePublishedEnum(TFiler& filer, const char* name, const char* const (&names)[N], int value, bool stored,
                         std::function<void(int)> set) {
  DefineEnumIdentProperty(
      filer, name, names, N, [value] { return value; }, set, stored);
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

// Hands the properties a nested object declares to the outer filer under "<prefix>.<name>"
// ("Material.BlendingMode"), with the outer filer's root, and runs a hook (when given) after each one
// is read. The declarations outlive this filer (a reader calls them later), so they keep copies of
// what they need.
class TPrefixedFiler final : public TFiler {
public:
  TPrefixedFiler(TFiler& outer, std::string prefix, std::function<void()> afterRead = {})
      : TFiler(outer.Stream(), 0), FOuter(outer), FPrefix(std::move(prefix)), FAfterRead(std::move(afterRead)) {
    SetRoot(outer.Root());
  }
  void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override {
    FOuter.DefineProperty(FPrefix + "." + std::string(name), ThenAfterRead<TReader>(readData), writeData, hasData);
  }
  void DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override {
    FOuter.DefineBinaryProperty(FPrefix + "." + std::string(name), ThenAfterRead<TStream>(readData), writeData,
                                hasData);
  }
  void FlushBuffer() override {}

private:
  template <class T>
  std::function<void(T&)> ThenAfterRead(const std::function<void(T&)>& read) const {
    if (!read || !FAfterRead) return read;
    return [read, after = FAfterRead](T& source) {
      read(source);
      after();
    };
  }

  TFiler& FOuter;
  std::string FPrefix;
  std::function<void()> FAfterRead;
};

// A published reference to another component, stored as the identifier of that component's name (not
// stored while it has none). A read name is looked up in the filer's root and in the holder's owner:
// the root or owner itself, or one of the components it owns. A name that names nothing yet (its
// component comes later in the stream) is kept until loading ends, when the holder's Loaded calls
// Resolve; a name that still names nothing then leaves the reference empty. "nil" clears it.
template <class T>
class TPublishedReference {
public:
  // holder is the component that stores the reference; set receives the component read.
  void Define(TFiler& filer, const char* name, T* current, TComponent* holder, std::function<void(T*)> set) {
    filer.DefineProperty(
        name,
        [this, &filer, holder, set](TReader& reader) {
          const std::string target = reader.ReadIdent();
          FPending.clear();
          if (SameText(target, "nil"))
            set(nullptr);
          else if (T* found = Find(target, filer.Root(), holder->Owner()))
            set(found);
          else
            FPending = target;
        },
        [current](TWriter& writer) { writer.WriteIdent(current->Name()); }, current && !current->Name().empty());
  }

  // Resolves a name kept while loading, against the holder's owner.
  void Resolve(TComponent* holder, const std::function<void(T*)>& set) {
    if (FPending.empty()) return;
    if (T* found = Find(FPending, nullptr, holder->Owner())) set(found);
    FPending.clear();
  }

  // The name read but not resolved yet; empty when none is waiting.
  const std::string& Pending() const { return FPending; }

private:
  static T* Find(const std::string& name, TPersistent* root, TComponent* owner) {
    for (TComponent* c : {dynamic_cast<TComponent*>(root), owner}) {
      if (!c) continue;
      TComponent* found = SameText(c->Name(), name) ? c : c->FindComponent(name);
      if (T* target = dynamic_cast<T*>(found)) return target;
    }
    return nullptr;
  }

  std::string FPending;
};

}  // namespace kvr
