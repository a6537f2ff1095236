/*
 * Raises the abstract-method error and builds message texts; the RtlMessage overloads wrap their
 * arguments as string views and share one left-to-right substitution pass.
 */
#include "core/rtl/RtlExceptions.h"

namespace kvr {

void AbstractError() { throw EAbstractError(std::string(rtlmsg::SAbstractError)); }

namespace {
// Substitutes the arguments for the "%s"/"%d" markers of the pattern in order.
std::string Substitute(std::string_view pattern, const std::string_view* args, int count) {
  std::string result;
  result.reserve(pattern.size() + 32);
  int next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A marker with no argument left is copied as it stands. Inserted text is not scanned again,
    // so a "%s" inside an argument stays literal.
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
        next < count) {
      result.append(args[next++]);
      ++i;
    } else {
      result.push_back(pattern[i]);
    }
  }
  return result;
}
}  // namespace

std::string RtlMessage(std::string_view pattern, std::string_view arg) { return Substitute(pattern, &arg, 1); }

std::string RtlMessage(std::string_view pattern, std::string_view arg1, std::string_view arg2) {
  const std::string_view args[2] = {arg1, arg2};
  return Substitute(pattern, args, 2);
}

std::string RtlMessage(std::string_view pattern, long long arg) {
  // The digits need a named string, because the view passed on only points into it.
  const std::string text = std::to_string(arg);
  const std::string_view view = text;
  return Substitute(pattern, &view, 1);
}

}  // namespace kvr
