/*
 * Sends diagnostic lines to an optional debug window and an optional log file, with all settings
 * held in one shared state object. The log routines pass through Emit, which takes the lock,
 * routes the window line by calling thread and then hands the message to WriteLogFileLine. That
 * routine opens the file on the first line it writes, so the folder and prefix must be set before
 * then to affect that file. The block depth indents both outputs. Failed assertions bypass Emit:
 * they ask the dialog service, or go to the log when there is none or the user has switched the
 * dialog off.
 */
#include "core/platform/KVRDebug.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDialogs.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"

namespace kvr {

namespace {

// System colours by index (window 5, grey text 17, tooltip background 24).
constexpr int32_t SysColor(int Index) { return static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(Index)); }
constexpr int32_t clBlack = 0x000000, clWhite = 0xFFFFFF, clMaroon = 0x000080, clRed = 0x0000FF,
                  clNavy = 0x800000, clMoneyGreen = 0xC0DCC0;
// SysColor puts 0xFF in the top byte, which makes the value negative while the low byte keeps the
// index: 5 becomes 0xFF000005.
const int32_t clWindow = SysColor(5), clGrayText = SysColor(17), clInfoBk = SysColor(24);

// Indexed by the numeric value of TMsgStyleKind, so the entries must stay in the order of that
// enum. The text is also the tag written before each line in the log file.
const TMsgStyle GStyles[] = {
    {clBlack, clWindow, "NORMAL"},    {clWhite, clMaroon, "ERROR"}, {clGrayText, clWindow, "INFO"},
    {clWhite, clRed, "ASSERT"},       {clBlack, clMoneyGreen, "TIMER"}, {clBlack, clInfoBk, "BLOCK"},
    {clWhite, clNavy, "LOG"},         {clRed, clNavy, "ERR"},       {clMoneyGreen, clNavy, "TIM"},
};

struct TDebugState {
  // Muted and Hidden hold back window lines only; the log file still receives them.
  bool Muted = false;
  bool Hidden = false;
  bool LogFileEnabled = false;
  bool LogFileRoot = true;
  std::string LogFileName;
  std::string FolderOverride;
  std::FILE* File = nullptr;
  std::string FilePath;
  int FileCounter = 0;
  // Stays between 0 and MaxDebugDepth; each level indents by two spaces.
  int Depth = 0;
  bool AssertionsToLog = false;
  TDateTime TimerStart = 0;
  TDateTime TimerLast = 0;
  std::vector<std::pair<std::string, std::string>> Keys;
  std::unique_ptr<TKVRDebugWindow> Window;
  TDebugWindowFactory Factory;
  bool ConfigBuild = false;

  TDebugState() { TimerStart = TimerLast = Now(); }
  ~TDebugState() {
    if (File) {
      std::fflush(File);
      std::fclose(File);
    }
  }
};

// Script threads log too: one lock serialises the lines, and the debug window (a widget of the
// main thread) gets the lines of other threads when the main thread logs next.
const std::thread::id GMainThread = std::this_thread::get_id();
// Recursive because Emit still holds it when it calls WriteLogFileLine, which locks again; a plain
// mutex would deadlock there.
std::recursive_mutex GLogLock;
// Held without counter or indentation. AddWindowLine adds both on delivery, so the depth shown is
// the one at that moment, not the one when the line was logged.
struct TPendingLine {
  std::string Message;
  TMsgStyleKind Style;
};
std::vector<TPendingLine> GPendingWindowLines;

TDebugState& S() {
  static TDebugState state;
  return state;
}

std::string Indent(int Depth) { return std::string(static_cast<size_t>(2 * Depth), ' '); }

// Pads to three digits: 7 gives "  7 ", while 1234 gives "1234 " and widens the column.
std::string Counter(int N) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3d ", N);
  return buf;
}

// The number comes from the window's own line count, so it is independent of the counter in the
// log file.
void AddWindowLine(const std::string& Message, TMsgStyleKind Style) {
  TDebugState& s = S();
  if (!s.Window || s.Muted || s.Hidden) return;
  s.Window->AddLine(Counter(s.Window->LineCount()) + Indent(s.Depth) + Message, Style);
}

void SelectLast() {
  TDebugState& s = S();
  if (s.Window && !s.Muted && !s.Hidden) s.Window->SelectLastLine();
}

