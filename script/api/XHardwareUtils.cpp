/*
 * Asks the processor through CPUID and reads Linux text files under /sys and /proc to fill two
 * plain records. ReadText does the file access, while the parsers work on text alone. A file that
 * cannot be read gives the empty text, which the parsers turn into 0 or False. Nothing is cached,
 * so each call asks again.
 */
#include "script/api/XHardwareUtils.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/rtl/RtlStrings.h"
#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

namespace {

std::string ReadText(const char* APath) {
  std::ifstream in(APath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A cpufreq file holds kHz.
int32_t ReadKHzAsMHz(const char* APath) {
  // atoll gives 0 for the empty text of a missing file, and GetCPUInfo takes 0 as unknown;
  // "3600000" gives 3600.
  const std::string t = ReadText(APath);
  const long long khz = std::atoll(t.c_str());
  return khz > 0 ? int32_t(khz / 1000) : 0;
}

}  // namespace

// 4 GiB is 0x100000000, which a plain cast would turn into 0; here it gives 0xFFFFFFFF.
uint32_t SaturateToUInt32(uint64_t AValue) { return AValue > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(AValue); }

void GetCPUInfo(TXCPUInfo& AInfo) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // The thirteenth byte stays 0 and ends the text.
    char v[13] = {};
    std::memcpy(v, &b, 4);
    std::memcpy(v + 4, &d, 4);
    std::memcpy(v + 8, &c, 4);
    AInfo.Vendor = Trim(std::string(v));
  }
  if (maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    AInfo.MMX = d >> 23 & 1;
    AInfo.SSE = d >> 25 & 1;
    AInfo.SSE2 = d >> 26 & 1;
    AInfo.HTT = d >> 28 & 1;
    AInfo.SSE3 = c & 1;
    AInfo.SSE4 = c >> 9 & 1;
    if (AInfo.HTT) {
      AInfo.NumLogProc = int32_t(b >> 16 & 0xFF);
      unsigned a4 = 0, b4 = 0, c4 = 0, d4 = 0;
      // EAX bits 26 to 31 of leaf 4 hold the core count less one: 7 gives 8. Without leaf 4, a4
      // stays 0 and gives one core.
      if (maxLeaf >= 4) __cpuid_count(4, 0, a4, b4, c4, d4);
      AInfo.NumCores = int32_t(a4 >> 26 & 0x3F) + 1;
    }
  }
  if (unsigned(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
    AInfo.AMDMMX = d >> 22 & 1;
    AInfo._3DNow = d >> 30 & 1;
    AInfo._3DNow2 = d >> 31 & 1;
  }
  AInfo.MaxMHz = ReadKHzAsMHz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  AInfo.CurMHz = ReadKHzAsMHz("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  if (AInfo.MaxMHz == 0 || AInfo.CurMHz == 0) {
    const int32_t mhz = ParseCpuInfoMHz(ReadText("/proc/cpuinfo"));
    if (AInfo.MaxMHz == 0) AInfo.MaxMHz = mhz;
    if (AInfo.CurMHz == 0) AInfo.CurMHz = mhz;
  }
}

bool ParseMemInfo(const std::string& AText, uint64_t& ATotalBytes, uint64_t& AAvailableBytes) {
  bool total = false, avail = false;
  std::istringstream in(AText);
  std::string key;
  unsigned long long kb = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    // Lines without a number after their first word are passed over.
    if (!(l >> key >> kb)) continue;
    if (key == "MemTotal:") ATotalBytes = kb * 1024, total = true;
    else if (key == "MemAvailable:") AAvailableBytes = kb * 1024, avail = true;
  }
  return total && avail;
}

int32_t ParseCpuInfoMHz(const std::string& AText) {
  std::istringstream in(AText);
  std::string line;
  while (std::getline(in, line)) {
    // Only the start of the line is compared; "cpu MHz : 3600.12" gives 3600.
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    return int32_t(std::atof(line.c_str() + colon + 1));
  }
  return 0;
}

void GetMemoryStatus(TXMemoryStatus& AStatus) {
  uint64_t total = 0, avail = 0;
  // On failure the physical amounts keep what the caller gave.
  if (ParseMemInfo(ReadText("/proc/meminfo"), total, avail)) {
    AStatus.TotalPhys = SaturateToUInt32(total);
    AStatus.AvailPhys = SaturateToUInt32(avail);
  }
  const uint64_t space = GuestLayout::SpaceSize;
  const uint64_t used = TKVRGuestMemory::Instance().HeapBytesCommitted();
  AStatus.TotalVirtual = SaturateToUInt32(space);
  // The unsigned difference would wrap to a huge amount if used exceeded the space.
  AStatus.AvailVirtual = SaturateToUInt32(used < space ? space - used : 0);
}

}  // namespace kvr
