/*
 * Gives scripts console input and output on the standard streams and keeps a transcript of both.
 * The read and write natives do their transfer first, then add the text to one shared string,
 * which ConsoleClear empties and ConsoleWriteToFile saves. RegisterConsoleNatives binds them to a
 * manager under their script declarations.
 */
#include "tools/dsrun/DSConsoleNatives.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "script/compiler/dsManager.h"
#include "script/cpu/KVRScriptBinding.h"

namespace kvr {

namespace {

// Guards GTranscript only; the stdio calls run outside it, so a read waiting for input doesn't
// block other natives.
std::mutex GTranscriptLock;
std::string GTranscript;

void Append(const std::string& text) {
  std::lock_guard<std::mutex> g(GTranscriptLock);
  GTranscript += text;
}

void ConsoleWrite(std::string val) {
  std::fwrite(val.data(), 1, val.size(), stdout);
  std::fflush(stdout);
  Append(val);
}

void ConsoleWriteln(std::string val) {
  val += '\n';
  std::fwrite(val.data(), 1, val.size(), stdout);
  std::fflush(stdout);
  // The screen gets "\n" but the transcript "\r\n": "ab" prints as "ab\n" and is recorded as
  // "ab\r\n".
  val.pop_back();
  Append(val + "\r\n");
}

// Reads up to the end of the current line; the line end stays unread.
std::string ConsoleRead() {
  std::string text;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c == '\n') {
      // With "12\n" waiting, the first call returns "12" and further calls return "" until
      // ConsoleReadln consumes the line end.
      std::ungetc(c, stdin);
      break;
    }
    text += char(c);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  Append(text);
  return text;
}

// End of input returns "" just as an empty line does, and still records a line end.
std::string ConsoleReadln() {
  std::string text;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) text += char(c);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  Append(text + "\r\n");
  return text;
}

// A terminal has no screen buffer to query here: the screen is cleared with the terminal's own
// sequence when standard output is one.
void ConsoleClear() {
  std::fputs("\x1b[2J\x1b[H", stdout);
  std::fflush(stdout);
  std::lock_guard<std::mutex> g(GTranscriptLock);
  GTranscript.clear();
}

void ConsoleWriteToFile(std::string filename) {
  if (filename.empty()) return;
  // Copied under the lock so that the slower file write runs without it.
  std::string copy;
  {
    std::lock_guard<std::mutex> g(GTranscriptLock);
    copy = GTranscript;
  }
  // Binary mode keeps the stored "\r\n" pairs unchanged.
  std::ofstream out(filename, std::ios::binary | std::ios::trunc);
  out.write(copy.data(), std::streamsize(copy.size()));
}

template <auto F> void Add(TDSManager& manager, const char* declaration) { RegisterNative<F>(manager, declaration); }

}  // namespace

void RegisterConsoleNatives(TDSManager& manager) {
  Add<&ConsoleWrite>(manager, "procedure ConsoleWrite(val: String)");
  Add<&ConsoleWriteln>(manager, "procedure ConsoleWriteln(val: String)");
  Add<&ConsoleRead>(manager, "function ConsoleRead: String");
  Add<&ConsoleReadln>(manager, "function ConsoleReadln: String");
  Add<&ConsoleClear>(manager, "procedure ConsoleClear");
  Add<&ConsoleWriteToFile>(manager, "procedure ConsoleWriteToFile(filename: String)");
}

}  // namespace kvr
