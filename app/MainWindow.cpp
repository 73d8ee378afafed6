#include "app/MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeySequence>
#include <QShortcut>
#include <QShowEvent>
#include <QStringList>

#include "link/PortChooser.h"
#include <QStyle>
#include <QStyleFactory>
#include <exception>

#include "app/Logo.h"
#include "app/ProductionWindow.h"
#include "app/StepJournal.h"
#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "util/IniStore.h"
#include "gui/QtProgressWindow.h"
#include "gui/FormLook.h"
#include "gui/QtJournalDialog.h"

namespace {

constexpr char kCaption[] = "BootLoader for ARM Holtek (ZT) (Версия 04.12.24)";
constexpr char kPortButtonCaption[] = "Выбрать СОМ-порт";

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, const QRect& geometry) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setFont(fw::FormFont(8, true));
  button->setAutoDefault(false);
  return button;
}

QGroupBox* MakeGroup(QWidget* parent, QStyle* style, const char* name, const char* title, const QRect& geometry) {
  auto* group = new QGroupBox(QString::fromUtf8(title), parent);
  group->setObjectName(name);
  group->setGeometry(geometry);
  group->setFont(fw::FormFont(8, true));
  if (style) group->setStyle(style);
  return group;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, const QRect& geometry) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setFont(fw::FormFont(8));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

}  // namespace

MainWindow::MainWindow(fw::CoreOptions options, const std::string& instanceName, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      // A second copy asks to end here, before anything is shown; main()
      // looks at the request before it shows the window.
      singleInstance([] { QCoreApplication::quit(); }, instanceName),
      core_(std::move(options)) {
  setObjectName("MainForm");
  setWindowTitle("BootLoader for ARM  ");
  setFixedSize(810, 249);
  setFont(fw::FormFont(8));

  // The layout puts each step's text 16 px below the top of its group box,
  // which leaves room only when the title sits in the frame line; the
  // classic style draws it there (the others draw it above the frame, where
  // the text would run into the line). Only the group boxes take it.
  QStyle* groupStyle = QStyleFactory::create(QStringLiteral("Windows"));
  if (groupStyle) groupStyle->setParent(this);

  portButton = MakeButton(this, "portButton", kPortButtonCaption, QRect(8, 32, 393, 25));

  firmwareRequest.filter = fw::kFirmwareFileFilter;

  candidateList = new QPlainTextEdit("candidateList", this);
  candidateList->setObjectName("candidateList");
  candidateList->setGeometry(552, 176, 57, 17);
  candidateList->setLineWrapMode(QPlainTextEdit::NoWrap);
  candidateList->hide();

  autoSearchBox = new QCheckBox("Искать МК автоматически", this);
  autoSearchBox->setObjectName("autoSearchBox");
  autoSearchBox->setGeometry(8, 8, 265, 17);
  autoSearchBox->setFont(fw::FormFont(8, true));
  autoSearchBox->hide();

  settingsRequest.filter = fw::kSettingsFileFilter;

  step1Box = MakeGroup(this, groupStyle, "step1Box", "Шаг 1", QRect(8, 72, 393, 121));
  step1Label = MakeLabel(step1Box, "step1Label",
                     "Для последующего восстановления настроек, сделанных пользователем в текущей "
                     "версии, или для переноса текущих настроек в более новые версии считайте "
                     "текущие настройки МК.",
                     QRect(40, 16, 313, 57));
  backupButton = MakeButton(step1Box, "backupButton", "Считать настройки из МК", QRect(8, 80, 377, 25));

  step2Box = MakeGroup(this, groupStyle, "step2Box", "Шаг 2", QRect(408, 8, 393, 89));
  step2Label = MakeLabel(step2Box, "step2Label", "Загрузите новую прошивку в МК.", QRect(40, 16, 313, 25));
  downloadButton = MakeButton(step2Box, "downloadButton", "Загрузить прошивку", QRect(8, 48, 377, 25));

  step3Box = MakeGroup(this, groupStyle, "step3Box", "Шаг 3", QRect(408, 112, 393, 81));
  step3Label = MakeLabel(step3Box, "step3Label", "Запишите ранее сохраненные настройки в МК", QRect(40, 16, 313, 25));
  restoreButton = MakeButton(step3Box, "restoreButton", "Записать настройки в МК", QRect(8, 40, 377, 25));

  logo = new QLabel(this);
  logo->setObjectName("logo");
  logo->setGeometry(560, 200, 240, 40);
  logo->setScaledContents(true);
  logo->setPixmap(MakeLogo());

  // Below step 1, clear of the steps' boxes and the logo; out of the Tab
  // walk, which stays the form's own: Ctrl+J is its key.
  journalButton = MakeButton(this, "journalButton", "Журнал", QRect(8, 208, 121, 25));
  journalButton->setFocusPolicy(Qt::NoFocus);
  auto* journalKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
  productionButton = MakeButton(this, "productionButton", "Производство", QRect(136, 208, 121, 25));
  productionButton->setFocusPolicy(Qt::NoFocus);

  setTabOrder(portButton, candidateList);
  setTabOrder(candidateList, autoSearchBox);
  setTabOrder(autoSearchBox, backupButton);
  setTabOrder(backupButton, downloadButton);
  setTabOrder(downloadButton, restoreButton);

  connect(portButton, &QPushButton::clicked, this, &MainWindow::ChoosePort);
  connect(autoSearchBox, &QCheckBox::clicked, this, &MainWindow::ToggleAutoSearch);
  connect(backupButton, &QPushButton::clicked, this, &MainWindow::Backup);
  connect(downloadButton, &QPushButton::clicked, this, &MainWindow::Download);
  connect(restoreButton, &QPushButton::clicked, this, &MainWindow::Restore);
  connect(journalButton, &QPushButton::clicked, this, &MainWindow::ShowJournal);
  connect(journalKey, &QShortcut::activated, this, &MainWindow::ShowJournal);
  connect(productionButton, &QPushButton::clicked, this, [this] {
    fw::ProductionWindow::OpenFromMainWindow(this, core_.Store() ? core_.Store()->FileName() : std::string());
  });
}

MainWindow::~MainWindow() = default;

// --- start-up and shut-down -------------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
  // Runs before the window is mapped, so the centred position is the first
  // one the operator sees.
  if (!shown_) {
    shown_ = true;
    StartUp();
  }
  QWidget::showEvent(event);
}

