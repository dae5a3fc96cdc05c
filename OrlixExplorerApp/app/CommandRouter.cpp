#include "CommandRouter.h"

#include "CommandIds.h"

bool CommandRouter::isHistoryCommand(int id) {
    return (id >= Cmd::Back && id <= Cmd::Up) || (id >= Cmd::HistoryFirst && id <= Cmd::HistoryLast);
}

ICommandTarget* CommandRouter::targetFor(int id) const {
    if (isHistoryCommand(id) && m_history && m_history->handlesCommand(id)) return m_history;
    // Only the first focused target is offered the command, as a focus has
    // one owner; the frame takes what it does not handle.
    if (m_focused) {
        for (ICommandTarget* t : m_focused()) {
            if (!t) continue;
            if (t->handlesCommand(id)) return t;
            break;
        }
    }
    if (m_frame && m_frame->handlesCommand(id)) return m_frame;
    return nullptr;
}

bool CommandRouter::run(int id) const {
    ICommandTarget* t = targetFor(id);
    if (!t || !t->isCommandEnabled(id)) return false;
    t->runCommand(id);
    return true;
}

bool CommandRouter::isEnabled(int id) const {
    const ICommandTarget* t = targetFor(id);
    return t && t->isCommandEnabled(id);
}

bool CommandRouter::isChecked(int id) const {
    const ICommandTarget* t = targetFor(id);
    return t && t->isCommandChecked(id);
}
