#pragma once
// Real temporary trees for the shell tests, a manifest of their contents
// (type, checksum, link target, mtime) to prove that nothing was lost, and
// a scripted stand-in for the user's answers.
#include "FileOperation.h"
#include "TestSupport.h"

#include <QByteArray>
#include <deque>
#include <map>
#include <vector>

namespace OrlixShellTest {

class CTempTree {
public:
    // base: the file system the tree is on (a scratch folder of the test support).
    explicit CTempTree(const char* base = "/tmp");
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;
    const QByteArray& Root() const { return m_root; }
    QByteArray operator/(const QByteArray& rel) const { return m_root + "/" + rel; }

private:
    orlix::test::TempDir m_dir;
    QByteArray m_root;
};

void RemoveAll(const QByteArray& path);
void WriteFile(const QByteArray& path, const QByteArray& data);
QByteArray ReadFile(const QByteArray& path);
void MakeDir(const QByteArray& path);
QByteArray Pattern(size_t size, unsigned seed); // self-checking content
void SetMTime(const QByteArray& path, time_t when);

// relative path -> "f <sha256> <mtime>", "d", "l <target>", "p" (fifo)
using Manifest = std::map<QByteArray, QByteArray>;
Manifest TakeManifest(const QByteArray& root, bool withTimes = true);
// Names of leftover temporary files anywhere below root.
std::vector<QByteArray> TempLeftovers(const QByteArray& root);

// A memory file system mounted for one test (needs the right to mount);
// unmounted when it goes out of scope.
class CTestMount {
public:
    CTestMount(const QByteArray& target, const char* options);
    ~CTestMount();
    CTestMount(const CTestMount&) = delete;
    CTestMount& operator=(const CTestMount&) = delete;
    bool Ok() const { return m_ok; }
    const QByteArray& Error() const { return m_error; }

private:
    QByteArray m_target;
    QByteArray m_error;
    bool m_ok = false;
};

// A small ext4 file system in an image file, loop-mounted for one test: a
// volume that is neither the home file system nor in memory (needs root,
// loop devices and mkfs.ext4 from e2fsprogs); unmounted when it goes.
class CDiskMount {
public:
    CDiskMount(const QByteArray& target, const QByteArray& image);
    ~CDiskMount();
    CDiskMount(const CDiskMount&) = delete;
    CDiskMount& operator=(const CDiskMount&) = delete;
    bool Ok() const { return m_ok; }
    const QByteArray& Error() const { return m_error; }

private:
    QByteArray m_target;
    QByteArray m_error;
    bool m_ok = false;
};

// The text a message for the error shows.
QString ShownText(const OrlixShell::SOperationError& error);

class CScriptedUi : public OrlixShell::IFileOperationUi {
public:
    std::deque<OrlixShell::EConflictAnswer> replaceAnswers;
    std::deque<OrlixShell::EConflictAnswer> mergeAnswers;
    bool applyToAll = false;
    OrlixShell::EErrorAnswer errorAnswer = OrlixShell::EErrorAnswer::Skip;
    bool confirmDelete = false;
    std::vector<OrlixShell::SConflict> conflicts;
    std::vector<OrlixShell::SOperationError> errors;
    int deleteAsked = 0;
    bool lastDeleteNoTrash = false;

    OrlixShell::EConflictAnswer AskReplace(const OrlixShell::SConflict& c, bool* all) override;
    OrlixShell::EConflictAnswer AskMerge(const OrlixShell::SConflict& c, bool* all) override;
    OrlixShell::EErrorAnswer AskError(const OrlixShell::SOperationError& e) override;
    bool ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash) override;
    void ShowError(const OrlixShell::SOperationError& e) override { shown.push_back(ShownText(e)); }
    std::vector<QString> shown; // messages shown for refusals and failed renames
    void ShowSummary(const QString& text) override { summaries.push_back(text); }
    std::vector<QString> summaries;
};

} // namespace OrlixShellTest
