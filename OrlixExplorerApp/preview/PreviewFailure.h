// Says in one line why a document could not be previewed: the system's own
// words when it cannot be read, no reader for its type, not what its
// extension says, protected by a password, or damaged. Reads at most the
// first and last 64 KiB of the file.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

// hasReader tells whether a reader exists for a path (its extension); by
// default a reader is created through the format registry and released.
QString DescribePreviewFailure(const QByteArray& path,
                               const std::function<bool(const std::u16string&)>& hasReader = {});
