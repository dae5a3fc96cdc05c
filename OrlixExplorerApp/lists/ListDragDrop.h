// The file list's drag and drop: the selection dragged out as files
// (protected items as copies only), and files dropped on a folder row or
// on the list's background, with the right button's menu. Part of the file
// list, on the window's thread; it lives as long as the list.
#pragma once

#include "ShellClipboard.h"

#include <QObject>

#include <cstdint>

class COrlixShellListCtrl;
class QAbstractItemView;
class QMimeData;
class QWidget;

class CShellListDragDrop : public QObject {
    Q_OBJECT
public:
    explicit CShellListDragDrop(COrlixShellListCtrl* list);

    // Makes a view's drags (either button) start here.
    void HandleDrags(QAbstractItemView* view);
    // Drags the selection out as files.
    void StartDrag(QWidget* source);
    // Answers the effect a drop would have (row -1: the background).
    uint32_t DragOverEffect(const QMimeData* data, int row, bool ctrl) const;
    // Answers the effect done.
    uint32_t Drop(const QMimeData* data, int row, bool ctrl, bool allowMove, bool rightButton,
                  OrlixShell::EDropMenuChoice choice);

private:
    COrlixShellListCtrl* m_list;
};
