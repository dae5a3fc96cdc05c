#include "FolderTestSupport.h"

#include <QStandardPaths>

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of our own: tests drag and delete Home, which must stay a
    // throw-away folder even if a rule were broken.
    static orlix::test::QtTempDir home("orlix-folders-home");
    if (!home.isValid()) return 1;
    qputenv("HOME", QFile::encodeName(QDir(home.path()).canonicalPath()));
    QStandardPaths::setTestModeEnabled(true);
    FolderTest::App();
    // Reads of the test folders land at once however busy the machine is;
    // the slow-share test keeps the window's own short wait.
    COrlixShellFolderCtrl::SetReadWait(std::chrono::seconds(20));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
