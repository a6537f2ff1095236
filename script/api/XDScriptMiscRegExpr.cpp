// The regular-expression natives: PCRE2 on 8-bit text without UTF mode, positions from 1 in bytes.
// A search has a match limit; one that reaches it finds nothing. Expressions are entries of the
// script handle table; a number that names none does nothing and answers False, 0 or empty text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>
#include <string>

#include "script/api/XDScriptMisc.h"
#include "script/compiler/DSUnit.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

// Holds one compiled expression together with the input and offsets of its last match. Exec and
// ExecNext both go through Search, which sets FCount; the Match methods read the result through
// Group, so they see nothing unless the latest search succeeded. The class has no lock of its own:
// the natives below hold GRegExprLock around each use.
class TXScriptRegExpr : public TXScriptObject {
public:
  static constexpr uint32_t MatchLimit = 1000000;
  static constexpr uint32_t DepthLimit = 10000;

  // An expression that does not compile still gives an object; its searches fail until
  // SetExpression brings a valid one.
  explicit TXScriptRegExpr(const std::string& AExpression) { SetExpression(AExpression); }
  ~TXScriptRegExpr() override { Release(); }
  const char* ClassName() const override { return "TRegExpr"; }

  void SetExpression(const std::string& AExpression) {
    // Released first, so the old match is gone even when the new expression fails to compile.
    Release();
    int error = 0;
    PCRE2_SIZE at = 0;
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(AExpression.data()), AExpression.size(), 0, &error, &at,
                          nullptr);
    if (!FCode) return;
    // Sized for the groups of this expression, so it has to be made anew with each one; a smaller
    // block would make pcre2_match return 0 for a match.
    FData = pcre2_match_data_create_from_pattern(FCode, nullptr);
    FContext = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(FContext, MatchLimit);
    pcre2_set_depth_limit(FContext, DepthLimit);
  }
  // Searches the input from the byte offset; false (and no match) when nothing matches.
  bool Exec(const std::string& AInput, size_t AOffset) {
    // The match data holds only offsets. Match cuts its text from this copy, and ExecNext searches
    // it again.
    FInput = AInput;
    return Search(AOffset);
  }
  // The next match after the last one; an empty match moves on by one byte.
  bool ExecNext() {
    if (FCount <= 0) return false;
    const PCRE2_SIZE* o = pcre2_get_ovector_pointer(FData);
    // With a* on "baa", the empty match at 0 restarts at 1, the match 1..3 restarts at 3, and the
    // empty match there asks for 4, which Search refuses. Without the extra byte the same empty
    // match would return forever.
    return Search(o[1] == o[0] ? o[1] + 1 : o[1]);
  }
  // The highest subexpression of the last match; -1 without a match.
  int32_t MatchCount() const { return FCount > 0 ? FCount - 1 : -1; }
  // Position from 1 and length of a subexpression of the last match; -1 when it did not take part.
  int32_t MatchPos(int32_t idx) const {
    const PCRE2_SIZE* o = Group(idx);
    return o ? int32_t(o[0] + 1) : -1;
  }
  int32_t MatchLen(int32_t idx) const {
    const PCRE2_SIZE* o = Group(idx);
    return o ? int32_t(o[1] - o[0]) : -1;
  }
  // An unused group and an empty one both give empty text here; MatchLen tells them apart with -1
  // and 0.
  std::string Match(int32_t idx) const {
    const PCRE2_SIZE* o = Group(idx);
    return o ? FInput.substr(o[0], o[1] - o[0]) : std::string();
  }

