// The application object: prepares the process (COM, settings, the cache
// file), creates and shows the main frame, and undoes its work at exit.
#pragma once

#include <QApplication>
#include <QSettings>

#include <functional>
#include <memory>
#include <optional>

class CMainFrame;

namespace FileCacheStorage {
class CFileCacheStorage;
enum class CacheStart;
enum class CacheProblem;
} // namespace FileCacheStorage

class COrlixExplorerApp {
public:
    // The Qt application object exists before, and outlives, this one.
    COrlixExplorerApp();
    ~COrlixExplorerApp();

    // Installs the panes and the documents list into the new frame, before
    // it is shown and the start folder is selected.
    using Assembler = std::function<void(CMainFrame&, COrlixExplorerApp&)>;
    void SetAssembler(Assembler assembler) { m_assembler = std::move(assembler); }

    // False ends the program before the event loop.
    bool InitInstance();
    int Run();
    int ExitInstance();

    CMainFrame* mainFrame() const { return m_frame.get(); }
    // The document cache file, opened at start-up from "CacheFilePath" and
    // "CacheFileMaxSize"; null only when it could not be allocated.
    FileCacheStorage::CFileCacheStorage* cacheFile() const { return m_cacheFile; }
    FileCacheStorage::CacheStart cacheStart() const { return m_cacheStart; }
    QSettings& settings() { return *m_settings; }

    // The start folder from the command line: the first argument that is
    // not a "-" switch; a file selects its folder. Empty when none.
    static QString StartFolderFromArguments(const QStringList& arguments);
    // What the user is told when the cache file at path is not used; empty
    // for no problem.
    static QString CacheNotice(FileCacheStorage::CacheProblem problem, const QString& path,
                               const QString& settingsFile);
    // The document named by that argument when it is a file (a launcher
    // opening one document), to be focused and previewed; else empty.
    static QString StartDocumentFromArguments(const QStringList& arguments);
    // The command line InitInstance reads (default: the process's own,
    // without the program name).
    void SetArguments(const QStringList& arguments) { m_arguments = arguments; }

private:
    void installTerminationHandler();
    void closeOnTerminationSignal();
    void showCacheNotice();

    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<CMainFrame> m_frame;
    Assembler m_assembler;
    std::optional<QStringList> m_arguments;
    FileCacheStorage::CFileCacheStorage* m_cacheFile = nullptr; // one reference
    FileCacheStorage::CacheStart m_cacheStart{};
    bool m_comInitialised = false;
};
