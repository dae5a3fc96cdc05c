/*
 * Builds the whole ribbon once, in the constructor, and turns a click on a command button or a
 * style entry into commandTriggered with the command's id; it carries out no command itself. The
 * panel buttons are kept by id in m_buttons, the tab row's Back and Forward in m_quickAccess, and
 * the style entries are found again through their "commandId" property. After construction,
 * setDropDownMenu and refreshStates work on what was built, the latter taking its answers from the
 * caller's two functions.
 */
#include "Ribbon.h"

#include "CommandIcons.h"
#include "CommandIds.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

Ribbon::Ribbon(QWidget* parent) : QWidget(parent) {
    setObjectName("Ribbon");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(0);
    outer->addLayout(makeTabRow());
    // The Home category's panels.
    auto* panels = new QHBoxLayout;
    panels->setSpacing(4);
    outer->addLayout(panels);
    addHomePanels(panels);
    // The stretch takes the spare width, so the panels stay packed at the left when the window
    // grows.
    panels->addStretch();
}

// Quick access, the category tab, then Style and About.
QHBoxLayout* Ribbon::makeTabRow() {
    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(2);
    for (int id : {int(Cmd::Back), int(Cmd::Forward)}) {
        auto* b = new QToolButton(this);
        b->setIcon(CommandIcon(id));
        b->setToolTip(id == Cmd::Back ? tr("Back") : tr("Forward"));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setProperty("commandId", id);
        connect(b, &QToolButton::clicked, this, [this, id] { emit commandTriggered(id); });
        tabRow->addWidget(b);
        // Back and Forward have a second button in the Navigate panel, and m_buttons holds one
        // button per id, so this pair needs a list of its own to be refreshed.
        m_quickAccess.append(b);
    }
    auto* tabs = new QTabBar(this);
    tabs->addTab(tr("&Home"));
    tabs->setFocusPolicy(Qt::NoFocus);
    tabs->setDrawBase(false);
    tabRow->addWidget(tabs);
    tabRow->addStretch();
    auto* style = new QToolButton(this);
    style->setText(tr("Style"));
    style->setToolTip(tr("Modify Visual Style"));
    style->setStatusTip(tr("Choose one of the Office 2007 themes"));
    style->setPopupMode(QToolButton::InstantPopup);
    style->setAutoRaise(true);
    style->setFocusPolicy(Qt::NoFocus);
    // The button does not take ownership in setMenu, so the menu is made its child. That also puts
    // the actions below the ribbon, where the findChildren call in refreshStates reaches them.
    auto* styleMenu = new QMenu(style);
    const std::pair<int, const char*> looks[] = {
        {215, "&Blue Style"}, {216, "B&lack Style"}, {217, "&Silver Style"}, {218, "&Aqua Style"}};
    for (const auto& [id, text] : looks) {
        QAction* a = styleMenu->addAction(tr(text));
        a->setCheckable(true);
        a->setProperty("commandId", id);
        // The init capture copies the id into the lambda, which outlives the loop; a plain capture
        // of a structured binding is not allowed before C++20.
        connect(a, &QAction::triggered, this, [this, id = id] { emit commandTriggered(id); });
    }
    style->setMenu(styleMenu);
    tabRow->addWidget(style);
    auto* about = new QToolButton(this);
    about->setIcon(CommandIcon(Cmd::AppAbout));
    about->setToolTip(tr("About"));
    about->setAutoRaise(true);
    about->setFocusPolicy(Qt::NoFocus);
    connect(about, &QToolButton::clicked, this, [this] { emit commandTriggered(Cmd::AppAbout); });
    tabRow->addWidget(about);
    return tabRow;
}

// A panel lays out its buttons as a ribbon does: large buttons take a
// column each, small ones stack three to a column.
void Ribbon::addPanel(QHBoxLayout* panels, const QString& title, std::initializer_list<SButtonSpec> specs,
                      std::initializer_list<int> large) {
    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(0);
    // The next free cell. In the Edit panel Select All, Delete and Rename fill column 0, the large
    // Properties takes column 1, and the last three stack in column 2.
    int column = 0, row = 0;
    for (const SButtonSpec& s : specs) {
        const bool isLarge = std::find(large.begin(), large.end(), s.id) != large.end();
        QToolButton* b = makeButton(s.id, tr(s.text), isLarge);
        if (isLarge) {
            // A partly filled column of small buttons is closed first, since a large button spans
            // all three rows and would overlap them.
            if (row > 0) ++column, row = 0;
            grid->addWidget(b, 0, column++, 3, 1);
        } else {
            grid->addWidget(b, row, column, Qt::AlignLeft);
            if (++row == 3) ++column, row = 0;
        }
    }
    panels->addWidget(makePanel(title, content));
}

