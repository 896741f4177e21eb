/*
 * Writes a ZIP archive in a single forward pass, deflating each entry as its bytes arrive. Every
 * byte goes through put(), which gathers it in m_buffer and advances m_offset, so m_offset is
 * always the archive position of the next byte. begin() writes a local header with a zero CRC, and
 * sizes of zero or 0xFFFFFFFF. write() updates the CRC and feeds deflate. end() finishes the
 * stream and patches the real CRC and sizes into the header. Calls go begin, write…, end (or add)
 * for each entry, then finish() once, which writes the central directory from m_entries.
 */
#include "core/export/zipWriter.h"

#include "core/export/recordWalk.h"

#include <QDateTime>
#include <QFileDevice>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Exporter {

namespace {

constexpr std::size_t bufferSize = 1 << 20;    // compressed bytes gathered before they go to the file
// deflateSome flushes the buffer before each deflate call that would have less than this much free
// space, so every call gets at least 64 KiB of output room.
constexpr std::size_t deflateRoom = 64 * 1024; // the buffer is written out when less than this is left
constexpr std::uint32_t u32Max = 0xFFFFFFFFu;
constexpr std::uint16_t zip64Version = 45; // "version needed": 4.5 reads ZIP64 sizes
constexpr std::uint16_t deflateVersion = 20;

// Little-endian fields of the ZIP headers.
class Fields
{
public:
    // Appends the low byte first; u32 and u64 are built from two halves the same way, so
    // 0x04034b50 becomes 50 4b 03 04.
    Fields& u16(std::uint16_t v)
    {
        m_bytes.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
        return *this;
    }
    Fields& u32(std::uint32_t v)
    {
        return u16(static_cast<std::uint16_t>(v & 0xFFFF)).u16(static_cast<std::uint16_t>(v >> 16));
    }
    Fields& u64(std::uint64_t v)
    {
        return u32(static_cast<std::uint32_t>(v & u32Max)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    Fields& bytes(const QByteArray& b)
    {
        m_bytes.append(b);
        return *this;
    }
    const QByteArray& data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Returns the ZIP64 marker 0xFFFFFFFF when the real value goes into the ZIP64 extra or does not
// fit in 32 bits. For example, 5,000,000,000 becomes 0xFFFFFFFF, while 1000 without zip64 stays
// 1000.
std::uint32_t narrow(std::uint64_t v, bool zip64)
{
    return zip64 || v >= u32Max ? u32Max : static_cast<std::uint32_t>(v);
}

} // namespace

struct ZipWriter::Stream
{
    z_stream z{};
};

ZipWriter::ZipWriter(QFileDevice& file, const QString& target, Settings settings)
    : m_file(file), m_target(target), m_settings(settings), m_stream(std::make_unique<Stream>()),
      m_buffer(std::make_unique<unsigned char[]>(bufferSize))
{
    // Raw deflate (no zlib wrapper): ZIP keeps the CRC itself.
    if (deflateInit2(&m_stream->z, m_settings.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        failed(QStringLiteral("zlib: %1").arg(QString::fromLatin1(m_stream->z.msg ? m_stream->z.msg : "init")));
    // Entries carry the time of writing in MS-DOS form (two-second steps, from 1980).
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Years before 1980 clamp to 0. The year offset sits in bits 9–15, the month in 5–8 and the
    // day in 0–4.
    m_dosDate = static_cast<std::uint16_t>(((std::max(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
    // Seconds are halved, so 13:45:31 packs as (13<<11)|(45<<5)|15.
    m_dosTime = static_cast<std::uint16_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

ZipWriter::~ZipWriter()
{
    deflateEnd(&m_stream->z);
}

void ZipWriter::failed(const QString& why) const
{
    fail(writeFailure(m_target, why));
}

void ZipWriter::writeFile(const char* data, std::size_t size)
{
    writeAll(m_file, m_target, data, static_cast<qint64>(size));
}

void ZipWriter::flushBuffer()
{
    writeFile(reinterpret_cast<const char*>(m_buffer.get()), m_used);
    m_used = 0;
}

// When the data does not fit in what is left of the buffer, the buffer is flushed first. A block
// larger than the whole buffer goes straight to the file. m_offset advances either way.
void ZipWriter::put(const void* data, std::size_t size)
{
    if (m_used + size > bufferSize)
        flushBuffer();
    if (size > bufferSize) {
        writeFile(static_cast<const char*>(data), size);
    } else {
        std::memcpy(m_buffer.get() + m_used, data, size);
        m_used += size;
    }
    m_offset += size;
}

// An entry still open is ended first, so its header gets patched before a new one starts.
void ZipWriter::begin(const QByteArray& name, bool large)
{
    if (m_open)
        end();
    Entry entry;
    entry.name = name;
    entry.offset = m_offset;
    entry.large = large;
    Fields header;
    header.u32(0x04034b50)
        .u16(large ? zip64Version : deflateVersion)
        .u16(0) // flags: sizes in this header (written when the entry ends)
        .u16(8) // deflate
        .u16(m_dosTime)
        .u16(m_dosDate)
        .u32(0)
        .u32(large ? u32Max : 0)
        .u32(large ? u32Max : 0)
        .u16(static_cast<std::uint16_t>(name.size()))
        .u16(large ? 20 : 0)
        .bytes(name);
    // This is the ZIP64 extra block: id 1, length 16, then two zero u64 sizes. It accounts for the
    // 20 in the extra-length field above, and end() patches it.
    if (large)
        header.u16(0x0001).u16(16).u64(0).u64(0); // the ZIP64 sizes, filled in at the end
    put(header.data().constData(), static_cast<std::size_t>(header.data().size()));
    m_entries.push_back(entry);
    m_open = true;
}

// Runs deflate until the input is consumed, or until Z_STREAM_END under Z_FINISH. Output lands
// directly in m_buffer, and m_offset counts the compressed bytes produced.
void ZipWriter::deflateSome(int flush)
{
    z_stream& z = m_stream->z;
    for (;;) {
        if (bufferSize - m_used < deflateRoom)
            flushBuffer();
        const std::size_t before = m_used;
        z.next_out = m_buffer.get() + m_used;
        z.avail_out = static_cast<uInt>(bufferSize - m_used);
        const int status = deflate(&z, flush);
        // The bytes deflate wrote equal the room offered minus avail_out, so m_used moves to the
        // end of the new output.
        m_used = bufferSize - z.avail_out;
        m_offset += m_used - before;
        if (status == Z_STREAM_END)
            return;
        // Z_BUF_ERROR only means no progress was possible this round, so the loop continues after
        // flushing instead of failing.
        if (status != Z_OK && status != Z_BUF_ERROR)
            failed(QStringLiteral("zlib: %1").arg(QString::fromLatin1(z.msg ? z.msg : "deflate")));
        // Without Z_FINISH the call is done once zlib took every byte and had room to spare.
        if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0)
            return;
    }
}

void ZipWriter::write(const char* data, std::size_t size)
{
    Entry& entry = m_entries.back();
    z_stream& z = m_stream->z;
    while (size > 0) {
        // zlib counts in 32-bit units.
        const std::size_t part = std::min<std::size_t>(size, std::numeric_limits<uInt>::max() / 2);
        entry.crc = static_cast<std::uint32_t>(
            crc32_z(entry.crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(part)));
        entry.size += part;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(part);
        deflateSome(Z_NO_FLUSH);
        data += part;
        size -= part;
    }
}

void ZipWriter::end()
{
    Entry& entry = m_entries.back();
    z_stream& z = m_stream->z;
    z.next_in = nullptr;
    z.avail_in = 0;
    deflateSome(Z_FINISH);
    // total_out counts only this entry's output, because deflateReset below clears it before the
    // next entry.
    entry.compressed = static_cast<std::uint64_t>(z.total_out);
    deflateReset(&z);
    m_open = false;
    // A non-large header has only 32-bit size fields, so an entry that reaches 0xFFFFFFFF either
    // way cannot be recorded and fails here.
    if (!entry.large && (entry.size >= u32Max || entry.compressed >= u32Max))
        failed(QStringLiteral("%1 passed 4 GB").arg(QString::fromLatin1(entry.name))); // only worksheets grow so
    Fields sizes;
    sizes.u32(entry.crc);
    if (entry.large) {
        // The CRC sits 14 bytes into the local header: signature 4, version 2, flags 2, method 2,
        // time 2, date 2. For large entries, the 64-bit sizes follow the 30-byte fixed header, the
        // name, and the extra's 4-byte id and length.
        patch(entry.offset + 14, sizes.data());
        patch(entry.offset + 30 + static_cast<std::uint64_t>(entry.name.size()) + 4,
              Fields().u64(entry.size).u64(entry.compressed).data());
    } else {
        // In the plain header, the compressed size follows the CRC, then the uncompressed size, at
        // offsets 18 and 22.
        sizes.u32(static_cast<std::uint32_t>(entry.compressed)).u32(static_cast<std::uint32_t>(entry.size));
        patch(entry.offset + 14, sizes.data());
    }
}

// When the target position is still in the buffer, the bytes are overwritten in memory. Otherwise
// the buffer is flushed, the file is seeked back to write them, then seeked to m_offset, which is
// the file's end after the flush.
void ZipWriter::patch(std::uint64_t at, const QByteArray& bytes)
{
    const std::uint64_t buffered = m_offset - m_used; // archive offset of m_buffer's first byte
    if (at >= buffered) {
        std::memcpy(m_buffer.get() + (at - buffered), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return;
    }
    flushBuffer();
    if (!m_file.seek(static_cast<qint64>(at)))
        failed(m_file.errorString());
    writeFile(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!m_file.seek(static_cast<qint64>(m_offset)))
        failed(m_file.errorString());
}

// Writes a whole entry in one call. The entry is never large, so data of 4 GB or more fails in
// end().
void ZipWriter::add(const QByteArray& name, const QByteArray& data)
{
    begin(name, false);
    write(data.constData(), static_cast<std::size_t>(data.size()));
    end();
}

void ZipWriter::finish()
{
    if (m_open)
        end();
    const bool everywhere = m_settings.zip64Everywhere;
    const std::uint64_t directoryStart = m_offset;
    // Each value gets its own ZIP64 slot only when it needs one, or when zip64Everywhere is set.
    // Its 32-bit field then holds 0xFFFFFFFF.
    for (const Entry& e : m_entries) {
        // The ZIP64 extra holds, in this order, each of the three values its 32-bit field could not.
        Fields extra;
        const bool bigSize = everywhere || e.size >= u32Max;
        const bool bigCompressed = everywhere || e.compressed >= u32Max;
        const bool bigOffset = everywhere || e.offset >= u32Max;
        if (bigSize)
            extra.u64(e.size);
        if (bigCompressed)
            extra.u64(e.compressed);
        if (bigOffset)
            extra.u64(e.offset);
        QByteArray extraField;
        if (!extra.data().isEmpty())
            extraField =
                Fields().u16(0x0001).u16(static_cast<std::uint16_t>(extra.data().size())).bytes(extra.data()).data();
        // An entry begun as large keeps version 4.5 here even when its central record needs no
        // extra.
        const bool zip64 = e.large || !extraField.isEmpty();
        Fields header;
        header.u32(0x02014b50)
            .u16(zip64Version) // made by: 4.5, MS-DOS attributes
            .u16(zip64 ? zip64Version : deflateVersion)
            .u16(0)
            .u16(8)
            .u16(m_dosTime)
            .u16(m_dosDate)
            .u32(e.crc)
            .u32(narrow(e.compressed, bigCompressed))
            .u32(narrow(e.size, bigSize))
            .u16(static_cast<std::uint16_t>(e.name.size()))
            .u16(static_cast<std::uint16_t>(extraField.size()))
            .u16(0) // comment
            .u16(0) // disk
            .u16(0) // internal attributes
            .u32(0) // external attributes
            .u32(narrow(e.offset, bigOffset))
            .bytes(e.name)
            .bytes(extraField);
        put(header.data().constData(), static_cast<std::size_t>(header.data().size()));
    }
    const std::uint64_t directorySize = m_offset - directoryStart;
    const std::uint64_t count = m_entries.size();
    // The classic end record has only a 16-bit count and 32-bit size and offset, so an overflow in
    // any of them adds the ZIP64 end record and its locator.
    const bool zip64End = everywhere || count >= 0xFFFF || directorySize >= u32Max || directoryStart >= u32Max;
    if (zip64End) {
        const std::uint64_t endRecord = m_offset;
        Fields end64;
        // The ZIP64 end record is 56 bytes, and its size field excludes the first 12, hence 44.
        // The 20-byte locator follows it and points back at endRecord, with one disk in total.
        end64.u32(0x06064b50)
            .u64(44) // the record's size after this field
            .u16(zip64Version)
            .u16(zip64Version)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(directorySize)
            .u64(directoryStart)
            .u32(0x07064b50) // the locator
            .u32(0)
            .u64(endRecord)
            .u32(1);
        put(end64.data().constData(), static_cast<std::size_t>(end64.data().size()));
    }
    Fields end;
    // When the ZIP64 record is present, these fields hold their maximum values, which sends
    // readers to the ZIP64 record.
    const std::uint16_t shortCount = zip64End ? 0xFFFF : static_cast<std::uint16_t>(count);
    end.u32(0x06054b50)
        .u16(0)
        .u16(0)
        .u16(shortCount)
        .u16(shortCount)
        .u32(zip64End ? u32Max : static_cast<std::uint32_t>(directorySize))
        .u32(zip64End ? u32Max : static_cast<std::uint32_t>(directoryStart))
        .u16(0);
    put(end.data().constData(), static_cast<std::size_t>(end.data().size()));
    // The end records may still sit in the buffer, so they are written out before the device is
    // flushed.
    flushBuffer();
    if (!m_file.flush())
        failed(m_file.errorString());
}

} // namespace Exporter
