#pragma once
// Exception classes of the run-time layer and of the system.
//
// Every error the engine raises derives from Exception, which carries an English message.
// The hierarchy follows the class library the data formats were designed with, so that a handler
// for EStreamError also sees read, write, filer and file-open errors, and a handler for EListError
// sees string-list errors.
#include <exception>
#include <string>
#include <string_view>

namespace kvr {

class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

#define KVR_DECLARE_EXCEPTION(Name, Base)                                                          \
  class Name : public Base {                                                                       \
  public:                                                                                          \
    using Base::Base;                                                                              \
  };

// Conversions, arithmetic and general run-time errors.
KVR_DECLARE_EXCEPTION(EConvertError, Exception)
KVR_DECLARE_EXCEPTION(EAbstractError, Exception)
KVR_DECLARE_EXCEPTION(EInvalidOperation, Exception)
KVR_DECLARE_EXCEPTION(EInvalidCast, Exception)
KVR_DECLARE_EXCEPTION(EOutOfMemory, Exception)
KVR_DECLARE_EXCEPTION(EArgumentException, Exception)
KVR_DECLARE_EXCEPTION(EIntError, Exception)
KVR_DECLARE_EXCEPTION(EDivByZero, EIntError)
KVR_DECLARE_EXCEPTION(ERangeError, EIntError)
KVR_DECLARE_EXCEPTION(EIntOverflow, EIntError)
KVR_DECLARE_EXCEPTION(EMathError, Exception)
KVR_DECLARE_EXCEPTION(EInvalidOp, EMathError)
KVR_DECLARE_EXCEPTION(EZeroDivide, EMathError)
KVR_DECLARE_EXCEPTION(EOverflow, EMathError)
KVR_DECLARE_EXCEPTION(EUnderflow, EMathError)

// Lists.
KVR_DECLARE_EXCEPTION(EListError, Exception)
KVR_DECLARE_EXCEPTION(EStringListError, EListError)

// Streams and the component stream.
KVR_DECLARE_EXCEPTION(EStreamError, Exception)
KVR_DECLARE_EXCEPTION(EFileStreamError, EStreamError)
KVR_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)
KVR_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
KVR_DECLARE_EXCEPTION(EFilerError, EStreamError)
KVR_DECLARE_EXCEPTION(EReadError, EFilerError)
KVR_DECLARE_EXCEPTION(EWriteError, EFilerError)
KVR_DECLARE_EXCEPTION(EClassNotFound, EFilerError)

// Errors of the engine's own archives and files.
KVR_DECLARE_EXCEPTION(EFilerException, Exception)
KVR_DECLARE_EXCEPTION(EInvalidFileSignature, EFilerException)
KVR_DECLARE_EXCEPTION(EZipFileCRCError, Exception)

#undef KVR_DECLARE_EXCEPTION

// The standard messages.
namespace rtlmsg {
inline constexpr std::string_view SListIndexError = "List index out of bounds (%d)";
inline constexpr std::string_view SInvalidListIndex = "Invalid list index";
inline constexpr std::string_view SIndexOutOfRange = "Index out of range.";
inline constexpr std::string_view SListCapacityError = "List capacity out of bounds (%d)";
inline constexpr std::string_view SListCountError = "List count out of bounds (%d)";
inline constexpr std::string_view SDuplicateString = "String list does not allow duplicates";
inline constexpr std::string_view SSortedListError = "Operation not allowed on sorted list";
inline constexpr std::string_view SReadError = "Stream read error";
inline constexpr std::string_view SWriteError = "Stream write error";
inline constexpr std::string_view SSeekNotImplemented = "Stream seek not implemented";
inline constexpr std::string_view SMemoryStreamError = "Out of memory while expanding memory stream";
inline constexpr std::string_view SFCreateError = "Cannot create file \"%s\". %s";
inline constexpr std::string_view SFOpenError = "Cannot open file \"%s\". %s";
inline constexpr std::string_view SReadTypeError = "%s, read type error";
inline constexpr std::string_view SInvalidProperty = "Invalid property value";
inline constexpr std::string_view SClassNotFound = "Class %s not found";
inline constexpr std::string_view SDuplicateClass = "A class named %s already exists";
inline constexpr std::string_view SAbstractError = "Abstract Error";
inline constexpr std::string_view SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr std::string_view SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr std::string_view SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr std::string_view SInvalidFormat = "Format '%s' invalid or incompatible with argument";
inline constexpr std::string_view SArgumentMissing = "No argument for format '%s'";
inline constexpr std::string_view SDateEncodeError = "Invalid argument to date encode";
inline constexpr std::string_view STimeEncodeError = "Invalid argument to time encode";
inline constexpr std::string_view SDivByZero = "Division by zero";
inline constexpr std::string_view SInvalidFileSignature = "Invalid file signature";
}  // namespace rtlmsg

// Raises EAbstractError with the standard text; the body of a method a descendant must override.
[[noreturn]] void AbstractError();

// Replaces the first "%s" or "%d" of a standard message with the given text (no other formatting;
// usable before the format routines, and cheap on error paths).
std::string RtlMessage(std::string_view pattern, std::string_view arg);
std::string RtlMessage(std::string_view pattern, std::string_view arg1, std::string_view arg2);
std::string RtlMessage(std::string_view pattern, long long arg);

}  // namespace kvr
