#pragma once

#include "core/export/exportOptions.h"
#include "core/store/recordReader.h"

#include <QIODevice>
#include <QString>

#include <memory>

// What every export writer shares: the walk over the stored records and the failures they raise.
namespace Exporter {

// Throws std::runtime_error with the message.
[[noreturn]] void fail(const QString& message);
// "导出失败，无法写入文件 <target>：<why>"
QString writeFailure(const QString& target, const QString& why);
// Writes all the bytes or fails with writeFailure(target, the file's reason).
void writeAll(QIODevice& file, const QString& target, const char* data, qint64 size);

// Reads the records and reports progress; stops early when cancelled.
class RecordWalk
{
public:
    RecordWalk(const QString& databasePath, const Options& options,
               RecordReader::Extras extras = RecordReader::Extras::Read);

    qint64 total() const { return m_reader->count(); }
    qint64 done() const { return m_done; }
    bool cancelled() const { return m_cancelled; }

    // The next record, or false at the end or when cancelled.
    bool next(StoredRecord& record);

private:
    void report();

    const Options& m_options;
    std::unique_ptr<RecordReader> m_reader;
    qint64 m_done = 0;
    bool m_cancelled = false;
};

} // namespace Exporter
