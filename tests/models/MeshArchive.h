// Hand-made archives for the mesh model tests: a writer over a string.
#pragma once

#include <functional>
#include <string>

#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlStream.h"

namespace kvr::test {

inline std::string MakeArchive(const std::function<void(TVirtualWriter&)>& Write) {
  TStringStream stream;
  TBinaryWriter writer(&stream);
  Write(writer);
  return stream.DataString();
}

}  // namespace kvr::test
