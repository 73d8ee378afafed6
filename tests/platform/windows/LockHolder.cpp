// Helper of the instance-lock tests: another process that takes a lock.
//   LockHolder NAME try   exits 1 when it got the lock, 0 when not
//   LockHolder NAME hold  takes it, writes "y" or "n" to stdout, then waits
//                         to be killed
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/InstanceLock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::InstanceLock lock;
  const bool got = lock.Acquire(argv[1]);
  if (std::strcmp(argv[2], "hold") != 0) return got ? 1 : 0;
  std::fputs(got ? "y" : "n", stdout);
  std::fflush(stdout);
  for (;;) ::Sleep(INFINITE);
}
