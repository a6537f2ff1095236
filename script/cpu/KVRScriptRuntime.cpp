#include "script/cpu/KVRScriptRuntime.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace kvr {

namespace {

void StderrBox(const std::string& AText, const std::string& ACaption) {
  std::fprintf(stderr, "%s: %s\n", ACaption.c_str(), AText.c_str());
}
std::atomic<TKVRMessageBoxHook> GBoxHook{&StderrBox};
std::atomic<TKVRPostToMainHook> GPostHook{nullptr};
std::mutex GQueueLock;
std::deque<std::string> GQueue;
std::mutex GMainLock;
std::thread::id GMainThread;
bool GMainSet = false;

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Text to integer: decimal with an optional sign, or hexadecimal after "$"; false when the text is
// no number or does not fit in 32 bits.
bool TextToInt(std::string_view AText, int32_t& AValue) {
  size_t i = 0;
  while (i < AText.size() && AText[i] == ' ') ++i;
  bool neg = false;
  if (i < AText.size() && (AText[i] == '-' || AText[i] == '+')) neg = AText[i++] == '-';
  bool hex = false;
  if (i < AText.size() && AText[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < AText.size() && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= AText.size()) return false;
  uint64_t v = 0;
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + uint64_t(digit);
    if (v > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return false;
  }
  if (hex) {
    AValue = int32_t(uint32_t(v));
    if (neg) AValue = int32_t(0u - uint32_t(v));
    return true;
  }
  if (!neg && v > 0x7FFFFFFFull) return false;
  AValue = neg ? int32_t(0 - int64_t(v)) : int32_t(v);
  return true;
}

// The general text form of a float widened to extended precision, 15 significant digits.
std::string FloatText(float AValue) {
  const long double v = AValue;
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15LG", v);
  std::string s = buf;
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  const bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "E" + (neg ? "-" : "") + exp;
}

// --- run-time routines ---

void FillZero(TKVRCpu& ACpu, TKVRGuestPointer AAddress, int32_t ACount) {
  if (ACount <= 0) return;
  uint8_t* p = ACpu.Memory().CheckedGuestPtr(AAddress.Address, uint32_t(ACount), GuestPermWrite);
  std::memset(p, 0, uint32_t(ACount));
}

void SetStringChar(TKVRCpu& ACpu, TKVRStringVar AVar, int32_t APosition, int8_t AChar) {
  const TGuestAddr ref = AVar.Ref();
  const uint32_t len = GuestStrings::Length(ACpu.Memory(), ref);
  if (APosition < 1 || uint32_t(APosition) > len) return;
  const TGuestAddr own = GuestStrings::Unique(ACpu.Memory(), AVar.Address());
  ACpu.Memory().Write<uint8_t>(own + uint32_t(APosition) - 1, uint8_t(AChar));
}

void RangeError(int32_t ALine, int32_t AColumn, std::string AName, int32_t AIndex) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "Out of range: Line: %d, Column: %d, Array: %s, Index: %d", ALine, AColumn,
                AName.c_str(), AIndex);
  const std::string caption = "Runtime-error";
  if (IsScriptMainThread()) {
    GBoxHook.load()(buf, caption);
    return;
  }
  CpuLog(std::string("ERROR ") + buf);
  if (TKVRPostToMainHook post = GPostHook.load()) {
    post(buf, caption);
  } else {
    std::lock_guard<std::mutex> g(GQueueLock);
    GQueue.emplace_back(buf);
  }
}

// --- string members ---

TKVRGuestMemory& Mem(TKVRCpu& c) { return c.Memory(); }

void StrFree(TKVRCpu& c, TKVRStringVar self) {
  const TGuestAddr ref = self.Ref();
  Mem(c).GuestWrite<uint32_t>(self.Address(), 0);
  GuestStrings::Release(Mem(c), ref);
}
void StrAdd(TKVRCpu& c, TKVRStringVar self, TKVRStringVar source) {
  (void)c;
  const std::string_view b = source.View();
  if (b.empty()) return;
  const std::string_view a = self.View();
  if (a.empty()) {
    self.Assign(source.Ref());
    return;
  }
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a);
  joined.append(b);
  self.Set(joined);
}
void StrSet(TKVRStringVar self, TKVRStringVar source) { self.Assign(source.Ref()); }
bool StrEq(TKVRGuestString self, TKVRStringVar source) { return self.View() == source.View(); }
bool StrNe(TKVRGuestString self, TKVRStringVar source) { return self.View() != source.View(); }
bool StrLt(TKVRGuestString self, TKVRStringVar source) { return self.View() < source.View(); }
bool StrLe(TKVRGuestString self, TKVRStringVar source) { return self.View() <= source.View(); }
bool StrGt(TKVRGuestString self, TKVRStringVar source) { return self.View() > source.View(); }
bool StrGe(TKVRGuestString self, TKVRStringVar source) { return self.View() >= source.View(); }
int32_t StrToInt(TKVRGuestString self) {
  int32_t v = 0;
  return TextToInt(self.View(), v) ? v : 0;
}
bool StrToBool(TKVRGuestString self) {
  const std::string t = Lower(self.View());
  if (t == "true") return true;
  if (t == "false") return false;
  int32_t v = 0;
  if (TextToInt(t, v)) return v != 0;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(t.c_str(), &end);
  if (!t.empty() && end && *end == 0 && errno == 0) return d != 0;
  return false;
}
float StrToFloat(TKVRGuestString self) {
  const std::string t(self.View());
  if (t.empty()) return 0.0f;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (!end || *end != 0 || t[0] == ' ') return 0.0f;
  return float(d);
}
void StrFromInt(TKVRStringVar self, int32_t value) { self.Set(std::to_string(value)); }
void StrFromBool(TKVRStringVar self, bool value) { self.Set(value ? "-1" : "0"); }
void StrFromFloat(TKVRStringVar self, float value) { self.Set(FloatText(value)); }
int8_t StrChar(TKVRGuestString self, int32_t ind) {
  const std::string_view v = self.View();
  if (ind < 1 || uint32_t(ind) > v.size()) return 0;
  return int8_t(v[size_t(ind) - 1]);
}
int32_t StrLength(TKVRGuestString self) { return int32_t(self.Length()); }
int32_t StrPos(TKVRGuestString self, TKVRGuestString source) {
  const std::string_view s = source.View();
  if (s.empty()) return 0;
  const size_t at = self.View().find(s);
  return at == std::string_view::npos ? 0 : int32_t(at + 1);
}

