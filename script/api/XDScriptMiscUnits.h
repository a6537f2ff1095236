// What the aspect files of the general natives share: the host's sleep and the safe-log pause,
// the confined names of the file natives, and the checked guest ranges of the buffer natives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

// Sleeps the calling thread through the host's sleep (a negative time sleeps 0).
void ScriptMiscSleep(int32_t AMilliseconds);
// Sleeps the shared variable IntSafeSleepTime milliseconds (the pause of the Safe... log natives).
void ScriptMiscSafeSleep();
// A file name from a script as the file layer opens it; false (logged once by the file layer)
// for a refused name.
bool ConfineScriptFileName(std::string_view AName, std::string& AResolved);
// The system path of a confined name for the natives that work on the disk directly.
bool ConfineScriptDiskName(std::string_view AName, std::string& APath);
// The host pointer of ASize bytes of guest memory at AAddress when every page of the range has
// the permissions; nil otherwise (also for a size below 1).
uint8_t* GuestRange(TKVRGuestMemory& AMemory, TGuestAddr AAddress, int32_t ASize, uint8_t ANeed);

}  // namespace kvr
