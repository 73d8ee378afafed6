#include "app/Logo.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap MakeLogo() {
  QImage image(355, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The chip: a dark square body with eight pins on each side and a notch.
  const QColor pin(150, 150, 160);
  p.setPen(Qt::NoPen);
  p.setBrush(pin);
  for (int i = 0; i < 8; ++i) {
    const int offset = 12 + i * 5;
    p.drawRect(QRectF(2, offset, 8, 2.5));
    p.drawRect(QRectF(50, offset, 8, 2.5));
  }
  QLinearGradient body(0, 6, 0, 54);
  body.setColorAt(0, QColor(60, 64, 72));
  body.setColorAt(1, QColor(24, 26, 30));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(9, 6, 42, 48), 4, 4);
  p.setBrush(QColor(90, 96, 108));
  p.drawEllipse(QPointF(16, 13), 2.5, 2.5);
  // A lightning stroke on the body: new code going into the part.
  QPainterPath bolt;
  bolt.moveTo(33, 14);
  bolt.lineTo(23, 32);
  bolt.lineTo(30, 32);
  bolt.lineTo(26, 47);
  bolt.lineTo(38, 26);
  bolt.lineTo(31, 26);
  bolt.closeSubpath();
  p.setBrush(QColor(255, 196, 0));
  p.drawPath(bolt);

  // The name, with a thin rule beneath it.
  QFont name("DejaVu Sans");
  name.setPixelSize(38);
  name.setBold(true);
  p.setFont(name);
  p.setPen(QColor(0, 70, 160));
  p.drawText(QRectF(70, 0, 285, 46), Qt::AlignLeft | Qt::AlignVCenter, "fwservice");
  p.setPen(QPen(QColor(0, 70, 160), 3));
  p.drawLine(QPointF(72, 52), QPointF(350, 52));
  p.end();
  return QPixmap::fromImage(image);
}
