/*
 * Gives the engine one set of calls for timing, files and folders, process memory, window-toolkit
 * services and packed colours, on a POSIX system with an x86 processor. Folder lookups build on
 * each other: the program name gives the settings file, which gives the save subfolder, which is
 * joined to the documents folder; deletion is then confined to that save folder and the data
 * folder. Cursor, screen and file-dialog calls go to the object handed to SetPlatformUI and fall
 * back to false, zero or no action while none is set. Settings name, save subfolder and timer
 * factor are worked out on first need and then kept in unguarded globals.
 */
#include "core/platform/KVRCrossPlatform.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>
#include <x86intrin.h>

#include "core/platform/KVRDialogs.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// Not owned: nothing here deletes it, so it must outlive its use or be reset to null through
// SetPlatformUI.
TKVRPlatformUI* GPlatformUI = nullptr;
// Empty means not worked out yet, here and for the subfolder below.
std::string GSettingsFileName;
std::string GSaveSubFolder;
// Seconds per counter tick; 0 means not computed yet.
double GCounterReciprocal = 0;

bool IsSeparator(char C) { return C == '/' || C == '\\'; }

}  // namespace

// ---- Timer and threads ----

void QueryPerformanceCounterValue(int64_t& Count) {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  // Nanoseconds on the monotonic clock, which setting the system time does not move; 2 s and 500
  // ns give 2000000500. Only differences between two readings carry meaning.
  Count = static_cast<int64_t>(T.tv_sec) * 1000000000 + T.tv_nsec;
}

int64_t ReadPerformanceCounter() {
  int64_t C = 0;
  QueryPerformanceCounterValue(C);
  return C;
}

bool QueryPerformanceFrequencyValue(int64_t& Frequency) {
  timespec T{};
  // The resolution itself is ignored; the call only tells whether the clock is available.
  if (clock_getres(CLOCK_MONOTONIC, &T) != 0) {
    Frequency = 0;
    return false;
  }
  // The counter above counts nanoseconds.
  Frequency = 1000000000;
  return true;
}

// If the frequency query fails the factor stays 0, so the result is 0 and the next call tries
// again. A difference of 1500000000 ticks gives 1.5.
double CounterSecondsSince(int64_t StartCount) {
  if (GCounterReciprocal == 0) {
    int64_t F = 0;
    if (QueryPerformanceFrequencyValue(F) && F > 0) GCounterReciprocal = 1.0 / static_cast<double>(F);
  }
  return static_cast<double>(ReadPerformanceCounter() - StartCount) * GCounterReciprocal;
}

// Processor ticks, not the nanoseconds of the counter above, so a value from here must not be
// passed to CounterSecondsSince.
uint64_t ReadTimeStampCounter() { return __rdtsc(); }

