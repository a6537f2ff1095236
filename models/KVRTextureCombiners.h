// A small line language that sets up the fixed-function texture combiners of the texture units,
// one unit per line, for example "Tex0:=Tex1*Tex0;" and "Tex1:=Tex0+Col;". Running a text issues
// the texture-environment calls at once; nothing is kept.
#pragma once

#include <string>
#include <string_view>

#include "core/rtl/RtlExceptions.h"

namespace kvr {

class ETextureCombinerError : public Exception {
 public:
  using Exception::Exception;
};

// Where the language's texture-environment calls go: the current GL context (GLCombinerCalls),
// or a recorder.
class TKVRCombinerCalls {
 public:
  virtual ~TKVRCombinerCalls() = default;
  // Makes texture unit GL_TEXTURE0 + Unit active.
  virtual void ActiveTexture(unsigned Unit) = 0;
  virtual void TexEnvi(unsigned Param, int Value) = 0;
  virtual void TexEnvf(unsigned Param, float Value) = 0;
  // Raises the GL layer's error when one is pending.
  virtual void CheckError() = 0;
};
TKVRCombinerCalls& GLCombinerCalls();

// Runs every line of the text in order; nothing at all without GL_ARB_multitexture and
// GL_ARB_texture_env_combine. A failing line raises ETextureCombinerError (or the GL layer's
// error) with the lines before it in effect and its texture unit active.
void SetupTextureCombiners(std::string_view Text, TKVRCombinerCalls& Calls = GLCombinerCalls());
// One line: "<destination> := <expression>", blanks ignored, "//" comments and empty lines skipped.
void ParseCombinerLine(std::string_view Line, TKVRCombinerCalls& Calls = GLCombinerCalls());
// One argument of an expression into the source and operand parameters of the active unit.
void SetCombinerSource(const std::string& Arg, unsigned SourceParam, unsigned OperandParam, const std::string& Dest,
                       TKVRCombinerCalls& Calls = GLCombinerCalls());
// The text without its blank characters (other white space stays).
std::string RemoveBlanks(std::string_view Text);
// Raises ETextureCombinerError with the message when the condition is false.
void CombinerCheck(bool Condition, const std::string& Message);

}  // namespace kvr
