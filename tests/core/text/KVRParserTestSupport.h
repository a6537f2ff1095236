#pragma once
// A compact picture of structured text trees for the parser tests: name=value for each node (the
// "=value" left out for the no-value marker), children in braces, sections separated by " | ".
#include <string>

#include "core/text/KVRParser.h"

namespace kvr::test {

inline std::string Dump(const TKVRParserStruct* N) {
  std::string R = N->Name();
  if (N->HasValue()) R += "=" + N->Value();
  if (N->GetCount()) {
    R += "{";
    for (int I = 0; I < N->GetCount(); ++I) R += (I ? "," : "") + Dump(N->GetChild(I));
    R += "}";
  }
  return R;
}

inline std::string DumpDoc(const TKVRParserEx& Doc) {
  std::string R;
  for (int I = 0; I < Doc.GetCount(); ++I) R += (I ? " | " : "") + Dump(Doc.GetSection(I));
  return R;
}

}  // namespace kvr::test
