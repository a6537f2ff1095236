#pragma once
// Platform routines the engine calls instead of the operating system and the window toolkit: the
// high-resolution timer, sleeping, the settings file name, the user's save folder, process queries,
// packed colours, and the dialogs, message boxes, cursor and screen queries. core/ holds no window
// toolkit: the message and input boxes go through the dialog service (KVRDialogs.h), the file
// dialogs, information box, cursor and screen through TKVRPlatformUI; platform/ installs the Qt
// implementations at start-up and tests replace them with their own answers. Without an installed
// interface every such routine gives its neutral value (no dialog is shown, false, 0, the default).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// ---- Timer and threads ----

void QueryPerformanceCounterValue(int64_t& Count);
int64_t ReadPerformanceCounter();
// False when the system has no high-resolution counter.
bool QueryPerformanceFrequencyValue(int64_t& Frequency);
// (counter now - start) times the reciprocal of the frequency, in seconds.
double CounterSecondsSince(int64_t StartCount);
uint64_t ReadTimeStampCounter();
void SleepMs(uint32_t Milliseconds);

// ---- Files and folders ----

// The program's settings file name: the program's file name without folder with its extension
// replaced by (or extended with) ".ini"; "kelvaros.ini" while no application exists (no platform UI
// is installed). Computed once.
std::string GetSettingsFileName();
// The rule behind it, for a given program file name ("my.game.exe" gives "my.game.ini").
std::string SettingsFileNameOf(std::string_view ProgramFileName);

// The user's documents folder (XDG), without a trailing separator.
std::string GetDocumentsFolder();
// The user's save folder: the documents folder, "/", the save sub-folder and "/". The sub-folder is
// computed once: "kelvaros", unless the first section of the settings file sets a non-blank
// "GameSaveDirectoryPath". The folder is not created here.
std::string GetGameSaveFolder();
// The sub-folder rule for a given settings file (read through the file layer).
std::string GameSaveSubFolderOf(const std::string& SettingsFileName);

// The data folder the programs run on: "data" in the program's folder, with a trailing "/".
std::string GetDataFolder();

// There are no short (8.3) names here: the path unchanged.
std::string GetShortPath(const std::string& Path);
// Deletes a file, or a folder with everything in it, without asking. Only paths inside the user's
// save folder or the data folder are deleted; false for anything else, for nothing at the path and
// for a failure.
bool DeleteFileOrFolder(const std::string& Path);
// True when the path, made absolute against the current folder and folded lexically ("." and ".."),
// lies strictly below one of the folders. Names compare without regard to case, separators "/" and
// "\" alike, as the file layer resolves them.
bool IsPathInsideFolders(std::string_view Path, const std::vector<std::string>& Folders);
// Lexical folding of a path into its parts; false when ".." climbs above the first part.
bool FoldPathParts(std::string_view Path, std::vector<std::string>& Parts);

// Executables here carry no version resource: all four 0 and false.
bool ReadFileVersion(const std::string& FileName, int& Major, int& Minor, int& Release, int& Build);
bool ReadFileVersionText(const std::string& FileName, std::string& Text);
// The resident set size of the process in bytes; 0 when unavailable.
int64_t GetProcessMemoryUsage();
// The count divided by 1024, grouped with the locale's thousands separator, and "K".
std::string FormatKilobytes(int64_t Bytes);

// ---- Window toolkit ----

enum class TKVRFileDialogKind { Open, Save, OpenPicture, SavePicture };

// What the window toolkit does for core besides the dialog service. platform/ installs the Qt
// implementation; tests install one that answers without a window. An installed interface also
// means that the application exists (GetSettingsFileName).
class TKVRPlatformUI {
public:
  virtual ~TKVRPlatformUI() = default;
  virtual void ShowInformation(const std::string& Text) = 0;
  // The dialog of that kind, hiding read-only files and keeping the current folder; FileName is the
  // initial name and receives the chosen one; true when the user confirms.
  virtual bool FileDialog(TKVRFileDialogKind Kind, std::string& FileName, const std::string& Title) = 0;
  virtual void ShowMouseCursor(bool Show) = 0;
  virtual void SetCursorPosition(int X, int Y) = 0;
  virtual void GetCursorPosition(int& X, int& Y) = 0;
  virtual int ScreenWidth() = 0;
  virtual int ScreenHeight() = 0;
  // Bits per pixel of the primary screen.
  virtual int ColorDepth() = 0;
  // The packed colour of a system colour index (the low byte of a negative colour value).
  virtual uint32_t SystemColor(int Index) = 0;
};

// Installs the interface (none removes it); the caller keeps ownership.
void SetPlatformUI(TKVRPlatformUI* UI);
TKVRPlatformUI* GetPlatformUI();

// The application's message box with an OK button (through the dialog service).
void ShowAppMessage(const std::string& Text, const std::string& Caption);
void ShowInformation(const std::string& Text);
// The one-line input box (through the dialog service); the default when it is cancelled or absent.
std::string InputText(const std::string& Caption, const std::string& Prompt, const std::string& Default);
bool OpenFileDialog(std::string& FileName, const std::string& Title);
bool SaveFileDialog(std::string& FileName, const std::string& Title);
bool OpenPictureDialog(std::string& FileName, const std::string& Title);
bool SavePictureDialog(std::string& FileName, const std::string& Title);
void ShowMouseCursor(bool Show);
void SetCursorPosition(int X, int Y);
void GetCursorPosition(int& X, int& Y);
int GetScreenWidth();
int GetScreenHeight();
int GetCurrentColorDepth();

// Pixel formats of a toolkit bitmap.
enum TKVRPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// Device and custom formats give the screen's depth; the others their number of bits.
int PixelFormatBits(TKVRPixelFormat Format);

// ---- Packed colours: red in bits 0..7, green 8..15, blue 16..23, the fourth byte 24..31 ----

uint32_t RGBToColor(uint8_t Red, uint8_t Green, uint8_t Blue);
// Each component times 255, rounded to the nearest integer (halves to even).
uint32_t FloatRGBToColor(float Red, float Green, float Blue);
// A negative value names a system colour by its low byte; other values are returned unchanged.
int32_t ResolveSystemColor(int32_t Color);
uint8_t RedOfColor(int32_t Color);
uint8_t GreenOfColor(int32_t Color);
uint8_t BlueOfColor(int32_t Color);
uint8_t AlphaOfColor(int32_t Color);

// ---- Objects ----

// Sets the variable to none, then frees the object it held.
template <class T>
void FreeAndNilObject(T*& Object) {
  T* Old = Object;
  Object = nullptr;
  delete Old;
}

}  // namespace kvr
