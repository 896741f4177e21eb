#pragma once

// What the store tests share: a store file in a temporary folder, the rows as stored, and a way to make a
// file unwritable even for root.
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/store/DBconn.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace storeTests {

struct Stored
{
    qint64 id;
    QString title, phone, url, address;
    QString email; // "<null>" when NULL
    QString procedFlag;
    QString xlabel;
};

// A store in a fresh folder, and a second, independent connection to look at what reached the file.
class Store : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("dwz.db"));
        store = std::make_unique<DBconn>(path);
        store->initDB();
    }

    std::vector<Stored> rows()
    {
        sqlite::Database db(path);
        sqlite::Statement q = db.prepare(
            QStringLiteral("SELECT id,title,phone,url,address,email,procedFlag,xlabel FROM ditudata ORDER BY id"));
        std::vector<Stored> result;
        const auto nullable = [&](int column) { return q.isNull(column) ? QStringLiteral("<null>") : q.text(column); };
        while (q.step())
            result.push_back(
                {q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), nullable(5), nullable(6), q.text(7)});
        return result;
    }

    QString scalar(const QString& sql)
    {
        sqlite::Database db(path);
        sqlite::Statement q = db.prepare(sql);
        return q.step() ? q.text(0) : QString();
    }

    void add(const QString& title, const QString& url, DedupeRule rule = DedupeRule::SameTitleAndAddress,
             const QString& address = QStringLiteral("addr"), const QString& phone = QStringLiteral("phone"))
    {
        store->addRow(title, phone, url, address, QStringLiteral("label"), rule);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DBconn> store;
};

// Makes a file unwritable for this process, also for root (through the immutable flag); answers
// false when that is not possible here.
inline bool makeUnwritable(const QString& file, bool on)
{
    const QByteArray name = QFile::encodeName(file);
    ::chmod(name.constData(), on ? 0444 : 0644);
    if (::geteuid() == 0) {
        const int fd = ::open(name.constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        if (!done)
            return false;
    }
    const int probe = ::open(name.constData(), O_WRONLY);
    if (probe >= 0) {
        ::close(probe);
        return !on;
    }
    return on;
}

class StoreFaults : public Store
{
protected:
    void fill()
    {
        for (int i = 0; i < 50; ++i)
            add(QStringLiteral("kept %1").arg(i), QStringLiteral("http://%1").arg(i));
        store->close(); // everything into the main file
    }
    void expectIntact(int count)
    {
        EXPECT_EQ(scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ditudata")), QString::number(count));
    }
};

// A place found by a search: its place id and the search text.
inline PlaceExtras place(const char* placeId, const char* query = "coffee")
{
    PlaceExtras e;
    e.placeId = QString::fromUtf8(placeId);
    e.query = QString::fromUtf8(query);
    return e;
}

// A store written before the side table existed: only ditudata, as the first versions created it.
inline void writeOldStore(const QString& path)
{
    sqlite::Database db(path);
    db.exec(DBconn::createTableSql);
    db.exec(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES('T2xk','1','http://old','',"
                           "'l')"));
}

} // namespace storeTests
