/*
 * Provides the routines that compiled scripts reach through native gates: clearing memory, writing
 * a character of a string, reporting a range error, and the members of the string type. The first
 * request for a gate registers them all together, and the addresses then stay the same for the
 * process. A range error on the main script thread goes directly to the message box hook; on other
 * threads it is logged, then posted or queued until TakeScriptThreadMessages fetches it.
 */
#include "script/cpu/KVRScriptRuntime.h"

#include "core/rtl/RtlFormat.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace kvr {

namespace {

void StderrBox(const std::string& AText, const std::string& ACaption) {
  std::fprintf(stderr, "%s: %s\n", ACaption.c_str(), AText.c_str());
}
std::atomic<TKVRMessageBoxHook> GBoxHook{&StderrBox};
// Null is a valid state here: RangeError then queues its message instead of posting it.
std::atomic<TKVRPostToMainHook> GPostHook{nullptr};
std::mutex GQueueLock;
std::deque<std::string> GQueue;
std::mutex GMainLock;
std::thread::id GMainThread;
// Tells whether GMainThread has been chosen yet; both are read and written under GMainLock.
bool GMainSet = false;

// --- run-time routines ---

void FillZero(TKVRCpu& ACpu, TKVRGuestPointer AAddress, int32_t ACount) {
  // The test must precede the conversion to unsigned, where a count of -1 would become 4294967295.
  if (ACount <= 0) return;
  uint8_t* p = ACpu.Memory().CheckedGuestPtr(AAddress.Address, uint32_t(ACount), GuestPermWrite);
  std::memset(p, 0, uint32_t(ACount));
}

void SetStringChar(TKVRCpu& ACpu, TKVRStringVar AVar, int32_t APosition, int8_t AChar) {
  const TGuestAddr ref = AVar.Ref();
  const uint32_t len = GuestStrings::Length(ACpu.Memory(), ref);
  // Positions count from 1, and one outside the string is ignored. Testing before Unique avoids
  // giving the variable its own copy for a write that does not happen.
  if (APosition < 1 || uint32_t(APosition) > len) return;
  // Other variables may share the text, so the write goes through the reference that Unique
  // returns and not through ref, which may still name the shared block.
  const TGuestAddr own = GuestStrings::Unique(ACpu.Memory(), AVar.Address());
  ACpu.Memory().GuestWrite<uint8_t>(own + uint32_t(APosition) - 1, uint8_t(AChar));
}

void RangeError(int32_t ALine, int32_t AColumn, std::string AName, int32_t AIndex) {
  // A message longer than the buffer is cut at 511 characters; with a very long array name the
  // index at the end is lost first.
  char buf[512];
  std::snprintf(buf, sizeof buf, "Out of range: Line: %d, Column: %d, Array: %s, Index: %d", ALine, AColumn,
                AName.c_str(), AIndex);
  const std::string caption = "Runtime-error";
  if (IsScriptMainThread()) {
    GBoxHook.load()(buf, caption);
    return;
  }
  CpuLog(std::string("ERROR ") + buf);
  // The hook is loaded once into a local, so a change by another thread between the test and the
  // call cannot lead to a null call.
  if (TKVRPostToMainHook post = GPostHook.load()) {
    post(buf, caption);
  } else {
    std::lock_guard<std::mutex> g(GQueueLock);
    // Only the text is queued; the caption is dropped.
    GQueue.emplace_back(buf);
  }
}

// --- string members ---

TKVRGuestMemory& Mem(TKVRCpu& c) { return c.Memory(); }

void StrFree(TKVRCpu& c, TKVRStringVar self) {
  const TGuestAddr ref = self.Ref();
  // The variable is cleared before its reference is released, so it does not refer to a block that
  // the release may free.
  Mem(c).GuestWrite<uint32_t>(self.Address(), 0);
  GuestStrings::Release(Mem(c), ref);
}
void StrAdd(TKVRCpu& c, TKVRStringVar self, TKVRStringVar source) {
  GuestStrings::Append(Mem(c), self.Address(), source.Ref());
}
void StrSet(TKVRStringVar self, TKVRStringVar source) { self.Assign(source.Ref()); }
bool StrEq(TKVRGuestString self, TKVRStringVar source) { return self.View() == source.View(); }
bool StrNe(TKVRGuestString self, TKVRStringVar source) { return self.View() != source.View(); }
// The order is by bytes, without regard to language: "Z" is less than "a", and "ab" is less than
// "abc" because a prefix comes first.
bool StrLt(TKVRGuestString self, TKVRStringVar source) { return self.View() < source.View(); }
bool StrLe(TKVRGuestString self, TKVRStringVar source) { return self.View() <= source.View(); }
bool StrGt(TKVRGuestString self, TKVRStringVar source) { return self.View() > source.View(); }
bool StrGe(TKVRGuestString self, TKVRStringVar source) { return self.View() >= source.View(); }
// Text that is not an integer gives 0, so the caller cannot tell it from "0".
int32_t StrToInt(TKVRGuestString self) { return StrToIntDef(self.View(), 0); }
// The words true and false or a number: the run-time layer reads the words and integers, and a
// number with a fraction counts by being non-zero.
bool StrToBool(TKVRGuestString self) {
  bool b = false;
  if (TryStrToBool(self.View(), b)) return b;
  // Reached when the text is neither a word nor an integer: "0.5" gives true, while "0.0" and
  // unreadable text give false.
  double d = 0;
  return TryStrToFloat(self.View(), d) && d != 0;
}
float StrToFloat(TKVRGuestString self) {
  float v = 0.0f;
  return TryStrToFloat(self.View(), v) ? v : 0.0f;
}
void StrFromInt(TKVRStringVar self, int32_t value) { self.Set(IntToStr(value)); }
void StrFromBool(TKVRStringVar self, bool value) { self.Set(BoolToStr(value)); }
void StrFromFloat(TKVRStringVar self, float value) { self.Set(FloatToStr(value)); }
int8_t StrChar(TKVRGuestString self, int32_t ind) {
  const std::string_view v = self.View();
  // In "abc" position 3 reads index 2 and gives 'c'; positions 0 and 4 give the character 0
  // instead of reading outside the text.
  if (ind < 1 || uint32_t(ind) > v.size()) return 0;
  return int8_t(v[size_t(ind) - 1]);
}
int32_t StrLength(TKVRGuestString self) { return int32_t(self.Length()); }
int32_t StrPos(TKVRGuestString self, TKVRGuestString source) {
  const std::string_view s = source.View();
  // find reports an empty search text at index 0, which would come out as position 1; this return
  // makes it count as not found.
  if (s.empty()) return 0;
  const size_t at = self.View().find(s);
  // Positions count from 1 so that 0 can mean absent: "lo" in "hello" is found at index 3 and
  // gives 4.
  return at == std::string_view::npos ? 0 : int32_t(at + 1);
}

struct TRegistered {
  TKVRRuntimeGates Runtime;
  std::vector<TKVRStringMember> Members;
};

const TRegistered& Registered() {
  // The language runs this initializer once, and other threads that arrive meanwhile wait for it.
  // It must not call RuntimeGates or StringMemberGates, because entering it again on the same
  // thread is undefined.
  static const TRegistered r = [] {
    TKVRNativeTable& t = TKVRNativeTable::Instance();
    TRegistered out;
    out.Runtime.FillZero = t.Register<&FillZero>("procedure FillZeroRoutine(address: Pointer; count: Integer)");
    out.Runtime.SetStringChar =
        t.Register<&SetStringChar>("procedure SetStringCharRoutine(var s: String; position: Integer; ch: Char)");
    out.Runtime.RangeError = t.Register<&RangeError>(
        "procedure RangeErrorRoutine(line: Integer; column: Integer; name: String; index: Integer)");
    // "var" is needed because StrAdd takes its source as a TKVRStringVar, which is by reference;
    // with "const" alone the signatures would differ and the gate would be 0.
    const TGuestAddr add = t.Register<&StrAdd>("procedure StringAdd(var self: String; var const source: String)");
    const TGuestAddr set = t.Register<&StrSet>("procedure StringSet(var self: String; var const source: String)");
    // "add" and "+" share one gate, as do "set" and ":=", since each routine is registered once
    // and listed under two names.
    out.Members = {
        {"string", t.Register<&StrFree>("procedure StringFree(var self: String)")},
        {"add", add},
        {"+", add},
        {"set", set},
        {":=", set},
        {"=", t.Register<&StrEq>("function StringEqual(const self: String; var const source: String): Boolean")},
        {"<>", t.Register<&StrNe>("function StringNotEqual(const self: String; var const source: String): Boolean")},
        {"<", t.Register<&StrLt>("function StringLess(const self: String; var const source: String): Boolean")},
        {"<=", t.Register<&StrLe>("function StringLessEqual(const self: String; var const source: String): Boolean")},
        {">", t.Register<&StrGt>("function StringGreater(const self: String; var const source: String): Boolean")},
        {">=", t.Register<&StrGe>("function StringGreaterEqual(const self: String; var const source: String): Boolean")},
        {"ToInt", t.Register<&StrToInt>("function StringToInt(const self: String): Integer")},
        {"ToBool", t.Register<&StrToBool>("function StringToBool(const self: String): Boolean")},
        {"ToFloat", t.Register<&StrToFloat>("function StringToFloat(const self: String): Float")},
        {"FromInt", t.Register<&StrFromInt>("procedure StringFromInt(var self: String; value: Integer)")},
        {"FromBool", t.Register<&StrFromBool>("procedure StringFromBool(var self: String; value: Boolean)")},
        {"FromFloat", t.Register<&StrFromFloat>("procedure StringFromFloat(var self: String; value: Float)")},
        {"[]", t.Register<&StrChar>("function StringChar(const self: String; ind: Integer): Char")},
        {"length", t.Register<&StrLength>("function StringLength(const self: String): Integer")},
        {"pos", t.Register<&StrPos>("function StringPos(const self: String; source: String): Integer")},
    };
    return out;
  }();
  return r;
}

}  // namespace

