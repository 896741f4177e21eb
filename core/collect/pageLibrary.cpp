#include "core/collect/pageLibrary.h"

#include "core/base/Browser.h"
#include "core/base/MyFunction.h"

#include <QDir>

QString injectPageLibrary(Browser& browser, const QString& libraryFile)
{
    QString library;
    try {
        library = MyFunction::readPageScript(libraryFile);
    } catch (const std::exception&) {
        return QStringLiteral("缺少页面脚本库：找不到 %1").arg(QDir::toNativeSeparators(libraryFile));
    }
    browser.executeScript(library);
    return {};
}
