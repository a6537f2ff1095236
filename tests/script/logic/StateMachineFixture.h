// Helpers of the state-machine tests: states with code, the console transcript, guest values, and
// natives through which state code acts on the machine that runs it.
#pragma once

#include <string>
#include <string_view>

#include "core/rtl/RtlStream.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"

namespace kvr::test {

inline TXStateMachine* CurrentMachine() { return dynamic_cast<TXStateMachine*>(GetDMScript()->CurrentStateMachine()); }

inline TXStateMachine*& OtherMachine() {
  static TXStateMachine* other = nullptr;
  return other;
}
inline void SetOtherMachine(TXStateMachine* AMachine) { OtherMachine() = AMachine; }

namespace natives {
inline void SwitchTo(std::string AName) { CurrentMachine()->SwitchTo(AName); }
inline void NoteMachine() { GetDMScript()->EvaluateCode("ConsoleWrite('[" + CurrentMachine()->FileName() + "]');"); }
inline void RunOther(std::string AName) { OtherMachine()->ExecuteStateByName(AName); }
inline void UncompileCurrent() { CurrentMachine()->CurrentState()->Uncompile(); }
inline void FreeCurrentMachine() { delete CurrentMachine(); }
// Reads the current machine again from the text it wrote (the running state is replaced).
inline void ReloadCurrentMachine() {
  TStringStream text;
  CurrentMachine()->SaveToTextStream(text);
  text.Seek(0, soBeginning);
  CurrentMachine()->LoadFromTextStream(text);
}
// Writes the number to the console (the general natives live in a higher library).
inline void WriteInt(int32_t AValue) { GetDMScript()->EvaluateCode("ConsoleWrite('" + std::to_string(AValue) + "');"); }
}  // namespace natives

// Registers the test natives in the process's manager once.
inline void RegisterStateMachineTestNatives() {
  TXDMScript* m = GetDMScript();
  if (m->FindFunction("TestSwitchTo")) return;
  m->Register<&natives::SwitchTo>("procedure TestSwitchTo(name: String)");
  m->Register<&natives::NoteMachine>("procedure TestNoteMachine");
  m->Register<&natives::RunOther>("procedure TestRunOther(name: String)");
  m->Register<&natives::UncompileCurrent>("procedure TestUncompileCurrent");
  m->Register<&natives::FreeCurrentMachine>("procedure TestFreeCurrentMachine");
  m->Register<&natives::WriteInt>("procedure TestInt(v: Integer)");
  m->Register<&natives::ReloadCurrentMachine>("procedure TestReloadCurrentMachine");
  ClearConsoleTranscript();
}

// A new state of the machine running the code (compiled on its first run).
inline TXDWSState* AddState(TXStateMachine& AMachine, std::string_view AName, std::string_view ACode) {
  RegisterStateMachineTestNatives();
  TXDWSState* s = AMachine.NewState();
  s->Name.assign(AName);
  s->SetCodeText(ACode);
  return s;
}

// What the console natives wrote since the last call.
inline std::string Transcript() {
  std::string t = ConsoleTranscript();
  ClearConsoleTranscript();
  return t;
}

inline int32_t GuestInt(TGuestAddr AAddress) { return TKVRGuestMemory::Instance().Read<int32_t>(AAddress); }

}  // namespace kvr::test
