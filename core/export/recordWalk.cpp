/*
 * Holds what every export writer shares: helpers that raise failures, and RecordWalk. RecordWalk
 * wraps a RecordReader, skips records the keep filter rejects, reports progress and checks for
 * cancellation. The reader's StoreError is turned into a std::runtime_error with a translated
 * message, so writers only ever catch one exception type.
 */
#include "core/export/recordWalk.h"

#include "core/store/storeLocation.h"

#include <QCoreApplication>
#include <QDir>

#include <stdexcept>

namespace Exporter {

namespace {

// Progress is reported and the cancel flag checked each time the count of kept records reaches a
// multiple of 512.
constexpr int progressEvery = 512; // records between two progress reports / cancel checks

} // namespace

void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString writeFailure(const QString& target, const QString& why)
{
    return QCoreApplication::translate("Exporter", "导出失败，无法写入文件 %1：%2")
        .arg(QDir::toNativeSeparators(target), why);
}

void writeAll(QIODevice& file, const QString& target, const char* data, qint64 size)
{
    // A disk that fills part way through one write gives a short count without a reason; the write of the rest
    // fails at once, with it.
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // A count of zero is treated as a failure too, so the loop cannot spin on a device that
        // accepts nothing.
        if (written <= 0)
            fail(writeFailure(target, file.errorString()));
        data += written;
        size -= written;
    }
}

RecordWalk::RecordWalk(const QString& databasePath, const Options& options, RecordReader::Extras extras)
    : m_options(options)
{
    try {
        m_reader = std::make_unique<RecordReader>(databasePath, extras);
    } catch (const StoreError& e) {
        fail(QCoreApplication::translate("Exporter", "导出失败，无法读取记录库 %1：%2")
                 .arg(storeLocation::forDisplay(databasePath), e.message()));
    }
    // Reports 0 out of the total once, before any record is read.
    report();
}

bool RecordWalk::next(StoredRecord& record)
{
    // m_done counts only kept records, so with a keep filter the check comes every 512 exported
    // records, whatever number were skipped between.
    if (m_done % progressEvery == 0 && m_done > 0) {
        report();
        if (m_options.cancel && m_options.cancel->load()) {
            m_cancelled = true;
            return false;
        }
    }
    bool more = false;
    try {
        // Reads past the records the filter rejects; more stays true only for a record that is
        // kept.
        do
            more = m_reader->next(record);
        while (more && m_options.keep && !m_options.keep(record));
    } catch (const StoreError& e) {
        fail(QCoreApplication::translate("Exporter", "导出失败，读取记录时出错：%1").arg(e.message()));
    }
    if (!more) {
        // A cancel that arrives after the last record still marks the walk cancelled, so the
        // writer drops the file. Otherwise a final report shows the end.
        if (m_options.cancel && m_options.cancel->load())
            m_cancelled = true;
        else
            report();
        return false;
    }
    ++m_done;
    return true;
}

void RecordWalk::report()
{
    if (m_options.progress)
        m_options.progress(m_done, std::max(m_done, total()));
}

} // namespace Exporter
