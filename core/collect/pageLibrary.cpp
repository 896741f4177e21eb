#include "core/collect/pageLibrary.h"

#include "core/base/Browser.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"

#include <QDir>

QString injectPageLibrary(Browser& browser, const Paths& paths)
{
    const QString path = paths.pageLibrary();
    QString library;
    try {
        library = MyFunction::readPageScript(path);
    } catch (const std::exception&) {
        return QStringLiteral("缺少页面脚本库：找不到 %1").arg(QDir::toNativeSeparators(path));
    }
    browser.executeScript(library);
    return {};
}
