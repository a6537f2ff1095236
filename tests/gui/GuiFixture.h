#pragma once
// Doubles for the GUI tests: states that record their runs with the machine's variables, and a
// project whose mode the test sets.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/logic/XStateMachine.h"
#include "tests/support/KVRProjectDouble.h"
#include "world/XWorldServices.h"

namespace kvrtest {

struct TRun {
  std::string State;
  std::map<std::string, std::string> Vars;
};

// A state that records its name and every variable of its machine when it runs; a test may give it
// work to do during the run.
class TRecordingState : public kvr::TXBaseState {
public:
  TRecordingState(std::string name, std::vector<TRun>& log) : FLog(log) { Name = std::move(name); }
  std::function<void()> OnRun;
  void Execute() override {
    TRun run{Name, {}};
    if (kvr::TXStateMachine* m = Machine())
      for (const auto& item : m->GetVariables().Items()) run.Vars[item.Name] = item.Value;
    FLog.push_back(run);
    if (OnRun) {
      const auto work = OnRun;
      work();
    }
  }
  void ExecuteIfAllowed(kvr::TXStateMachine&) override { Execute(); }
  void ExecuteIfAllowedAs(kvr::TXStateMachine&, kvr::TXScriptObject*) override { Execute(); }
  void ExecuteOn(kvr::TXStateMachine&) override { Execute(); }
  void ExecuteOnAs(kvr::TXStateMachine&, kvr::TXScriptObject*) override { Execute(); }
  void Uncompile() override {}
  void Compile() override {}
  bool LoadUsedFile() override { return false; }
  bool SaveUsedFile() override { return false; }
  void SetProgram(kvr::TDSProgram*, bool) override {}
  kvr::TDSProgram* Program() const override { return nullptr; }

private:
  std::vector<TRun>& FLog;
};

using TTestProject = kvr::test::TProjectDouble;

// A machine with recording states of the given names.
struct TRecordingMachine {
  kvr::TXStateMachine Machine;
  std::vector<TRun> Log;
  std::map<std::string, TRecordingState*> States;
  explicit TRecordingMachine(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      auto* s = new TRecordingState(n, Log);
      Machine.AddState(s);
      States[n] = s;
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TRun& r : Log) names.push_back(r.State);
    return names;
  }
};

}  // namespace kvrtest
