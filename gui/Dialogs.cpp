#include "gui/Dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QString>

#include "gui/QtBaudRateDialog.h"
#include "gui/QtPortNumberDialog.h"
#include "gui/QtPasswordDialog.h"
#include "gui/FormLook.h"

namespace fw {

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// Owns one dialog for the adapter's lifetime. The pointer is guarded because a
// parent window closing first takes its child dialogs with it.
template <class Dialog>
class Owned {
 public:
  explicit Owned(QWidget* parent) : dialog_(new Dialog(parent)) {}
  ~Owned() { delete dialog_.data(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Dialog* get() const { return dialog_.data(); }

  ModalResult Run() const {
    if (!dialog_) return ModalResult::Cancel;
    // These windows open in the middle of the screen, not over their owner.
    CentreOnScreen(dialog_.data());
    // Closing by the title bar or Escape rejects, which is Cancel too.
    return dialog_->exec() == QDialog::Accepted ? ModalResult::Ok : ModalResult::Cancel;
  }

 private:
  QPointer<Dialog> dialog_;
};

class PortNumberAdapter : public PortNumberDialog {
 public:
  explicit PortNumberAdapter(QWidget* parent) : dialog_(parent) {}

  void AddEntry(const std::string& text, const std::string& device) override {
    if (auto* d = dialog_.get()) d->AddEntry(ToQt(text), ToQt(device));
  }
  void AddUnusableEntry(const std::string& text, const std::string& device) override {
    if (auto* d = dialog_.get()) d->AddEntry(ToQt(text), ToQt(device), false);
  }
  void SetItemIndex(int index) override {
    auto* d = dialog_.get();
    if (!d) return;
    d->portList->setCurrentIndex(index >= 0 && index < d->portList->count() ? index : -1);
  }
  ModalResult ShowModal() override { return dialog_.Run(); }
  int ItemIndex() const override {
    auto* d = dialog_.get();
    return d ? d->portList->currentIndex() : -1;
  }
  std::string SelectedText() const override {
    auto* d = dialog_.get();
    if (!d || d->portList->currentIndex() < 0) return std::string();
    return d->portList->currentText().toStdString();
  }

 private:
  Owned<QtPortNumberDialog> dialog_;
};

class BaudRateAdapter : public BaudRateDialog {
 public:
  explicit BaudRateAdapter(QWidget* parent) : dialog_(parent) {}

  void SetValue(int value) override {
    if (auto* d = dialog_.get()) d->rateField->setValue(value);
  }
  ModalResult ShowModal() override { return dialog_.Run(); }
  // Read from the field's text: a value typed and confirmed with Enter or a
  // click that did not take the focus has not been committed yet.
  int Value() const override {
    auto* d = dialog_.get();
    return d ? d->rateField->Value() : QtBaudRateDialog::kMinRate;
  }

 private:
  Owned<QtBaudRateDialog> dialog_;
};

class PasswordAdapter : public PasswordDialog {
 public:
  explicit PasswordAdapter(QWidget* parent) : dialog_(parent) {}

  void SetPrompt(const std::string& prompt) override {
    if (auto* d = dialog_.get()) d->promptLabel->setText(ToQt(prompt));
  }
  ModalResult ShowModal() override { return dialog_.Run(); }
  std::string Text() const override {
    auto* d = dialog_.get();
    return d ? d->passwordField->text().toStdString() : std::string();
  }

 private:
  Owned<QtPasswordDialog> dialog_;
};

}  // namespace

std::unique_ptr<PortNumberDialog> MakePortNumberDialog(QWidget* parent) {
  return std::make_unique<PortNumberAdapter>(parent);
}

std::unique_ptr<BaudRateDialog> MakeBaudRateDialog(QWidget* parent) {
  return std::make_unique<BaudRateAdapter>(parent);
}

std::unique_ptr<PasswordDialog> MakePasswordDialog(QWidget* parent) {
  return std::make_unique<PasswordAdapter>(parent);
}

}  // namespace fw
