#pragma once
// Helpers shared by the units of the structured text document; not for use elsewhere.
#include <string_view>

namespace kvr {

// The view without the characters of codes 0 to 32 at both ends (the trimming of the text form).
inline std::string_view TrimView(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= 32) ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32) --E;
  return S.substr(B, E - B);
}

}  // namespace kvr
