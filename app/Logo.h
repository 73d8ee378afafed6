#pragma once
// The main window's logo, drawn at start rather than shipped as a bitmap.
#include <QPixmap>

// A 355 x 60 picture on a transparent background: a stylised chip and the
// program's name.
QPixmap MakeLogo();
