// Shared pieces of the list tests: one QApplication per process, waiting
// on conditions while events run, fixture files, and an engine UI that
// never blocks.
#pragma once

#include "FileOperation.h"

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTest>

#include <functional>

inline QApplication& testApp() {
    static int argc = 1;
    static char name[] = "lists_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down during static destruction crashes.
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

// Runs events until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}

// A list's rows are read on threads: a fill may still run after the call
// that started it returns (always on a slow machine or under sanitizers).
template <class List>
bool waitFilled(const List& list) {
    return waitUntil([&] { return !list.IsFilling(); });
}

inline void writeFile(const QString& path, const QByteArray& contents) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(contents);
}

// Conflicts and errors are skipped; nothing is deleted permanently.
struct SkippingUi : OrlixShell::IFileOperationUi {
    OrlixShell::EConflictAnswer AskReplace(const OrlixShell::SConflict&, bool*) override {
        return OrlixShell::EConflictAnswer::Skip;
    }
    OrlixShell::EConflictAnswer AskMerge(const OrlixShell::SConflict&, bool*) override {
        return OrlixShell::EConflictAnswer::Skip;
    }
    OrlixShell::EErrorAnswer AskError(const OrlixShell::SOperationError&) override {
        return OrlixShell::EErrorAnswer::Skip;
    }
    bool ConfirmPermanentDelete(const std::vector<QByteArray>&, bool) override { return false; }
    void ShowError(const OrlixShell::SOperationError& e) override {
        shown.push_back(OrlixShell::OperationErrorText(e));
    }
    std::vector<QString> shown; // messages of refusals and failed renames
};
