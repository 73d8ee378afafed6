#pragma once
// Factories for the modal dialogs, as fw::UserInterface hands them out.
#include <memory>

#include "util/UserInterface.h"

class QWidget;

namespace fw {

std::unique_ptr<PortNumberDialog> MakePortNumberDialog(QWidget* parent);  // TKV_RS232_SetNumDlg
std::unique_ptr<BaudRateDialog> MakeBaudRateDialog(QWidget* parent);      // TKV_RS232_SetBRDlg
std::unique_ptr<PasswordDialog> MakePasswordDialog(QWidget* parent);      // TPasswDlg

}  // namespace fw
