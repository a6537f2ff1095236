/*
 * Implements a list of strings with attached objects: the base class expresses searching, name and
 * value pairs, text and delimited forms and file transfer through a few virtual methods, and
 * TStringList supplies these over a vector of items. Changes to the items run between Changing and
 * Changed, which stay silent while an update bracket is open, so a bulk operation reports once. A
 * sorted list takes new lines only through Add and AddObject, which place them by Find. Find needs
 * the items ordered by the same CompareStrings that Sort used, so a change of comparison sorts
 * again.
 */
#include "core/rtl/RtlStringList.h"

#include <algorithm>

#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlLists.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"

namespace kvr {

// =============================================================================================
// TStrings
// =============================================================================================

TStrings::~TStrings() = default;

void TStrings::ErrorIndex(int index) const { throw EStringListError(RtlMessage(rtlmsg::SListIndexError, index)); }

int TStrings::CompareStrings(std::string_view a, std::string_view b) const { return AnsiCompareText(a, b); }

void TStrings::SetUpdateState(bool) {}

// Generic replacement for descendants without their own: the object is fetched first because
// Delete drops it together with the line.
void TStrings::Put(int index, const std::string& s) {
  TObject* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

// The line must exist before PutObject can address it, so the order of the two calls matters.
void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

int TStrings::Add(const std::string& s) {
  const int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  const int index = Add(s);
  PutObject(index, object);
  return index;
}

// Looks at the lines one by one and returns the first match, with equality decided by the virtual
// CompareStrings rather than by bytes.
int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  // Copied rather than referenced, because the Put on the next lines replaces this line before its
  // text is used.
  const std::string s1 = Get(index1);
  TObject* o1 = GetObject(index1);
  Put(index1, Get(index2));
  PutObject(index1, GetObject(index2));
  Put(index2, s1);
  PutObject(index2, o1);
  EndUpdate();
}

// The new index counts after the removal: moving 0 to 2 in a, b, c first leaves b, c and then
// inserts at 2, giving b, c, a.
void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  BeginUpdate();
  const std::string s = Get(curIndex);
  TObject* o = GetObject(curIndex);
  Delete(curIndex);
  InsertObject(newIndex, s, o);
  EndUpdate();
}

