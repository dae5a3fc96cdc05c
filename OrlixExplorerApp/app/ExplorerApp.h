// The application object: prepares the process (COM, settings, the cache
// file), creates and shows the main frame, and undoes its work at exit.
#pragma once

#include <QApplication>
#include <QSettings>

#include <memory>

class CMainFrame;

class COrlixExplorerApp {
public:
    COrlixExplorerApp(int& argc, char** argv);
    ~COrlixExplorerApp();

    // False ends the program before the event loop.
    bool InitInstance();
    int Run();
    int ExitInstance();

    CMainFrame* mainFrame() const { return m_frame.get(); }
    QSettings& settings() { return *m_settings; }

    // The start folder from the command line: the first argument that is
    // not a "-" switch; a file selects its folder. Empty when none.
    static QString StartFolderFromArguments(const QStringList& arguments);

private:
    void installTerminationHandler();

    QApplication m_app;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<CMainFrame> m_frame;
    bool m_comInitialised = false;
};
