#include "app/MainWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <exception>

#include "app/Logo.h"
#include "core/FirmwareFile.h"
#include "core/SettingsFile.h"
#include "util/IniStore.h"
#include "windows/ProgressWindow.h"
#include "windows/FormLook.h"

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

TMainForm::TMainForm(fw::CoreOptions options, const std::string& instanceName, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      // A second copy asks to end here, before anything is shown; main()
      // looks at the request before it shows the window.
      JustOne1([] { QCoreApplication::quit(); }, instanceName),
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

  bRS232 = MakeButton(this, "bRS232", kPortButtonCaption, QRect(8, 32, 393, 25));

  OpenDialog1.filter = fw::kFirmwareFileFilter;

  Memo = new QPlainTextEdit("Memo", this);
  Memo->setObjectName("Memo");
  Memo->setGeometry(552, 176, 57, 17);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->hide();

  cbAuto = new QCheckBox("Искать МК автоматически", this);
  cbAuto->setObjectName("cbAuto");
  cbAuto->setGeometry(8, 8, 265, 17);
  cbAuto->setFont(fw::FormFont(8, true));
  cbAuto->hide();

  OpenDialog2.filter = fw::kSettingsFileFilter;

  GroupBox1 = MakeGroup(this, groupStyle, "GroupBox1", "Шаг 1", QRect(8, 72, 393, 121));
  Label2 = MakeLabel(GroupBox1, "Label2",
                     "Для последующего восстановления настроек, сделанных пользователем в текущей "
                     "версии, или для переноса текущих настроек в более новые версии считайте "
                     "текущие настройки МК.",
                     QRect(40, 16, 313, 57));
  bGetParams = MakeButton(GroupBox1, "bGetParams", "Считать настройки из МК", QRect(8, 80, 377, 25));

  GroupBox2 = MakeGroup(this, groupStyle, "GroupBox2", "Шаг 2", QRect(408, 8, 393, 89));
  Label3 = MakeLabel(GroupBox2, "Label3", "Загрузите новую прошивку в МК.", QRect(40, 16, 313, 25));
  bLoadProg = MakeButton(GroupBox2, "bLoadProg", "Загрузить прошивку", QRect(8, 48, 377, 25));

  GroupBox4 = MakeGroup(this, groupStyle, "GroupBox4", "Шаг 3", QRect(408, 112, 393, 81));
  Label1 = MakeLabel(GroupBox4, "Label1", "Запишите ранее сохраненные настройки в МК", QRect(40, 16, 313, 25));
  bSetParams = MakeButton(GroupBox4, "bSetParams", "Записать настройки в МК", QRect(8, 40, 377, 25));

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(560, 200, 240, 40);
  Image1->setScaledContents(true);
  Image1->setPixmap(MakeLogo());

  setTabOrder(bRS232, Memo);
  setTabOrder(Memo, cbAuto);
  setTabOrder(cbAuto, bGetParams);
  setTabOrder(bGetParams, bLoadProg);
  setTabOrder(bLoadProg, bSetParams);

  connect(bRS232, &QPushButton::clicked, this, &TMainForm::bRS232Click);
  connect(cbAuto, &QCheckBox::clicked, this, &TMainForm::cbAutoClick);
  connect(bGetParams, &QPushButton::clicked, this, &TMainForm::bGetParamsClick);
  connect(bLoadProg, &QPushButton::clicked, this, &TMainForm::bLoadProgClick);
  connect(bSetParams, &QPushButton::clicked, this, &TMainForm::bSetParamsClick);
}

TMainForm::~TMainForm() = default;

// --- start-up and shut-down -------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
  // Runs before the window is mapped, so the centred position is the first
  // one the operator sees.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QWidget::showEvent(event);
}

void TMainForm::FormShow() {
  setWindowTitle(QString::fromUtf8(kCaption));
  try {
    core_.StartUp();
    // After the link's settings, as the store has always been read.
    if (fw::TMIniFile* store = core_.Store()) store->ReadFormPlacement("MainWindow", *this);
  } catch (const std::exception& e) {
    fw::UI().ReportUnhandled(e.what());
  }
  OpenDialog1.initialDir = core_.FirmwareFolder();
  cbAuto->hide();
  bRS232->setText(QString::fromUtf8(kPortButtonCaption));
  cbAuto->setChecked(core_.AutoSearch);
  bRS232->setEnabled(!core_.AutoSearch);
  CentreOnScreen();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // The step owns the port and the progress window; it is asked to stop
    // and the window closes as soon as it has cleaned up.
    event->ignore();
    closePending_ = true;
    for (TProgressForm* progress : findChildren<TProgressForm*>(Qt::FindDirectChildrenOnly)) {
      if (progress->BitBtn1->isVisible()) progress->BitBtn1Click();
    }
    return;
  }
  FormClose();
  event->accept();
}

void TMainForm::FormClose() {
  try {
    core_.ShutDown();
    if (fw::TMIniFile* store = core_.Store()) store->WriteFormPlacement("MainWindow", *this);
  } catch (const std::exception& e) {
    fw::UI().ReportUnhandled(e.what());
  }
}

void TMainForm::CentreOnScreen() { fw::CentreOnScreen(this); }

// --- commands -----------------------------------------------------------------

void TMainForm::SetCommandsEnabled(bool enabled) {
  bGetParams->setEnabled(enabled);
  bLoadProg->setEnabled(enabled);
  bSetParams->setEnabled(enabled);
  cbAuto->setEnabled(enabled);
  bRS232->setEnabled(enabled && !core_.AutoSearch);
}

template <typename Step>
void TMainForm::RunStep(Step step) {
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
  if (!candidates.isEmpty()) Memo->setPlainText(candidates.join('\n'));
  SetCommandsEnabled(true);
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void TMainForm::bRS232Click() {
  RunStep([this] {
    core_.Link().ChoosePort();
    core_.Link().SetActive(false);
  });
}

void TMainForm::cbAutoClick() {
  core_.AutoSearch = cbAuto->isChecked();
  bRS232->setEnabled(!core_.AutoSearch);
}

void TMainForm::bGetParamsClick() {
  RunStep([this] { core_.bGetParamsClick(); });
}

void TMainForm::bLoadProgClick() {
  RunStep([this] { core_.bLoadProgClick(); });
}

void TMainForm::bSetParamsClick() {
  RunStep([this] { core_.bSetParamsClick(); });
}

// --- fw::PlacementTarget --------------------------------------------------------

int TMainForm::WindowState() const {
  const Qt::WindowStates state = windowState();
  if (state & Qt::WindowMinimized) return 1;
  if (state & Qt::WindowMaximized) return 2;
  return 0;
}

void TMainForm::SetWindowState(int state) {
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

int TMainForm::Left() const { return frameGeometry().x(); }
int TMainForm::Top() const { return frameGeometry().y(); }
int TMainForm::Width() const { return frameGeometry().width(); }
int TMainForm::Height() const { return frameGeometry().height(); }

void TMainForm::SetLeft(int value) { move(value, frameGeometry().y()); }
void TMainForm::SetTop(int value) { move(frameGeometry().x(), value); }

void TMainForm::SetWidth(int value) {
  // The border is fixed, so the store never sizes this window; kept exact for
  // any caller that does.
  resize(value - (frameGeometry().width() - width()), height());
}

void TMainForm::SetHeight(int value) { resize(width(), value - (frameGeometry().height() - height())); }
