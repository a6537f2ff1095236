// Whole-file text transfer through the file layer, kept apart from the compiler's headers.
#pragma once

#include <string>

namespace kvr {
// Writes the text as the whole file of a name that outside input supplies: the name is confined
// to the data and user folders (ConfineFileName) and the file is replaced only when complete.
// False, with one line in the engine log, when the name is refused or the file cannot be made;
// raises EWriteError when writing fails, the old file intact.
bool SaveScriptTextFile(const std::string& AFileName, const std::string& AText);
// The whole file as text; empty when the file is missing.
std::string LoadScriptTextFile(const std::string& AFileName);
// A name that a file supplies (a framework file's include files, the globals file's framework
// file), confined to the data and user folders by ConfineFileName: false, with one line in the
// engine log, when the name is refused; otherwise AResolved is the name to open.
bool ConfineScriptFileName(const std::string& AFileName, std::string& AResolved);
}  // namespace kvr
