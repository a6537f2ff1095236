// The system-information natives: processor and memory, the program's path and registry text.
#include "script/api/XDScriptMisc.h"
#include "script/api/XHardwareUtils.h"
#include "script/api/XRegDep.h"
#include "script/compiler/DSUnit.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {

// Gathers everything in one TXCPUInfo and then hands it out through the script's var parameters.
void GetHardwareCPUInfo(TKVRStringVar cpuvendor, TKVRVar<bool> mmx, TKVRVar<bool> sse, TKVRVar<bool> sse2,
                        TKVRVar<bool> sse3, TKVRVar<bool> sse4, TKVRVar<bool> htt, TKVRVar<bool> amdmmx,
                        TKVRVar<bool> _3dnow, TKVRVar<bool> _3dnow2, TKVRVar<int32_t> numlogproc,
                        TKVRVar<int32_t> numcores, TKVRVar<int32_t> maxmhz, TKVRVar<int32_t> curmhz) {
  // Without the HTT bit the package is taken as one logical processor on one core.
  TXCPUInfo info;
  // Set before the call, so that a count GetCPUInfo leaves alone stays 1.
  info.NumLogProc = 1;
  info.NumCores = 1;
  GetCPUInfo(info);
  cpuvendor.Set(info.Vendor);
  mmx.Set(info.MMX);
  sse.Set(info.SSE);
  sse2.Set(info.SSE2);
  sse3.Set(info.SSE3);
  sse4.Set(info.SSE4);
  htt.Set(info.HTT);
  amdmmx.Set(info.AMDMMX);
  _3dnow.Set(info._3DNow);
  _3dnow2.Set(info._3DNow2);
  numlogproc.Set(info.NumLogProc);
  numcores.Set(info.NumCores);
  maxmhz.Set(info.MaxMHz);
  curmhz.Set(info.CurMHz);
}

void GetHardwareRAMInfo(TKVRVar<int32_t> totalphys, TKVRVar<int32_t> availphys, TKVRVar<int32_t> totalvirt,
                        TKVRVar<int32_t> availvirt) {
  TXMemoryStatus m;
  GetMemoryStatus(m);
  // Divided before narrowing: 8589934592 would not fit an int32_t, but its 1024th part, 8388608,
  // does.
  totalphys.Set(int32_t(m.TotalPhys / 1024));
  availphys.Set(int32_t(m.AvailPhys / 1024));
  totalvirt.Set(int32_t(m.TotalVirtual / 1024));
  availvirt.Set(int32_t(m.AvailVirtual / 1024));
}

// The N keeps the native apart from the function it calls; scripts see the name without it.
std::string NGetApplicationFileName() { return GetApplicationFileName(); }
std::string WindowsRegistryReadString(int32_t root, std::string key, std::string name) {
  // Script integers are signed, so a root with the top bit set arrives negative; the cast keeps
  // its bits: -2147483646 becomes 0x80000002.
  return ReadRegistryStringAt(uint32_t(root), key, name);
}

}  // namespace

void RegisterScriptMiscSystem(TDSUnit& u) {
  // The declared order must follow the C++ parameters: nine booleans stand side by side, as do
  // four integers, so two swapped names would still match by type.
  RegisterReusedNative<&GetHardwareCPUInfo>(u, "procedure GetHardwareCPUInfo(var cpuvendor: string; var mmx, sse, sse2, sse3, sse4, htt, amdmmx, _3dnow, _3dnow2: boolean; var numlogproc, numcores, maxmhz, curmhz: integer)");
  RegisterReusedNative<&GetHardwareRAMInfo>(u, "procedure GetHardwareRAMInfo(var totalphys, availphys, totalvirt, availvirt: integer)");
  RegisterReusedNative<&NGetApplicationFileName>(u, "function GetApplicationFileName: string");
  RegisterReusedNative<&WindowsRegistryReadString>(u, "function WindowsRegistryReadString(root: integer; const key, name: string): string");
}

}  // namespace kvr
