/*
 * Builds the whole dialog once in its constructor, as a grid of icon, name, version and OK button,
 * and takes the version text from a static method that works without a dialog.
 */
#include "AboutDialog.h"

#include "OrlixVersion.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

#include <algorithm>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About OrlixExplorer"));
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    // Without a window icon, the style's folder icon fills the label instead of leaving it blank.
    icon->setPixmap(windowIcon().isNull() ? QApplication::style()->standardIcon(QStyle::SP_DirIcon).pixmap(32)
                                          : windowIcon().pixmap(32));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(tr("OrlixExplorer"), this), 0, 1, 1, 2);
    layout->addWidget(new QLabel(tr("Version:"), this), 1, 1);
    auto* version = new QLabel(GetVersionText(), this);
    // The object name lets findChild locate this label.
    version->setObjectName("VersionText");
    layout->addWidget(version, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // OK closes the dialog with the Accepted result.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 2, 0, 1, 3);
    // Wide enough for the whole title beside the window buttons.
    setMinimumWidth(std::max(320, fontMetrics().horizontalAdvance(windowTitle()) + 160));
}

QString CAboutDlg::GetVersionText() {
    return QString::asprintf("%d.%d.%d", ORLIX_VERSION_MAJOR, ORLIX_VERSION_MINOR, ORLIX_VERSION_BUILD);
}
