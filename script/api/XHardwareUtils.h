// The processor's identification, features and clock rates, and the memory status: for the native
// GetHardwareCPUInfo and the settings dialog's hardware detection.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

struct TXCPUInfo {
  std::string Vendor;  // the 12 characters of leaf 0 (EBX, EDX, ECX), trimmed
  bool MMX = false, SSE = false, SSE2 = false, SSE3 = false, SSE4 = false, HTT = false;
  bool AMDMMX = false, _3DNow = false, _3DNow2 = false;
  // Logical processors and cores of the package; only filled when HTT is set.
  int32_t NumLogProc = 0, NumCores = 0;
  // Clock rates in MHz of the first processor (cpufreq of /sys, else /proc/cpuinfo, else 0).
  int32_t MaxMHz = 0, CurMHz = 0;
};
// Leaves NumLogProc and NumCores as given when the HTT bit is clear.
void GetCPUInfo(TXCPUInfo& AInfo);

// Byte counts as unsigned 32-bit numbers; a larger amount gives 0xFFFFFFFF. The virtual address
// space is the script guest space (4 GiB), its available part what the guest heap has not taken.
struct TXMemoryStatus {
  uint32_t TotalPhys = 0, AvailPhys = 0, TotalVirtual = 0, AvailVirtual = 0;
};
void GetMemoryStatus(TXMemoryStatus& AStatus);

// Reads "MemTotal" and "MemAvailable" (kB) from a meminfo text; false when either is missing.
bool ParseMemInfo(const std::string& AText, uint64_t& ATotalBytes, uint64_t& AAvailableBytes);
// The clock rate in MHz of the first "cpu MHz" line of a cpuinfo text; 0 without one.
int32_t ParseCpuInfoMHz(const std::string& AText);
uint32_t SaturateToUInt32(uint64_t AValue);

}  // namespace kvr
