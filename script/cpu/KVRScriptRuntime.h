// Run-time routines that generated code calls (FillZero, SetStringChar, RangeError), the native
// members of the string type, and the host services they report through.
#pragma once

#include <string>
#include <vector>

#include "script/cpu/KVRNatives.h"

namespace kvr {

// Message boxes of the run-time routines. The platform installs its message box; the default
// prints "caption: text" to standard error, which is what the command-line runner shows.
using TKVRMessageBoxHook = void (*)(const std::string& AText, const std::string& ACaption);
void SetScriptMessageBoxHook(TKVRMessageBoxHook AHook);
// Delivery of a runtime error raised on a script thread to the main thread. The platform installs
// a poster (a queued call on its event loop); without one the message waits in a queue that the
// main thread drains with TakeScriptThreadMessages.
using TKVRPostToMainHook = void (*)(const std::string& AText, const std::string& ACaption);
void SetScriptPostToMainHook(TKVRPostToMainHook AHook);
std::vector<std::string> TakeScriptThreadMessages();
// The thread that shows message boxes; the first caller of this is taken when none is set.
void SetScriptMainThread();
bool IsScriptMainThread();

// Gate addresses of the run-time routines, registered once per process.
struct TKVRRuntimeGates {
  TGuestAddr FillZero = 0;       // (address: Pointer; count: Integer)
  TGuestAddr SetStringChar = 0;  // (var s: String; position: Integer; ch: Char)
  TGuestAddr RangeError = 0;     // (line, column: Integer; name: String; index: Integer)
};
const TKVRRuntimeGates& RuntimeGates();

// The native members of the built-in string type, by member name ("string" is the destructor).
struct TKVRStringMember {
  const char* Member;
  TGuestAddr Gate;
};
const std::vector<TKVRStringMember>& StringMemberGates();
TGuestAddr StringMemberGate(const std::string& AMember);

}  // namespace kvr
