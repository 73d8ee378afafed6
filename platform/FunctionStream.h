#pragma once
// A stdio stream that hands what is written to it to a function.
#include <cstddef>
#include <cstdio>
#include <functional>

namespace platform {

// A write-only, line-buffered stream whose bytes go to write as they are
// flushed; finish runs once when the stream is closed. Null when none can be
// made.
std::FILE* OpenFunctionStream(std::function<void(const char*, std::size_t)> write, std::function<void()> finish);

// Closes a stream from OpenFunctionStream: when it returns, every byte has
// gone to write and finish has run.
void CloseFunctionStream(std::FILE* stream);

}  // namespace platform