void SleepMs(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

// ---- Files and folders ----

std::string SettingsFileNameOf(std::string_view ProgramFileName) {
  size_t Start = ProgramFileName.size();
  while (Start > 0 && !IsSeparator(ProgramFileName[Start - 1])) --Start;
  std::string Name(ProgramFileName.substr(Start));
  // The folder is already cut off, so a dot in a folder name cannot match. Only the last extension
  // goes: "/opt/v1.2/Tool.x.bin" becomes "Tool.x.ini".
  const size_t Dot = Name.rfind('.');
  if (Dot != std::string::npos) Name.resize(Dot);
  return Name + ".ini";
}

std::string GetSettingsFileName() {
  if (GSettingsFileName.empty()) {
    if (!GPlatformUI) return "kelvaros.ini";  // no application yet: nothing is kept
    GSettingsFileName = SettingsFileNameOf(GetProgramFileName());
  }
  return GSettingsFileName;
}

// Tries the environment variable, then the user-dirs file, then "Documents" under the home folder,
// and finally the relative name "Documents". The result has no trailing separator, except when it
// is the root itself.
std::string GetDocumentsFolder() {
  auto Strip = [](std::string S) {
    while (S.size() > 1 && IsSeparator(S.back())) S.pop_back();
    return S;
  };
  const char* Env = std::getenv("XDG_DOCUMENTS_DIR");
  if (Env && *Env) return Strip(Env);
  const char* HomeEnv = std::getenv("HOME");
  const std::string Home = HomeEnv ? HomeEnv : "";
  // The XDG user-dirs file: XDG_DOCUMENTS_DIR="$HOME/Documents".
  const char* ConfigEnv = std::getenv("XDG_CONFIG_HOME");
  const std::string Config = (ConfigEnv && *ConfigEnv) ? std::string(ConfigEnv) : Home + "/.config";
  std::ifstream In(Config + "/user-dirs.dirs");
  std::string Line;
  while (std::getline(In, Line)) {
    const std::string_view Key = "XDG_DOCUMENTS_DIR=";
    if (Line.compare(0, Key.size(), Key) != 0) continue;
    std::string V = Line.substr(Key.size());
    if (V.size() >= 2 && V.front() == '"' && V.back() == '"') V = V.substr(1, V.size() - 2);
    // Only a leading $HOME is expanded: "$HOME/Docs" with home "/home/u" gives "/home/u/Docs". A
    // value that is still not absolute is skipped and the reading goes on.
    if (V.compare(0, 5, "$HOME") == 0) V = Home + V.substr(5);
    if (!V.empty() && V.front() == '/') return Strip(V);
  }
  return Home.empty() ? std::string("Documents") : Home + "/Documents";
}

std::string GameSaveSubFolderOf(const std::string& SettingsFileName) {
  std::string Sub = "kelvaros";
  TKVRParserEx Settings;
  Settings.LoadFromFile(SettingsFileName);
  // Only the first section is consulted. A missing or blank entry gives an empty string, which the
  // next line turns back into the default.
  if (Settings.GetCount() > 0) Sub = Trim(Settings.GetSection(0)->ReadString("GameSaveDirectoryPath", ""));
  if (Sub.empty()) Sub = "kelvaros";
  return Sub;
}

std::string GetGameSaveFolder() {
  // Read once per process: a later change to the settings file has no effect on the folder used.
  if (GSaveSubFolder.empty()) GSaveSubFolder = GameSaveSubFolderOf(GetSettingsFileName());
  return GetDocumentsFolder() + "/" + GSaveSubFolder + "/";
}

std::string GetDataFolder() { return GetProgramFolder() + "data/"; }

std::string GetShortPath(const std::string& Path) { return Path; }

// Works on the text alone and appends to Parts without clearing it. "/a/./b/../c" gives a, c; a
// ".." with nothing left to remove makes it fail.
bool FoldPathParts(std::string_view Path, std::vector<std::string>& Parts) {
  size_t I = 0;
  while (I <= Path.size()) {
    size_t J = I;
    while (J < Path.size() && !IsSeparator(Path[J])) ++J;
    const std::string_view Part = Path.substr(I, J - I);
    if (Part == "..") {
      if (Parts.empty()) return false;
      Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.emplace_back(Part);
    }
    I = J + 1;
  }
  return true;
}

bool IsPathInsideFolders(std::string_view Path, const std::vector<std::string>& Folders) {
  if (Path.empty()) return false;
  std::string Full(Path);
  if (!IsSeparator(Full.front())) {
    std::error_code Ec;
    // A relative path is judged from the current directory.
    Full = std::filesystem::current_path(Ec).string() + "/" + Full;
  }
  std::vector<std::string> Parts;
  if (!FoldPathParts(Full, Parts)) return false;
  for (const std::string& Folder : Folders) {
    if (Folder.empty() || !IsSeparator(Folder.front())) continue;
    std::vector<std::string> Root;
    // An equal number of parts is refused too, so a folder does not count as inside itself. A
    // folder that folds to nothing, such as "/", is refused because it would contain everything.
    if (!FoldPathParts(Folder, Root) || Root.empty() || Root.size() >= Parts.size()) continue;
    bool Inside = true;
    // Comparing whole parts keeps "/x/data2" from matching the folder "/x/data", as a plain prefix
    // test would.
    for (size_t K = 0; K < Root.size() && Inside; ++K) Inside = SameText(Root[K], Parts[K]);
    if (Inside) return true;
  }
  return false;
}

bool DeleteFileOrFolder(const std::string& Path) {
  try {
    if (!IsPathInsideFolders(Path, {GetGameSaveFolder(), GetDataFolder()})) return false;
    std::error_code Ec;
    const std::filesystem::path P(Path);
    // The status of the link itself is taken, so a symbolic link whose target is gone can still be
    // deleted; remove_all likewise removes a link and not its target.
    if (!std::filesystem::exists(std::filesystem::symlink_status(P, Ec))) return false;
    std::filesystem::remove_all(P, Ec);
    return !Ec;
  } catch (...) {
    return false;
  }
}

bool ReadFileVersion(const std::string&, int& Major, int& Minor, int& Release, int& Build) {
  Major = Minor = Release = Build = 0;
  return false;
}

bool ReadFileVersionText(const std::string& FileName, std::string& Text) {
  int A, B, C, D;
  const bool Ok = ReadFileVersion(FileName, A, B, C, D);
  Text = IntToStr(A) + "." + IntToStr(B) + "." + IntToStr(C) + "." + IntToStr(D);
  return Ok;
}

int64_t GetProcessMemoryUsage() {
  std::ifstream In("/proc/self/statm");
  long long Size = 0, Resident = 0;
  if (!(In >> Size >> Resident)) return 0;
  // The second field of statm is the resident size in pages: 2500 pages of 4096 bytes give
  // 10240000.
  return static_cast<int64_t>(Resident) * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

std::string FormatKilobytes(int64_t Bytes) {
  // The integer division drops the remainder: 2047 bytes count as 1K.
  return FormatFloat("#,##0", static_cast<long double>(Bytes / 1024)) + "K";
}

// ---- Window toolkit ----

void SetPlatformUI(TKVRPlatformUI* UI) { GPlatformUI = UI; }
TKVRPlatformUI* GetPlatformUI() { return GPlatformUI; }

void ShowAppMessage(const std::string& Text, const std::string& Caption) {
  if (TKVRDialogService* D = DialogService()) D->ShowAppMessage(Text, Caption);
}
void ShowInformation(const std::string& Text) {
  if (GPlatformUI) GPlatformUI->ShowInformation(Text);
}
std::string InputText(const std::string& Caption, const std::string& Prompt, const std::string& Default) {
  std::string Value = Default;
  TKVRDialogService* D = DialogService();
  // A cancelled dialog gives the default, whatever was written to Value.
  if (!D || !D->InputText(Caption, Prompt, Value)) return Default;
  return Value;
}

namespace {
bool RunFileDialog(TKVRFileDialogKind Kind, std::string& FileName, const std::string& Title) {
  return GPlatformUI && GPlatformUI->FileDialog(Kind, FileName, Title);
}
}  // namespace

bool OpenFileDialog(std::string& FileName, const std::string& Title) {
  return RunFileDialog(TKVRFileDialogKind::Open, FileName, Title);
}
bool SaveFileDialog(std::string& FileName, const std::string& Title) {
  return RunFileDialog(TKVRFileDialogKind::Save, FileName, Title);
}
bool OpenPictureDialog(std::string& FileName, const std::string& Title) {
  return RunFileDialog(TKVRFileDialogKind::OpenPicture, FileName, Title);
}
bool SavePictureDialog(std::string& FileName, const std::string& Title) {
  return RunFileDialog(TKVRFileDialogKind::SavePicture, FileName, Title);
}
void ShowMouseCursor(bool Show) {
  if (GPlatformUI) GPlatformUI->ShowMouseCursor(Show);
}
void SetCursorPosition(int X, int Y) {
  if (GPlatformUI) GPlatformUI->SetCursorPosition(X, Y);
}
void GetCursorPosition(int& X, int& Y) {
  // Set first so that the caller gets 0, 0 when there is no toolkit.
  X = Y = 0;
  if (GPlatformUI) GPlatformUI->GetCursorPosition(X, Y);
}
int GetScreenWidth() { return GPlatformUI ? GPlatformUI->ScreenWidth() : 0; }
int GetScreenHeight() { return GPlatformUI ? GPlatformUI->ScreenHeight() : 0; }
int GetCurrentColorDepth() { return GPlatformUI ? GPlatformUI->ColorDepth() : 0; }

int PixelFormatBits(TKVRPixelFormat Format) {
  switch (Format) {
    case pfDevice:
    case pfCustom:
      // These two have no depth of their own and take the screen's, which is 0 without a toolkit.
      return GetCurrentColorDepth();
    case pf1bit:
      return 1;
    case pf4bit:
      return 4;
    case pf8bit:
      return 8;
    case pf15bit:
      return 15;
    case pf16bit:
      return 16;
    case pf32bit:
      return 32;
    default:
      return 24;
  }
}

// ---- Packed colours ----

uint32_t RGBToColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
  // Red sits in the lowest byte: 0x11, 0x22, 0x33 give 0x332211, with the top byte 0.
  return static_cast<uint32_t>(Red) | (static_cast<uint32_t>(Green) << 8) | (static_cast<uint32_t>(Blue) << 16);
}

uint32_t FloatRGBToColor(float Red, float Green, float Blue) {
  // Components are expected within 0 to 1. Others wrap instead of being clamped: 2.0 gives 510,
  // which is masked to 254.
  auto Byte = [](float V) { return static_cast<uint8_t>(Round(static_cast<long double>(V) * 255) & 0xFF); };
  return RGBToColor(Byte(Red), Byte(Green), Byte(Blue));
}

int32_t ResolveSystemColor(int32_t Color) {
  // A set top bit, seen here as a negative number, marks a system colour whose index is the low
  // byte: 0x80000005 asks for number 5.
  if (Color >= 0) return Color;
  return GPlatformUI ? static_cast<int32_t>(GPlatformUI->SystemColor(Color & 0xFF)) : 0;
}

uint8_t RedOfColor(int32_t Color) { return static_cast<uint8_t>(Color & 0xFF); }
uint8_t GreenOfColor(int32_t Color) { return static_cast<uint8_t>((Color >> 8) & 0xFF); }
uint8_t BlueOfColor(int32_t Color) { return static_cast<uint8_t>((Color >> 16) & 0xFF); }
uint8_t AlphaOfColor(int32_t Color) { return static_cast<uint8_t>((static_cast<uint32_t>(Color) >> 24) & 0xFF); }

}  // namespace kvr
