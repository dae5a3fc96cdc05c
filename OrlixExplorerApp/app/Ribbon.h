// The frame's ribbon: a tab row (quick-access Back and Forward, the "Home"
// category, a "Style" drop-down and About on the right) over panels of
// command buttons. Buttons never take the focus, so a command reaches the
// pane the user was working in.
#pragma once

#include <QHash>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QMenu;
class QToolButton;
class QGridLayout;
class QHBoxLayout;

class Ribbon : public QWidget {
    Q_OBJECT
public:
    explicit Ribbon(QWidget* parent = nullptr);

    // The button of a command in the Home category (null when none).
    QToolButton* button(int id) const { return m_buttons.value(id); }
    // Gives the Back or Forward button the pane's own history menu; the
    // button keeps showing that menu as the pane changes it.
    void setDropDownMenu(int id, QMenu* menu);
    // Asks for every button's state; called on idle and on focus changes.
    void refreshStates(const std::function<bool(int)>& enabled, const std::function<bool(int)>& checked);

signals:
    void commandTriggered(int id);

private:
    struct SButtonSpec {
        int id;
        const char* text;
    };
    QHBoxLayout* makeTabRow();
    void addPanel(QHBoxLayout* panels, const QString& title, std::initializer_list<SButtonSpec> specs,
                  std::initializer_list<int> large);
    void addHomePanels(QHBoxLayout* panels);
    QToolButton* makeButton(int id, const QString& text, bool large);
    QWidget* makePanel(const QString& title, QWidget* content);

    QHash<int, QToolButton*> m_buttons;
    QList<QToolButton*> m_quickAccess;
};
