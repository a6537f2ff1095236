/*
 * Comments out the GLSL lines that the current vendor must not see. The text is copied into
 * separate lines, each block is located by its directives and judged against the vendor, "//" is
 * put in front of the lines to drop, and the joined result replaces the caller's string. The
 * overload without a vendor takes the process-wide value, so that value has to be set before the
 * call to have an effect.
 */
#include "core/text/KVRShaderPreprocess.h"

#include <string_view>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParserInternal.h"
#include "core/text/KVRParserLexer.h"

namespace kvr {

namespace {

TKVRGPUVendor GShaderVendor = gvNotRead;

// The trimmed line begins, without regard to case, with the directive.
bool IsDirective(std::string_view Line, std::string_view Directive) {
  const std::string_view T = TrimView(Line);
  return T.size() >= Directive.size() && SameText(T.substr(0, Directive.size()), Directive);
}

// Whether the block of an ifdef line applies: only a directive written "#vendor_" in lower case and
// holding a blank names a vendor, the trimmed rest from its first blank.
bool BlockApplies(std::string_view Line, TKVRGPUVendor Vendor) {
  const std::string_view T = TrimView(Line);
  if (T.substr(0, 8) != "#vendor_") return false;
  const size_t Blank = T.find(' ');
  if (Blank == std::string_view::npos) return false;
  const std::string_view Word = TrimView(T.substr(Blank));
  return (SameText(Word, "NVidia") && Vendor == gvNVidia) || (SameText(Word, "ATI") && Vendor == gvATI);
}

}  // namespace

void SetShaderGPUVendor(TKVRGPUVendor Vendor) { GShaderVendor = Vendor; }
TKVRGPUVendor GetShaderGPUVendor() { return GShaderVendor; }

void PreprocessShaderText(std::string& Text) { PreprocessShaderText(Text, GShaderVendor); }

void PreprocessShaderText(std::string& Text, TKVRGPUVendor Vendor) {
  if (Vendor == gvNotRead) Vendor = gvATI;
  const std::vector<std::string_view> Views = SplitParserLines(Text);
  // SplitParserLines yields views, which cannot be edited; the copies can take the inserted "//".
  std::vector<std::string> Lines(Views.begin(), Views.end());
  const size_t N = Lines.size();
  auto Comment = [&](size_t From, size_t To) {
    for (size_t I = From; I <= To; ++I) Lines[I].insert(0, "//");
  };
  size_t Start = 0;
  while (Start < N) {
    size_t If = Start;
    while (If < N && !IsDirective(Lines[If], "#vendor_ifdef")) ++If;
    if (If >= N) break;
    size_t End = If;
    while (End < N && !IsDirective(Lines[End], "#vendor_endif")) ++End;
    // The first endif after the ifdef closes the block, so blocks do not nest. A block without one
    // ends the pass, and the rest of the text stays as it is.
    if (End >= N) break;
    size_t Else = If + 1;
    while (Else < End && !IsDirective(Lines[Else], "#vendor_else")) ++Else;
    const bool HasElse = Else < End;
    if (BlockApplies(Lines[If], Vendor)) {
      Comment(If, If);
      if (HasElse)
        Comment(Else, End);
      else
        Comment(End, End);
    } else {
      // For gvATI and the lines ifdef NVidia, A, else, B, endif, this comments out the first three
      // and the next line the endif, which leaves B active.
      Comment(If, HasElse ? Else : End);
      if (HasElse) Comment(End, End);
    }
    Start = End + 1;
  }
  std::string Out;
  Out.reserve(Text.size() + N * 2 + 16);
  for (const std::string& L : Lines) {
    Out += L;
    Out += "\r\n";
  }
  Text.swap(Out);
}

}  // namespace kvr