void Ribbon::addHomePanels(QHBoxLayout* panels) {
    addPanel(panels, tr("Navigate"),
             {{Cmd::Back, "Back"}, {Cmd::Up, "Up"}, {Cmd::Forward, "Forward"}, {Cmd::Refresh, "Refresh"}},
             {Cmd::Back, Cmd::Up, Cmd::Forward, Cmd::Refresh});
    addPanel(panels, tr("View"),
             {{Cmd::ToggleFolders, "Folders"},
              {Cmd::TogglePreview, "Preview"},
              {Cmd::ToggleContent, "Content"},
              {Cmd::ViewStatusBar, "Status Bar"},
              {Cmd::ViewDetails, "Details"},
              {Cmd::ViewList, "List"},
              {Cmd::ViewIcons, "Icons"},
              {Cmd::ViewTiles, "Tiles"},
              {Cmd::ViewThumbnails, "Thumbnails"}},
             {});
    // Has to come after the View panel is added: value() gives null for an id that has no button
    // yet. Being checkable is also what makes refreshStates ask for a checked state.
    for (int id : {int(Cmd::ToggleFolders), int(Cmd::TogglePreview), int(Cmd::ToggleContent), int(Cmd::ViewStatusBar),
                   int(Cmd::ViewDetails), int(Cmd::ViewList), int(Cmd::ViewIcons), int(Cmd::ViewTiles),
                   int(Cmd::ViewThumbnails)})
        m_buttons.value(id)->setCheckable(true);
    addPanel(panels, tr("Clipboard"), {{Cmd::EditPaste, "Paste"}, {Cmd::EditCut, "Cut"}, {Cmd::EditCopy, "Copy"}},
             {Cmd::EditPaste});
    addPanel(panels, tr("Edit"),
             {{Cmd::EditSelectAll, "Select All"},
              {Cmd::EditDelete, "Delete"},
              {Cmd::Rename, "Rename"},
              {Cmd::Properties, "Properties"},
              {Cmd::CopyTo, "Copy to..."},
              {Cmd::MoveTo, "Move to..."},
              {Cmd::NewFolder, "New folder"}},
             {Cmd::Properties});
}

QToolButton* Ribbon::makeButton(int id, const QString& text, bool large) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setIcon(CommandIcon(id));
    b->setToolTip(QString(text).remove('&'));
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    b->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
    b->setProperty("commandId", id);
    connect(b, &QToolButton::clicked, this, [this, id] { emit commandTriggered(id); });
    // An id may be used in one panel only: a second insert would replace the first button, which
    // refreshStates and setDropDownMenu would then no longer reach.
    m_buttons.insert(id, b);
    return b;
}

QWidget* Ribbon::makePanel(const QString& title, QWidget* content) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    // A caption is text to read, not a disabled command: it keeps the
    // window text colour and its contrast in every look.
    auto* label = new QLabel(title, frame);
    label->setObjectName(QStringLiteral("PanelCaption"));
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
    return frame;
}

// Affects the panel button only, not its twin in the tab row, and does nothing for an id without a
// button. The menu still belongs to the caller. With MenuButtonPopup the arrow opens the menu
// while the rest of the button still triggers the command.
void Ribbon::setDropDownMenu(int id, QMenu* menu) {
    if (QToolButton* b = m_buttons.value(id)) {
        b->setMenu(menu);
        b->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

// Setting states here triggers no command, because setChecked emits toggled, while the ribbon
// listens to clicked and triggered. A checkable button or entry flips itself when clicked, so this
// call is also what brings it back in line with the real state.
void Ribbon::refreshStates(const std::function<bool(int)>& enabled, const std::function<bool(int)>& checked) {
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->setEnabled(enabled(it.key()));
        if (it.value()->isCheckable()) it.value()->setChecked(checked(it.key()));
    }
    for (QToolButton* b : m_quickAccess) b->setEnabled(enabled(b->property("commandId").toInt()));
    // The search covers all descendants, so the two tests keep out actions that are not checkable
    // or carry no command id. The style entries share no action group; one look is shown checked
    // only because checked() answers so.
    for (QAction* a : findChildren<QAction*>())
        if (a->isCheckable() && a->property("commandId").isValid())
            a->setChecked(checked(a->property("commandId").toInt()));
}
