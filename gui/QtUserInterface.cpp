#include "gui/QtUserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QWindow>

#include "gui/Dialogs.h"
#include "gui/FormLook.h"
#include "gui/QtProgressWindow.h"

namespace fw {

namespace {

// A message box that sits in the middle of the screen rather than over its
// owner; the owner only keeps it above the program's other windows.
//
// Only the operator answers it: a click on one of its buttons, or a key
// pressed on it (Return, Space, Escape). QMessageBox itself counts a close
// from outside as its escape button, and for a box whose one button is OK
// that makes a window manager's close (its close button, Alt+F4, a window
// manager acting on a window of an earlier copy) look like the operator's
// OK: such a close is refused here, and `answer` is set by the buttons'
// own clicks alone. A key that was already held down when the box came up
// (the repeats of a key pressed on the window below) answers nothing.
class CentredMessageBox : public QMessageBox {
 public:
  explicit CentredMessageBox(QWidget* owner) : QMessageBox(owner) { setWindowModality(Qt::ApplicationModal); }

  // The button the operator clicked; null while unanswered.
  QAbstractButton* Answer() const { return answer_; }

  // Buttons are added before the box is run; each click is the answer.
  QPushButton* AddAnswer(const QString& text, QMessageBox::ButtonRole role) {
    QPushButton* button = addButton(text, role);
    connect(button, &QAbstractButton::clicked, this, [this, button] { answer_ = button; });
    return button;
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (event->spontaneous()) return;
    CentreOnScreen(this);
  }
  void closeEvent(QCloseEvent* event) override {
    if (event->spontaneous() || !answer_) {
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->isAutoRepeat()) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

 private:
  QPointer<QAbstractButton> answer_;
};

// How often a box that went away unanswered is put up again. Only a window
// manager or a dying owner takes a box down without an answer; the bound
// keeps a program that is being torn down from showing it for ever.
constexpr int kMaxReshows = 20;

// Runs `box` until the operator has clicked one of its buttons or answered it
// with a key (Escape is its escape button). A modal box also ends when its
// owner is hidden: a window manager that iconifies or unmaps the progress
// window takes the step's closing message down with it, and the operator would
// never learn that the step ended or where the backup went. Such a box comes
// back, on the main window, which stays up for as long as the program runs.
template <typename Make>
QAbstractButton* RunUntilAnswered(Make make, QWidget* owner, QWidget* fallback) {
  QPointer<QWidget> current = owner;
  for (int shown = 0; shown <= kMaxReshows; ++shown) {
    CentredMessageBox box(current.data());
    make(box);
    box.exec();
    if (QAbstractButton* clicked = box.Answer()) return clicked;
    current = fallback ? fallback : current.data();
  }
  return nullptr;
}

void ShowOkBox(QMessageBox::Icon icon, const QString& caption, const std::string& text, QWidget* owner,
               QWidget* fallback) {
  RunUntilAnswered(
      [&](CentredMessageBox& box) {
        box.setIcon(icon);
        box.setWindowTitle(caption);
        box.setText(QString::fromStdString(text));
        QPushButton* ok = box.AddAnswer("OK", QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
      },
      owner, fallback);
}

}  // namespace

QString QtFileFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QString patterns = parts[i + 1].trimmed();
    patterns.replace(';', ' ');
    if (description.endsWith("(" + patterns + ")")) {
      filters << description;
    } else {
      filters << description + " (" + patterns + ")";
    }
  }
  if (parts.size() % 2 == 1 && !parts.back().trimmed().isEmpty()) filters << parts.back().trimmed();
  return filters.join(";;");
}

QWidget* QtUserInterface::DialogOwner() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (mainWindow_) {
    // A step's message boxes come up while its progress window, which stays
    // on top, is still showing: hang them on it so they are not hidden by it.
    for (QtProgressWindow* progress : mainWindow_->findChildren<QtProgressWindow*>(Qt::FindDirectChildrenOnly)) {
      if (progress->isVisible()) return progress;
    }
  }
  return mainWindow_;
}

void QtUserInterface::ShowError(const std::string& text) {
  ShowOkBox(QMessageBox::Critical, "Error", text, DialogOwner(), mainWindow_);
}

void QtUserInterface::ShowInfo(const std::string& text) {
  ShowOkBox(QMessageBox::Information, "Information", text, DialogOwner(), mainWindow_);
}

ModalResult QtUserInterface::AskYesNo(const std::string& text) {
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  QAbstractButton* clicked = RunUntilAnswered(
      [&](CentredMessageBox& box) {
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle("Confirm");
        box.setText(QString::fromStdString(text));
        yes = box.AddAnswer("&Yes", QMessageBox::YesRole);
        no = box.AddAnswer("&No", QMessageBox::NoRole);
        box.setDefaultButton(static_cast<QPushButton*>(yes));
      },
      DialogOwner(), mainWindow_);
  if (clicked != nullptr && clicked == yes) return ModalResult::Yes;
  if (clicked != nullptr && clicked == no) return ModalResult::No;
  return ModalResult::Cancel;
}

void QtUserInterface::ReportUnhandled(const std::string& text) {
  ShowOkBox(QMessageBox::Critical, QCoreApplication::applicationName(), text, DialogOwner(), mainWindow_);
}

void QtUserInterface::ProcessMessages() { QCoreApplication::processEvents(); }

bool QtUserInterface::OpenFile(const OpenFileRequest& request, std::string& chosen) {
  QFileDialog dialog(DialogOwner(), "Открыть");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, true);
  dialog.setNameFilter(QtFileFilter(request.filter));
  dialog.setDirectory(request.initialDir.empty() ? QDir::currentPath()
                                                 : QString::fromStdString(request.initialDir));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  const QFileInfo file(files.first());
  if (!file.isFile()) return false;
  QDir::setCurrent(file.absolutePath());
  // The program's paths are UTF-8 with the system's separators everywhere; the
  // local 8-bit form would be the ANSI code page on Windows, with no room for
  // a Cyrillic name.
  chosen = QDir::toNativeSeparators(file.absoluteFilePath()).toStdString();
  return true;
}

std::unique_ptr<ProgressWindow> QtUserInterface::CreateProgressWindow() {
  return std::make_unique<QtProgressWindow>(mainWindow_);
}

std::unique_ptr<PortNumberDialog> QtUserInterface::CreatePortNumberDialog() {
  return MakePortNumberDialog(DialogOwner());
}

std::unique_ptr<BaudRateDialog> QtUserInterface::CreateBaudRateDialog() {
  return MakeBaudRateDialog(DialogOwner());
}

std::unique_ptr<PasswordDialog> QtUserInterface::CreatePasswordDialog() {
  return MakePasswordDialog(DialogOwner());
}

}  // namespace fw
