// The page box of the preview toolbar: shows "current of count", takes a
// typed page number on Enter or when it loses the focus, and warns in a
// balloon when the number is not a page of the document.
#pragma once

#include <QLineEdit>
#include <QStringView>

#include <cstdint>

class CMFCToolBarPageEditCtrl : public QLineEdit {
    Q_OBJECT
public:
    explicit CMFCToolBarPageEditCtrl(QWidget* parent = nullptr);

    // count -1 = no document (empty text).
    void SetPageCount(int32_t count) { m_pageCount = count; }
    void SetCurrentPage(int32_t page) { m_currentPage = page; }
    int32_t PageCount() const { return m_pageCount; }
    int32_t CurrentPage() const { return m_currentPage; }

    // The typed number, read like wcstol in base 10 (leading blanks, a
    // sign, digits up to the first other character; no digits = 0), held in
    // 64 bits while read and saturated to 32 bits.
    static int32_t ParsePageNumber(QStringView text);
    // True and the current page set when the text names a page 1..count;
    // otherwise the balloon and false.
    bool ValidatePage();
    void RefreshText();
    // The last balloon's title and text (empty before any).
    QString LastBalloonTitle() const { return m_balloonTitle; }
    QString LastBalloonText() const { return m_balloonText; }
    // The balloon window (null before the first warning).
    QWidget* Balloon() const { return m_balloon; }
    void HideBalloon();

signals:
    // A valid page was entered (the current page is set).
    void pageEntered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void enter();
    void showBalloon(int32_t page);

    bool m_focused = false;
    bool m_selectAllOnClick = false;
    int32_t m_currentPage = 1;
    int32_t m_pageCount = -1;
    QString m_balloonTitle;
    QString m_balloonText;
    QWidget* m_balloon = nullptr;
};