// One log line in the window and in the file.
std::string Emit(const std::string& Message, TMsgStyleKind Style, bool ScriptRoutine = false) {
  std::lock_guard<std::recursive_mutex> lock(GLogLock);
  // The configuration build drops engine lines here, but the caller still gets its text back. The
  // script routines pass true and go on.
  if (S().ConfigBuild && !ScriptRoutine) return Message;
  if (std::this_thread::get_id() != GMainThread) {
    if (S().Window) GPendingWindowLines.push_back({Message, Style});
  } else {
    // Older lines of other threads go first. The queue is emptied before the loop starts, so a log
    // call made from inside AddLine cannot deliver the same lines twice.
    for (const TPendingLine& line : std::exchange(GPendingWindowLines, {})) AddWindowLine(line.Message, line.Style);
    AddWindowLine(Message, Style);
    SelectLast();
  }
  WriteLogFileLine(Message, MsgStyle(Style).Tag);
  return Message;
}

// Keeps the name inside the log folder: "a/b:c" becomes "a_b_c" and ".." becomes "__". An empty
// prefix stays empty, which selects the name form without a prefix.
std::string SanitisePrefix(const std::string& Prefix) {
  std::string out = Prefix;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
  // A name of dots alone would name the folder itself or its parent.
  if (out.find_first_not_of('.') == std::string::npos && !out.empty()) out = std::string(out.size(), '_');
  return out;
}

// The time in the name is that of opening, not of each line. On failure File stays null, so the
// next line tries again.
bool OpenLogFile() {
  TDebugState& s = S();
  const std::string folder = LogFileFolder();
  ForceFolders(folder);
  const std::string path = ResolveDiskFileName(folder + MakeLogFileName(s.LogFileName, Now()));
  s.File = std::fopen(path.c_str(), "ab");
  if (!s.File) s.File = std::fopen(path.c_str(), "wb");
  if (!s.File) return false;
  s.FilePath = path;
  s.FileCounter = 0;
  return true;
}

// The first bracket is the time since the previous timer line, the second since the last reset:
// with a reset at 0 s, a line at 2 s and now 5 s, they show 3 s and 5 s. Each call moves
// TimerLast, so call it once per line.
std::string TimerText(const std::string& Message) {
  TDebugState& s = S();
  const TDateTime now = Now();
  std::string text = "[" + FormatDateTime("nn:ss:zzz", now - s.TimerLast) + "] TOTAL[" +
                     FormatDateTime("nn:ss:zzz", now - s.TimerStart) + "] " + Message;
  s.TimerLast = now;
  return text;
}

// Updates a known name in place and appends a new one, so each name is held once and the search
// can stop at the first match. Empty items, as in "a;;b", are skipped.
void SetKeys(const std::string& Names, const char* Value) {
  for (const std::string& name : SplitDelimitedItems(Names, ';', '"')) {
    if (name.empty()) continue;
    bool found = false;
    for (auto& kv : S().Keys) {
      if (SameText(kv.first, name)) {
        kv.second = Value;
        found = true;
        break;
      }
    }
    if (!found) S().Keys.emplace_back(name, Value);
  }
}

}  // namespace

const TMsgStyle& MsgStyle(TMsgStyleKind Kind) { return GStyles[static_cast<int>(Kind)]; }

void SetDebugWindowFactory(TDebugWindowFactory Factory) { S().Factory = std::move(Factory); }

// ---- Log routines -------------------------------------------------------------------------------

std::string DebugLog(const std::string& Message) { return Emit(Message, TMsgStyleKind::Normal); }
std::string DebugLogError(const std::string& Message) { return Emit(Message, TMsgStyleKind::Error); }
std::string DebugLogInfo(const std::string& Message) { return Emit(Message, TMsgStyleKind::Info); }
std::string DebugLogInfoConcat(const std::string& First, const std::string& Second) {
  return Emit(First + Second, TMsgStyleKind::Info);
}
std::string DebugWriteLog(const std::string& Message) { return Emit(Message, TMsgStyleKind::Log, true); }
std::string DebugWriteErr(const std::string& Message) { return Emit(Message, TMsgStyleKind::Err, true); }

std::string DebugLogTimer(const std::string& Message) {
  // Tested before TimerText runs, so that a dropped line does not move TimerLast and shorten the
  // next interval.
  if (S().ConfigBuild) return Message;
  return Emit(TimerText(Message), TMsgStyleKind::Timer);
}

