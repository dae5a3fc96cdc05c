// The whole-window scenarios of the responsiveness benchmark.
#pragma once

#include "ResponsivenessProbe.h"

#include <QString>

#include <functional>

using FReport = std::function<void(const char* scenario, const OrlixShell::CResponsivenessProbe&, const char* note)>;

// only: empty or "window" runs every scenario; else those whose key holds it
// (made, subfolders, ctrl-a-delete, outside, large, huge).
bool WantsWindowScenarios(const QString& only);
void RunWindowScenarios(const QString& root, const QString& only, const FReport& report);
void writeFileOnce(const QString& path);
void writeSparseFile(const QString& path, qint64 size);
