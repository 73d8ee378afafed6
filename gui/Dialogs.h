#pragma once
// Factories for the modal dialogs, as fw::UserInterface hands them out.
#include <memory>

#include "interfaces/UserInterface.h"

class QWidget;

namespace fw {

std::unique_ptr<PortNumberDialog> MakePortNumberDialog(QWidget* parent);  // QtPortNumberDialog
std::unique_ptr<BaudRateDialog> MakeBaudRateDialog(QWidget* parent);      // QtBaudRateDialog
std::unique_ptr<PasswordDialog> MakePasswordDialog(QWidget* parent);      // QtPasswordDialog

}  // namespace fw