// Returns the bare message, whereas DebugLogTimer returns the text with the times.
std::string DebugWriteTimer(const std::string& Message) {
  Emit(TimerText(Message), TMsgStyleKind::Tim, true);
  return Message;
}

void DebugBeginBlock(const std::string& Message) {
  if (S().ConfigBuild) return;
  // Logged before the depth rises, and DebugEndBlock lowers it before logging, so both braces
  // stand at the outer level and the lines between them two spaces further in.
  Emit("{    " + Message, TMsgStyleKind::Block);
  if (S().Depth < MaxDebugDepth) ++S().Depth;
}

void DebugEndBlock() {
  if (S().ConfigBuild) return;
  if (S().Depth > 0) --S().Depth;
  Emit("}", TMsgStyleKind::Normal);
}

void DebugAddDelimiter() { Emit(std::string(220, '-'), TMsgStyleKind::Timer); }

void DebugResetDepth() { S().Depth = 0; }
int DebugDepth() { return S().Depth; }

void DebugResetTimer() { S().TimerStart = S().TimerLast = Now(); }

// The log file keeps its lines and its counter.
void DebugClearLog() {
  S().Depth = 0;
  if (S().Window) S().Window->ClearLines();
}

// ---- The window ---------------------------------------------------------------------------------

void CreateDebugWindow(void* Owner) {
  TDebugState& s = S();
  if (s.ConfigBuild || s.Window || !s.Factory) return;
  s.Window = s.Factory(Owner);
  // Applies a hidden state chosen before the window existed; the factory may also return none.
  if (s.Window) s.Window->SetWindowVisible(!s.Hidden);
}

void FreeDebugWindow() { S().Window.reset(); }
TKVRDebugWindow* GetDebugWindow() { return S().Window.get(); }

void SetDebugWindowHidden(bool Hidden) {
  TDebugState& s = S();
  s.Hidden = Hidden;
  // Showing or hiding the window also brings the assertion dialog back after the user has
  // cancelled it.
  s.AssertionsToLog = false;
  if (s.Window) s.Window->SetWindowVisible(!Hidden);
}

bool GetDebugWindowHidden() { return S().Hidden; }
void SetDebugMute(bool Mute) { S().Muted = Mute; }
bool GetDebugMute() { return S().Muted; }

void SetDebugCaption(const std::string& Caption) {
  if (S().Window) S().Window->SetCaption(Caption);
}

// ---- Assertions ---------------------------------------------------------------------------------

void DebugAssert(bool Condition, const std::string& Message) {
  TDebugState& s = S();
  if (Condition || s.ConfigBuild) return;
  const std::string line(23, '-');
  const std::string text = "ASSERT\n\r" + line + "\n\r" + Message + "\n\r" + line + "\n\rDebug It?";
  TKVRDialogService* dialogs = DialogService();
  if (s.AssertionsToLog || !dialogs) {
    // Without a dialog service nothing may block: the assertion goes to the log.
    if (s.Window) {
      // Calls the window directly, so an assertion appears even while muted, without counter or
      // indentation.
      s.Window->AddLine(text, TMsgStyleKind::Assert);
      s.Window->SelectLastLine();
    }
    WriteLogFileLine(text, MsgStyle(TMsgStyleKind::Assert).Tag);
    return;
  }
  // An assertion answered in the dialog is not written to the log.
  switch (dialogs->AssertionDialog(text + "\n\rCancel to disable assertion")) {
    case TAssertionAnswer::Yes:
      BreakIntoDebugger(true);
      break;
    case TAssertionAnswer::Cancel:
      s.AssertionsToLog = true;
      break;
    case TAssertionAnswer::Ignore:
      break;
  }
}

bool GetAssertionsToLog() { return S().AssertionsToLog; }

// Linux reports the attached tracer's process id as "TracerPid:" in this file, 0 for none. The
// label is 10 characters long, hence the offset. If the file cannot be read, no trap is raised.
void BreakIntoDebugger(bool Flag) {
  if (!Flag) return;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      if (std::atoi(line.c_str() + 10) != 0) std::raise(SIGTRAP);
      return;
    }
  }
}

// ---- Debug keys ---------------------------------------------------------------------------------

bool IsDebugKeyOn(const std::string& Name) {
  if (S().ConfigBuild) return false;
  for (const auto& kv : S().Keys)
    if (SameText(kv.first, Name)) return kv.second == "1";
  return false;
}

