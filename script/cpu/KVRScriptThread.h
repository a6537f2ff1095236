// A script thread: its own CPU, x87 state and guest stack, running one entry until it returns, a
// fault ends it or a stop request is honoured.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "script/cpu/KVRCpu.h"

namespace kvr {

class TKVRScriptThread {
public:
  explicit TKVRScriptThread(TGuestAddr AEntry, std::vector<uint32_t> AArgs = {}, bool AZeroWord = false,
                            uint32_t AStackSize = 0x100000);
  ~TKVRScriptThread();  // requests a stop and waits
  TKVRScriptThread(const TKVRScriptThread&) = delete;
  TKVRScriptThread& operator=(const TKVRScriptThread&) = delete;

  void Start();
  void RequestStop() { FCpu->RequestStop(); }
  void Join();
  bool Finished() const { return FFinished.load(); }
  // After the thread ended: EAX of the entry, and what ended it when it did not return.
  uint32_t Result() const { return FResult; }
  bool Failed() const { return bool(FError); }
  std::exception_ptr Error() const { return FError; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  TKVRCpu& Cpu() { return *FCpu; }

private:
  void Execute();
  TGuestAddr FEntry;
  std::vector<uint32_t> FArgs;
  bool FZeroWord;
  std::unique_ptr<TKVRCpu> FCpu;
  std::thread FThread;
  std::atomic<bool> FFinished{false};
  uint32_t FResult = 0;
  std::exception_ptr FError;
  std::string FErrorMessage;
};

}  // namespace kvr