// Objects are passed on as pointers, so both lists then refer to the same objects.
void TStrings::AddStrings(const TStrings& strings) {
  BeginUpdate();
  for (int i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  // Without this test the Clear below would empty the source before it is copied.
  if (&source == this) return;
  BeginUpdate();
  Clear();
  FDelimiter = source.FDelimiter;
  FQuoteChar = source.FQuoteChar;
  FNameValueSeparator = source.FNameValueSeparator;
  FStrictDelimiter = source.FStrictDelimiter;
  AddStrings(source);
  EndUpdate();
}

// Compares the bytes of the lines, not CompareStrings, so lines differing only in case are
// unequal. Objects are not compared.
bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// Splits at the first separator. With "=" as separator, "a=b=c" gives 1, hence the name "a" and
// the value "b=c"; "=x" gives 0, an empty name; "abc" gives -1.
int TStrings::NameLength(const std::string& line) const {
  const size_t p = line.find(FNameValueSeparator);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Get(i);
    const int n = NameLength(line);
    // The test for -1 keeps lines without a separator from matching, even when the name sought is
    // empty.
    if (n >= 0 && CompareStrings(std::string_view(line).substr(0, static_cast<size_t>(n)), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

std::string TStrings::Names(int index) const {
  const std::string& line = Get(index);
  const int n = NameLength(line);
  return n < 0 ? std::string() : line.substr(0, static_cast<size_t>(n));
}

std::string TStrings::ValueFromIndex(int index) const {
  if (index < 0) return {};
  const std::string& line = Get(index);
  const int n = NameLength(line);
  return n < 0 ? std::string() : line.substr(static_cast<size_t>(n) + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  // An empty value means removal, so "name=" cannot be stored this way.
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  // A negative index appends a line. Its name is empty, so value "x" is stored as the separator
  // followed by "x". Replacing goes through Put, which a sorted TStringList refuses.
  if (index < 0) index = Add(std::string());
  std::string line = Names(index);
  line.push_back(FNameValueSeparator);
  line += value;
  Put(index, line);
}

std::string TStrings::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// Replaces the first line with this name or adds one, and an empty value deletes it. On a sorted
// TStringList adding and deleting work, but replacing raises, since it goes through Put.
void TStrings::SetValue(std::string_view name, const std::string& value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line(name);
  line.push_back(FNameValueSeparator);
  line += value;
  if (i < 0) Add(line);
  else Put(i, line);
}

// Each line, the last included, is followed by a CR LF pair; the first pass adds up the exact size
// so the string is allocated once.
std::string TStrings::Text() const {
  size_t size = 0;
  for (int i = 0; i < Count(); ++i) size += Get(i).size() + 2;
  std::string out;
  out.reserve(size);
  for (int i = 0; i < Count(); ++i) {
    out += Get(i);
    out += "\r\n";
  }
  return out;
}

// Accepts CR LF, a lone CR or a lone LF as one line end. "a", CR, LF, LF, "b" gives the lines a,
// empty and b, while a line end at the very end of the text adds no empty line.
void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  Clear();
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    const size_t start = p;
    while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
    Add(std::string(text.substr(start, p - start)));
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
  }
  EndUpdate();
}

std::string TStrings::JoinDelimited(char delimiter, char quote) const {
  // An empty list gives an empty string, so a single empty line is written as two quote characters
  // to tell them apart.
  if (Count() == 1 && Get(0).empty()) return std::string(2, quote);
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = Get(i);
    bool needsQuote = false;
    for (char c : s) {
      const unsigned char u = static_cast<unsigned char>(c);
      // Strict mode quotes only for the quote and the delimiter: the lines "a b" and "c" join as a
      // b,c with a comma. Otherwise the space would be read back as a separator, so it calls for
      // quotes too.
      if (c == quote || c == delimiter || (!FStrictDelimiter && u <= 32)) {
        needsQuote = true;
        break;
      }
    }
    if (i > 0) out.push_back(delimiter);
    if (needsQuote) out += AnsiQuotedStr(s, quote);
    else out += s;
  }
  return out;
}

// Without strict mode blanks separate items as well: "a b,c" gives a, b and c, and blanks around a
// delimiter are dropped. In strict mode the same text gives "a b" and c.
void TStrings::SplitDelimited(std::string_view text, char delimiter, char quote) {
  BeginUpdate();
  Clear();
  auto blank = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
  };
  size_t p = 0;
  const size_t n = text.size();
  if (!FStrictDelimiter)
    while (p < n && blank(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == quote) {
      item = AnsiExtractQuotedStr(text, p, quote);
    } else {
      const size_t start = p;
      if (FStrictDelimiter) {
        while (p < n && text[p] != delimiter) ++p;
      } else {
        while (p < n && static_cast<unsigned char>(text[p]) > 32 && text[p] != delimiter) ++p;
      }
      item = std::string(text.substr(start, p - start));
    }
    Add(item);
    if (!FStrictDelimiter)
      while (p < n && blank(text[p])) ++p;
    if (p < n && text[p] == delimiter) {
      // A delimiter at the very end stands for one more, empty item: "a," gives a and an empty
      // line. The loop would end without adding it.
      if (p + 1 == n) Add(std::string());
      ++p;
      if (!FStrictDelimiter)
        while (p < n && blank(text[p])) ++p;
    }
  }
  EndUpdate();
}

std::string TStrings::CommaText() const { return JoinDelimited(',', '"'); }
void TStrings::SetCommaText(std::string_view text) { SplitDelimited(text, ',', '"'); }
std::string TStrings::DelimitedText() const { return JoinDelimited(FDelimiter, FQuoteChar); }
void TStrings::SetDelimitedText(std::string_view text) { SplitDelimited(text, FDelimiter, FQuoteChar); }

// SetUpdateState runs while the count is still 0, because TStringList's Changing fires only then.
// Nested calls just count.
void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount <= 0) return;
  // Lowered before SetUpdateState so that Changed sees 0 and fires. Calls must pair up, and the
  // event comes with the outermost one only.
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

// Reads from the current position to the end, without rewinding. A leading UTF-8 byte order mark
// is dropped so that it does not become part of the first line.
void TStrings::LoadFromStream(TStream& stream) {
  const int64_t size = stream.Size() - stream.Position();
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::string_view view = bytes;
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  SetText(view);
}

void TStrings::SaveToStream(TStream& stream) const {
  const std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// The target is replaced only by Commit; if SaveToStream raises, the temporary file is discarded.
void TStrings::SaveToFile(const std::string& fileName) const {
  TKVRAtomicFileStream file(fileName);
  SaveToStream(file);
  file.Commit();
}

// =============================================================================================
// TStringList
// =============================================================================================

TStringList::~TStringList() {
  // The handlers go first so that Clear, which frees owned objects, does not call back about a
  // list being destroyed.
  OnChange = nullptr;
  OnChanging = nullptr;
  Clear();
}

void TStringList::FreeObject(TObject* object) {
  if (FOwnsObjects) delete object;
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(*this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(*this);
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return FCaseSensitive ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].FString;
}

// Replaces only the text, so the object stays attached and is not freed. New text could break the
// order, which is why a sorted list refuses it.
void TStringList::Put(int index, const std::string& s) {
  if (FSorted) throw EStringListError(std::string(rtlmsg::SSortedListError));
  CheckIndex(index);
  Changing();
  FItems[static_cast<size_t>(index)].FString = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].FObject;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  TObject*& slot = FItems[static_cast<size_t>(index)].FObject;
  // Storing the pointer already held must not free it, or the slot would keep a dead object.
  if (slot != object) FreeObject(slot);
  slot = object;
  Changed();
}