void DebugKeysTurnOn(const std::string& Names) { SetKeys(Names, "1"); }
// Stores "0" instead of removing the key; IsDebugKeyOn treats that like an unknown name.
void DebugKeysTurnOff(const std::string& Names) { SetKeys(Names, "0"); }
void ClearDebugKeys() { S().Keys.clear(); }

// ---- The log file -------------------------------------------------------------------------------

void SetLogFileEnabled(bool Enabled) { S().LogFileEnabled = Enabled; }
bool GetLogFileEnabled() { return S().LogFileEnabled; }
void SetLogFileRoot(bool Root) { S().LogFileRoot = Root; }
bool GetLogFileRoot() { return S().LogFileRoot; }
void SetLogFileName(const std::string& Prefix) { S().LogFileName = SanitisePrefix(Prefix); }
std::string GetLogFileName() { return S().LogFileName; }
void SetLogFileFolderOverride(const std::string& Folder) { S().FolderOverride = Folder; }

std::string LogFileFolder() {
  TDebugState& s = S();
  if (!s.FolderOverride.empty()) {
    std::string f = s.FolderOverride;
    // OpenLogFile appends the file name directly, so the folder must end with a separator.
    if (f.back() != '/' && f.back() != '\\') f += '/';
    return f;
  }
  // "log" beside the program, or in the user's save folder when LogFileRoot is false.
  if (!s.LogFileRoot) return GetGameSaveFolder() + "log/";
  return GetProgramFolder() + "log/";
}

std::string MakeLogFileName(const std::string& Prefix, TDateTime When) {
  // Callers can pass a prefix that never went through SetLogFileName; for one that did, the second
  // pass changes nothing.
  const std::string prefix = SanitisePrefix(Prefix);
  if (!prefix.empty()) return prefix + "_" + FormatDateTime("yymmdd_hhnnss", When) + ".log";
  return FormatDateTime("yy.mm.dd.hh.nn.ss", When) + ".log";
}

std::string CurrentLogFilePath() { return S().FilePath; }

void CloseLogFile() {
  std::lock_guard<std::recursive_mutex> lock(GLogLock);
  TDebugState& s = S();
  if (s.File) {
    std::fflush(s.File);
    std::fclose(s.File);
  }
  s.File = nullptr;
  s.FilePath.clear();
  s.FileCounter = 0;
}

void WriteLogFileLine(const std::string& Message, const char* Tag) {
  std::lock_guard<std::recursive_mutex> lock(GLogLock);
  TDebugState& s = S();
  if (!s.LogFileEnabled) return;
  if (!s.File && !OpenLogFile()) return;
  std::string line;
  if (Tag) {
    line += Tag;
    line += '|';
  }
  // Tag "INFO", counter 3, depth 1 and message "ok" give "INFO|  3 |  ok".
  line += Counter(s.FileCounter) + "|" + Indent(s.Depth) + Message + "\r\n";
  std::fwrite(line.data(), 1, line.size(), s.File);
  // Flushed after each line so that the log keeps its last lines if the process crashes.
  std::fflush(s.File);
  ++s.FileCounter;
}

void SetDebugConfigBuild(bool Config) { S().ConfigBuild = Config; }
bool GetDebugConfigBuild() { return S().ConfigBuild; }

// An absent switch leaves its setting alone, and the current value serves as the default for a
// present one. A file already open keeps its name and folder.
void ApplyLogFileCommandLine() {
  if (FindCmdLineSwitch("logfileenabled", 1) >= 0)
    SetLogFileEnabled(GetCmdLineSwitchBool("logfileenabled", GetLogFileEnabled()));
  if (FindCmdLineSwitch("logfileroot", 1) >= 0) SetLogFileRoot(GetCmdLineSwitchBool("logfileroot", GetLogFileRoot()));
  if (FindCmdLineSwitch("logfilename", 1) >= 0) SetLogFileName(GetCmdLineSwitchValue("logfilename", GetLogFileName()));
}

// ---- Dialog service -----------------------------------------------------------------------------

namespace {
std::unique_ptr<TKVRDialogService>& DialogSlot() {
  static std::unique_ptr<TKVRDialogService> service;
  return service;
}
}  // namespace

// The assignment frees the previous service, so pointers obtained earlier from DialogService
// become invalid.
void InstallDialogService(std::unique_ptr<TKVRDialogService> Service) { DialogSlot() = std::move(Service); }
TKVRDialogService* DialogService() { return DialogSlot().get(); }

}  // namespace kvr
