#pragma once
// A GL dispatch table that counts every call it passes on to the driver's table: the benchmarks that
// measure how many GL calls a frame or an apply makes install it on their context.
#include "render/gl/KVROpenGL.h"

namespace kvr::bench {

inline long long gGLCalls = 0;

template <class Tag, class F>
struct TCountingCall;
template <class Tag, class R, class... A>
struct TCountingCall<Tag, R (*)(A...)> {
  static inline R (*Next)(A...) = nullptr;
  static R Call(A... args) {
    ++gGLCalls;
    return Next(args...);
  }
};

#define KVR_BENCH_TAG(ret, name, params) \
  struct CountTag_##name {};
KVR_GL_ENTRY_POINTS(KVR_BENCH_TAG)
KVR_GLU_ENTRY_POINTS(KVR_BENCH_TAG)
#undef KVR_BENCH_TAG

inline TKVRGLDispatch MakeCountingDispatch(const TKVRGLDispatch& driver) {
  TKVRGLDispatch t = driver;
#define KVR_BENCH_WRAP(ret, name, params)                                 \
  if (driver.name) {                                                      \
    TCountingCall<CountTag_##name, decltype(t.name)>::Next = driver.name; \
    t.name = &TCountingCall<CountTag_##name, decltype(t.name)>::Call;     \
  }
  KVR_GL_ENTRY_POINTS(KVR_BENCH_WRAP)
  KVR_GLU_ENTRY_POINTS(KVR_BENCH_WRAP)
#undef KVR_BENCH_WRAP
  return t;
}

}  // namespace kvr::bench
