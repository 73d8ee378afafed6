#pragma once
// Runs a check as an ordinary user. Root ignores permission bits, and the
// tests run as root in CI, so a check of what a user may not do runs in a
// forked child that has given up root for uid/gid 65534 ("nobody"). Run by an
// ordinary user, the child simply stays that user.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace fwtest {

constexpr uid_t kOrdinaryUser = 65534;
constexpr gid_t kOrdinaryGroup = 65534;

// Hands a folder (and what is in it) to the user the child runs as, so that
// the child may create files there; nothing to do when not root.
inline bool GiveToOrdinaryUser(const std::string& path) {
  if (::geteuid() != 0) return true;
  return ::chown(path.c_str(), kOrdinaryUser, kOrdinaryGroup) == 0;
}

// body returns an empty text when its check held, else what went wrong; the
// text comes back through a pipe. A child that could not drop root or died
// says so.
inline std::string AsOrdinaryUser(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(fds[0]);
    std::string report;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryGroup) != 0 || ::setuid(kOrdinaryUser) != 0)) {
      report = "could not become uid/gid 65534";
    } else {
      try {
        report = body();
      } catch (const std::exception& e) {
        report = std::string("exception: ") + e.what();
      }
    }
    if (!report.empty() && ::write(fds[1], report.data(), report.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) break;
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return report + " (the child did not end normally)";
  }
  return report;
}

}  // namespace fwtest
