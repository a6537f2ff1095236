// Whole-file text transfer through the file layer, kept apart from the compiler's headers.
#pragma once

#include <string>

namespace kvr {
// Writes the text as the whole file; false when the file cannot be made.
bool SaveScriptTextFile(const std::string& AFileName, const std::string& AText);
// The whole file as text; empty when the file is missing.
std::string LoadScriptTextFile(const std::string& AFileName);
}  // namespace kvr
