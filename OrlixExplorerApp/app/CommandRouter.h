// Routes frame commands: history commands go to the folders pane first,
// then every command to the pane that has the focus, then to the frame.
// Command states (enabled, checked) are asked the same way.
#pragma once

#include "CommandTarget.h"

#include <functional>
#include <vector>

class CommandRouter {
public:
    // Which pane has the focus, in the order the frame checks them; null
    // entries are skipped.
    using FocusedTargets = std::function<std::vector<ICommandTarget*>()>;

    CommandRouter(ICommandTarget* historyTarget, FocusedTargets focused, ICommandTarget* frame)
        : m_history(historyTarget), m_focused(std::move(focused)), m_frame(frame) {}

    // The target that would carry out the command now, or null.
    ICommandTarget* targetFor(int id) const;
    bool run(int id) const;
    bool isEnabled(int id) const;
    bool isChecked(int id) const;
    void setHistoryTarget(ICommandTarget* target) { m_history = target; }

    static bool isHistoryCommand(int id);

private:
    ICommandTarget* m_history;
    FocusedTargets m_focused;
    ICommandTarget* m_frame;
};
