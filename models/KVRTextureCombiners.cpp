/*
 * Turns lines such as "tex0:=tex1*col" into texture-environment calls. SetupTextureCombiners cuts
 * the text into lines, ParseCombinerLine finds the destination unit, the combine function and the
 * arguments, and SetCombinerSource translates each argument into a source and an operand. The
 * calls go through a TKVRCombinerCalls, so the same parsing can drive GL or another receiver. No
 * state is carried from line to line. SetCombinerSource writes to whichever unit is active, so the
 * unit has to be selected before it is called.
 */
#include "models/KVRTextureCombiners.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <charconv>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {

namespace {

std::string Quoted(std::string_view S) { return "\"" + std::string(S) + "\""; }

bool StartsWith(std::string_view S, std::string_view Prefix) { return S.substr(0, Prefix.size()) == Prefix; }

// A non-negative decimal number that fits an int.
bool ParseUnit(std::string_view S, int& Value) {
  if (S.empty()) return false;
  const auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), Value);
  // The whole text must be used up, so "1x" fails. from_chars accepts a minus sign, hence the test
  // for a negative value.
  return ec == std::errc() && end == S.data() + S.size() && Value >= 0;
}

class TGLCombinerCalls : public TKVRCombinerCalls {
 public:
  void ActiveTexture(unsigned Unit) override { GL->glActiveTextureARB(GL_TEXTURE0 + Unit); }
  void TexEnvi(unsigned Param, int Value) override { GL->glTexEnvi(GL_TEXTURE_ENV, Param, Value); }
  void TexEnvf(unsigned Param, float Value) override { GL->glTexEnvf(GL_TEXTURE_ENV, Param, Value); }
  void CheckError() override { CheckOpenGLError(); }
};

}  // namespace

TKVRCombinerCalls& GLCombinerCalls() {
  static TGLCombinerCalls calls;
  return calls;
}

std::string RemoveBlanks(std::string_view Text) {
  std::string s;
  s.reserve(Text.size());
  for (char c : Text)
    if (c != ' ') s += c;
  return s;
}

void CombinerCheck(bool Condition, const std::string& Message) {
  if (!Condition) throw ETextureCombinerError(Message);
}

void SetCombinerSource(const std::string& Arg, unsigned SourceParam, unsigned OperandParam, const std::string& Dest,
                       TKVRCombinerCalls& Calls) {
  std::string name = Arg, suffix = "rgb";
  // "tex0.a" splits into the name "tex0" and the suffix "a"; without a dot the argument means its
  // colour.
  if (const size_t dot = Arg.find('.'); dot != std::string::npos) {
    name = Arg.substr(0, dot);
    suffix = Arg.substr(dot + 1);
  }
  // Reports an inversion prefix and also removes it from the name, so it has to run before the
  // name is compared below. "~tex0" becomes "tex0" with an inverted operand.
  auto inverted = [&name] {
    for (std::string_view prefix : {"~", "1-"})
      if (StartsWith(name, prefix)) {
        name.erase(0, prefix.size());
        return true;
      }
    return false;
  };
  GLenum operand = 0;
  if (suffix == "rgb") {
    operand = inverted() ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
  } else if (!suffix.empty() && suffix[0] == 'a') {
    operand = inverted() ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
  }
  GLenum source = 0;
  if (name == "tex" || name == Dest) {
    source = GL_TEXTURE;
  } else if ((name == "tex0" && Dest == "tex1") || (name == "tex1" && Dest == "tex2") ||
             (name == "tex2" && Dest == "tex3")) {
    // The unit just before the destination can be reached as the previous stage, which needs no
    // crossbar extension.
    source = GL_PREVIOUS;
  } else if (name == "col" || name == "col0" || name == "primarycolor") {
    source = GL_PRIMARY_COLOR;
  } else if (name == "envcol" || name == "constcol" || name == "constantcolor") {
    source = GL_CONSTANT;
  } else if (StartsWith(name, "tex")) {
    CombinerCheck(KVRGLExtensions.ARB_texture_env_crossbar || KVRGLExtensions.NV_texture_env_combine4,
                  "Requires GL_ARB_texture_env_crossbar or NV_texture_env_combine4");
    int unit = 0;
    // Units 0 to 7 are accepted. "tex9" leaves the source 0, which the next check turns into an
    // error.
    if (ParseUnit(std::string_view(name).substr(3), unit) && unit <= 7) source = GL_TEXTURE0 + GLenum(unit);
  }
  CombinerCheck(operand != 0 && source != 0, "invalid argument : " + Quoted(Arg));
  Calls.TexEnvf(SourceParam, static_cast<float>(source));
  Calls.TexEnvf(OperandParam, static_cast<float>(operand));
  Calls.CheckError();
}

