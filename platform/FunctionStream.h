#pragma once
// A stdio stream that hands what is written to it to a function.
#include <cstddef>
#include <cstdio>
#include <functional>

namespace platform {

// A write-only stream whose bytes go to write as they are flushed: when a
// flush returns (a line's end on Linux, every call on Windows, whose C
// runtime has no line buffering), write has had them, so lines of several
// streams keep their order. finish runs once when the stream is closed. Null
// when none can be made.
std::FILE* OpenFunctionStream(std::function<void(const char*, std::size_t)> write, std::function<void()> finish);

// Closes a stream from OpenFunctionStream: when it returns, every byte has
// gone to write and finish has run.
void CloseFunctionStream(std::FILE* stream);

}  // namespace platform
