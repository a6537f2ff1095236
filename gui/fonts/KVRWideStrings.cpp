/*
 * Keeps a list of UTF-16 strings paired with object pointers, and offers searching, copying and
 * replacing on plain wide strings. The list owns its entries but not the objects they point to, so
 * deleting an entry leaves its object alive. Searches return 1-based positions because 0 means not
 * found, and the replace function converts them back to offsets. That function builds on the
 * others: WidePos finds a match, while WideLastChar and IsWideSpace judge the word edges.
 */
#include "gui/fonts/KVRWideStrings.h"

#include <algorithm>

#include "core/rtl/RtlStrings.h"

namespace kvr {

std::u16string TWideStrings::Get(int index) const { return InRange(index) ? FItems[size_t(index)]->WString : u""; }

void TWideStrings::Put(int index, const std::u16string& text) {
  if (InRange(index)) {
    FItems[size_t(index)]->WString = text;
  } else {
    // The new entry goes to the end, not to the index asked for: Put(10, ...) on 3 entries creates
    // entry 3.
    Add(text);
  }
}

int TWideStrings::AddObject(const std::u16string& text, TObject* object) {
  FItems.push_back(std::make_unique<TWString>(TWString{text, object}));
  return Count() - 1;
}

void TWideStrings::InsertObject(int index, const std::u16string& text, TObject* object) {
  if (index < 0 || index > Count()) index = Count();
  FItems.insert(FItems.begin() + index, std::make_unique<TWString>(TWString{text, object}));
}

int TWideStrings::IndexOf(const std::u16string& text) const {
  for (int i = 0; i < Count(); ++i) {
    if (FItems[size_t(i)]->WString == text) return i;
  }
  return -1;
}

TObject* TWideStrings::GetObject(int index) const { return InRange(index) ? FItems[size_t(index)]->Obj : nullptr; }

void TWideStrings::PutObject(int index, TObject* object) {
  if (InRange(index)) {
    FItems[size_t(index)]->Obj = object;
  } else {
    AddObject(u"", object);
  }
}

// Compares addresses and returns the first match; a null object finds the first entry that has
// none.
int TWideStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (FItems[size_t(i)]->Obj == object) return i;
  }
  return -1;
}

void TWideStrings::Delete(int index) {
  if (InRange(index)) FItems.erase(FItems.begin() + index);
}

size_t WidePos(const std::u16string& sub, const std::u16string& text) {
  if (sub.empty() || text.empty()) return 0;
  const size_t at = text.find(sub);
  return at == std::u16string::npos ? 0 : at + 1;
}

size_t WidePosEx(const std::u16string& sub, const std::u16string& text, int64_t start) {
  if (start < 1 || start >= int64_t(text.size()) || sub.empty()) return 0;
  // The result counts from the start of the text, not from start: "b" in "abcabc" from 3 gives 5.
  const size_t at = text.find(sub, size_t(start - 1));
  return at == std::u16string::npos ? 0 : at + 1;
}

std::u16string WideCopy(const std::u16string& text, int64_t index, int64_t count) {
  if (index < 1 || int64_t(text.size()) < index || count <= 0) return u"";
  // The index was checked above, so the difference is at least 0: "abcd" from 2 with count 10
  // gives min(3, 10) = 3, "bcd".
  const size_t n = size_t(std::min(int64_t(text.size()) - index + 1, count));
  std::u16string r = text.substr(size_t(index - 1), n);
  const size_t zero = r.find(u'\0');
  if (zero != std::u16string::npos) r.resize(zero);
  return r;
}

bool IsWideSpace(char16_t c) { return c == 0 || c == 9 || c == 32; }

const char16_t* WideStrPos(const char16_t* sub, const char16_t* text) {
  if (!sub || !text || !*sub || !*text) return nullptr;
  for (const char16_t* t = text; *t; ++t) {
    const char16_t *a = t, *b = sub;
    while (*a && *b && *a == *b) ++a, ++b;
    // Reaching the end of sub means that all of it matched at t.
    if (!*b) return t;
  }
  return nullptr;
}

char16_t* WideStrLCopy(const char16_t* source, char16_t* dest, size_t n) {
  size_t i = 0;
  if (source) {
    for (; i < n && source[i]; ++i) dest[i] = source[i];
  }
  // After a full copy i equals n, which is why dest needs room for n + 1; a null source leaves an
  // empty string.
  dest[i] = 0;
  return dest;
}

// The pointer refers into the caller's string and is valid until that string changes or dies.
const char16_t* WideLastCharPtr(const std::u16string& text) { return text.empty() ? nullptr : &text.back(); }

char16_t WideLastChar(const std::u16string& text) { return text.empty() ? 0 : text.back(); }

namespace {

// Upper case code unit by code unit, so that positions in the upper-cased text are positions in
// the text (a character whose upper case is longer keeps its own form).
std::u16string UpperUnits(const std::u16string& text) {
  std::u16string r = text;
  for (char16_t& c : r) {
    const std::u16string u = WideUpperCase(std::u16string_view(&c, 1));
    if (u.size() == 1) c = u[0];
  }
  return r;
}

}  // namespace

std::u16string WideStringReplaceEx(const std::u16string& text, const std::u16string& old,
                                   const std::u16string& replacement, bool wholeWord, int flags) {
  const bool ignoreCase = (flags & wrfIgnoreCase) != 0;
  std::u16string search = ignoreCase ? UpperUnits(text) : text;
  const std::u16string pattern = ignoreCase ? UpperUnits(old) : old;
  std::u16string rest = text, result;
  // search and rest lose the same number of units in each pass, so a position found in one fits
  // the other. An empty pattern gives 0 at once and the text comes back unchanged.
  while (!search.empty()) {
    const size_t i = WidePos(pattern, search);
    if (i == 0) break;
    const size_t matchEnd = i - 1 + pattern.size();
    if (wholeWord) {
      // When the match starts rest, the character before it has already moved to result. At either
      // end of the text the value is 0, which counts as a space.
      const char16_t before = i > 1 ? rest[i - 2] : WideLastChar(result);
      const char16_t after = matchEnd < rest.size() ? rest[matchEnd] : 0;
      if (!IsWideSpace(before) || !IsWideSpace(after)) {
        // Replacing whole words "cat" by "dog" in "cat catalog cat" moves " cat" of "catalog" over
        // unchanged and gives "dog catalog dog".
        result += rest.substr(0, matchEnd);
        rest.erase(0, matchEnd);
        search.erase(0, matchEnd);
        continue;
      }
    }
    result += rest.substr(0, i - 1);
    // The replacement goes to result, which is not searched again, so it may contain the pattern
    // without looping.
    result += replacement;
    rest.erase(0, matchEnd);
    if ((flags & wrfReplaceAll) == 0) break;
    search.erase(0, matchEnd);
  }
  return result + rest;
}

}  // namespace kvr
