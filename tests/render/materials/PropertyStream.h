#pragma once
// An object's properties through a component stream and back.
#include <string>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"

namespace kvr::test {

inline std::string WriteProperties(TPersistent& object) {
  TMemoryStream s;
  {
    TWriter w(s);
    w.WriteProperties(object);
  }
  return std::string(s.View());
}

inline void ReadProperties(const std::string& bytes, TPersistent& object) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  TReader r(s);
  r.ReadProperties(object);
}

}  // namespace kvr::test
