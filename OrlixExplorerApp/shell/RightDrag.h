#pragma once
// Dragging with the right button, shared by the folder tree and the file
// list: a right press followed by a move starts a drag (the context menu
// then waits for a release without a move), and the drop asks
// "Copy Here / Move Here / Cancel".
#include "ShellClipboard.h"

#include <QObject>
#include <QPoint>
#include <functional>

class QAbstractItemView;
class QDrag;
class QWidget;

namespace OrlixShell {

// The menu of a right-button drop; moveAllowed false disables Move Here.
EDropMenuChoice AskDropMenu(QWidget* parent, const QPoint& globalPos, bool copyIsDefault, bool moveAllowed);

// Runs a drag through the window system, or through the stand-in set for
// tests (a platform without a drag of its own cannot deliver the drop).
using DragExecutor = std::function<Qt::DropAction(QDrag*, Qt::DropActions, Qt::DropAction)>;
Qt::DropAction ExecDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction);
void SetDragExecutor(DragExecutor executor);

// True while a drag started with the right button runs: the drop cannot
// read the button, which is already up when it arrives.
bool IsRightButtonDrag();

// Watches a view's viewport for the right button: a move past the drag
// distance calls startDrag; a release without one opens the context menu.
class CRightDragFilter : public QObject {
public:
    CRightDragFilter(QAbstractItemView* view, std::function<void()> startDrag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_viewport;
    std::function<void()> m_startDrag;
    QPoint m_pressPos;
    QPoint m_menuPos;
    QPoint m_menuGlobalPos;
    bool m_pressed = false;
    bool m_menuWaiting = false;
    bool m_replaying = false;
};

} // namespace OrlixShell
