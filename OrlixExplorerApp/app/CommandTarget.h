// Something that can carry out frame commands: a pane, the documents list,
// or the frame itself. The router offers each command to the focused pane
// first; a command nobody handles is disabled.
#pragma once

class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // True when this target has a handler for the command.
    virtual bool handlesCommand(int id) const = 0;
    // Runs the command; only called when handlesCommand(id).
    virtual void runCommand(int id) = 0;
    virtual bool isCommandEnabled(int id) const { return handlesCommand(id); }
    virtual bool isCommandChecked(int /*id*/) const { return false; }
};
