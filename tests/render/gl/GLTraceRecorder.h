#pragma once
// A GL dispatch table that records every call as text ("glEnable(0xBE2)") instead of calling a driver.
// Unsigned 32-bit arguments (enums, names, masks) print in hex, other integers in decimal, floats with
// %g, pointers as "p" or "nil". Results come from queues set per entry point (0 or nullptr when empty).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "render/gl/KVROpenGL.h"

namespace kvrtest {

struct TGLTrace {
  std::vector<std::string> Calls;
  std::map<std::string, std::deque<long long>> Results;
  std::map<std::string, std::deque<const void*>> PointerResults;
  void Clear() {
    Calls.clear();
    Results.clear();
    PointerResults.clear();
  }
};

inline TGLTrace& Trace() {
  static TGLTrace trace;
  return trace;
}

template <size_t N>
struct TFixedName {
  char Text[N];
  constexpr TFixedName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) Text[i] = s[i];
  }
};

template <class T>
void AppendArgument(std::string& out, T v) {
  char buf[48];
  if constexpr (std::is_pointer_v<T>) {
    out += v ? "p" : "nil";
    return;
  } else if constexpr (std::is_floating_point_v<T>) {
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  } else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 4) {
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  }
  out += buf;
}

template <TFixedName Name, class F>
struct TRecorder;

template <TFixedName Name, class R, class... A>
struct TRecorder<Name, R (*)(A...)> {
  static R Call(A... args) {
    std::string s = Name.Text;
    s += '(';
    bool first = true;
    ((s += first ? "" : ",", first = false, AppendArgument(s, args)), ...);
    s += ')';
    Trace().Calls.push_back(s);
    if constexpr (std::is_pointer_v<R>) {
      auto& q = Trace().PointerResults[Name.Text];
      if (q.empty()) return nullptr;
      const void* v = q.front();
      q.pop_front();
      return reinterpret_cast<R>(const_cast<void*>(v));
    } else if constexpr (!std::is_void_v<R>) {
      auto& q = Trace().Results[Name.Text];
      if (q.empty()) return R{};
      const long long v = q.front();
      q.pop_front();
      return static_cast<R>(v);
    }
  }
};

// A table whose every entry records.
inline kvr::TKVRGLDispatch MakeRecordingDispatch() {
  kvr::TKVRGLDispatch t;
#define KVRTEST_RECORD(ret, name, params) t.name = &TRecorder<#name, decltype(t.name)>::Call;
  KVR_GL_ENTRY_POINTS(KVRTEST_RECORD)
  KVR_GLU_ENTRY_POINTS(KVRTEST_RECORD)
#undef KVRTEST_RECORD
  return t;
}

// Installs a recording table for the duration of a test.
class RecordingGLTest : public ::testing::Test {
protected:
  void SetUp() override {
    Table = MakeRecordingDispatch();
    Trace().Clear();
    kvr::SetGLDispatch(&Table);
  }
  void TearDown() override { kvr::SetGLDispatch(nullptr); }
  std::vector<std::string>& Calls() { return Trace().Calls; }
  kvr::TKVRGLDispatch Table;
};

}  // namespace kvrtest