struct TRegistered {
  TKVRRuntimeGates Runtime;
  std::vector<TKVRStringMember> Members;
};

const TRegistered& Registered() {
  static const TRegistered r = [] {
    TKVRNativeTable& t = TKVRNativeTable::Instance();
    TRegistered out;
    out.Runtime.FillZero = t.Register<&FillZero>("procedure FillZeroRoutine(address: Pointer; count: Integer)");
    out.Runtime.SetStringChar =
        t.Register<&SetStringChar>("procedure SetStringCharRoutine(var s: String; position: Integer; ch: Char)");
    out.Runtime.RangeError = t.Register<&RangeError>(
        "procedure RangeErrorRoutine(line: Integer; column: Integer; name: String; index: Integer)");
    const TGuestAddr add = t.Register<&StrAdd>("procedure StringAdd(var self: String; var const source: String)");
    const TGuestAddr set = t.Register<&StrSet>("procedure StringSet(var self: String; var const source: String)");
    out.Members = {
        {"string", t.Register<&StrFree>("procedure StringFree(var self: String)")},
        {"add", add},
        {"+", add},
        {"set", set},
        {":=", set},
        {"=", t.Register<&StrEq>("function StringEqual(const self: String; var const source: String): Boolean")},
        {"<>", t.Register<&StrNe>("function StringNotEqual(const self: String; var const source: String): Boolean")},
        {"<", t.Register<&StrLt>("function StringLess(const self: String; var const source: String): Boolean")},
        {"<=", t.Register<&StrLe>("function StringLessEqual(const self: String; var const source: String): Boolean")},
        {">", t.Register<&StrGt>("function StringGreater(const self: String; var const source: String): Boolean")},
        {">=", t.Register<&StrGe>("function StringGreaterEqual(const self: String; var const source: String): Boolean")},
        {"ToInt", t.Register<&StrToInt>("function StringToInt(const self: String): Integer")},
        {"ToBool", t.Register<&StrToBool>("function StringToBool(const self: String): Boolean")},
        {"ToFloat", t.Register<&StrToFloat>("function StringToFloat(const self: String): Float")},
        {"FromInt", t.Register<&StrFromInt>("procedure StringFromInt(var self: String; value: Integer)")},
        {"FromBool", t.Register<&StrFromBool>("procedure StringFromBool(var self: String; value: Boolean)")},
        {"FromFloat", t.Register<&StrFromFloat>("procedure StringFromFloat(var self: String; value: Float)")},
        {"[]", t.Register<&StrChar>("function StringChar(const self: String; ind: Integer): Char")},
        {"length", t.Register<&StrLength>("function StringLength(const self: String): Integer")},
        {"pos", t.Register<&StrPos>("function StringPos(const self: String; source: String): Integer")},
    };
    return out;
  }();
  return r;
}

}  // namespace

void SetScriptMessageBoxHook(TKVRMessageBoxHook AHook) { GBoxHook.store(AHook ? AHook : &StderrBox); }
void SetScriptPostToMainHook(TKVRPostToMainHook AHook) { GPostHook.store(AHook); }

std::vector<std::string> TakeScriptThreadMessages() {
  std::lock_guard<std::mutex> g(GQueueLock);
  std::vector<std::string> out(GQueue.begin(), GQueue.end());
  GQueue.clear();
  return out;
}

void SetScriptMainThread() {
  std::lock_guard<std::mutex> g(GMainLock);
  GMainThread = std::this_thread::get_id();
  GMainSet = true;
}

bool IsScriptMainThread() {
  std::lock_guard<std::mutex> g(GMainLock);
  if (!GMainSet) {
    GMainThread = std::this_thread::get_id();
    GMainSet = true;
  }
  return GMainThread == std::this_thread::get_id();
}

const TKVRRuntimeGates& RuntimeGates() { return Registered().Runtime; }
const std::vector<TKVRStringMember>& StringMemberGates() { return Registered().Members; }

TGuestAddr StringMemberGate(const std::string& AMember) {
  for (const TKVRStringMember& m : StringMemberGates())
    if (AMember == m.Member) return m.Gate;
  return 0;
}

}  // namespace kvr
