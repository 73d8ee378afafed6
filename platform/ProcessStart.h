#pragma once
// What every executable of the program does first, before it opens anything:
// a process environment that cannot turn the program's own files and ports
// against it.
namespace platform {

// Makes sure descriptors 0, 1 and 2 are open, putting /dev/null in place of
// any that is closed. A program started with one of them closed (`>&-`, some
// service managers and cron set-ups) would otherwise get its serial port or
// an operator's file as "standard output", and console text would go out on
// the line in the middle of the frames or into the file.
//
// Also ignores SIGXFSZ: under a file-size limit a write then fails with EFBIG,
// which the program reports and cleans up after, instead of being killed
// without a word with a partial file left behind.
//
// False when /dev/null could not be opened for a closed descriptor; the
// caller should then stop, since it cannot keep its files off 0..2.
bool PrepareProcess();

}  // namespace platform
