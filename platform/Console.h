#pragma once
// The console a command-line tool runs in: whether its streams are a
// terminal, Ctrl+C, and text that prints in Russian whatever the console's
// code page.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::console {

enum class Stream { kOut, kErr };

bool IsTerminal(Stream stream);

// A terminal that can redraw a line or a table in place. On Linux one whose
// TERM is unset or "dumb" (an editor's shell buffer, a serial console) takes
// no cursor movement and gets plain lines, as a pipe does; a Windows console
// always can.
bool DrawsInPlace(Stream stream);

// How many characters wide the terminal behind stream is now; 0 when it is
// no terminal or does not say. Asked again at each use: the operator may
// resize the window at any time.
int TerminalColumns(Stream stream);

// Makes UTF-8 output print as the text it is: on Windows the console's
// output code page becomes UTF-8 (the old one comes back at exit); on Linux
// terminals already take UTF-8 and nothing changes.
void PrepareUtf8Output();

// Bytes written to stream (a file of the C runtime) reach it as they are: on
// Windows the text mode's LF -> CR LF is turned off, so a format with its own
// line ends (CSV's CR LF) is not doubled; on Linux nothing changes. A stream
// with no descriptor is left alone.
void WriteBytesUnchanged(std::FILE* stream);

// Calls onCancel on every Ctrl+C (and SIGTERM), and onHangUp when the
// console goes away: SIGHUP on Linux (a closed terminal window, a dropped ssh
// session); the console window closed, the user logging off or the system
// shutting down on Windows. They run in a signal handler on Linux and on a
// thread of its own on Windows, so they may only set a flag or end the
// process through WriteErrorNow and ExitNow. On Windows the process is ended
// by the system as soon as the handler of a closing console returns, so that
// handler keeps it alive after onHangUp, as long as the system allows, for the
// program to end its step and return from main.
void InstallCancelHandler(void (*onCancel)(), void (*onHangUp)());
// What the operator does to stop the program, in the words of the help's
// exit statuses: "Ctrl+C или SIGTERM" here, the console's own ways on Windows.
const char* StopRequestWords();

// For onCancel: writes to the error stream without any buffering or lock,
// and ends the process at once with status (the OS releases the serial
// port with it).
void WriteErrorNow(const char* text, std::size_t size);
[[noreturn]] void ExitNow(int status);

// The program's arguments as UTF-8 texts, argv[0] included. Linux hands them
// over as they are; on Windows main's argv is in the ANSI code page, which
// has no room for Cyrillic on a Western system, so they are taken from the
// UTF-16 command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A reader that goes away (`| head`) must not end the program: its output
// is lost, the step runs to its end. Nothing to do on Windows.
void IgnoreBrokenPipe();

}  // namespace platform::console
