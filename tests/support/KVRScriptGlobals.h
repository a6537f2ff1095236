#pragma once
// Globals files of the script framework for tests and fuzz targets: the text of the Constants,
// Variables and Framework sections built from their entries, and loading one into the script
// manager. Header only, so that the fuzz targets (which do not link the test support library)
// use it too.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "script/runtime/XDMScript.h"

namespace kvr::test {

// A record type of the Variables section; members as "N = integer".
struct TGlobalsRecord {
  std::string Name;
  std::vector<std::string> Members{};
};

// The record of a number and a string that the fixtures nest in their records.
inline const TGlobalsRecord kInnerRecord{"TInner", {"N = integer", "S = string"}};

// One entry of the framework's serial procedures: the type, then its keys in order ("sizproc",
// "serproc", "unsproc", "postproc", "over") with their values.
struct TGlobalsSerialProc {
  std::string Type;
  std::vector<std::pair<std::string, std::string>> Keys{};
};

struct TGlobalsText {
  std::vector<std::string> Constants{};  // "MAX = 10"
  std::vector<TGlobalsRecord> Records{};  // declared before the variables
  std::vector<std::string> Variables{};  // "Score = integer"
  // The Framework section, written only when one of these is given.
  std::vector<std::string> Private{};     // globals that saves and loads of the text form may leave out
  std::vector<std::string> Code{};        // lines of the framework's code
  std::vector<std::string> Serialized{};  // names of the globals saved in maps
  std::vector<TGlobalsSerialProc> SerialProcs{};
  std::vector<std::pair<std::string, std::string>> Hooks{};  // {"serialbeforeproc", "Before"}

  std::string Text() const {
    std::string t = "Constants : section.begin\n";
    for (const std::string& c : Constants) t += "   " + c + "\n";
    t += "section.end\nVariables : section.begin\n";
    for (const TGlobalsRecord& r : Records) {
      t += "   " + r.Name + " : struct.begin\n";
      for (const std::string& m : r.Members) t += "      " + m + "\n";
      t += "   struct.end\n";
    }
    for (const std::string& v : Variables) t += "   " + v + "\n";
    t += "section.end\n";
    if (Private.empty() && Code.empty() && Serialized.empty() && SerialProcs.empty() && Hooks.empty()) return t;
    t += "Framework : section.begin\n";
    auto list = [&t](const char* AKey, const std::vector<std::string>& AItems, const char* APrefix) {
      if (AItems.empty()) return;
      t += std::string("   ") + AKey + " : struct.begin\n";
      for (const std::string& i : AItems) t += std::string("      [*] = ") + APrefix + i + "\n";
      t += "   struct.end\n";
    };
    list("private", Private, "");
    list("code", Code, ";");  // a leading ";" keeps a code line's own characters as they are
    list("serialized", Serialized, "");
    if (!SerialProcs.empty()) {
      t += "   serialproc : struct.begin\n";
      for (const TGlobalsSerialProc& p : SerialProcs) {
        t += "      [*] : struct.begin\n         type = " + p.Type + "\n";
        for (const auto& [key, value] : p.Keys) t += "         " + key + " = " + value + "\n";
        t += "      struct.end\n";
      }
      t += "   struct.end\n";
    }
    for (const auto& [key, value] : Hooks) t += "   " + key + " = " + value + "\n";
    return t + "section.end\n";
  }
};

// Writes the text to the file and loads it as the manager's globals, clean. Gives the first
// error the manager reported, empty when it reported none.
inline std::string LoadGlobalsText(TXDMScript& AManager, const std::filesystem::path& AFile, const std::string& AText) {
  std::ofstream(AFile, std::ios::binary) << AText;
  AManager.LoadGlobal(AFile.string(), true);
  if (!AManager.HasErrors) return {};
  return AManager.Errors.empty() ? std::string("an error without a message") : AManager.Errors[0];
}

}  // namespace kvr::test
