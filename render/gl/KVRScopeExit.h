#pragma once
// TKVRScopeExit: runs a step when its scope is left, also by an exception (state that must be undone
// however a call ends: context activations, matrix stacks, the current camera, frame buffers, flags).
#include <utility>

namespace kvr {

template <class F>
class TKVRScopeExit {
public:
  explicit TKVRScopeExit(F step) : FStep(std::move(step)) {}
  ~TKVRScopeExit() { FStep(); }
  TKVRScopeExit(const TKVRScopeExit&) = delete;
  TKVRScopeExit& operator=(const TKVRScopeExit&) = delete;

private:
  F FStep;
};

}  // namespace kvr
