// The address bar under the ribbon: the editable folder path with a history
// of earlier folders (at most 20, kept in "PathMRUList"), and the file
// filter that limits the documents list to a family of document types.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <QToolBar>

class QSettings;

struct FileFilterRow {
    const char* name;
    const char* extensions; // "|"-separated, each with its dot; empty = no filter
};
// The 13 filter rows; the row index is what "CurrentFileFilter" stores.
extern const FileFilterRow FileFilterTable[13];

// The path box: an editable combo box whose items are the folder history.
class COrlixPathRibbonComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kMaxHistory = 20;
    explicit COrlixPathRibbonComboBox(QWidget* parent = nullptr);
    // Drops an equal entry (paths compare case-sensitively: two folders may
    // differ only in case), trims the list to 19, appends the text.
    void AddHistoryItem(const QString& text);
    QStringList GetAllItems() const;
};

class COrlixNavComboBoxBar : public QToolBar {
    Q_OBJECT
public:
    COrlixNavComboBoxBar(QSettings& settings, QWidget* parent = nullptr);
    ~COrlixNavComboBoxBar() override;

    QString GetPathText() const;
    // The folder being left joins the history; the edit text becomes path.
    void SetCurrentPath(const QString& path);
    // Extensions of the selected filter row; empty for none or "All files".
    QString GetFilterExtensions() const;
    int CurrentFilterIndex() const;
    void SetCurrentFilterIndex(int index);
    // Writes the history as "PathMRUList/Path%d".
    void SaveHistory();

    COrlixPathRibbonComboBox* pathBox() const { return m_path; }
    QComboBox* filterBox() const { return m_filter; }

signals:
    void goRequested(); // Enter in the path box, or a history entry picked (queued)
    void filterChanged();

private:
    QSettings& m_settings;
    COrlixPathRibbonComboBox* m_path;
    QComboBox* m_filter;
    QString m_current; // the path last set, shown unless the user types
    bool m_goPending = false;
};
