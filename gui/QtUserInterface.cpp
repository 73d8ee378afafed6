#include "gui/QtUserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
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
class CentredMessageBox : public QMessageBox {
 public:
  CentredMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* owner)
      : QMessageBox(icon, caption, text, QMessageBox::NoButton, owner) {
    setWindowModality(Qt::ApplicationModal);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (event->spontaneous()) return;
    CentreOnScreen(this);
  }
};

void ShowOkBox(QMessageBox::Icon icon, const QString& caption, const std::string& text, QWidget* owner) {
  CentredMessageBox box(icon, caption, QString::fromStdString(text), owner);
  QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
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
  ShowOkBox(QMessageBox::Critical, "Error", text, DialogOwner());
}

void QtUserInterface::ShowInfo(const std::string& text) {
  ShowOkBox(QMessageBox::Information, "Information", text, DialogOwner());
}

ModalResult QtUserInterface::AskYesNo(const std::string& text) {
  CentredMessageBox box(QMessageBox::Question, "Confirm", QString::fromStdString(text), DialogOwner());
  QPushButton* yes = box.addButton("&Yes", QMessageBox::YesRole);
  QPushButton* no = box.addButton("&No", QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.exec();
  if (box.clickedButton() == yes) return ModalResult::Yes;
  if (box.clickedButton() == no) return ModalResult::No;
  return ModalResult::Cancel;
}

void QtUserInterface::ReportUnhandled(const std::string& text) {
  ShowOkBox(QMessageBox::Critical, QCoreApplication::applicationName(), text, DialogOwner());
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
  chosen = QFile::encodeName(file.absoluteFilePath()).toStdString();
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
