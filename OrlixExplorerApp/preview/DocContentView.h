// The "Content" pane: the outline of the previewed document as a tree.
// Filled from the reader's outline cursor; keeps no reference to the
// reader. Double-clicking an entry asks for its page.
#pragma once

#include "interfaces/OrlixFileInterfaces.h"

#include <QIcon>
#include <QTreeWidget>
#include <QWidget>

class CContentTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    // Item data roles: the zero-based page (int) and the image (1 leaf,
    // 2 entry with children).
    enum { PageRole = Qt::UserRole, ImageRole = Qt::UserRole + 1, OffsetRole = Qt::UserRole + 2 };

    explicit CContentTreeCtrl(QWidget* parent = nullptr);
    // Items are deleted deepest first: Qt deletes children recursively,
    // which a deep outline would turn into a stack overflow.
    ~CContentTreeCtrl() override;
    void DeleteAllItems();
    int64_t ItemCount() const { return m_itemCount; }

    // Appends an item under parent (null: top level).
    QTreeWidgetItem* InsertItem(QTreeWidgetItem* parent, const QString& text, int image, int page, int offset = 0);

signals:
    // The caret item's page on a double-click.
    void itemPageActivated(int page);
    // The same double-click with the offset from the page's top.
    void itemPositionActivated(int page, int offsetFromTop);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int64_t m_itemCount = 0;
    QIcon m_images[2]; // leaf, entry with children
};

class CDocContentView : public QWidget {
    Q_OBJECT
public:
    explicit CDocContentView(QWidget* parent = nullptr);

    // Empties the tree; for a reader with an outline, fills it. Walks the
    // outline without recursion, with the same cursor calls in the same
    // order as a level-by-level descent.
    void FillContentTree(IOrlixFile* reader);
    CContentTreeCtrl* tree() const { return m_tree; }

signals:
    // Go to this zero-based page; only pages >= 0 are sent.
    void goToPage(int page);
    // Sent right after goToPage: the place on that page the entry names.
    void goToPosition(int page, int offsetFromTop);

private:
    CContentTreeCtrl* m_tree = nullptr;
};
