// Driving widgets the way the window system would, for GUI tests that link
// Qt Widgets and Qt Test.
#pragma once

#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace orlix::test {

// Stands in for the window system's right-button drag: carries the data to a
// point of the viewport and drops it there, after the button went up.
inline void rightDropAt(QWidget* viewport, const QPoint& at, const QMimeData* data, Qt::DropActions actions) {
    QDragEnterEvent enter(at, actions, data, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, actions, data, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    if (!move.isAccepted()) return;
    QDropEvent drop(QPointF(at), actions, data, Qt::NoButton, Qt::NoModifier);
    drop.setDropAction(move.dropAction());
    QCoreApplication::sendEvent(viewport, &drop);
}

// Answers the next popup menu with a key and records its entries.
inline void answerNextMenu(int key, QStringList* entries) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, key, entries] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            entries->clear();
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) entries->append(a->text());
            QTest::keyClick(menu, static_cast<Qt::Key>(key));
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

} // namespace orlix::test
