/*
 * Lets the right mouse button drag items out of a view without losing the context menu, and asks
 * at the drop what to do. The filter watches the viewport: a press arms it, a menu event that
 * comes with the press is held back, and then either enough movement starts the drag or the
 * release replays the menu. g_rightButtonDrag is true only while the start callback runs, so code
 * called within it can tell which button is dragging.
 */
#include "RightDrag.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace OrlixShell {
namespace {

DragExecutor& Executor() {
    // Empty until SetDragExecutor fills it; ExecDrag then falls back on the drag's own exec.
    static DragExecutor executor;
    return executor;
}

bool g_rightButtonDrag = false;

} // namespace

EDropMenuChoice AskDropMenu(QWidget* parent, const QPoint& globalPos, bool copyIsDefault, bool moveAllowed) {
    QMenu menu(parent);
    QAction* copy = menu.addAction(QObject::tr("&Copy Here"));
    QAction* move = menu.addAction(QObject::tr("&Move Here"));
    move->setEnabled(moveAllowed);
    menu.addSeparator();
    menu.addAction(QObject::tr("Ca&ncel"));
    // Copy is also the default when moving is not allowed, so a disabled entry is not offered as
    // the default.
    menu.setDefaultAction(copyIsDefault || !moveAllowed ? copy : move);
    QAction* chosen = menu.exec(globalPos);
    // Closing the menu without a choice returns null, which ends as Cancel like the entry itself.
    return chosen == copy ? EDropMenuChoice::Copy : chosen == move ? EDropMenuChoice::Move : EDropMenuChoice::Cancel;
}

Qt::DropAction ExecDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction) {
    if (Executor()) {
        const Qt::DropAction result = Executor()(drag, actions, defaultAction);
        // QDrag::exec disposes of the drag itself, so this path has to do the same. In both cases
        // the caller must not keep the pointer.
        drag->deleteLater();
        return result;
    }
    return drag->exec(actions, defaultAction);
}

void SetDragExecutor(DragExecutor executor) { Executor() = std::move(executor); }

bool IsRightButtonDrag() { return g_rightButtonDrag; }

CRightDragFilter::CRightDragFilter(QAbstractItemView* view, std::function<void()> startDrag)
    : QObject(view), m_viewport(view->viewport()), m_startDrag(std::move(startDrag)) {
    m_viewport->installEventFilter(this);
}

bool CRightDragFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_viewport) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::RightButton) {
            m_pressed = true;
            m_menuWaiting = false;
            m_pressPos = e->position().toPoint();
        }
        return false; // the view selects the item as for any press
    }
    case QEvent::ContextMenu: {
        auto* e = static_cast<QContextMenuEvent*>(event);
        // Let through are the replayed menu, one asked for by keyboard, and one that arrives when
        // no right press is pending, such as after the release.
        if (m_replaying || e->reason() != QContextMenuEvent::Mouse || !m_pressed) return false;
        // Sent at the press: held back until the release shows no drag.
        m_menuWaiting = true;
        m_menuPos = e->pos();
        m_menuGlobalPos = e->globalPos();
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!m_pressed || !(e->buttons() & Qt::RightButton)) return false;
        if ((e->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Both flags are cleared before the callback, since a drag runs its own event loop:
            // later moves must not start a second one, and the held menu is dropped.
            m_pressed = false;
            m_menuWaiting = false;
            g_rightButtonDrag = true;
            m_startDrag();
            g_rightButtonDrag = false;
        }
        return true; // the view's own (left-button) drag never starts from here
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::RightButton || !m_pressed) return false;
        m_pressed = false;
        if (m_menuWaiting) {
            m_menuWaiting = false;
            QPointer<QWidget> viewport = m_viewport;
            const QPoint pos = m_menuPos, global = m_menuGlobalPos;
            // Posted so that the view finishes the release first. The positions are copied because
            // a new press could change the members, and the viewport may be gone by then.
            QTimer::singleShot(0, this, [this, viewport, pos, global] {
                if (!viewport) return;
                QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, global);
                // Makes this filter pass its own event on instead of holding it back again.
                m_replaying = true;
                QCoreApplication::sendEvent(viewport, &menu);
                m_replaying = false;
            });
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace OrlixShell
