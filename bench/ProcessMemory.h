#pragma once
// What the process's memory did, for benchmark counters: the page faults so far (a fault is a page
// touched for the first time, or given back and touched again) and the memory on 2 MiB pages.
#include <sys/resource.h>

#include <fstream>
#include <string>

namespace kvr::bench {

inline long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The anonymous memory backed by large pages, in MiB (0 where the system does not say).
inline double LargePageMegabytes() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind("AnonHugePages:", 0) == 0) return std::stod(line.substr(14)) / 1024;
  return 0;
}

}  // namespace kvr::bench
