#include "ExplorerApp.h"

#include "FileCacheStorage.h"
#include "FileFormats.h"
#include "MainFrame.h"
#include "orlix/com.h"
#include "orlix/com_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThreadPool>

#include <csignal>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// How long the window waits for the reader modules before it shows anyway.
constexpr int kModuleLoadWaitMs = 3000;

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

COrlixExplorerApp::COrlixExplorerApp() {
    QApplication::setOrganizationName(QStringLiteral("Brennwick"));
    QApplication::setApplicationName(QStringLiteral("OrlixExplorerApp"));
}

COrlixExplorerApp::~COrlixExplorerApp() { ExitInstance(); }

bool COrlixExplorerApp::InitInstance() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        QMessageBox::critical(nullptr, QStringLiteral("OrlixExplorerApp"),
                              QStringLiteral("OLE initialization failed.  Make sure that the OLE libraries are the "
                                             "correct version."));
        return false;
    }
    m_comInitialised = true;
    installTerminationHandler();
    // The reader modules load beside the frame's construction. A module's
    // load holds the loader lock that the window's own plugin loads wait
    // for, so the window is shown once they are in (or after a bound, should
    // the disk be that slow): a shown window then never waits for them.
    auto modulesLoaded = std::make_shared<QSemaphore>();
    QThreadPool::globalInstance()->start(orlix::com::WithCom([modulesLoaded] {
        FileFormats::LoadReaderModules();
        modulesLoaded->release();
    }));
    m_settings = std::make_unique<QSettings>(QStringLiteral("Brennwick"), QStringLiteral("OrlixExplorerApp"));
    // The cache file: an empty path means a temporary cache; a file at the
    // path that is not ours is never overwritten.
    const qlonglong maxSize = m_settings->value("MainSection/CacheFileMaxSize", -1).toLongLong();
    m_cacheFile = new FileCacheStorage::CFileCacheStorage(FileCacheStorage::EffectiveCacheMaxSize(maxSize));
    m_cacheStart = m_cacheFile->StartUp(m_settings->value("MainSection/CacheFilePath").toString().toStdString());
    m_frame = std::make_unique<CMainFrame>(*m_settings);
    if (m_assembler) m_assembler(*m_frame, *this);
    showCacheNotice();
    closeOnTerminationSignal();
    modulesLoaded->tryAcquire(1, kModuleLoadWaitMs);
    m_frame->show();
    const QStringList arguments = m_arguments.value_or(QApplication::arguments().mid(1));
    const QString start = StartFolderFromArguments(arguments);
    const QString folder = start.isEmpty() ? m_settings->value("MainSection/CurrentFolderPath").toString() : start;
    if (!folder.isEmpty()) m_frame->RequestFolder(folder, StartDocumentFromArguments(arguments));
    return true;
}

int COrlixExplorerApp::Run() { return QApplication::exec(); }

int COrlixExplorerApp::ExitInstance() {
    m_frame.reset();
    m_settings.reset();
    if (m_cacheFile) {
        m_cacheFile->Release();
        m_cacheFile = nullptr;
    }
    if (m_comInitialised) {
        CoUninitialize();
        m_comInitialised = false;
    }
    return 0;
}

QString COrlixExplorerApp::CacheNotice(FileCacheStorage::CacheProblem problem, const QString& path,
                                       const QString& settingsFile) {
    using FileCacheStorage::CacheProblem;
    const auto tr = [](const char* text) { return QCoreApplication::translate("COrlixExplorerApp", text); };
    const QString elsewhere = tr("set CacheFilePath in %1 to another file").arg(settingsFile);
    switch (problem) {
    case CacheProblem::None:
        return {};
    case CacheProblem::NotOurs:
        return tr("Thumbnails are not being kept: the cache file \"%1\" belongs to another program or is "
                  "damaged, and was left untouched. Move that file away, or %2.")
            .arg(path, elsewhere);
    case CacheProblem::InUse:
        return tr("Thumbnails of this window are kept only until it closes: the cache file \"%1\" is in use by "
                  "another running OrlixExplorerApp. Close the other one before starting this one, or %2.")
            .arg(path, elsewhere);
    case CacheProblem::ReadOnly:
        return tr("Thumbnails are not being kept: the cache file \"%1\" is read-only. Make it writable, or %2.")
            .arg(path, elsewhere);
    case CacheProblem::Unusable:
        break;
    }
    return tr("Thumbnails are not being kept: the cache file \"%1\" cannot be created or written. Check its "
              "folder, or %2.")
        .arg(path, elsewhere);
}

// Once per run, in the status bar beside the other messages, which change
// with every folder: the user learns why thumbnails do not last, and where
// to change it.
void COrlixExplorerApp::showCacheNotice() {
    const QString text = CacheNotice(m_cacheFile->Problem(), m_settings->value("MainSection/CacheFilePath").toString(),
                                     m_settings->fileName());
    if (text.isEmpty()) return;
    auto* notice = new QLabel(text, m_frame->statusBar());
    notice->setObjectName(QStringLiteral("CacheNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setToolTip(text);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Three lines, wrapped rather than cut: the path and the way out stay
    // readable beside the other panes; the tooltip has it all.
    notice->setWordWrap(true);
    notice->setFixedHeight(3 * notice->fontMetrics().lineSpacing() + 2 * notice->margin());
    notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_frame->statusBar()->addWidget(notice, 2);
}

namespace {

// The first argument that is not a "-" switch, as a local path.
std::optional<QFileInfo> startArgument(const QStringList& arguments) {
    for (const QString& arg : arguments) {
        if (arg.startsWith('-')) continue;
        // A desktop launcher may hand over a file URL instead of a path.
        const QUrl url(arg);
        if (url.scheme() != QLatin1String("file") && arg.contains(QLatin1String("://"))) continue;
        return QFileInfo(url.isLocalFile() ? url.toLocalFile() : arg);
    }
    return std::nullopt;
}

} // namespace

QString COrlixExplorerApp::StartFolderFromArguments(const QStringList& arguments) {
    const std::optional<QFileInfo> info = startArgument(arguments);
    if (!info) return {};
    return info->isDir() || !info->exists() ? info->absoluteFilePath() : info->absolutePath();
}

QString COrlixExplorerApp::StartDocumentFromArguments(const QStringList& arguments) {
    const std::optional<QFileInfo> info = startArgument(arguments);
    return info && info->exists() && !info->isDir() ? info->absoluteFilePath() : QString();
}

// SIGTERM and SIGINT close the window the normal way, so settings are saved
// and the temporary folder removed. The handler is in place before anything
// else starts (a signal then waits in the pipe); the window reads the pipe
// once it exists.
void COrlixExplorerApp::installTerminationHandler() {
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

void COrlixExplorerApp::closeOnTerminationSignal() {
    if (g_signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, m_frame.get());
    QObject::connect(notifier, &QSocketNotifier::activated, m_frame.get(), [this] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {}
        m_frame->close();
    });
}
