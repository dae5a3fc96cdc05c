// The one QApplication of a GUI test process, made on first use and never
// destroyed (tearing Qt down during static destruction crashes). For tests
// that link Qt Widgets.
#pragma once

#include <QApplication>

namespace orlix::test {

inline QApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "orlix-test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

} // namespace orlix::test
