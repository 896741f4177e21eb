#pragma once

#include "core/store/StoreError.h"
#include "core/store/storedRecord.h"

#include <QString>

#include <memory>

// Reads every stored record (of a file, or of a team store at a postgresql:// address) in id order, one at a time, so that no number of records ever has
// to fit in memory. It has a read-only connection of its own and reads one consistent snapshot:
// records stored while it reads (the e-mail pass, intake) are neither half seen nor counted.
// Failures raise StoreError.
class RecordReader
{
public:
    enum class Extras {
        Read, // each record's place values from the side table
        Skip, // the record's own columns only; extras stay empty
    };
    enum class Only {
        All,
        // Records with a 邮箱 value whose mail-domain check is not stored (email_state NULL or empty).
        UncheckedEmails,
    };
    explicit RecordReader(const QString& databasePath, Extras extras = Extras::Read, Only only = Only::All);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Number of records in the snapshot (of those `only` admits).
    qint64 count() const { return m_count; }
    // The next record; false once every record was read.
    bool next(StoredRecord& record);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    struct ServerImpl; // the records of a team store
    std::unique_ptr<ServerImpl> m_server;
    qint64 m_count = 0;
};
