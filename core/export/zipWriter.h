#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QFileDevice;

namespace Exporter {

// A ZIP archive written front to back into a file opened for writing at its start: each entry deflated as its
// bytes arrive, its CRC and sizes written into its header when it ends (the file is seeked back), the central
// directory at finish(). An entry begun as large carries ZIP64 sizes in its header and may pass 4 GB; the
// directory gets ZIP64 records only where a size, an offset or the entry count needs them. A failed write throws
// writeFailure(target, the file's reason).
class ZipWriter
{
public:
    struct Settings
    {
        // zlib's deflate level. On the sheets' XML 2 costs no more time than 1, the fastest, and makes the file
        // 7% smaller; 6, zlib's default, takes two thirds more time for a further 14%.
        int level = 2;
        // ZIP64 directory records for every entry and the archive's end even where nothing needs them, so the
        // rare form can be read back in a test without writing 4 GB.
        bool zip64Everywhere = false;
    };

    ZipWriter(QFileDevice& file, const QString& target, Settings settings);
    ZipWriter(QFileDevice& file, const QString& target) : ZipWriter(file, target, Settings()) {}
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // name: the entry's path inside the archive (ASCII, "/" between folders).
    void begin(const QByteArray& name, bool large);
    void write(const char* data, std::size_t size);
    void end();
    void add(const QByteArray& name, const QByteArray& data);
    // Writes the central directory and the end records, and flushes the file.
    void finish();

private:
    struct Entry
    {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0; // of its local header
        bool large = false;
    };

    void put(const void* data, std::size_t size);
    void deflateSome(int flush);
    void flushBuffer();
    void writeFile(const char* data, std::size_t size);
    void patch(std::uint64_t at, const QByteArray& bytes);
    [[noreturn]] void failed(const QString& why) const;

    QFileDevice& m_file;
    QString m_target;
    Settings m_settings;
    struct Stream;
    std::unique_ptr<Stream> m_stream; // zlib's state
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_used = 0;     // bytes of m_buffer not yet in the file
    std::uint64_t m_offset = 0; // bytes of the archive so far, the buffered ones included
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    std::vector<Entry> m_entries;
    bool m_open = false; // an entry is begun and not ended
};

} // namespace Exporter
