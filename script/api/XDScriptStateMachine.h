// The state-machine natives: the current state machine (the one whose state code runs now) with its
// states, files and variables, the thread lock and the function address natives. The conversions
// of the typed variables are shared with every unit's value natives (game objects, groups,
// players, the map): integers as decimal text, floats in the general form with 15 significant
// digits and "." as the point, Booleans as "1" and "0".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TXDMScript;
class TXDWSState;
class TXStateMachine;

// The unit's routine in the script manager's registration order; InstallScriptStateMachineUnit
// puts it in the manager's slot (InstallScriptApiUnits does it at start-up).
void RegisterScriptStateMachineUnit(TXDMScript& AManager);
void InstallScriptStateMachineUnit();

// The natives of machines and states given by handle (XDScriptStateMachineHandles.cpp).
void RegisterStateMachineHandleNatives(TXDMScript& AManager);
// The library, argument and global variable natives (XDScriptStateMachineLibrary.cpp).
void RegisterStateMachineLibraryNatives(TXDMScript& AManager);

// The machine whose state code runs now; nil when none runs.
TXStateMachine* CurrentScriptStateMachine();
// The machine or state a script handle names; nil for any other handle or without a manager.
TXStateMachine* ScriptMachineOfHandle(int32_t AHandle);
TXDWSState* ScriptStateOfHandle(int32_t AHandle);

// The named values of a machine's variables as the value natives read and write them. Every
// reader gives "", 0, 0.0 or False for a nil machine, a missing name or an index out of range;
// every writer does nothing for a nil machine (and, by index, out of range).
namespace namedvalues {
std::string Get(const TXStateMachine* AMachine, std::string_view AKey);
void Set(TXStateMachine* AMachine, std::string_view AKey, std::string_view AValue);
int32_t GetInt(const TXStateMachine* AMachine, std::string_view AKey);
void SetInt(TXStateMachine* AMachine, std::string_view AKey, int32_t AValue);
float GetFloat(const TXStateMachine* AMachine, std::string_view AKey);
void SetFloat(TXStateMachine* AMachine, std::string_view AKey, float AValue);
bool GetBool(const TXStateMachine* AMachine, std::string_view AKey);
void SetBool(TXStateMachine* AMachine, std::string_view AKey, bool AValue);
std::string GetInd(const TXStateMachine* AMachine, int32_t AIndex);
void SetInd(TXStateMachine* AMachine, int32_t AIndex, std::string_view AValue);
int32_t GetIntInd(const TXStateMachine* AMachine, int32_t AIndex);
void SetIntInd(TXStateMachine* AMachine, int32_t AIndex, int32_t AValue);
float GetFloatInd(const TXStateMachine* AMachine, int32_t AIndex);
void SetFloatInd(TXStateMachine* AMachine, int32_t AIndex, float AValue);
bool GetBoolInd(const TXStateMachine* AMachine, int32_t AIndex);
void SetBoolInd(TXStateMachine* AMachine, int32_t AIndex, bool AValue);
std::string GetKeyName(const TXStateMachine* AMachine, int32_t AIndex);
void SetKeyName(TXStateMachine* AMachine, int32_t AIndex, std::string_view AName);
int32_t GetCount(const TXStateMachine* AMachine);
// Deletes variables from the end, or appends variables with empty names and values, until there
// are ACount (a count below 0 empties the store).
void SetCount(TXStateMachine* AMachine, int32_t ACount);
void Clear(TXStateMachine* AMachine);
// The text a float is stored as ("0.100000001490116" for the single 0.1).
std::string FloatText(float AValue);
}  // namespace namedvalues

}  // namespace kvr
