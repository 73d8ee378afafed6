/*
 * Test helpers for Qt windows. WhenModal drives a modal window from inside the event loop that the
 * window's own exec runs: a parentless timer polls the active modal widget every 5 ms and passes
 * the first visible widget of the wanted class to a callback, so the call that opened the window
 * can return once the callback answers it. TextsThatDoNotFit estimates, from each widget's font,
 * the pixels its text needs and reports each shortfall through Check.
 */
#include "tests/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <atomic>

namespace guitest {

// Everything the poll needs is copied into the timer's lambda, so the returned handle and the
// polling outlive this call. Because matching uses inherits(), a subclass of the wanted class is
// taken too.
std::shared_ptr<ModalWatch> WhenModal(const char* className, std::function<void(QWidget*)> act, int timeoutMs) {
  auto watch = std::make_shared<ModalWatch>();
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  const QByteArray wanted(className);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->inherits(wanted.constData()) && modal->isVisible()) {
      // The timer is stopped before act runs, so a nested event loop started inside act cannot
      // fire it again and run act twice. deleteLater frees the parentless timer once control is
      // back in an event loop.
      timer->stop();
      timer->deleteLater();
      watch->ran = true;
      act(modal);
      return;
    }
    // If no match is found within timeoutMs, the timer is freed without running act, and ran stays
    // false for the test to assert.
    if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(5);
  return watch;
}

namespace {

QString Name(const QWidget* w) {
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

QString Plain(QString text) {
  text.remove(QLatin1Char('&'));
  return text;
}

// Only a shortfall is reported, so need equal to have fits. For need 60 and have 57, the added
// line is `step1Label: "text" needs 60 px, has 57`.
void Check(QStringList& out, const QWidget* w, const QString& what, int need, int have) {
  if (need > have) {
    out << QStringLiteral("%1: \"%2\" needs %3 px, has %4").arg(Name(w), what).arg(need).arg(have);
  }
}

}  // namespace

QStringList TextsThatDoNotFit(QWidget* window) {
  QStringList out;
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    const QFontMetrics fm(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) continue;
      const QRect box = label->contentsRect();
      if (label->wordWrap()) {
        // Laid out the way the label draws it: broken at word boundaries to
        // the label's width, lines stacked by their own height.
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        qreal height = 0;
        qreal width = 0;
        layout.beginLayout();
        // Each line is given the label's full width. The line heights are added up and the widest
        // line decides the width, so two lines of 17 px need 34 px.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
          line.setLineWidth(box.width());
          height += line.height();
          width = std::max(width, line.naturalTextWidth());
        }
        layout.endLayout();
        Check(out, label, label->text() + " (height)", int(std::ceil(height)), box.height());
        Check(out, label, label->text() + " (width)", int(std::ceil(width)), box.width());
      } else {
        Check(out, label, label->text(), fm.horizontalAdvance(label->text()), box.width());
        Check(out, label, label->text() + " (height)", fm.height(), box.height());
      }
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
      const int indicator = check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) + 6;
      Check(out, check, Plain(check->text()), indicator + fm.horizontalAdvance(Plain(check->text())),
            check->width());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // An icon adds its width plus 4 px, and 8 px more is allowed for the frame. Text 50 px wide
      // with no icon needs 58, so a 57 px button is reported.
      const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
      Check(out, button, Plain(button->text()), fm.horizontalAdvance(Plain(button->text())) + icon + 8,
            button->width());
      Check(out, button, Plain(button->text()) + " (height)", fm.height() + 4, button->height());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      Check(out, group, group->title(), fm.horizontalAdvance(group->title()) + 16, group->width());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      const int arrow = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
      for (int i = 0; i < combo->count(); ++i) {
        Check(out, combo, combo->itemText(i), fm.horizontalAdvance(combo->itemText(i)) + arrow + 10,
              combo->width());
      }
      Check(out, combo, QStringLiteral("(height)"), fm.height() + 4, combo->height());
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
      Check(out, bar, QStringLiteral("100%"), fm.horizontalAdvance(QStringLiteral("100%")) + 8, bar->width());
      Check(out, bar, QStringLiteral("100% (height)"), fm.height(), bar->height());
    }
  }
  return out;
}

// The pid keeps concurrent test programs apart and the atomic counter keeps calls within one
// program apart. The first call in process 4242 gives "fwservice_qt_tests-4242-1".
std::string UniqueInstanceName() {
  static std::atomic<int> counter{0};
  return "fwservice_qt_tests-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++counter);
}

}  // namespace guitest
