#pragma once
// A flag set for the span of a scope and given back its former value however the scope is left.

namespace kvr {

class TFlagScope {
public:
  TFlagScope(bool& flag, bool value) : FFlag(flag), FSaved(flag) { flag = value; }
  ~TFlagScope() { FFlag = FSaved; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
  bool FSaved;
};

}  // namespace kvr