private:
  bool Search(size_t AOffset) {
    FCount = 0;
    // An offset equal to the size is allowed, since an empty match can stand at the very end.
    if (!FCode || AOffset > FInput.size()) return false;
    // The whole input goes in with an offset, not a cut-off tail, so ^ and lookbehind still see
    // the bytes before the start.
    const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(FInput.data()), FInput.size(), AOffset, 0, FData,
                               FContext);
    // Negative results, a reached limit among them, count as no match. Otherwise rc is the highest
    // group that took part plus one: (a)|(b) on "a" gives 2.
    FCount = rc > 0 ? rc : 0;
    return FCount > 0;
  }
  const PCRE2_SIZE* Group(int32_t idx) const {
    if (FCount <= 0 || idx < 0 || idx >= FCount) return nullptr;
    const PCRE2_SIZE* o = pcre2_get_ovector_pointer(FData) + 2 * idx;
    // Group idx has its start and end at 2 * idx and the element after it. A group below the
    // highest can be unset: (a)|(b) on "b" leaves group 1 without a position.
    return o[0] == PCRE2_UNSET ? nullptr : o;
  }
  void Release() {
    pcre2_match_context_free(FContext);
    pcre2_match_data_free(FData);
    pcre2_code_free(FCode);
    // Cleared because SetExpression may return early and the destructor releases again; the PCRE2
    // free functions accept null.
    FContext = nullptr;
    FData = nullptr;
    FCode = nullptr;
    FCount = 0;
  }

  pcre2_code* FCode = nullptr;
  pcre2_match_data* FData = nullptr;
  pcre2_match_context* FContext = nullptr;
  std::string FInput;
  int FCount = 0;  // pairs of the last match (0: none)
};

namespace {

// Held from resolving a handle to the end of its use, so RegExprFree cannot delete an expression
// during a search. A long search therefore holds up the other natives here.
std::mutex GRegExprLock;

TXScriptRegExpr* RegExprOf(int32_t h) { return TXScriptHandleTable::Instance().Resolve<TXScriptRegExpr>(h); }

int32_t RegExprCreate(std::string expression) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  auto* r = new TXScriptRegExpr(expression);
  const int32_t h = r->ScriptHandle();
  // Without a handle no script could reach or free the object.
  if (h == 0) delete r;
  return h;
}
void RegExprFree(int32_t reghnd) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  delete RegExprOf(reghnd);
}
void RegExprExpression(int32_t reghnd, std::string expression) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  if (TXScriptRegExpr* r = RegExprOf(reghnd)) r->SetExpression(expression);
}
bool RegExprExec(int32_t reghnd, std::string input) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  return r && r->Exec(input, 0);
}
bool RegExprExecPos(int32_t reghnd, std::string input, int32_t offset) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  // Position 1 is byte 0. A position below 1 stops here and keeps the last match, while one too
  // far past the end reaches Search and clears it.
  return r && offset >= 1 && r->Exec(input, size_t(offset - 1));
}
bool RegExprExecNext(int32_t reghnd) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  return r && r->ExecNext();
}
int32_t RegExprMatchCount(int32_t reghnd) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  // 0 stands for an unknown handle but also for a match without groups; -1 means there is no
  // match.
  return r ? r->MatchCount() : 0;
}
int32_t RegExprMatchPos(int32_t reghnd, int32_t idx) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  return r ? r->MatchPos(idx) : 0;
}
int32_t RegExprMatchLen(int32_t reghnd, int32_t idx) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  return r ? r->MatchLen(idx) : 0;
}
std::string RegExprMatch(int32_t reghnd, int32_t idx) {
  std::lock_guard<std::mutex> g(GRegExprLock);
  TXScriptRegExpr* r = RegExprOf(reghnd);
  return r ? r->Match(idx) : std::string();
}

}  // namespace

void RegisterScriptMiscRegExpr(TDSUnit& u) {
  RegisterReusedNative<&RegExprCreate>(u, "function RegExprCreate(const expression: String): Integer");
  RegisterReusedNative<&RegExprFree>(u, "procedure RegExprFree(const reghnd: Integer)");
  RegisterReusedNative<&RegExprExpression>(u, "procedure RegExprExpression(const reghnd: Integer; const expression: String)");
  RegisterReusedNative<&RegExprExec>(u, "function RegExprExec(const reghnd: Integer; const input: String): Boolean");
  RegisterReusedNative<&RegExprExecPos>(u, "function RegExprExecPos(const reghnd: Integer; const input: String; offset: Integer): Boolean");
  RegisterReusedNative<&RegExprExecNext>(u, "function RegExprExecNext(const reghnd: Integer): Boolean");
  RegisterReusedNative<&RegExprMatchCount>(u, "function RegExprMatchCount(const reghnd: Integer): Integer");
  RegisterReusedNative<&RegExprMatchPos>(u, "function RegExprMatchPos(const reghnd, idx: Integer): Integer");
  RegisterReusedNative<&RegExprMatchLen>(u, "function RegExprMatchLen(const reghnd, idx: Integer): Integer");
  RegisterReusedNative<&RegExprMatch>(u, "function RegExprMatch(const reghnd, idx: Integer): String");
}

}  // namespace kvr
