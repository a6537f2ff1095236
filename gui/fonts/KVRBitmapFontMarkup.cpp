// The markup words, the colour stack, colour arguments and the three markup patterns.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>
#include <set>

#include "core/maths/KVRVectorLists.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"
#include "gui/fonts/KVRBitmapFont.h"

namespace kvr {

namespace {

// Indexed by TKVRMarkupWord, so the order must follow that enum: mwTagRefClose is 3 and finds "h".
// Words() and ResetMarkupWords copy by position.
constexpr const char* KDefaultWords[] = {"style", "color",     "href",    "h",       "attention", "info",
                                         "extrainfo", "warning", "default", "ignore", "restore"};

// Built at the first call. The references GetMarkupWord returns point into this array, so they
// show later changes by SetMarkupWord.
std::array<std::string, 11>& Words() {
  static std::array<std::string, 11> words = [] {
    std::array<std::string, 11> w;
    for (size_t i = 0; i < w.size(); ++i) w[i] = KDefaultWords[i];
    return w;
  }();
  return words;
}

// Compiled patterns by pattern text. A pattern is rebuilt only when a word changes its text, and
// the cache is bounded: scripts may set any number of words over a run.
class TPatternCache {
public:
  ~TPatternCache() {
    Clear();
    if (FMatchData) pcre2_match_data_free(FMatchData);
  }
  // Null when the text does not compile (logged once per text).
  pcre2_code* Get(const std::string& pattern) {
    // A pattern that failed to compile is stored as null and found here too, so it is not compiled
    // again at each call.
    auto it = FCodes.find(pattern);
    if (it != FCodes.end()) return it->second;
    // The 33rd distinct pattern empties the whole cache and frees its codes, so a pointer from Get
    // holds only until a later Get misses.
    if (FCodes.size() >= 32) Clear();
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                                     &offset, nullptr);
    // FRefused is not emptied by Clear, which keeps a bad pattern from being logged again when it
    // is recompiled after the cache was dropped.
    if (!code && FRefused.insert(pattern).second) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      DebugLogError("Markup: the pattern " + pattern + " is invalid (" +
                    std::string(reinterpret_cast<const char*>(message)) + "); it matches nothing");
    }
    FCodes.emplace(pattern, code);
    return code;
  }
  // One block, created at first use and shared by all matches. Each match overwrites it, which is
  // why Match copies the offsets out before returning.
  pcre2_match_data* MatchData() {
    if (!FMatchData) FMatchData = pcre2_match_data_create(8, nullptr);
    return FMatchData;
  }

private:
  void Clear() {
    for (auto& [text, code] : FCodes) pcre2_code_free(code);
    FCodes.clear();
  }
  std::map<std::string, pcre2_code*> FCodes;
  std::set<std::string> FRefused;
  pcre2_match_data* FMatchData = nullptr;
};

TPatternCache& Cache() {
  static TPatternCache cache;
  return cache;
}

// The lazy argument ends at the first ")%", not at the first ")": "%color(a)b)%" gives the
// argument "a)b". Name and argument may both be empty.
const char* const KAnyTag = R"(%([\w]*?)\((.*?)\)%)";

std::string PatternText(TKVRMarkupPattern kind, std::string_view name) {
  switch (kind) {
    case TKVRMarkupPattern::AnyTag:
      return KAnyTag;
    case TKVRMarkupPattern::NamedTag:
      return "%" + std::string(name) + R"(\((.*?)\)%)";
    case TKVRMarkupPattern::Reference:
      return "%" + GetMarkupWord(mwTagRefOpen) + R"(\((.*?)\)%(.*?)%)" + GetMarkupWord(mwTagRefClose) +
             R"(\((.*?)\)%)";
  }
  return KAnyTag;
}

bool Match(pcre2_code* code, const std::string& text, size_t offset, uint32_t options, TKVRMarkupMatch& m) {
  if (!code || offset > text.size()) return false;
  pcre2_match_data* md = Cache().MatchData();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, options, md, nullptr);
  // Negative means no match or an error, 0 that the match data has too few offset pairs; both
  // count as no match.
  if (rc <= 0) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // Index 0 of the group arrays stays 0; the whole match is held by Start and End alone.
  m = {};
  m.Start = ov[0];
  m.End = ov[1];
  for (int g = 1; g < 4; ++g) {
    // rc is one more than the highest group that took part. The any-tag pattern gives 3, so group
    // 3 falls to the else branch.
    if (g < rc && ov[2 * g] != PCRE2_UNSET) {
      m.GroupStart[size_t(g)] = ov[2 * g];
      m.GroupEnd[size_t(g)] = ov[2 * g + 1];
    } else {
      // An absent group becomes an empty range at the match's end, so GroupView yields an empty
      // view instead of throwing.
      m.GroupStart[size_t(g)] = m.GroupEnd[size_t(g)] = m.End;
    }
  }
  return true;
}

}  // namespace

