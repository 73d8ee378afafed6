#pragma once
// Sets an environment variable for one test and puts the old value back.
#include <cstdlib>
#include <string>

namespace fwtest {

// value nullptr: the variable is removed for the while.
inline void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable, which is also the nearest Windows
  // has to an empty one.
  ::_putenv_s(name, value ? value : "");
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    SetVariable(name, value);
  }
  ~ScopedVariable() { SetVariable(name_, hadOld_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace fwtest
