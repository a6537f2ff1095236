#pragma once
// A small list of wide (UTF-16) strings with an object reference each, and the free functions on
// wide strings (search, copy, replace with a whole-word option). Positions are 1-based; indices of
// the list start at 0. Out-of-range indices never raise: getters give empty results, setters append.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TObject;

struct TWString {
  std::u16string WString;
  TObject* Obj = nullptr;
};

class TWideStrings {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  std::u16string Get(int index) const;
  // Replaces the entry's string; out of range appends an entry without object.
  void Put(int index, const std::u16string& text);
  void Add(const std::u16string& text) { AddObject(text, nullptr); }
  int AddObject(const std::u16string& text, TObject* object);
  // A new entry at the index; out of range appends it.
  void InsertObject(int index, const std::u16string& text, TObject* object);
  // Exact comparison, code unit by code unit.
  int IndexOf(const std::u16string& text) const;
  TObject* GetObject(int index) const;
  // Replaces the entry's object; out of range appends an entry with an empty string.
  void PutObject(int index, TObject* object);
  int IndexOfObject(const TObject* object) const;
  void Delete(int index);
  void Clear() { FItems.clear(); }

private:
  bool InRange(int index) const { return index >= 0 && index < Count(); }
  std::vector<std::unique_ptr<TWString>> FItems;
};

// The first occurrence of sub in text; 0 when either is empty or sub is absent.
size_t WidePos(const std::u16string& sub, const std::u16string& text);
// The same from position start; 0 when start < 1 or start >= the length of text.
size_t WidePosEx(const std::u16string& sub, const std::u16string& text, int64_t start);
// min(length - index + 1, count) characters from index, ending early at a character 0; empty when
// the text is shorter than index (or index < 1).
std::u16string WideCopy(const std::u16string& text, int64_t index, int64_t count);
// 0, tab and space.
bool IsWideSpace(char16_t c);
// On zero-terminated buffers.
const char16_t* WideStrPos(const char16_t* sub, const char16_t* text);
// At most n characters, stopping at a 0; dest is terminated (it holds n + 1 characters).
char16_t* WideStrLCopy(const char16_t* source, char16_t* dest, size_t n);
const char16_t* WideLastCharPtr(const std::u16string& text);
char16_t WideLastChar(const std::u16string& text);

inline constexpr int wrfReplaceAll = 1;
inline constexpr int wrfIgnoreCase = 2;
// Replaces old by replacement in text: the first occurrence, or every one with wrfReplaceAll;
// wrfIgnoreCase compares upper-cased. With wholeWord only occurrences between spaces (or the ends)
// are replaced.
std::u16string WideStringReplaceEx(const std::u16string& text, const std::u16string& old,
                                   const std::u16string& replacement, bool wholeWord, int flags);

}  // namespace kvr
