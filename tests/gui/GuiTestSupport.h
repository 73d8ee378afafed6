#pragma once
// Helpers shared by the window tests: a temporary folder, driving modal
// windows from inside their own event loop, and a check that every text of a
// window fits the box it is drawn in.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/TempFolder.h"

namespace guitest {

using TempFolder = fwtest::TempFolder;
inline std::string ReadFile(const std::string& path) { return fwtest::ReadBytes(path); }
inline void WriteFile(const std::string& path, const std::string& bytes) { fwtest::WriteBytes(path, bytes); }

// Runs `act` on the first application-modal window that is `T` (polled every
// few milliseconds from the event loop that the modal window runs), then stops.
// Call before the code that opens the window. Returns a handle that reports
// whether it ran; after timeoutMs without such a window it gives up.
struct ModalWatch {
  bool ran = false;
};
std::shared_ptr<ModalWatch> WhenModal(const char* className, std::function<void(QWidget*)> act,
                                      int timeoutMs = 10000);

template <class T>
std::shared_ptr<ModalWatch> WhenModal(std::function<void(T*)> act, int timeoutMs = 10000) {
  return WhenModal(T::staticMetaObject.className(),
                   [act](QWidget* w) { act(static_cast<T*>(w)); }, timeoutMs);
}

// Every label, button, group-box title, check box and list entry of `window`
// whose text does not fit its box, one line each ("step1Label: needs 60 px of
// height, has 57"). Empty when everything fits.
QStringList TextsThatDoNotFit(QWidget* window);

// A unique name for the single-instance lock of a window under test.
std::string UniqueInstanceName();

}  // namespace guitest
