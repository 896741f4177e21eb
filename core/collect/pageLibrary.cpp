#include "core/collect/pageLibrary.h"

#include "core/base/Browser.h"
#include "core/base/MyFunction.h"

#include <QDir>

QString injectPageLibrary(Browser& browser, const QString& workingDir)
{
    QString library;
    try {
        library = MyFunction::loadPageScript(workingDir);
    } catch (const std::exception&) {
        return QStringLiteral("缺少页面脚本库：找不到 %1")
            .arg(QDir::toNativeSeparators(QDir(workingDir).filePath(QStringLiteral("libs/jqlite"))));
    }
    browser.executeScript(library);
    return {};
}