void MainWindow::StartUp() {
  setWindowTitle(QString::fromUtf8(kCaption));
  try {
    core_.StartUp();
    // The store is the one the core's start-up has just opened (none when it
    // could not): the placement can only be read after it.
    if (fw::IniStore* store = core_.Store()) fw::WindowPlacement::Read(*store, "MainWindow", *this);
  } catch (const std::exception& e) {
    fw::UI().ReportUnhandled(e.what());
  }
  firmwareRequest.initialDir = core_.FirmwareFolder();
  autoSearchBox->hide();
  portButton->setText(QString::fromUtf8(kPortButtonCaption));
  autoSearchBox->setChecked(core_.AutoSearch());
  portButton->setEnabled(!core_.AutoSearch());
  CentreOnScreen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // The step owns the port and the progress window; it is asked to stop
    // and the window closes as soon as it has cleaned up.
    event->ignore();
    closePending_ = true;
    for (QtProgressWindow* progress : findChildren<QtProgressWindow*>(Qt::FindDirectChildrenOnly)) {
      if (progress->cancelButton->isVisible()) progress->Cancel();
    }
    return;
  }
  ShutDown();
  event->accept();
}

void MainWindow::ShutDown() {
  try {
    core_.ShutDown();
    if (fw::IniStore* store = core_.Store()) fw::WindowPlacement::Write(*store, "MainWindow", *this);
  } catch (const std::exception& e) {
    fw::UI().ReportUnhandled(e.what());
  }
}

