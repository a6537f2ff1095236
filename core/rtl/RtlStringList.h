#pragma once
// String lists with the class library's rules.
//
// TStrings is the abstract list of lines with an object per line and the shared text forms;
// TStringList keeps its lines in memory and can be sorted.
//
// - Text joins the lines with CR LF, also after the last line; setting it splits at CR LF, LF CR
//   (as one end and an empty line: "a\n\rb" is "a", "", "b"), a lone CR or a lone LF.
// - Comparisons without regard to case (CaseSensitive false, the default) use AnsiCompareText,
//   which folds to lower case: "_" sorts before the letters and after the digits.
//   With regard to case they use AnsiCompareStr (code point order).
// - A sorted list keeps its order on Add: duplicates are accepted (dupAccept), ignored (dupIgnore,
//   Add gives the index of the line already there) or refused (dupError, EStringListError
//   "String list does not allow duplicates"). Under dupAccept an equal line goes in before all its
//   equals, and Find gives the first of the equal lines; so lines added from the last to the first
//   end up, among equals, in their original order, and Find gives the originally first one.
//   Under dupIgnore/dupError Find gives whichever equal line the binary search meets.
//   Insert, Put and Move on a sorted list raise EStringListError "Operation not allowed on sorted list".
// - Names/Values/ValueFromIndex read "name=value" lines (NameValueSeparator, "=" by default):
//   the name is the text before the first separator (empty when there is none); a line without
//   separator has no value (ValueFromIndex gives "", rather than the line less its first
//   character). SetValue with an empty value deletes the line.
// - CommaText and DelimitedText: items are split as a delimited-text list splits: leading
//   blanks (codes 1..32) skipped; a quoted item runs to its closing quote (doubled quotes stand for
//   one); any other item runs to the first blank or delimiter; blanks between items separate them
//   too; a delimiter at the very end adds an empty item. StrictDelimiter splits at the delimiter
//   only. Written items are quoted when they hold a blank, the quote or the delimiter (with
//   StrictDelimiter: the quote or the delimiter); a list of one empty line writes "".
// - Index errors raise EStringListError "List index out of bounds (%d)".
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

class TObject;
class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings {
public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings();

  virtual int Count() const = 0;
  virtual const std::string& Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual TObject* GetObject(int index) const = 0;
  virtual void PutObject(int index, TObject* object) = 0;
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, TObject* object);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* object);
  virtual int IndexOf(std::string_view s) const;
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);

  const std::string& operator[](int index) const { return Get(index); }
  std::string Strings(int index) const { return Get(index); }
  void Append(const std::string& s) { Add(s); }
  void AddStrings(const TStrings& strings);
  virtual void Assign(const TStrings& source);
  bool Equals(const TStrings& other) const;
  int IndexOfName(std::string_view name) const;
  int IndexOfObject(const TObject* object) const;

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  std::string Values(std::string_view name) const;
  void SetValue(std::string_view name, const std::string& value);

  std::string Text() const;
  virtual void SetText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);

  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool on) { FStrictDelimiter = on; }
  std::string_view LineBreak() const { return "\r\n"; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // Reads the whole file as lines (a leading UTF-8 byte order mark is skipped); raises the stream
  // errors of TFileStream.
  void LoadFromFile(const std::string& fileName);
  // Replaces the file only when the whole save succeeded (TKVRAtomicFileStream): raises
  // EFCreateError when it cannot begin and EWriteError when writing fails, the old file intact.
  void SaveToFile(const std::string& fileName) const;

protected:
  // Compares two lines the way this list does (without regard to case here).
  virtual int CompareStrings(std::string_view a, std::string_view b) const;
  virtual void SetUpdateState(bool updating);
  void ErrorIndex(int index) const;

private:
  std::string JoinDelimited(char delimiter, char quote) const;
  void SplitDelimited(std::string_view text, char delimiter, char quote);
  int NameLength(const std::string& line) const;

  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  int FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
  using TCompare = std::function<int(TStringList& list, int index1, int index2)>;

  TStringList() = default;
  explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FItems.size()); }
  const std::string& Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* object) override;
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* object) override;
  int IndexOf(std::string_view s) const override;
  void Exchange(int index1, int index2) override;
  void Move(int curIndex, int newIndex) override;
  void Assign(const TStrings& source) override;

  // Binary search: true when found; index is the first equal line (dupAccept) or where the line
  // would go.
  bool Find(std::string_view s, int& index) const;
  virtual void Sort();
  void CustomSort(const TCompare& compare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates d) { FDuplicates = d; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool on);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool owns) { FOwnsObjects = owns; }

  // Fired around every change while no update bracket is open.
  std::function<void(TStringList&)> OnChange;
  std::function<void(TStringList&)> OnChanging;

protected:
  int CompareStrings(std::string_view a, std::string_view b) const override;
  void SetUpdateState(bool updating) override;
  void Changed();
  void Changing();
  void InsertItem(int index, const std::string& s, TObject* object);

private:
  struct TItem {
    std::string FString;
    TObject* FObject;
  };
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) ErrorIndex(index);
  }
  void FreeObject(TObject* object);

  std::vector<TItem> FItems;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
};

}  // namespace kvr
