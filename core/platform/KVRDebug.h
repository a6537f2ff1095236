#pragma once
// The diagnostic channel: log routines with a style, going to the debug window when one is
// installed and to the log file when file logging is on; nested blocks, a timer, assertions and
// debug keys.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/rtl/RtlFormat.h"

namespace kvr {

enum class TMsgStyleKind { Normal, Error, Info, Assert, Timer, Block, Log, Err, Tim };

// Packed colours: red in bits 0..7, green 8..15, blue 16..23; negative values name a system
// colour by their low byte.
struct TMsgStyle {
  int32_t TextColor;
  int32_t BackColor;
  const char* Tag;
};
const TMsgStyle& MsgStyle(TMsgStyleKind Kind);

inline constexpr int MaxDebugDepth = 14;

// The debug window, installed by the window layer. Core formats each line; the window shows it.
class TKVRDebugWindow {
public:
  virtual ~TKVRDebugWindow() = default;
  virtual int LineCount() const = 0;
  virtual void AddLine(const std::string& Text, TMsgStyleKind Style) = 0;
  virtual void SelectLastLine() = 0;
  virtual void ClearLines() = 0;
  virtual void SetWindowVisible(bool Visible) = 0;
  virtual void SetCaption(const std::string& Caption) = 0;
};
using TDebugWindowFactory = std::function<std::unique_ptr<TKVRDebugWindow>(void* Owner)>;
void SetDebugWindowFactory(TDebugWindowFactory Factory);

// ---- Log routines: each returns the text it logged ----------------------------------------------
std::string DebugLog(const std::string& Message);
std::string DebugLogError(const std::string& Message);
template <typename... A>
std::string DebugLogErrorFmt(std::string_view Fmt, const A&... Args) {
  return DebugLogError(Format(Fmt, Args...));
}
std::string DebugLogInfo(const std::string& Message);
std::string DebugLogInfoConcat(const std::string& First, const std::string& Second);
// The "LOG", "ERR" and "TIM" routines serve the script log natives; they write the log file in
// every build.
std::string DebugWriteLog(const std::string& Message);
std::string DebugWriteErr(const std::string& Message);
std::string DebugLogTimer(const std::string& Message);
std::string DebugWriteTimer(const std::string& Message);
void DebugBeginBlock(const std::string& Message);
void DebugEndBlock();
void DebugAddDelimiter();

void DebugResetDepth();
int DebugDepth();
void DebugResetTimer();
void DebugClearLog();

void CreateDebugWindow(void* Owner);
void FreeDebugWindow();
TKVRDebugWindow* GetDebugWindow();
void SetDebugWindowHidden(bool Hidden);
bool GetDebugWindowHidden();
void SetDebugMute(bool Mute);
bool GetDebugMute();
void SetDebugCaption(const std::string& Caption);

void DebugAssert(bool Condition, const std::string& Message);
bool GetAssertionsToLog();
// Traps into an attached debugger; without one the trap would end the process, so it is skipped.
void BreakIntoDebugger(bool Flag);

bool IsDebugKeyOn(const std::string& Name);
void DebugKeysTurnOn(const std::string& Names);
void DebugKeysTurnOff(const std::string& Names);
void ClearDebugKeys();

// ---- The log file -------------------------------------------------------------------------------
void SetLogFileEnabled(bool Enabled);
bool GetLogFileEnabled();
void SetLogFileRoot(bool Root);
bool GetLogFileRoot();
// The prefix of the log file's name. Characters that would leave the log folder ("/", "\", ":",
// control characters) are replaced by "_".
void SetLogFileName(const std::string& Prefix);
std::string GetLogFileName();
// The log folder (with a trailing "/") for LogFileRoot true or false; an override replaces both
// (hosts and tests; empty restores the default).
std::string LogFileFolder();
void SetLogFileFolderOverride(const std::string& Folder);
// "yy.mm.dd.hh.nn.ss.log", or the prefix, "_", "yymmdd_hhnnss" and ".log".
std::string MakeLogFileName(const std::string& Prefix, TDateTime When);
// The path of the open log file (empty while none is open).
std::string CurrentLogFilePath();
// Closes the log file; the next file line opens a new one (and the counter restarts at 0).
void CloseLogFile();
// Writes one line to the log file when file logging is on: tag, "|", counter "%3d ", "|",
// indentation and message (without a tag: counter, "|", indentation, message).
void WriteLogFileLine(const std::string& Message, const char* Tag);

// The configuration program's build: its engine code logs nothing (the "LOG", "ERR" and "TIM"
// routines still write the file), and it has no debug window, assertions or debug keys.
void SetDebugConfigBuild(bool Config);
bool GetDebugConfigBuild();

// Reads "LogFileEnabled", "LogFileRoot" and "LogFileName" from the command line switches
// "logfileenabled", "logfileroot", "logfilename" (values as given after the switch).
void ApplyLogFileCommandLine();

}  // namespace kvr
