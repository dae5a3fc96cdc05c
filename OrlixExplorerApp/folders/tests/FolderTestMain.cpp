#include "FolderTestSupport.h"

#include <QStandardPaths>

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    FolderTest::App();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
