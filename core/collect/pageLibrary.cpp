/*
 * Reads the page library script from disk and runs it in a browser. The loaders choose libs/jqlite
 * inside the working folder before jqlite there, and the reader throws IoError on failure.
 * injectPageLibrary turns that failure into a translated status text instead.
 */
#include "core/collect/pageLibrary.h"

#include "core/base/Browser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

QString injectPageLibrary(Browser& browser, const QString& libraryFile)
{
    QString library;
    try {
        // The script runs only when the read succeeded; otherwise the browser is left untouched.
        library = readPageScript(libraryFile);
    } catch (const std::exception&) {
        return QCoreApplication::translate("Collect", "缺少页面脚本库：找不到 %1")
            .arg(QDir::toNativeSeparators(libraryFile));
    }
    browser.executeScript(library);
    return {};
}

QString loadPageScript(const QString& workingDir)
{
    const QDir dir(workingDir);
    QString path = dir.filePath(QStringLiteral("libs/jqlite"));
    if (!QFileInfo::exists(path))
        path = dir.filePath(QStringLiteral("jqlite"));
    return readPageScript(path);
}

QString readPageScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError("cannot read the page library " + QDir::toNativeSeparators(path).toStdString() + ": " +
                      file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError("cannot read the page library " + QDir::toNativeSeparators(path).toStdString() + ": " +
                      file.errorString().toStdString());
    // Lines are joined with nothing between them: every CR and LF goes.
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    // The bytes are decoded with the system's locale encoding, not as UTF-8.
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

QString loadPageScript()
{
    return loadPageScript(QDir::currentPath());
}
