/*
 * Answers queries on marked-up text by walking the matches of a markup pattern over a byte string.
 * Counting, picking the n-th match and stripping are three small walks over KVRForEachMarkupMatch,
 * and the tag and reference queries choose a pattern and turn the 0-based match offsets into
 * 1-based positions. The FormatGetText functions first find a tag or reference that way, then pass
 * its position to the font to learn where it is drawn. No state is kept here between calls, so
 * fetching match n walks the text again from its start.
 */
#include "gui/fonts/KVRFormatText.h"

#include "core/rtl/RtlStrings.h"
#include "gui/fonts/KVRBitmapFont.h"

namespace kvr {

namespace {

// The pattern of a tag name: the named pattern, or any tag for an empty name.
TKVRMarkupPattern TagPattern(const std::string& tag) {
  // The choice decides the meaning of the match groups: with NamedTag group 1 is the argument,
  // with AnyTag group 1 is the name and group 2 the argument.
  return tag.empty() ? TKVRMarkupPattern::AnyTag : TKVRMarkupPattern::NamedTag;
}

int CountMatches(TKVRMarkupPattern kind, const std::string& name, const std::string& text) {
  int count = 0;
  KVRForEachMarkupMatch(kind, name, text, [&](const TKVRMarkupMatch&) {
    ++count;
    return true;
  });
  return count;
}

// The n-th match (0-based); false when there is none.
bool NthMatch(TKVRMarkupPattern kind, const std::string& name, const std::string& text, int n, TKVRMarkupMatch& out) {
  if (n < 0) return false;
  int i = 0;
  bool found = false;
  KVRForEachMarkupMatch(kind, name, text, [&](const TKVRMarkupMatch& m) {
    // The callback returns true to go on and false to stop. For n = 1 the first match sees i = 0
    // and is passed over; the second sees i = 1, is copied and ends the walk.
    if (i++ < n) return true;
    out = m;
    found = true;
    return false;
  });
  return found;
}

// Copies the stretches between matches, with from at the end of the last match. For a 7-byte text
// with a match over offsets 2 to 5 it appends bytes 0-1, then 5-6. Matches must come in ascending
// order without overlap, or m.Start - from would wrap around.
std::string StripMatches(TKVRMarkupPattern kind, const std::string& name, const std::string& text) {
  std::string r;
  size_t from = 0;
  KVRForEachMarkupMatch(kind, name, text, [&](const TKVRMarkupMatch& m) {
    r.append(text, from, m.Start - from);
    from = m.End;
    return true;
  });
  r.append(text, from, std::string::npos);
  return r;
}

// y comes before x here, as in the other position functions; both are int, so the compiler won't
// notice a swap.
void DefaultPosData(const TKVRFormatColors& colors, TVector4f& color, int& styleIndex, int& y, int& x) {
  color = colors.Default;
  styleIndex = -1;
  x = y = 0;
}

}  // namespace

int FormatPosToTextPos(const std::string& text, int pos) {
  int count = 0;
  size_t i = 0;
  TKVRMarkupMatch m;
  while (int64_t(i) + 1 <= pos && i < text.size()) {
    // A tag that begins at or before pos is skipped whole, even if it ends after pos. With a tag
    // in bytes 1-4 followed by "ab", pos 3 gives 0 and pos 6 gives 2. A '%' that opens no tag
    // counts as a character.
    if (text[i] == '%' && KVRMarkupTagAt(text, i, m)) {
      i = m.End;
      continue;
    }
    ++count;
    ++i;
  }
  return count;
}

int FormatRefCount(const std::string& text) { return CountMatches(TKVRMarkupPattern::Reference, {}, text); }

bool FormatRefData(const std::string& text, int n, int& refPos, std::string& refArg, std::string& refText) {
  TKVRMarkupMatch m;
  if (!NthMatch(TKVRMarkupPattern::Reference, {}, text, n, m)) {
    refPos = 0;
    refArg.clear();
    refText.clear();
    return false;
  }
  refPos = int(m.GroupStart[2]) + 1;
  refArg = m.Group(text, 1);
  refText = m.Group(text, 2);
  return true;
}

bool FormatTagData(const std::string& text, int n, std::string& tag, int& tagPos, int& tagLen, std::string& tagArg) {
  TKVRMarkupMatch m;
  if (!NthMatch(TagPattern(tag), tag, text, n, m)) {
    tagPos = tagLen = 0;
    tagArg.clear();
    return false;
  }
  tagPos = int(m.Start) + 1;
  tagLen = int(m.End - m.Start);
  // tag still holds the caller's value here, so this test agrees with the pattern chosen above. As
  // the name found is written back into tag, a caller that steps through all tags must empty it
  // again before each call, or the next call looks for that name only.
  if (tag.empty()) {
    tag = m.Group(text, 1);
    tagArg = m.Group(text, 2);
  } else {
    tagArg = m.Group(text, 1);
  }
  return true;
}

int FormatTagCount(const std::string& text, const std::string& tag) { return CountMatches(TagPattern(tag), tag, text); }

int FormatStyleTagCount(const std::string& text) { return FormatTagCount(text, GetMarkupWord(mwTagStyle)); }

int FormatColorTagCount(const std::string& text) { return FormatTagCount(text, GetMarkupWord(mwTagColor)); }

// Counts and strips in a single walk. Tags of other names count only in the result, so color +
// style + refer can be less than it.
int FormatTagCountData(const std::string& text, int& color, int& style, int& refer, std::string& justText) {
  color = style = refer = 0;
  int all = 0;
  justText.clear();
  size_t from = 0;
  KVRForEachMarkupMatch(TKVRMarkupPattern::AnyTag, {}, text, [&](const TKVRMarkupMatch& m) {
    const std::string name = m.Group(text, 1);
    if (SameText(name, GetMarkupWord(mwTagColor))) {
      ++color;
    } else if (SameText(name, GetMarkupWord(mwTagStyle))) {
      ++style;
    } else if (SameText(name, GetMarkupWord(mwTagRefOpen))) {
      ++refer;
    }
    ++all;
    justText.append(text, from, m.Start - from);
    from = m.End;
    return true;
  });
  justText.append(text, from, std::string::npos);
  return all;
}

std::string FormatGetJustTextWithoutTags(const std::string& text, const std::string& tag) {
  return StripMatches(TagPattern(tag), tag, text);
}

void FormatGetTextPosData(const std::string& text, int pos, TKVRCustomBitmapFont* font, TVector4f& color,
                          int& styleIndex, int& y, int& x, int layout, int alignment, const TKVRFormatColors& colors,
                          bool useMarkup) {
  if (!font) {
    DefaultPosData(colors, color, styleIndex, y, x);
    return;
  }
  // The five colours are passed by position and share one type, so their order must follow the
  // font's parameter list.
  font->GetTextPosData(text, pos, layout, alignment, colors.Attention, colors.Info, colors.ExtraInfo, colors.Warning,
                       colors.Default, useMarkup, color, styleIndex, y, x);
}

bool FormatGetTextRefData(const std::string& text, int n, TKVRCustomBitmapFont* font, int layout, int alignment,
                          const TKVRFormatColors& colors, int& refPos, std::string& refArg, std::string& refText,
                          TVector4f& color, int& styleIndex, int& y, int& x) {
  const bool found = FormatRefData(text, n, refPos, refArg, refText);
  // Without a font the result can still be true: the reference data is then valid while the
  // position data holds the defaults.
  if (found && font) {
    FormatGetTextPosData(text, refPos, font, color, styleIndex, y, x, layout, alignment, colors, true);
  } else {
    DefaultPosData(colors, color, styleIndex, y, x);
  }
  return found;
}

bool FormatGetTextTagData(const std::string& text, int n, std::string& tag, TKVRCustomBitmapFont* font, int layout,
                          int alignment, const TKVRFormatColors& colors, int& tagPos, int& tagLen,
                          std::string& tagArg, TVector4f& color, int& styleIndex, int& y, int& x) {
  const bool found = FormatTagData(text, n, tag, tagPos, tagLen, tagArg);
  if (found && font) {
    FormatGetTextPosData(text, tagPos, font, color, styleIndex, y, x, layout, alignment, colors, true);
  } else {
    DefaultPosData(colors, color, styleIndex, y, x);
  }
  return found;
}

}  // namespace kvr
