#pragma once
// Locale-independent number and colour text, text lines on streams, delimited and indexed names,
// Windows-style path pieces and the command line.
#include <cstdint>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TStream;

// ---- Numbers as text ----------------------------------------------------------------------------

// Parses a float with "." or "," as the decimal point, independent of the process locale. Blanks
// are skipped only before the first significant digit; trailing spaces are dropped. The value is
// computed in extended precision. False (and Value untouched) when the text is refused.
bool TryStrToFloatDot(const std::string& Text, long double& Value);
bool TryStrToFloatDot(const std::string& Text, double& Value);
long double StrToFloatDefDot(const std::string& Text, long double Default);

// The general float text with 15 significant digits and "." as the decimal point ("2.5", "1E20",
// "9.99999974737875E-5"). A 32-bit float is widened exactly before printing.
std::string FloatToStrDot(long double Value);

// The smallest power of two not below the value; 1 for every value up to 1.
int32_t RoundUpToPowerOf2(int32_t Value);

// ---- Hexadecimal colour text --------------------------------------------------------------------

bool IsHexDigit(char C);
std::string StripHexPrefix(const std::string& Text);
bool IsHexText(const std::string& Text);
int HexByteCount(const std::string& Text);
// RRGGBBAA, each component times 255 truncated, upper-case digits.
std::string ColorVectorToHex(const TVector4f& Color);
TVector4f HexToColorVector(const std::string& Text, const TVector4f& Default);
TAffineVector HexToAffineColor(const std::string& Text, const TAffineVector& Default);
// Entry i: the truncation of the 32-bit float sqrt(i / 255) times 255; filled on first use.
const uint8_t* GetSqrtGammaTable();

// "(%.3f; %.3f; %.3f)" in the locale's decimal separator, for logs and labels.
std::string VectorToStr(const TAffineVector& V);
std::string Vector4ToStr(const TVector4f& V);

// ---- Text lines on streams ----------------------------------------------------------------------

// Reads up to the first CR or LF (a CR LF or LF CR pair counts as one line end). False only when
// the stream was already at its end (or missing) and nothing was read.
bool ReadStreamLine(TStream* Stream, std::string& Line);
void WriteStreamLine(TStream* Stream, const std::string& Text);
// Through the file layer; a file that cannot be found reads nothing. The save (SaveFile) replaces
// the file only when complete: false when it cannot begin, raises when writing fails.
bool SaveStringToFile(const std::string& FileName, const std::string& Text);
// SaveStringToFile for a name that outside input supplies: false when ConfineFileName (of the
// file layer) refuses it, which it logs.
bool SaveStringToConfinedFile(const std::string& FileName, const std::string& Text);
std::string LoadStringFromFile(const std::string& FileName);

void GetWideCharRange(const std::u16string& Text, char16_t& Lowest, char16_t& Highest);

// ---- Delimited and indexed names ----------------------------------------------------------------

bool StrContainsChar(const std::string& Text, char C);
// Splits the way a delimited-text property of a string list does: quoted items, doubled quotes,
// blanks (codes 1..32) separating items as well as the delimiter.
std::vector<std::string> SplitDelimitedItems(const std::string& Text, char Delimiter, char Quote);
int CountDelimitedItems(const std::string& Text, char Delimiter, char Quote);
std::string GetDelimitedItem(const std::string& Text, char Delimiter, char Quote, int Index);
// "a[1][2,3]": Name "a", result 1, Rest "a[2,3]". A text without indexes: itself, 0, itself.
int ParseIndexedName(const std::string& Text, std::string& Name, std::string& Rest);

// ---- Windows-style file names and paths ---------------------------------------------------------

// "/", "\" and ":" end a folder part, as in the data files' paths.
bool IsPathDelimiterChar(char C);
// The folder part including its trailing delimiter ("C:\Game\" of "C:\Game\map.txt").
std::string ExtractFolderPart(const std::string& FileName);
// The part after the last delimiter.
std::string ExtractNamePart(const std::string& FileName);
std::string ExtractFileExtNoDot(const std::string& FileName);
std::string ExtractFileNameNoExt(const std::string& FileName);
std::string MakeRelativePath(const std::string& BaseFileName, const std::string& Path);
std::string MakeExeRelativePath(const std::string& Path);
inline bool AlwaysTrue(const std::string&) { return true; }

// ---- The program and its command line -----------------------------------------------------------

// The running program's full file name (read from the system once).
std::string GetProgramFileName();
// The program's folder with a trailing "/".
std::string GetProgramFolder();

// Parameter 0 is the program. The programs hand their argv over at start; until then the list is
// read from the system.
void SetCmdLineParams(int Argc, const char* const* Argv);
void SetCmdLineParams(const std::vector<std::string>& Params);
int CmdLineParamCount();  // the number of parameters after the program
std::string CmdLineParam(int Index);
bool HasCmdLineParams();
int FindCmdLineSwitch(const std::string& Name, int FirstIndex);
std::string GetCmdLineParam(int Index, int Offset);
std::string GetCmdLineSwitchValue(const std::string& Name, const std::string& Default);
bool GetCmdLineSwitchBool(const std::string& Name, bool Default);

}  // namespace kvr