void ParseCombinerLine(std::string_view Line, TKVRCombinerCalls& Calls) {
  // Blanks and letter case are removed first, so all comparisons below can use plain lower-case
  // text.
  std::string line = LowerCase(RemoveBlanks(Trim(Line)));
  if (line.empty() || StartsWith(line, "//")) return;
  if (line.back() == ';') {
    line.pop_back();
    line = Trim(line);
    if (line.empty()) return;
  }
  const size_t assign = line.find(":=");
  // Without ":=" the destination stays empty and fails the "tex" check below.
  std::string dest = assign == std::string::npos ? std::string() : line.substr(0, assign);
  std::string expr = assign == std::string::npos ? std::string() : line.substr(assign + 2);
  bool alpha = false;
  if (const size_t dot = dest.find('.'); dot != std::string::npos) {
    // "tex1.alpha" selects the alpha combiner and leaves "tex1" as the destination; any other
    // suffix selects colour.
    alpha = dot + 1 < dest.size() && dest[dot + 1] == 'a';
    dest.erase(dot);
  }
  CombinerCheck(StartsWith(dest, "tex"), "Invalid destination " + Quoted(dest));
  int unit = 0;
  CombinerCheck(ParseUnit(std::string_view(dest).substr(3), unit), "Invalid destination texture unit " + Quoted(dest));
  auto setEnv = [&Calls](GLenum Param, GLint Value) {
    Calls.TexEnvi(Param, Value);
    Calls.CheckError();
  };
  Calls.ActiveTexture(static_cast<unsigned>(unit));
  setEnv(GL_TEXTURE_ENV_MODE, GL_COMBINE);

  // Each form that matches sets the function and the arguments anew.
  GLenum function = 0;
  std::vector<std::string> args;
  auto split = [&](char At, GLenum Function) {
    // Cuts at the first occurrence only, so what follows a second sign stays in the second
    // argument.
    const size_t p = expr.find(At);
    function = Function;
    args = {expr.substr(0, p), expr.substr(p + 1)};
  };
  if (expr.find('+') != std::string::npos) {
    GLenum add = GL_ADD;
    // The ending has to go before the test for a minus, which would otherwise read it as a
    // subtraction. "tex0+tex1-0.5" becomes GL_ADD_SIGNED with tex0 and tex1.
    if (expr.size() >= 4 && expr.compare(expr.size() - 4, 4, "-0.5") == 0) {
      expr.erase(expr.size() - 4);
      add = GL_ADD_SIGNED;
    }
    split('+', add);
  }
  if (expr.find('*') != std::string::npos) {
    split('*', GL_MODULATE);
    // Emptying the expression stops the later tests from matching. In "tex0*1-tex1" the minus
    // belongs to the second argument, which is then read as inverted.
    expr.clear();
  }
  if (const size_t open = expr.find('('); open != std::string::npos) {
    const std::string name = expr.substr(0, open);
    const size_t close = expr.find(')', open);
    // A missing closing bracket is accepted: the parameters then run to the end of the line.
    const std::string inner = expr.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    std::vector<std::string> params;
    size_t start = 0;
    while (true) {
      const size_t comma = inner.find(',', start);
      params.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (name == "interpolate") {
      CombinerCheck(params.size() == 3, "Invalid parameter count");
      function = GL_INTERPOLATE;
    } else if (name == "dot3") {
      CombinerCheck(KVRGLExtensions.ARB_texture_env_dot3, "Requires GL_ARB_texture_env_dot3");
      CombinerCheck(params.size() == 2, "Invalid parameter count");
      function = GL_DOT3_RGB;
    } else {
      CombinerCheck(false, "Invalid function " + Quoted(name));
    }
    args = params;
    expr.clear();
  }
  if (expr.find('-') != std::string::npos) {
    split('-', GL_SUBTRACT);
    expr.clear();
  }
  // No form matched, so the expression is a single argument that replaces the unit's result. An
  // empty one sets the function alone, because empty arguments are skipped below.
  if (function == 0) {
    function = GL_REPLACE;
    args = {expr};
  }
  setEnv(alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB, static_cast<GLint>(function));
  static constexpr GLenum sourcesRGB[] = {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB};
  static constexpr GLenum sourcesAlpha[] = {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA};
  static constexpr GLenum operandsRGB[] = {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB};
  static constexpr GLenum operandsAlpha[] = {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA};
  for (size_t i = 0; i < args.size() && i < 3; ++i)
    if (!args[i].empty())
      SetCombinerSource(args[i], alpha ? sourcesAlpha[i] : sourcesRGB[i], alpha ? operandsAlpha[i] : operandsRGB[i],
                        dest, Calls);
  // Leaves unit 0 active for the code that follows a successful line.
  Calls.ActiveTexture(0);
}

void SetupTextureCombiners(std::string_view Text, TKVRCombinerCalls& Calls) {
  if (!KVRGLExtensions.ARB_multitexture || !KVRGLExtensions.ARB_texture_env_combine) return;
  size_t start = 0;
  // The comparison includes the end of the text, where the last pass sees an empty line. A "\r\n"
  // pair likewise yields an empty line in between, and ParseCombinerLine skips both.
  while (start <= Text.size()) {
    size_t end = Text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = Text.size();
    ParseCombinerLine(Text.substr(start, end - start), Calls);
    start = end + 1;
  }
}

}  // namespace kvr
