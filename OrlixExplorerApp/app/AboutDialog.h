// "About OrlixExplorer": the program name and its version as major.minor.build.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    // "%d.%d.%d" of the program's version; the fourth number is not shown.
    static QString GetVersionText();
};
