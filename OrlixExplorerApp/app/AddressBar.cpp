#include "AddressBar.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTimer>

const FileFilterRow FileFilterTable[13] = {
    {"Supported files", ".pdf|.djv|.djvu|.tif|.tiff|.jb2|.jbig2|.fb2|.fb2.zip|.xps|.cbr|.cbz|.txt|.tcr|.pcx|.dcx|.bmp|"
                        ".gif|.jpg|.jpeg|.jfif|.png|.wmf|.emf|.psd|.wwf"},
    {"Image files", ".bmp|.gif|.jpg|.jpeg|.jfif|.png|.wmf|.emf|.psd"},
    {"PDF files", ".pdf"},
    {"Comics book archive files", ".cbr|.cbz"},
    {"DjVu files", ".djv|.djvu"},
    {"FB2 files", ".fb2|.fb2.zip"},
    {"XPS files", ".xps"},
    {"TIFF files", ".tif|.tiff"},
    {"JBIG2 files", ".jb2|.jbig2"},
    {"PCX/DCX files", ".pcx|.dcx"},
    {"Text files", ".txt|.tcr"},
    {"WWF files", ".wwf"},
    {"All files", ""},
};

COrlixPathRibbonComboBox::COrlixPathRibbonComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(20);
    setMaxVisibleItems(kMaxHistory);
    // Enter goes to exactly the typed path: the history is offered in a
    // case-sensitive popup that never fills the field by itself, and the
    // box does not turn a typed text into a history entry that matches it
    // without regard to case when editing ends.
    auto* completer = new QCompleter(model(), this);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    setCompleter(completer);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
}

void COrlixPathRibbonComboBox::AddHistoryItem(const QString& text) {
    const QString keep = currentText();
    const int existing = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0) removeItem(existing);
    while (count() >= kMaxHistory) removeItem(count() - 1);
    addItem(text);
    setEditText(keep); // removing the current item must not change the edit text
}

QStringList COrlixPathRibbonComboBox::GetAllItems() const {
    QStringList items;
    for (int i = 0; i < count(); ++i) items << itemText(i);
    return items;
}

COrlixNavComboBoxBar::COrlixNavComboBoxBar(QSettings& settings, QWidget* parent)
    : QToolBar(parent), m_settings(settings) {
    setObjectName("AddressBar");
    setMovable(false);
    setFloatable(false);
    auto* label = new QLabel(tr(" Address  "), this);
    addWidget(label);
    m_path = new COrlixPathRibbonComboBox(this);
    m_path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_path->setAccessibleName(tr("Folder path"));
    addWidget(m_path);
    m_filter = new QComboBox(this);
    m_filter->setMinimumWidth(200);
    m_filter->setAccessibleName(tr("File filter"));
    for (int i = 0; i < 13; ++i) m_filter->addItem(tr(FileFilterTable[i].name), i);
    addWidget(m_filter);

    for (int i = 0; i < COrlixPathRibbonComboBox::kMaxHistory; ++i) {
        const QString text = m_settings.value(QStringLiteral("PathMRUList/Path%1").arg(i)).toString();
        if (!text.isEmpty()) m_path->AddHistoryItem(text);
    }
    m_path->setEditText(QString());
    // Enter, a history entry picked from the list and one picked from the
    // completion popup may come together: one request for them.
    const auto go = [this] {
        if (m_goPending) return;
        m_goPending = true;
        QTimer::singleShot(0, this, [this] {
            m_goPending = false;
            emit goRequested();
        });
    };
    connect(m_path->lineEdit(), &QLineEdit::returnPressed, this, go);
    connect(m_path, qOverload<int>(&QComboBox::activated), this, go);
    connect(m_filter, qOverload<int>(&QComboBox::activated), this, [this](int) { emit filterChanged(); });
}

COrlixNavComboBoxBar::~COrlixNavComboBoxBar() = default;

QString COrlixNavComboBoxBar::GetPathText() const { return m_path->currentText(); }

void COrlixNavComboBoxBar::SetCurrentPath(const QString& path) {
    // The folder being left joins the history, not a text typed over it
    // (a relative path, a path that was not found).
    const QString old = m_current;
    m_current = path;
    if (old != path && !old.isEmpty()) m_path->AddHistoryItem(old);
    m_path->setEditText(path);
}

QString COrlixNavComboBoxBar::GetFilterExtensions() const {
    const int row = m_filter->currentData().isValid() ? m_filter->currentData().toInt() : -1;
    return row >= 0 && row < 13 ? QString::fromLatin1(FileFilterTable[row].extensions) : QString();
}

int COrlixNavComboBoxBar::CurrentFilterIndex() const { return m_filter->currentIndex(); }

void COrlixNavComboBoxBar::SetCurrentFilterIndex(int index) {
    // An index outside the table selects nothing: no filter applies.
    m_filter->setCurrentIndex(index >= 0 && index < 13 ? index : -1);
}

void COrlixNavComboBoxBar::SaveHistory() {
    const QStringList items = m_path->GetAllItems();
    for (int i = 0; i < items.size() && i < COrlixPathRibbonComboBox::kMaxHistory; ++i)
        m_settings.setValue(QStringLiteral("PathMRUList/Path%1").arg(i), items[i]);
}
