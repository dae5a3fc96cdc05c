// The whole-window scenarios of the responsiveness benchmark.
#pragma once

#include "ResponsivenessProbe.h"

#include <QString>

#include <functional>

using FReport = std::function<void(const char* scenario, const OrlixShell::CResponsivenessProbe&, const char* note)>;

void RunWindowScenarios(const QString& root, const FReport& report);
void writeFileOnce(const QString& path);
void writeSparseFile(const QString& path, qint64 size);
