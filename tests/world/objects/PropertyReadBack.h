// The text form of a saved section read back into a document in reading mode, as a property file
// is read.
#pragma once

#include <memory>

#include "core/text/KVRParser.h"
#include "tests/world/objects/PropertyFixtures.h"

namespace kvr::test {

struct TReadBack {
  explicit TReadBack(const TSavedSection& ASaved) { Doc.LoadFromText(ASaved.Doc.SaveToText()); }
  TKVRParserStruct* Section() const { return Doc.GetSection(0); }
  TKVRParserEx Doc;
};

}  // namespace kvr::test