void SetScriptMessageBoxHook(TKVRMessageBoxHook AHook) { GBoxHook.store(AHook ? AHook : &StderrBox); }
// Null is stored as it is, unlike in the message box hook, and switches RangeError back to the
// queue.
void SetScriptPostToMainHook(TKVRPostToMainHook AHook) { GPostHook.store(AHook); }

std::vector<std::string> TakeScriptThreadMessages() {
  // Copying and clearing under one lock ensures that a message added meanwhile is neither lost nor
  // returned twice.
  std::lock_guard<std::mutex> g(GQueueLock);
  std::vector<std::string> out(GQueue.begin(), GQueue.end());
  GQueue.clear();
  return out;
}

void SetScriptMainThread() {
  std::lock_guard<std::mutex> g(GMainLock);
  // Replaces an earlier choice, including one that IsScriptMainThread made by itself.
  GMainThread = std::this_thread::get_id();
  GMainSet = true;
}

bool IsScriptMainThread() {
  std::lock_guard<std::mutex> g(GMainLock);
  // If no thread has been set, the first one to ask becomes the main thread. SetScriptMainThread
  // therefore has to run before scripts on other threads can get here.
  if (!GMainSet) {
    GMainThread = std::this_thread::get_id();
    GMainSet = true;
  }
  return GMainThread == std::this_thread::get_id();
}

const TKVRRuntimeGates& RuntimeGates() { return Registered().Runtime; }
const std::vector<TKVRStringMember>& StringMemberGates() { return Registered().Members; }

TGuestAddr StringMemberGate(const std::string& AMember) {
  // The comparison respects case, so "ToInt" is found and "toint" gives 0. A member whose
  // registration was refused also gives 0.
  for (const TKVRStringMember& m : StringMemberGates())
    if (AMember == m.Member) return m.Gate;
  return 0;
}

}  // namespace kvr
