/*
 * Sends progress text at debug level, which the category's QtWarningMsg default keeps off.
 */
#include "core/base/progressLog.h"

Q_LOGGING_CATEGORY(corvidProgress, "corvid.progress", QtWarningMsg)

void progressLog(const QString& text)
{
    qCDebug(corvidProgress).noquote() << text;
}
