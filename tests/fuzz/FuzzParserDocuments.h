// Seed documents of the structured text targets, built through the document's own writing API,
// and a walk over a loaded document that reads every node the way data classes do.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"

namespace kvrfuzz {

inline std::vector<std::string> SeedDocumentTexts() {
  std::vector<std::string> texts;
  {
    kvr::TKVRParserEx doc;
    kvr::TKVRParserStruct* main = doc.AddSection(nullptr, "Main");
    main->WriteString("A", "1");
    main->WriteString("B.C", "2");
    kvr::TKVRParserStruct* list = main->ForceChild("L");
    list->WriteString("0", "x");
    list->WriteString("1", "y");
    main->WriteString("M.*", "z");
    main->WriteSingle("F", -1.5e-7f);
    main->WriteDouble("D", 1e300);
    main->WriteBoolean("Flag", true);
    main->WriteWideString("Wide", u"\u00e9t\u00e9 \u4e2d");
    main->WriteVector("V", {1, 2, 3, 4});
    main->WriteColor("Colour", {0.5f, 0.25f, 1, 1});
    main->WriteTexPoint("T", {0.5f, 2});
    main->WriteText("Text", "first line\r\nsecond line\r\n", true);
    kvr::TIntegerList ints;
    for (int v : {3, -7, 2147483647}) ints.Add(v);
    main->WriteIntegers("Ints", &ints);
    kvr::TKVRParserStruct* other = doc.AddSection(nullptr, "Other", "fuzz.txt", "Main");
    other->WriteInteger("Deep.Er.Still", 5);
    doc.AddSection(nullptr, "Ref", "base.txt", "Main.Sub");
    texts.push_back(doc.SaveToText());
  }
  {
    kvr::TKVRParserEx doc;
    kvr::TKVRParserStruct* node = doc.AddSection(nullptr, "Nest");
    for (int i = 0; i < 40; ++i) node = node->ForceChild("n" + std::to_string(i));
    node->WriteString("Leaf", "quoted \"text\" = ; { } [ ]");
    texts.push_back(doc.SaveToText());
  }
  // The hand-written documents of the parser's tests (includes, references, damaged blocks).
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(KVR_SOURCE_DIR "/tests/core/text/fixtures/parser", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  return texts;
}

// Reads every node as each kind of value, without recursion (a deep tree must not exhaust the
// stack here either); true when some node carries a reference.
inline bool ReadEveryNode(const kvr::TKVRParserEx& ADoc) {
  bool references = false;
  std::vector<const kvr::TKVRParserStruct*> pending(ADoc.Sections().begin(), ADoc.Sections().end());
  kvr::TStringList strings;
  kvr::TIntegerList ints;
  while (!pending.empty()) {
    const kvr::TKVRParserStruct* n = pending.back();
    pending.pop_back();
    (void)n->GetAsBoolean();
    (void)n->GetAsInteger();
    (void)n->GetAsSingle();
    (void)n->GetAsWideString();
    (void)n->ReadDouble();
    (void)n->ReadVector(kvr::cParserSelf, {}, 4);
    (void)n->ReadTexPoint(kvr::cParserSelf, {});
    n->ReadStrings(kvr::cParserSelf, &strings, true);
    n->ReadIntegers(kvr::cParserSelf, &ints);
    (void)n->ReadText(kvr::cParserSelf, {}, true);
    (void)n->GetPath();
    references = references || n->HasReference();
    for (const kvr::TKVRParserStruct* c : n->Children()) pending.push_back(c);
  }
  return references;
}

}  // namespace kvrfuzz