void MainWindow::CentreOnScreen() { fw::CentreOnScreen(this); }

// --- commands -----------------------------------------------------------------

void MainWindow::SetCommandsEnabled(bool enabled) {
  backupButton->setEnabled(enabled);
  downloadButton->setEnabled(enabled);
  restoreButton->setEnabled(enabled);
  autoSearchBox->setEnabled(enabled);
  portButton->setEnabled(enabled && !core_.AutoSearch());
}

template <typename Step>
void MainWindow::RunWithCommandsDisabled(Step step) {
  // A step lets window messages run while it waits for the device, so a click
  // on another command could arrive in the middle of it: the buttons are
  // disabled, and a command that still gets through starts nothing.
  if (!core_.HasLink() || busy_ || core_.StepRunning()) return;
  busy_ = true;
  SetCommandsEnabled(false);
  try {
    step();
  } catch (const std::exception& e) {
    fw::UI().ReportUnhandled(e.what());
  }
  busy_ = false;
  QStringList candidates;
  for (const std::string& name : core_.PortCandidates()) candidates << QString::fromStdString(name);
  if (!candidates.isEmpty()) candidateList->setPlainText(candidates.join('\n'));
  SetCommandsEnabled(true);
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void MainWindow::ChoosePort() {
  RunWithCommandsDisabled([this] {
    fw::PortChooser(core_.Link()).ChoosePort();
    core_.Link().SetActive(false);
  });
}

void MainWindow::ToggleAutoSearch() {
  core_.SetAutoSearch(autoSearchBox->isChecked());
  portButton->setEnabled(!core_.AutoSearch());
}

template <typename Step>
void MainWindow::Journaled(const char* command, Step step) {
  fw::StepJournal journal(fw::StepJournal::PathFor(core_.Store()), command, core_);
  journal.Finish(step());
}

void MainWindow::Backup() {
  RunWithCommandsDisabled([this] { Journaled("backup", [this] { return core_.Backup(); }); });
}

void MainWindow::Download() {
  RunWithCommandsDisabled([this] { Journaled("flash", [this] { return core_.Download(); }); });
}

void MainWindow::Restore() {
  RunWithCommandsDisabled([this] { Journaled("restore", [this] { return core_.Restore(); }); });
}

void MainWindow::ShowJournal() {
  if (!journal_) {
    journal_ = new QtJournalDialog(this);
    journal_->setAttribute(Qt::WA_DeleteOnClose);
  }
  journal_->Load(fw::StepJournal::PathFor(core_.Store()));
  journal_->show();
  journal_->raise();
  journal_->activateWindow();
}

// --- fw::WindowPlacement::Target --------------------------------------------------------

int MainWindow::WindowState() const {
  const Qt::WindowStates state = windowState();
  if (state & Qt::WindowMinimized) return 1;
  if (state & Qt::WindowMaximized) return 2;
  return 0;
}

void MainWindow::SetWindowState(int state) {
  // Anything but the two known states is the normal state.
  switch (state) {
    case 1:
      setWindowState(Qt::WindowMinimized);
      break;
    case 2:
      setWindowState(Qt::WindowMaximized);
      break;
    default:
      setWindowState(Qt::WindowNoState);
      break;
  }
}

int MainWindow::Left() const { return frameGeometry().x(); }
int MainWindow::Top() const { return frameGeometry().y(); }
int MainWindow::Width() const { return frameGeometry().width(); }
int MainWindow::Height() const { return frameGeometry().height(); }

void MainWindow::SetLeft(int value) { move(value, frameGeometry().y()); }
void MainWindow::SetTop(int value) { move(frameGeometry().x(), value); }

void MainWindow::SetWidth(int value) {
  // The border is fixed, so the store never sizes this window; kept exact for
  // any caller that does.
  resize(value - (frameGeometry().width() - width()), height());
}

void MainWindow::SetHeight(int value) { resize(width(), value - (frameGeometry().height() - height())); }