const std::string& GetMarkupWord(TKVRMarkupWord word) { return Words()[size_t(word)]; }
void SetMarkupWord(TKVRMarkupWord word, const std::string& value) { Words()[size_t(word)] = value; }
void ResetMarkupWords() {
  for (size_t i = 0; i < Words().size(); ++i) Words()[i] = KDefaultWords[i];
}

TVectorList& KVRMarkupColorStack() {
  static TVectorList stack;
  return stack;
}

// The tests run in order, so if two words are set to the same text the earlier one wins.
TVector4f ResolveColorArgument(const std::string& argument, const TVector4f& defaultColor,
                               const TVector4f& currentColor, const TVector4f& attention, const TVector4f& info,
                               const TVector4f& extraInfo, const TVector4f& warning) {
  const std::string a = Trim(argument);
  if (SameText(a, GetMarkupWord(mwArgAttention))) return attention;
  if (SameText(a, GetMarkupWord(mwArgInfo))) return info;
  if (SameText(a, GetMarkupWord(mwArgExtraInfo))) return extraInfo;
  if (SameText(a, GetMarkupWord(mwArgWarning))) return warning;
  TVectorList& stack = KVRMarkupColorStack();
  if (SameText(a, GetMarkupWord(mwArgIgnore))) {
    // Saved colours nest: after two ignores the first restore gives the white of the first ignore,
    // the second the colour before it. The stack outlives the text, so an ignore without restore
    // leaves its colour there.
    stack.Push(currentColor);
    return {1, 1, 1, currentColor.W};
  }
  if (SameText(a, GetMarkupWord(mwArgRestore))) return stack.Count() > 0 ? stack.Pop() : currentColor;
  return HexToColorVector(a, defaultColor);
}

bool KVRMarkupTagAt(const std::string& text, size_t offset, TKVRMarkupMatch& match) {
  // Anchored at the offset: the search from there finds a match there exactly when an anchored
  // match exists, and the lazy groups come out the same. Every walk asks this at each percent
  // sign, so the anchored pattern is compiled once, to machine code where the library can.
  static pcre2_code* const anchored = [] {
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(KAnyTag), PCRE2_ZERO_TERMINATED, PCRE2_ANCHORED, &error, &at, nullptr);
    // The result can be ignored: without machine code pcre2_match interprets the pattern.
    if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
  }();
  return Match(anchored, text, offset, 0, match);
}

void KVRForEachMarkupMatch(TKVRMarkupPattern kind, std::string_view name, const std::string& text,
                           const std::function<bool(const TKVRMarkupMatch&)>& visit) {
  // The words are read once here; a word changed inside visit takes effect at the next call.
  pcre2_code* code = Cache().Get(PatternText(kind, name));
  size_t offset = 0;
  TKVRMarkupMatch m;
  // In "%h(1)%%h(2)%" a named search for h matches bytes 0 to 6, then goes on from 6 and matches
  // up to 12.
  while (Match(code, text, offset, 0, m)) {
    if (!visit(m)) return;
    // Every pattern consumes at least its percent signs, so the search moves on.
    offset = m.End > m.Start ? m.End : m.Start + 1;
  }
}

uint32_t KVRDecodeCharAt(std::string_view text, size_t i, size_t& length) {
  // Plain char may be signed; without the cast, bytes from 0x80 up would be sign-extended.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t c = b(i);
  // Stays 1 on every early return, so a caller stepping by length always moves on.
  length = 1;
  if (c < 0x80) return c;
  size_t n;
  uint32_t cp, min;
  // The lead byte fixes the sequence length n, its own payload bits and min, the smallest code
  // point that needs n bytes.
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1Fu, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0Fu, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    return c;
  }
  if (i + n > text.size()) return c;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return c;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  // Refuses overlong forms, surrogates and codes past the Unicode range: C0 80 decodes to 0, below
  // min 0x80, so C0 stands for itself.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return c;
  length = n;
  return cp;
}

}  // namespace kvr
