// The general natives on the debug log, file names and dates, the manager's file stream, disk
// files and stream handles. Every file name a script gives goes through the file layer's
// confining routine: a refused name does nothing. Streams a script opens are entries of the
// script handle table (as TStream) owned by this unit until the script closes them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRAtomicFileStream.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "script/api/XDScriptMisc.h"
#include "script/api/XDScriptMiscUnits.h"
#include "script/compiler/DSUnit.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDMScriptLists.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

// ---- shared helpers ----------------------------------------------------------------------------

void ScriptMiscSleep(int32_t AMilliseconds) {
  // A negative time is held to 0, so neither the hook nor the thread's own sleep is handed a
  // negative pause.
  const int32_t ms = std::max(0, AMilliseconds);
  // The host is asked again at each call, so a Sleep service installed later takes effect from the
  // next pause on.
  if (const auto hook = ScriptMiscHost().Sleep) {
    hook(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The length of the pause comes from the shared script variable at the moment of the call, so a
// script that assigns IntSafeSleepTime changes the next Safe... native. A negative value ends as 0
// in ScriptMiscSleep.
void ScriptMiscSafeSleep() {
  const TGuestAddr a = ScriptMiscVariableAddress("IntSafeSleepTime");
  ScriptMiscSleep(TKVRGuestMemory::Instance().Read<int32_t>(a));
}

// The result is a name for the file layer (FileStreamExists, CreateFileStream,
// CreateFileSaveStream). Calls that go straight to the operating system need the path from
// ConfineScriptDiskName instead.
bool ConfineScriptFileName(std::string_view AName, std::string& AResolved) { return ConfineFileName(AName, AResolved); }

// Confining comes first, so only an accepted name is turned into a disk path. APath stays as it
// was when the name is refused, and callers must test the result before using it.
bool ConfineScriptDiskName(std::string_view AName, std::string& APath) {
  std::string name;
  if (!ConfineFileName(AName, name)) return false;
  APath = ResolveDiskFileName(name);
  return true;
}

// Gives the host pointer of a guest range, or nullptr when some part of it lacks the permission in
// ANeed. The first probe is at AAddress itself, because its page may begin below the range; later
// probes are at page starts. With 4096-byte pages, 4 bytes at 0x1FFE would be probed at 0x1FFE and
// at 0x2000.
uint8_t* GuestRange(TKVRGuestMemory& AMemory, TGuestAddr AAddress, int32_t ASize, uint8_t ANeed) {
  // Zero and negative sizes end here, which also keeps the unsigned cast below from turning a
  // negative size into a huge one.
  if (ASize < 1) return nullptr;
  // The sum is made in 64 bits so it cannot wrap: 0xFFFFFFF0 plus 32 gives 0x100000010, which the
  // bound then compares correctly, and not 0x10.
  const uint64_t end = uint64_t(AAddress) + uint32_t(ASize);
  if (end > GuestLayout::SpaceSize) return nullptr;
  // Every page of the range, not only its ends: a range may span an unmapped page.
  for (uint64_t page = AAddress & ~uint64_t(GuestLayout::PageSize - 1); page < end; page += GuestLayout::PageSize)
    if (!AMemory.GuestPtr(TGuestAddr(std::max<uint64_t>(page, AAddress)), 1, ANeed)) return nullptr;
  return AMemory.GuestPtr(AAddress, uint32_t(ASize), ANeed);
}

namespace {

// ---- sleep and log -------------------------------------------------------------------------------

// Whether the debug window shows (it has no query of its own): set when it is made, shown, hidden.
std::atomic<bool> GLogVisible{false};

void NSleep(int32_t ms) { ScriptMiscSleep(ms); }
// Serves both Trace and SafeTrace: the message is dropped, and SafeTrace makes no pause.
void Trace(std::string) {}
void NLog(std::string msg) { DebugWriteLog(msg); }
// The Safe... natives write first and pause afterwards, so the message has been handed to the log
// before the script waits.
void SafeLog(std::string msg) {
  NLog(msg);
  ScriptMiscSafeSleep();
}
// Replaces the debug caption and adds no line to the log.
void LogEx(std::string msg) { SetDebugCaption(msg); }
void SafeLogEx(std::string msg) {
  LogEx(msg);
  ScriptMiscSafeSleep();
}
void ErrorLog(std::string msg) { DebugWriteErr(msg); }
void SafeErrorLog(std::string msg) {
  ErrorLog(msg);
  ScriptMiscSafeSleep();
}
void TimeLog(std::string msg) { DebugWriteTimer(msg); }
void SafeTimeLog(std::string msg) {
  TimeLog(msg);
  ScriptMiscSafeSleep();
}
// Opens a block that LogClose ends, so scripts must pair the two. LogOpen("Load") heads its block
// with "----- Load -----".
void LogOpen(std::string msg) { DebugBeginBlock("----- " + msg + " -----"); }
void SafeLogOpen(std::string msg) {
  LogOpen(msg);
  ScriptMiscSafeSleep();
}
void LogClose() { DebugEndBlock(); }
void SafeLogClose() {
  LogClose();
  ScriptMiscSafeSleep();
}
void TimeLogReset() { DebugResetTimer(); }
void LogClear() {
  if (GetDebugWindow()) DebugClearLog();
}
// An existing window is kept as it is, along with its visible state.
void LogCreateWnd() {
  if (GetDebugWindow()) return;
  CreateDebugWindow(nullptr);
  // The flag is worked out after creation: it is true only if a window now exists and the global
  // hidden switch is off.
  GLogVisible = GetDebugWindow() && !GetDebugWindowHidden();
}
void LogReleaseWnd() {
  FreeDebugWindow();
  GLogVisible = false;
}
bool IsLogWndCreated() { return GetDebugWindow() != nullptr; }
void LogDisabled(bool dis) { SetDebugMute(dis); }
bool IsLogDisabled() { return GetDebugMute(); }
// The hidden switch is set even without a window, and LogCreateWnd reads it later. The visible
// flag follows only when there is a window to show or hide.
void LogGlobalDisabled(bool dis) {
  SetDebugWindowHidden(dis);
  if (GetDebugWindow()) GLogVisible = !dis;
}
bool IsLogGlobalDisabled() { return GetDebugWindowHidden(); }
// Without a window the request is dropped and not remembered for a window made later.
void LogVisible(bool vis) {
  if (TKVRDebugWindow* w = GetDebugWindow()) {
    w->SetWindowVisible(vis);
    GLogVisible = vis;
  }
}
// The window is tested as well as the flag, so a window freed by other code than LogReleaseWnd
// does not count as visible.
bool IsLogVisible() { return GetDebugWindow() && GLogVisible; }
void NSetLogFileEnabled(bool val) { SetLogFileEnabled(val); }
bool NGetLogFileEnabled() { return GetLogFileEnabled(); }

// ---- file names and dates ------------------------------------------------------------------------

std::string NExtractFileName(std::string afile) {
  // Without the folder and without the last two extensions.
  return ChangeFileExt(ChangeFileExt(ExtractFileName(afile), ""), "");
}
std::string NExtractFileExt(std::string afile) { return ExtractFileExt(afile); }
std::string NExtractFilePath(std::string afile) { return ExtractFilePath(afile); }
// False covers a refused name as well as a missing file; the script cannot tell the two apart.
bool IsFileExists(std::string afile) {
  std::string name;
  return ConfineScriptFileName(afile, name) && FileStreamExists(name);
}

// Packed file date-time: seconds / 2 in bits 0..4, minutes 5..10, hours 11..15, day 16..20,
// month 21..24, years since 1980 from bit 25; local time.
int32_t PackFileDate(std::time_t t) {
  // localtime_r fills this local record, so threads packing dates at the same time do not share a
  // buffer.
  std::tm lt{};
  localtime_r(&t, &lt);
  // The year has seven bits, hence 1980 to 2107 (0 to 127). Years from 2044 on set the top bit and
  // make the packed number negative, yet no real date packs to -1, since that would need month 15.
  const int year = std::clamp(lt.tm_year + 1900, 1980, 2107);
  // For example 2024-03-15 13:45:31 packs as 44, 3, 15, 13, 45 and 15, which is 0x586F6DAF or
  // 1483697583. The odd second is lost: unpacking gives 13:45:30.
  return int32_t(uint32_t(year - 1980) << 25 | uint32_t(lt.tm_mon + 1) << 21 | uint32_t(lt.tm_mday) << 16 |
                 uint32_t(lt.tm_hour) << 11 | uint32_t(lt.tm_min) << 5 | uint32_t(lt.tm_sec / 2));
}
bool UnpackFileDate(int32_t packed, TDateTime& out) {
  // The shifts work on the unsigned value, so a negative packed date (2044 or later) yields its
  // year without sign bits.
  const uint32_t v = uint32_t(packed);
  TDateTime d, t;
  // Zero has month 0 and day 0, and FileAge's -1 has month 15, so both fail here and
  // DateTimeFormat answers empty text for them.
  if (!TryEncodeDate(int(v >> 25) + 1980, int(v >> 21 & 15), int(v >> 16 & 31), d)) return false;
  if (!TryEncodeTime(int(v >> 11 & 31), int(v >> 5 & 63), int(v & 31) * 2, 0, t)) return false;
  // A TDateTime counts days, with the time of day as the fraction, so the two parts simply add.
  // The output is written only after both parts were accepted.
  out = d + t;
  return true;
}
int32_t FileAge(std::string filename) {
  std::string path;
  struct stat st {};
  // A refused name, a missing file and anything but a regular file, such as a folder, all answer
  // -1.
  if (!ConfineScriptDiskName(filename, path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return PackFileDate(st.st_mtime);
}
std::string DateTimeNow(std::string format) { return FormatDateTime(format, Now()); }
std::string DateTimeFormat(std::string format, int32_t datetime) {
  TDateTime dt;
  return UnpackFileDate(datetime, dt) ? FormatDateTime(format, dt) : std::string();
}

// ---- writing streams ------------------------------------------------------------------------------

// A script's write stream is a save: its bytes replace the file only when the script closes it.
// A failed save is logged and the old file stays.
void FinishWriteStream(TStream* AStream) {
  // Both CloseFile and CloseManagerStream pass whatever stream they close, so CommitFileStream has
  // to cope with read streams and, from the manager, with nullptr. Exceptions stop here, and the
  // close goes on to release the stream.
  try {
    CommitFileStream(AStream);
  } catch (const std::exception& e) {
    DebugLogError(e.what());
  }
}
std::unique_ptr<TStream> OpenScriptWriteStream(const std::string& AName) {
  std::string name;
  if (!ConfineScriptFileName(AName, name)) return nullptr;
  // The stream is a pending save. Destroying it without FinishWriteStream skips the commit, so
  // each path that closes a script's stream must go through that routine.
  return CreateFileSaveStream(name);
}
std::unique_ptr<TStream> OpenScriptReadStream(const std::string& AName) {
  std::string name;
  // Missing files are sorted out by the test, so the script gets the handle 0 or an empty manager
  // stream.
  if (!ConfineScriptFileName(AName, name) || !FileStreamExists(name)) return nullptr;
  return CreateFileStream(name, fmFileLoad);
}

// Reads up to ASize bytes into AOut; the bytes past the stream's end keep their values.
void ReadSome(TStream& s, void* AOut, int64_t ASize) {
  // The count read is not reported, so callers fill AOut with a sensible value beforehand.
  if (ASize > 0) s.Read(AOut, ASize);
}
// Skips ASize bytes, staying within the stream.
void SkipSome(TStream& s, int64_t ASize) {
  const int64_t pos = s.Position(), size = s.Size();
  // With size 10 and position 8, skipping 4 stops at 10 and skipping -20 stops at 0. The outer min
  // and max keep the limits in order, and a position already past the end is not pulled back by a
  // forward skip.
  s.SetPosition(std::clamp<int64_t>(pos + ASize, std::min(pos, int64_t(0)), std::max(pos, size)));
}

// ---- the manager's file stream -------------------------------------------------------------------

std::mutex GManagerStreamLock;

// The caller must hold GManagerStreamLock; it is not recursive, so this routine cannot take it
// itself.
void CloseManagerStream() {
  TXDMScriptLists& lists = ScriptManagerLists();
  // The commit must come before the list lets go of the stream, because the list owns it and the
  // written bytes would otherwise not be saved.
  FinishWriteStream(lists.FileStream());
  lists.SetFileStream(nullptr);
}
void OpenFileStreamForRead(std::string afilename) {
  std::lock_guard<std::mutex> g(GManagerStreamLock);
  // Closing first commits an earlier write, so a script can write a file and at once open the same
  // name for reading.
  CloseManagerStream();
  // A refused or missing file leaves the manager without a stream: reads then answer 0 and writes
  // do nothing.
  ScriptManagerLists().SetFileStream(OpenScriptReadStream(afilename));
}
void OpenFileStreamForWrite(std::string afilename) {
  std::lock_guard<std::mutex> g(GManagerStreamLock);
  CloseManagerStream();
  ScriptManagerLists().SetFileStream(OpenScriptWriteStream(afilename));
}
void CloseFileStream() {
  std::lock_guard<std::mutex> g(GManagerStreamLock);
  CloseManagerStream();
}
void FileStreamWriteInteger(int32_t avalue) {
  std::lock_guard<std::mutex> g(GManagerStreamLock);
  // The four bytes go out in the host's memory order, the same order FileStreamReadInteger
  // expects.
  if (TStream* s = ScriptManagerLists().FileStream()) s->Write(&avalue, 4);
}
int32_t FileStreamReadInteger() {
  std::lock_guard<std::mutex> g(GManagerStreamLock);
  // Starting from 0 gives a defined answer without a stream or at its end, which a script cannot
  // tell from a stored 0.
  int32_t v = 0;
  if (TStream* s = ScriptManagerLists().FileStream()) ReadSome(*s, &v, 4);
  return v;
}

// ---- disk files ----------------------------------------------------------------------------------

namespace fs = std::filesystem;

// Copies the disk file through a save, so a failed copy leaves the target as it was.
bool CopyDiskFile(const std::string& src, const std::string& dst) {
  std::unique_ptr<TStream> in;
  // The source is opened before the target's save is begun, so a missing source does not touch the
  // target.
  try {
    in = OpenDiskFileStream(src, fmFileLoad);
  } catch (const std::exception&) {
    // A source that cannot be opened is reported only by the result; failures after this point are
    // also logged.
    return false;
  }
  try {
    std::unique_ptr<TKVRAtomicFileStream> out = std::make_unique<TKVRAtomicFileStream>(dst);
    char buf[65536];
    // Copies in pieces of up to 64 KB, writing just the bytes each read returned, until a read
    // gives 0 or less.
    for (int64_t n; (n = in->Read(buf, sizeof buf)) > 0;) out->WriteBuffer(buf, n);
    // Only this replaces the target. An exception before it destroys the stream uncommitted and
    // leads to the handler below.
    out->Commit();
    return true;
  } catch (const std::exception& e) {
    DebugLogError(e.what());
    return false;
  }
}
void CopyFileStream(std::string srcfilename, std::string dstfilename) {
  std::string src, dst;
  if (!ConfineScriptDiskName(srcfilename, src) || !ConfineScriptDiskName(dstfilename, dst)) return;
  CopyDiskFile(src, dst);
}
void DeleteFileStream(std::string filename) {
  std::string path;
  std::error_code ec;
  // The regular-file test keeps folders from being removed, and the error_code forms keep file
  // system exceptions from reaching the script.
  if (ConfineScriptDiskName(filename, path) && fs::is_regular_file(path, ec)) fs::remove(path, ec);
}
void MoveFileStream(std::string srcfilename, std::string dstfilename) {
  std::string src, dst;
  std::error_code ec;
  if (!ConfineScriptDiskName(srcfilename, src) || !ConfineScriptDiskName(dstfilename, dst) ||
      !fs::is_regular_file(src, ec))
    return;
  // A rename within one volume replaces an existing target file, unlike RenameFileStream, which
  // leaves an existing target alone.
  fs::rename(src, dst, ec);
  // Across volumes: copy, then remove the source once the copy is complete.
  if (ec == std::errc::cross_device_link && CopyDiskFile(src, dst)) fs::remove(src, ec);
}
void RenameFileStream(std::string oldfilename, std::string newfilename) {
  std::string src, dst;
  std::error_code ec;
  if (!ConfineScriptDiskName(oldfilename, src) || !ConfineScriptDiskName(newfilename, dst) ||
      !fs::is_regular_file(src, ec) || fs::exists(dst, ec))
    return;
  // There is no copy for a target on another volume here; the rename then fails quietly and the
  // source stays.
  fs::rename(src, dst, ec);
}

// ---- stream handles -------------------------------------------------------------------------------

// The streams scripts opened, by handle. One lock serialises the stream natives, so a stream is
// never closed under another thread's read.
std::recursive_mutex GStreamLock;
std::map<int32_t, std::unique_ptr<TStream>>& OwnedStreams() {
  // The map is allocated once and not destroyed at exit, so no stream is torn down during static
  // destruction. CloseScriptStreams is what commits streams still open. Callers hold GStreamLock
  // while using the map.
  static auto* m = new std::map<int32_t, std::unique_ptr<TStream>>;
  return *m;
}

// Takes ownership of the stream and returns its handle, or 0 when the open failed.
int32_t EnterStream(std::unique_ptr<TStream> s) {
  if (!s) return 0;
  std::lock_guard<std::recursive_mutex> g(GStreamLock);
  const int32_t h = HandleOfScriptStream(s.get());
  // With no handle the script could not close the stream, so it is destroyed on return, without a
  // commit.
  if (h == 0) return 0;
  OwnedStreams()[h] = std::move(s);
  return h;
}

int32_t OpenFileRead(std::string filename) { return EnterStream(OpenScriptReadStream(filename)); }
int32_t OpenFileWrite(std::string filename) { return EnterStream(OpenScriptWriteStream(filename)); }
void CloseFile(int32_t fs) {
  std::lock_guard<std::recursive_mutex> g(GStreamLock);
  auto& owned = OwnedStreams();
  const auto it = owned.find(fs);
  // Only streams opened by scripts are in the map, so an engine stream's handle is ignored here.
  // The handle must also still resolve to the very stream kept under it.
  if (it == owned.end() || ScriptStreamOfHandle(fs) != it->second.get()) return;
  // The order matters: the stream leaves the map and the handle table first, so no number names it
  // any more, and is then committed. The local pointer frees it at the end, still under the lock.
  std::unique_ptr<TStream> s = std::move(it->second);
  owned.erase(it);
  TXScriptHandleTable::Instance().Forget(s.get());
  FinishWriteStream(s.get());
}

// Runs AOp on the stream of a stream handle; nothing for 0 or a number that names no stream.
template <class Op> void WithStream(int32_t h, Op&& AOp) {
  // The lock is held for the whole of AOp, so another thread's CloseFile waits until the operation
  // is done.
  std::lock_guard<std::recursive_mutex> g(GStreamLock);
  if (TStream* s = ScriptStreamOfHandle(h)) AOp(*s);
}

int32_t SizeFile(int32_t fs) {
  int32_t n = 0;
  // Larger streams are reported as 2147483647, as the script's Integer has 32 bits.
  WithStream(fs, [&](TStream& s) { n = int32_t(std::min<int64_t>(s.Size(), INT32_MAX)); });
  return n;
}
// Writes the value's raw bytes with no type mark: 4 for Integer and Float, 1 for Byte. Scripts
// must read values back in the order and types they were written.
template <class T> void WriteValue(int32_t fs, T v) {
  WithStream(fs, [&](TStream& s) { s.Write(&v, sizeof v); });
}
void WriteInteger(int32_t fs, int32_t v) { WriteValue(fs, v); }
void WriteFloat(int32_t fs, float v) { WriteValue(fs, v); }
// Goes through a byte so that a Boolean takes exactly one byte of 0 or 1 in the file.
void WriteBoolean(int32_t fs, bool v) { WriteValue(fs, uint8_t(v ? 1 : 0)); }
void WriteByte(int32_t fs, uint8_t v) { WriteValue(fs, v); }
void WriteString(TKVRCpu&, int32_t fs, TKVRGuestString v) {
  WithStream(fs, [&](TStream& s) {
    // A string is stored as a 4-byte length and its bytes, without a terminator: "abc" takes 7
    // bytes and an empty string 4.
    const std::string_view t = v.View();
    const int32_t n = int32_t(t.size());
    s.Write(&n, 4);
    if (n) s.Write(t.data(), n);
  });
}
// The range must lie in guest memory the script may read; host memory is never reached.
void WriteBuffer(TKVRCpu& ACpu, int32_t fs, TKVRGuestPointer val, int32_t size) {
  WithStream(fs, [&](TStream& s) {
    // No length is stored, so the reader must know the size. A range that fails the check writes
    // nothing.
    if (const uint8_t* p = GuestRange(ACpu.Memory(), val.Address, size, GuestPermRead)) s.Write(p, size);
  });
}
template <class T> void ReadValue(int32_t fs, TKVRVar<T> v) {
  WithStream(fs, [&](TStream& s) {
    // Starting from the variable's current value means a read at the end changes nothing, and a
    // short one replaces only the bytes it got.
    T x = v.Get();
    ReadSome(s, &x, sizeof x);
    v.Set(x);
  });
}
void ReadInteger(int32_t fs, TKVRVar<int32_t> v) { ReadValue(fs, v); }
void ReadFloat(int32_t fs, TKVRVar<float> v) { ReadValue(fs, v); }
void ReadBoolean(int32_t fs, TKVRVar<bool> v) {
  WithStream(fs, [&](TStream& s) {
    uint8_t b = 0;
    // Any byte but 0 counts as True, so the raw byte is not copied into a bool. At the end of the
    // stream the variable keeps its value.
    if (s.Read(&b, 1) == 1) v.Set(b != 0);
  });
}
void ReadByte(int32_t fs, TKVRVar<uint8_t> v) { ReadValue(fs, v); }
// A length is bounded by the bytes left; a negative one reads nothing.
int32_t ReadLength(TStream& s) {
  int32_t n = 0;
  // The answer -1 means the length itself could not be read, which ReadString tells apart from a
  // stored length of 0.
  if (s.Read(&n, 4) != 4) return -1;
  // With 12 bytes left, a stored length of 1000 becomes 12, so a damaged length cannot cause a
  // huge allocation.
  return int32_t(std::clamp<int64_t>(n, 0, std::max<int64_t>(0, s.Size() - s.Position())));
}
void ReadString(int32_t fs, TKVRStringVar v) {
  WithStream(fs, [&](TStream& s) {
    const int32_t n = ReadLength(s);
    // Without a length the variable keeps its old text, whereas a length of 0 sets it to empty.
    if (n < 0) return;
    std::string t(size_t(n), '\0');
    // Cuts the text to the bytes really read, so a short read leaves no zero bytes at its end.
    if (n) t.resize(size_t(std::max<int64_t>(0, s.Read(t.data(), n))));
    v.Set(t);
  });
}
// Reads into the memory the pointer variable points to, which must be writable guest memory.
void ReadBuffer(TKVRCpu& ACpu, int32_t fs, TKVRVar<TKVRGuestPointer> val, int32_t size) {
  WithStream(fs, [&](TStream& s) {
    // The pointer variable itself is not changed, only the memory behind it. A range with any page
    // that is not writable reads nothing and leaves the stream's position alone.
    if (uint8_t* p = GuestRange(ACpu.Memory(), val.Get().Address, size, GuestPermWrite)) ReadSome(s, p, size);
  });
}
void SeekInteger(int32_t fs) { WithStream(fs, [](TStream& s) { SkipSome(s, 4); }); }
void SeekByte(int32_t fs) { WithStream(fs, [](TStream& s) { SkipSome(s, 1); }); }
void SeekString(int32_t fs) {
  WithStream(fs, [](TStream& s) {
    // ReadLength has already moved past the 4-byte length, so only the text's bytes remain to be
    // skipped.
    const int32_t n = ReadLength(s);
    if (n > 0) SkipSome(s, n);
  });
}
// A negative size moves backwards, stopping at the start of the stream.
void SeekBuffer(int32_t fs, int32_t size) { WithStream(fs, [&](TStream& s) { SkipSome(s, size); }); }

}  // namespace

int32_t HandleOfScriptStream(TStream* AStream) {
  // The table enters the stream as a foreign object under the class name "TStream"; ownership
  // stays with the caller, who must have the table forget it before freeing it, as CloseFile does.
  return AStream ? TXScriptHandleTable::Instance().HandleOfForeign<TStream>(AStream, "TStream") : 0;
}
TStream* ScriptStreamOfHandle(int32_t AHandle) {
  return AHandle ? TXScriptHandleTable::Instance().Resolve<TStream>(AHandle) : nullptr;
}
void CloseScriptStreams() {
  // CloseFile takes this lock again on the same thread, which is why GStreamLock is recursive.
  std::lock_guard<std::recursive_mutex> g(GStreamLock);
  auto& owned = OwnedStreams();
  while (!owned.empty()) CloseFile(owned.begin()->first);
}

// Each declaration text must agree with its C++ function in the number, order and types of
// parameters; a script sees only the name in the text, so NSleep and NLog appear as Sleep and Log.
void RegisterScriptMiscLog(TDSUnit& u) {
  RegisterReusedNative<&NSleep>(u, "procedure Sleep(const milisecvalue: Integer)");
  RegisterReusedNative<&Trace>(u, "procedure Trace(const msg: String)");
  RegisterReusedNative<&Trace>(u, "procedure SafeTrace(const msg: String)");
  RegisterReusedNative<&NLog>(u, "procedure Log(const msg: String)");
  RegisterReusedNative<&SafeLog>(u, "procedure SafeLog(const msg: String)");
  RegisterReusedNative<&LogEx>(u, "procedure LogEx(const msg: String)");
  RegisterReusedNative<&SafeLogEx>(u, "procedure SafeLogEx(const msg: String)");
  RegisterReusedNative<&ErrorLog>(u, "procedure ErrorLog(const msg: String)");
  RegisterReusedNative<&SafeErrorLog>(u, "procedure SafeErrorLog(const msg: String)");
  RegisterReusedNative<&TimeLog>(u, "procedure TimeLog(const msg: String)");
  RegisterReusedNative<&SafeTimeLog>(u, "procedure SafeTimeLog(const msg: String)");
  RegisterReusedNative<&LogOpen>(u, "procedure LogOpen(const msg: String)");
  RegisterReusedNative<&SafeLogOpen>(u, "procedure SafeLogOpen(const msg: String)");
  RegisterReusedNative<&LogClose>(u, "procedure LogClose()");
  RegisterReusedNative<&SafeLogClose>(u, "procedure SafeLogClose()");
  RegisterReusedNative<&TimeLogReset>(u, "procedure TimeLogReset()");
  RegisterReusedNative<&LogClear>(u, "procedure LogClear()");
  RegisterReusedNative<&LogCreateWnd>(u, "procedure LogCreateWnd()");
  RegisterReusedNative<&LogReleaseWnd>(u, "procedure LogReleaseWnd()");
  RegisterReusedNative<&IsLogWndCreated>(u, "function IsLogWndCreated: Boolean");
  RegisterReusedNative<&LogDisabled>(u, "procedure LogDisabled(dis: Boolean)");
  RegisterReusedNative<&IsLogDisabled>(u, "function IsLogDisabled: Boolean");
  RegisterReusedNative<&LogGlobalDisabled>(u, "procedure LogGlobalDisabled(dis: Boolean)");
  RegisterReusedNative<&IsLogGlobalDisabled>(u, "function IsLogGlobalDisabled: Boolean");
  RegisterReusedNative<&LogVisible>(u, "procedure LogVisible(vis: Boolean)");
  RegisterReusedNative<&IsLogVisible>(u, "function IsLogVisible: Boolean");
}

void RegisterScriptMiscLogFile(TDSUnit& u) {
  RegisterReusedNative<&NSetLogFileEnabled>(u, "procedure SetLogFileEnabled(val: Boolean)");
  RegisterReusedNative<&NGetLogFileEnabled>(u, "function GetLogFileEnabled: Boolean");
}

void RegisterScriptMiscFileNames(TDSUnit& u) {
  RegisterReusedNative<&NExtractFileName>(u, "function ExtractFileName(const afile: String): String");
  RegisterReusedNative<&NExtractFileExt>(u, "function ExtractFileExt(const afile: String): String");
  RegisterReusedNative<&NExtractFilePath>(u, "function ExtractFilePath(const afile: String): String");
  RegisterReusedNative<&IsFileExists>(u, "function IsFileExists(const afile: String): Boolean");
  RegisterReusedNative<&FileAge>(u, "function FileAge(const filename: String): Integer");
  RegisterReusedNative<&DateTimeNow>(u, "function DateTimeNow(const format: String): String");
  RegisterReusedNative<&DateTimeFormat>(u, "function DateTimeFormat(const format: String; const datetime: Integer): String");
}

void RegisterScriptMiscFileStream(TDSUnit& u) {
  RegisterReusedNative<&OpenFileStreamForRead>(u, "procedure OpenFileStreamForRead(const afilename: String)");
  RegisterReusedNative<&OpenFileStreamForWrite>(u, "procedure OpenFileStreamForWrite(const afilename: String)");
  RegisterReusedNative<&CloseFileStream>(u, "procedure CloseFileStream");
  RegisterReusedNative<&FileStreamWriteInteger>(u, "procedure FileStreamWriteInteger(const avalue: Integer)");
  RegisterReusedNative<&FileStreamReadInteger>(u, "function FileStreamReadInteger: Integer");
}

void RegisterScriptMiscDiskFiles(TDSUnit& u) {
  RegisterReusedNative<&CopyFileStream>(u, "procedure CopyFileStream(const srcfilename, dstfilename: String)");
  RegisterReusedNative<&DeleteFileStream>(u, "procedure DeleteFileStream(const filename: String)");
  RegisterReusedNative<&MoveFileStream>(u, "procedure MoveFileStream(const srcfilename, dstfilename: String)");
  RegisterReusedNative<&RenameFileStream>(u, "procedure RenameFileStream(const oldfilename, newfilename: String)");
}

// In these declarations a var parameter corresponds to a TKVRVar or TKVRStringVar in the C++
// function, through which the value is handed back.
void RegisterScriptMiscStreams(TDSUnit& u) {
  RegisterReusedNative<&OpenFileRead>(u, "function OpenFileRead(const filename: String): Integer");
  RegisterReusedNative<&OpenFileWrite>(u, "function OpenFileWrite(const filename: String): Integer");
  RegisterReusedNative<&CloseFile>(u, "procedure CloseFile(const fs: Integer)");
  RegisterReusedNative<&SizeFile>(u, "function SizeFile(const fs: Integer): Integer");
  RegisterReusedNative<&WriteInteger>(u, "procedure WriteInteger(const fs: Integer; const val: Integer)");
  RegisterReusedNative<&WriteFloat>(u, "procedure WriteFloat(const fs: Integer; const val: Float)");
  RegisterReusedNative<&WriteBoolean>(u, "procedure WriteBoolean(const fs: Integer; const val: Boolean)");
  RegisterReusedNative<&WriteString>(u, "procedure WriteString(const fs: Integer; const val: String)");
  RegisterReusedNative<&WriteByte>(u, "procedure WriteByte(const fs: Integer; const val: Byte)");
  RegisterReusedNative<&WriteBuffer>(u, "procedure WriteBuffer(const fs: Integer; const val: Pointer; const size: Integer)");
  RegisterReusedNative<&ReadInteger>(u, "procedure ReadInteger(const fs: Integer; var val: Integer)");
  RegisterReusedNative<&ReadFloat>(u, "procedure ReadFloat(const fs: Integer; var val: Float)");
  RegisterReusedNative<&ReadBoolean>(u, "procedure ReadBoolean(const fs: Integer; var val: Boolean)");
  RegisterReusedNative<&ReadString>(u, "procedure ReadString(const fs: Integer; var val: String)");
  RegisterReusedNative<&ReadByte>(u, "procedure ReadByte(const fs: Integer; var val: Byte)");
  RegisterReusedNative<&ReadBuffer>(u, "procedure ReadBuffer(const fs: Integer; var val: Pointer; const size: Integer)");
  RegisterReusedNative<&SeekInteger>(u, "procedure SeekInteger(const fs: Integer)");
  // Float shares the Integer routine because both take 4 bytes in the stream; SeekBoolean shares
  // SeekByte in the same way. A change to how WriteFloat or WriteBoolean stores values must change
  // these pairings too.
  RegisterReusedNative<&SeekInteger>(u, "procedure SeekFloat(const fs: Integer)");
  RegisterReusedNative<&SeekByte>(u, "procedure SeekBoolean(const fs: Integer)");
  RegisterReusedNative<&SeekString>(u, "procedure SeekString(const fs: Integer)");
  RegisterReusedNative<&SeekByte>(u, "procedure SeekByte(const fs: Integer)");
  RegisterReusedNative<&SeekBuffer>(u, "procedure SeekBuffer(const fs, size: Integer)");
}

}  // namespace kvr
