#pragma once
// What the OS-neutral file code (FileSystemParts.cpp) and each OS's own file code
// share. Internal to platform/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform::files {

// How the OS writes paths: its separators (the first is the one JoinPath
// puts in), and whether a path may begin with a drive ("C:") or a share
// ("\\server\share\"), which are roots and never names.
struct PathRules {
  const char* separators;
  bool drivesAndShares;
};
// Each OS's file code defines it.
extern const PathRules kOsPathRules;

bool IsSeparator(char c);
// Length of the part of a path that is its root: "/", or on Windows "C:\",
// "C:", "\", "\\server\share\"; 0 for a relative path.
std::size_t RootLength(const std::string& path);

// An errno value in the operator's words (SystemErrorText's on both OSes).
std::string ErrnoText(int error);

// Throws what + path + ": " + the error's Russian text.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int error);

// The steps of an atomic replace of path, through layer: a temporary file in
// its folder written, given mode, synced, closed and renamed over path, then
// the folder synced. Failures name shownPath (the name the caller was given,
// where path is what a link led to).
void ReplaceThroughLayer(const std::string& path, const std::string& shownPath, const std::vector<uint8_t>& bytes,
                         unsigned mode, FileLayer& layer);

}  // namespace platform::files