// Does not look at FSorted, so AddObject can use it on sorted lists; the caller must supply a
// valid index that keeps the order. The item is built before the vector shifts, so s may refer to
// a line of this list.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
  Changing();
  FItems.insert(FItems.begin() + index, TItem{s, object});
  Changed();
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* object) {
  if (FSorted) throw EStringListError(std::string(rtlmsg::SSortedListError));
  if (index < 0 || index > Count()) ErrorIndex(index);
  InsertItem(index, s, object);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  TObject* object = FItems[static_cast<size_t>(index)].FObject;
  FItems.erase(FItems.begin() + index);
  // Freed after the item has left the list, so a destructor that looks at the list no longer finds
  // the object there.
  FreeObject(object);
  Changed();
}

void TStringList::Assign(const TStrings& source) {
  // An empty list given an empty one takes only the separators when no change event would run:
  // the bracket, the clearing and the adding change nothing else then.
  if (FItems.empty() && source.Count() == 0 && (UpdateCount() > 0 || (!OnChanging && !OnChange))) {
    SetDelimiter(source.Delimiter());
    SetQuoteChar(source.QuoteChar());
    SetNameValueSeparator(source.NameValueSeparator());
    SetStrictDelimiter(source.StrictDelimiter());
    return;
  }
  // The lines arrive through the virtual AddObject, so a sorted target orders them itself and
  // applies its own duplicate rule. The sorted and case settings are not taken over.
  TStrings::Assign(source);
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  std::vector<TItem> items;
  // The list is already empty while the objects are freed, so their destructors cannot reach
  // half-deleted items through it.
  items.swap(FItems);
  for (TItem& item : items) FreeObject(item.FObject);
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

// An unsorted list appends and does not check for duplicates. A sorted one inserts where Find
// points, which for an accepted duplicate is before the first equal line.
int TStringList::AddObject(const std::string& s, TObject* object) {
  int index;
  if (!FSorted) {
    index = Count();
  } else if (Find(s, index)) {
    switch (FDuplicates) {
      case dupIgnore:
        // The line is not added; an object handed over with it stays the caller's.
        return index;
      case dupError:
        throw EStringListError(std::string(rtlmsg::SDuplicateString));
      case dupAccept:
        break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

int TStringList::IndexOf(std::string_view s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Binary search that is meaningful only on ordered items. When nothing matches, index is where the
// line would have to be inserted, from 0 to Count().
bool TStringList::Find(std::string_view s, int& index) const {
  bool result = false;
  int l = 0, h = Count() - 1;
  while (l <= h) {
    const int i = (l + h) >> 1;
    const int c = CompareStrings(FItems[static_cast<size_t>(i)].FString, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // Without accepted duplicates one match is enough, and setting l past h ends the loop.
        // Otherwise the search goes on to the left: for b in a, b, b, c it hits 1, then checks 0
        // and ends with index 1, the first b.
        if (FDuplicates != dupAccept) l = i;
      }
    }
  }
  index = l;
  return result;
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  // Swaps whole items, so the objects travel with their lines and none is freed.
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  if (FSorted) throw EStringListError(std::string(rtlmsg::SSortedListError));
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  Changing();
  TItem item = std::move(FItems[static_cast<size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  // The index applies to the shortened list: with three items, newIndex 2 inserts at the end of
  // the remaining two.
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

// The callback gets the list and two indexes, and must not change the list. Equal lines may change
// their relative order. Lists of fewer than two items raise no events.
void TStringList::CustomSort(const TCompare& compare) {
  if (FItems.size() <= 1) return;
  Changing();
  // The library's quicksort on indexes, keeping track of where the pivot line moves.
  std::function<void(int, int)> quickSort = [&](int l, int r) {
    int i;
    do {
      i = l;
      int j = r;
      int p = (l + r) >> 1;
      do {
        while (compare(*this, i, p) < 0) ++i;
        while (compare(*this, j, p) > 0) --j;
        if (i <= j) {
          if (i != j) std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
          // The pivot is known only by index, so it must follow its line. For c, a, b the pivot is
          // a at 1; swapping 0 and 1 gives a, c, b and moves p to 0.
          if (p == i) p = j;
          else if (p == j) p = i;
          ++i;
          --j;
        }
      } while (i <= j);
      if (l < j) quickSort(l, j);
      // Only the left part recurses; the right part, from i to r, is handled by the next turn of
      // the loop.
      l = i;
    } while (i < r);
  };
  quickSort(0, Count() - 1);
  Changed();
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.FItems[static_cast<size_t>(a)].FString, list.FItems[static_cast<size_t>(b)].FString);
  });
}

void TStringList::SetSorted(bool sorted) {
  if (FSorted == sorted) return;
  // Sorted before the flag is set, so Find is not used on unordered items. Duplicates already
  // present stay, since the duplicate rule is applied only when adding; turning the flag off keeps
  // the order.
  if (sorted) Sort();
  FSorted = sorted;
}

void TStringList::SetCaseSensitive(bool on) {
  if (FCaseSensitive == on) return;
  // Must change before sorting, because Sort compares with it. Keeping the old order would make
  // Find miss lines under the new comparison.
  FCaseSensitive = on;
  if (FSorted) Sort();
}

}  // namespace kvr
