#pragma once

#include "core/base/version.h"

#include <QString>

// The program-wide values that several windows share. One instance is owned by the start-up
// code and handed to whoever needs it; everything here is touched on the main thread only,
// except the fetch proxy, which fetch threads copy once when they start.
struct AppState
{
    enum WorkMode { Idle = 0, MapCollection = 1, EmailPass = 2 };

    int workMode = Idle;
    int shownRowCount = 0;
    QString currentVersion = QStringLiteral(CORVID_VERSION);
    QString fetchProxyHost;
    int fetchProxyPort = 0;
};
