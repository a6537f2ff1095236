#pragma once
// Reproducible pseudo-random bytes for archive fixtures.
#include <random>
#include <string>

namespace kvr::test {

inline std::string RandomBytes(size_t N, unsigned Seed) {
  std::mt19937 gen(Seed);
  std::string s(N, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace kvr::test
