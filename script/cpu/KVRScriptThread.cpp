/*
 * Runs one guest entry on a host thread of its own: Execute stores the result, or the exception
 * and its text, and sets FFinished last, so the outcome is complete once Finished() answers true
 * or Join returns.
 */
#include "script/cpu/KVRScriptThread.h"

#include "script/cpu/KVRNatives.h"

namespace kvr {

TKVRScriptThread::TKVRScriptThread(TGuestAddr AEntry, std::vector<uint32_t> AArgs, bool AZeroWord,
                                   uint32_t AStackSize)
    : FEntry(AEntry), FArgs(std::move(AArgs)), FZeroWord(AZeroWord), FCpu(std::make_unique<TKVRCpu>(AStackSize)) {}

TKVRScriptThread::~TKVRScriptThread() {
  if (FThread.joinable()) {
    // Destroying a joinable std::thread would terminate the process, and the join waits until
    // Execute no longer uses the members.
    FCpu->RequestStop();
    FThread.join();
  }
}

void TKVRScriptThread::Start() {
  if (FThread.joinable() || FFinished) return;
  FThread = std::thread([this] { Execute(); });
}

void TKVRScriptThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TKVRScriptThread::Execute() {
  try {
    FResult = FCpu->Call(FEntry, FArgs.data(), uint32_t(FArgs.size()), FZeroWord);
  } catch (const std::exception& e) {
    FError = std::current_exception();
    FErrorMessage = e.what();
  } catch (...) {
    FError = std::current_exception();
    FErrorMessage = "unknown exception";
  }
  // The one line of a failed thread; an end on request is no failure.
  if (FError && !FCpu->StopRequested()) CpuLog("ERROR Script thread ended: " + FErrorMessage);
  FFinished = true;
}

}  // namespace kvr
