// Whole-file writes and reads through Qt, and the scratch folder, for
// tests that name files as QStrings.
#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace orlix::test {

// A TempDir answering in QStrings (path() and filePath() as QTemporaryDir
// does); it throws when the folder cannot be made, so it is always valid.
class QtTempDir {
public:
    explicit QtTempDir(const std::string& prefix = "orlix-test") : m_dir(prefix) {}
    QtTempDir(const std::string& prefix, const QString& base) : m_dir(prefix, QFile::encodeName(base).toStdString()) {}

    bool isValid() const { return true; }
    QString path() const { return QFile::decodeName(QByteArray::fromStdString(m_dir.str())); }
    QString filePath(const QString& name) const { return path() + QLatin1Char('/') + name; }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Empty when the file cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace orlix::test
