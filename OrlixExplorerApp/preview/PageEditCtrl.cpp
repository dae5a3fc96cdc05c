/*
 * The box's text doubles as its input: RefreshText writes "3 of 12" and ParsePageNumber reads the
 * leading number back, so an unedited box still names its page. Enter and a loss of focus both
 * lead to enter(), which validates, emits pageEntered on success and rewrites the text from
 * m_currentPage and m_pageCount. The setters change only those fields, so RefreshText has to
 * follow them before new values show.
 */
#include "PageEditCtrl.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <limits>

CMFCToolBarPageEditCtrl::CMFCToolBarPageEditCtrl(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignCenter);
    setFixedWidth(100);
}

int32_t CMFCToolBarPageEditCtrl::ParsePageNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Below this limit one more digit still fits, as value * 10 + 9 stays within 64 bits. From it
    // on the value stands still, already far beyond 32 bits, so the clamp picks the right end:
    // "99999999999" becomes 2147483647.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10 - 9;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        if (value < kLimit) value = value * 10 + (text[i].unicode() - u'0'); // saturates, keeps reading
    }
    if (negative) value = -value;
    return int32_t(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A refused number leaves m_currentPage as it was, which lets enter() restore the old text.
// Without a document the count is -1 and no number passes.
bool CMFCToolBarPageEditCtrl::ValidatePage() {
    const int32_t page = ParsePageNumber(text());
    if (page > 0 && page <= m_pageCount) {
        m_currentPage = page;
        return true;
    }
    showBalloon(page);
    return false;
}

// A translation of the pattern has to keep the page number first, or an unedited box would no
// longer parse as its page.
void CMFCToolBarPageEditCtrl::RefreshText() {
    if (m_pageCount < 0)
        setText(QString());
    else
        setText(tr("%1 of %2").arg(m_currentPage).arg(m_pageCount));
}

void CMFCToolBarPageEditCtrl::showBalloon(int32_t page) {
    m_balloonTitle = tr("Page not in range");
    m_balloonText = tr("There is no page numbered '%1' in this document.").arg(page);
    // A balloon under the box: the error icon, the title in bold, the text.
    if (!m_balloon) {
        // Built at the first warning and then reused. The texts and the timer are found by object
        // name below, so the names have to match.
        m_balloon = new QFrame(this, Qt::ToolTip);
        m_balloon->setObjectName(QStringLiteral("PageBalloon"));
        static_cast<QFrame*>(m_balloon)->setFrameShape(QFrame::Box);
        m_balloon->setBackgroundRole(QPalette::ToolTipBase);
        m_balloon->setForegroundRole(QPalette::ToolTipText);
        m_balloon->setAutoFillBackground(true);
        auto* layout = new QGridLayout(m_balloon);
        auto* icon = new QLabel(m_balloon);
        icon->setObjectName(QStringLiteral("BalloonIcon"));
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32));
        layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
        auto* title = new QLabel(m_balloon);
        title->setObjectName(QStringLiteral("BalloonTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title, 0, 1);
        auto* text = new QLabel(m_balloon);
        text->setObjectName(QStringLiteral("BalloonText"));
        layout->addWidget(text, 1, 1);
        auto* timer = new QTimer(m_balloon);
        timer->setObjectName(QStringLiteral("BalloonTimer"));
        timer->setSingleShot(true);
        timer->setInterval(5000);
        connect(timer, &QTimer::timeout, m_balloon, &QWidget::hide);
    }
    m_balloon->findChild<QLabel*>(QStringLiteral("BalloonTitle"))->setText(m_balloonTitle);
    m_balloon->findChild<QLabel*>(QStringLiteral("BalloonText"))->setText(m_balloonText);
    m_balloon->adjustSize();
    // Centred on the box, its bottom edge at the box's top: a balloon 300 wide over the 100 wide
    // box starts at x = 50 - 150 = -100. adjustSize comes first because the position depends on
    // the new size.
    m_balloon->move(mapToGlobal(QPoint(width() / 2 - m_balloon->width() / 2, -m_balloon->height())));
    m_balloon->show();
    m_balloon->findChild<QTimer*>(QStringLiteral("BalloonTimer"))->start();
}

void CMFCToolBarPageEditCtrl::HideBalloon() {
    if (m_balloon) m_balloon->hide();
}

void CMFCToolBarPageEditCtrl::enter() {
    if (ValidatePage()) emit pageEntered();
    RefreshText();
}

void CMFCToolBarPageEditCtrl::keyPressEvent(QKeyEvent* event) {
    // Comes before enter(), which may show the balloon again for the new entry.
    if (m_balloon) m_balloon->hide();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        enter();
        return;
    }
    // Digits only are typed; pasted text is read as it is.
    const QString typed = event->text();
    // Backspace carries no printable text and Ctrl shortcuts are let through, so deleting and
    // pasting still work.
    if (!typed.isEmpty() && typed[0].isPrint() && !(event->modifiers() & Qt::ControlModifier) &&
        !std::all_of(typed.begin(), typed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CMFCToolBarPageEditCtrl::focusInEvent(QFocusEvent* event) {
    m_focused = true;
    QLineEdit::focusInEvent(event);
}

void CMFCToolBarPageEditCtrl::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    m_focused = false;
    // Losing the focus because the window went away is not an entry.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    // Without pages, leaving the empty box would only raise the balloon.
    if (m_pageCount > 0) enter();
}

void CMFCToolBarPageEditCtrl::mousePressEvent(QMouseEvent* event) {
    m_selectAllOnClick = !m_focused;
    QLineEdit::mousePressEvent(event);
}

void CMFCToolBarPageEditCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (m_selectAllOnClick) selectAll();
    m_selectAllOnClick = false;
}
