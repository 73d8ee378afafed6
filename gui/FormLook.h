#pragma once
// How every window of the program looks and where it opens: its font, and a
// place in the middle of the screen.
#include <QFont>
#include <QWidget>

namespace fw {

// The form font of every window of the program: a plain sans face at the
// given point size (8 for controls, 10 for the progress bar).
QFont FormFont(int points, bool bold = false);

// Moves a top-level window to the middle of its screen (the primary screen
// when it has none yet), by its outer size.
void CentreOnScreen(QWidget* window);

}  // namespace fw
