#pragma once

#include <QLoggingCategory>
#include <QString>

// Progress texts of collection and the e-mail pass; off unless QT_LOGGING_RULES="corvid.progress=true".
Q_DECLARE_LOGGING_CATEGORY(corvidProgress)

void progressLog(const QString& text);
