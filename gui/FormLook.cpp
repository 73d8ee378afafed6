#include "gui/FormLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace fw {

QFont FormFont(int points, bool bold) {
  // The layouts are in pixels and do not scale, so the font is sized in
  // pixels too (points at 96 dots per inch, as the layouts were drawn): a text
  // that fits its box on one screen fits it on every screen. The face is the
  // classic dialog face where it exists, else the nearest plain sans.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize((points * 96 + 36) / 72);
  font.setBold(bold);
  return font;
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window->windowHandle() && window->windowHandle()->screen() ? window->windowHandle()->screen()
                                                                               : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->geometry();
  const QRect frame = window->frameGeometry();
  window->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

}  // namespace fw
