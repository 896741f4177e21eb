#include "core/updater/fileVersion.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Version = std::array<quint16, 4>;

// Bounds-checked little/big-endian reads over the file's bytes; every read answers nullopt past the end.
class Bytes
{
public:
    // The default little-endian order is what PE needs; only elfVersion passes bigEndian, taken
    // from the file's own header.
    Bytes(const uchar* data, qint64 size, bool bigEndian = false) : m_data(data), m_size(size), m_big(bigEndian) {}

    bool has(quint64 offset, quint64 count) const
    {
        // Compares count with the room left after offset instead of adding them, so a huge offset
        // cannot wrap around: with size 100, offset 96 and count 8, 8 > 4 fails.
        return offset <= static_cast<quint64>(m_size) && count <= static_cast<quint64>(m_size) - offset;
    }
    std::optional<quint64> read(quint64 offset, int width) const
    {
        if (!has(offset, static_cast<quint64>(width)))
            return std::nullopt;
        quint64 v = 0;
        for (int i = 0; i < width; ++i) {
            // Big-endian puts the first byte highest: bytes 01 02 read as 0x0102 big-endian and
            // 0x0201 little-endian.
            const int shift = m_big ? (width - 1 - i) * 8 : i * 8;
            v |= static_cast<quint64>(m_data[offset + static_cast<quint64>(i)]) << shift;
        }
        return v;
    }
    std::optional<quint32> u16(quint64 o) const { return narrow(read(o, 2)); }
    std::optional<quint32> u32(quint64 o) const { return narrow(read(o, 4)); }
    std::optional<quint64> u64(quint64 o) const { return read(o, 8); }
    // No bounds check here; every caller proves the range with has() before comparing bytes at
    // this pointer.
    const uchar* at(quint64 o) const { return m_data + o; }

private:
    static std::optional<quint32> narrow(std::optional<quint64> v)
    {
        if (!v)
            return std::nullopt;
        // The cut cannot lose bits, since u16 and u32 read at most four bytes.
        return static_cast<quint32>(*v);
    }
    const uchar* m_data;
    qint64 m_size;
    bool m_big;
};

QString format(const Version& v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

// ---- PE: DOS header -> PE header -> resource directory -> RT_VERSION -> VS_FIXEDFILEINFO ----

struct Section
{
    quint32 virtualAddress;
    quint32 virtualSize;
    quint32 rawSize;
    quint32 rawOffset;
};

constexpr quint32 kRtVersion = 16;
constexpr quint32 kFixedFileInfoSignature = 0xFEEF04BD;

// Turns a relative virtual address into a file offset through the section table, which version()
// must fill before the resource lookups run.
class PeFile
{
public:
    explicit PeFile(const Bytes& b) : m_b(b) {}

    std::optional<Version> version()
    {
        if (!m_b.has(0, 2) || std::memcmp(m_b.at(0), "MZ", 2) != 0)
            return std::nullopt;
        // The DOS header keeps the PE header's offset at 0x3C, and that header must start with
        // "PE" and two zero bytes.
        const auto peOffset = m_b.u32(0x3C);
        if (!peOffset || !m_b.has(*peOffset, 4) || std::memcmp(m_b.at(*peOffset), "PE\0\0", 4) != 0)
            return std::nullopt;
        // The COFF header follows the 4-byte signature; its section count is at +2, the optional
        // header's size at +16, and the optional header starts 20 bytes in.
        const quint64 coff = *peOffset + 4ULL;
        const auto sectionCount = m_b.u16(coff + 2);
        const auto optionalSize = m_b.u16(coff + 16);
        const quint64 opt = coff + 20;
        const auto magic = m_b.u16(opt);
        if (!sectionCount || !optionalSize || !magic)
            return std::nullopt;
        quint64 dirCountAt = 0;
        if (*magic == 0x10B)
            dirCountAt = opt + 92; // PE32
        else if (*magic == 0x20B)
            dirCountAt = opt + 108; // PE32+
        else
            return std::nullopt;
        const auto dirCount = m_b.u32(dirCountAt);
        // The resource directory is data directory index 2, so at least three entries must exist;
        // its RVA sits after the count field, two 8-byte entries further on.
        if (!dirCount || *dirCount <= 2)
            return std::nullopt; // no resource directory entry
        const auto resourceRva = m_b.u32(dirCountAt + 4 + 2 * 8);
        if (!resourceRva || *resourceRva == 0)
            return std::nullopt;

        // The section table starts right after the optional header, whatever size that header
        // declares. Its 40-byte entries hold VirtualSize at +8, VirtualAddress at +12,
        // SizeOfRawData at +16 and PointerToRawData at +20; one unreadable entry ends the whole
        // lookup.
        const quint64 sections = opt + *optionalSize;
        for (quint32 i = 0; i < *sectionCount; ++i) {
            const quint64 s = sections + i * 40ULL;
            const auto vsize = m_b.u32(s + 8), va = m_b.u32(s + 12), rawSize = m_b.u32(s + 16),
                       rawOffset = m_b.u32(s + 20);
            if (!vsize || !va || !rawSize || !rawOffset)
                return std::nullopt;
            m_sections.push_back({*va, *vsize, *rawSize, *rawOffset});
        }
        const auto rsrc = fileOffset(*resourceRva);
        if (!rsrc)
            return std::nullopt;
        m_rsrc = *rsrc;
        return versionFromResources();
    }

private:
    std::optional<quint64> fileOffset(quint32 rva) const
    {
        for (const Section& s : m_sections) {
            // A section covers its larger size, but only bytes below rawSize exist in the file.
            // For example, VA 0x1000 with raw offset 0x400 maps RVA 0x1234 to file offset 0x634.
            const quint32 span = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
                const quint32 delta = rva - s.virtualAddress;
                if (delta >= s.rawSize)
                    return std::nullopt; // not backed by file bytes
                return static_cast<quint64>(s.rawOffset) + delta;
            }
        }
        return std::nullopt;
    }

    // The entry of a resource directory with this id, or the first entry when id is empty. Answers the
    // raw OffsetToData field.
    std::optional<quint32> dirEntry(quint32 dirOffset, std::optional<quint32> id) const
    {
        const quint64 dir = m_rsrc + dirOffset;
        // A resource directory is 16 bytes, with its named and id entry counts at +12 and +14,
        // followed by 8-byte entries: the name or id, then OffsetToData.
        const auto named = m_b.u16(dir + 12), ids = m_b.u16(dir + 14);
        if (!named || !ids)
            return std::nullopt;
        const quint32 total = *named + *ids;
        for (quint32 i = 0; i < total; ++i) {
            const quint64 e = dir + 16 + i * 8ULL;
            const auto name = m_b.u32(e), data = m_b.u32(e + 4);
            if (!name || !data)
                return std::nullopt;
            // A set high bit in the name field marks a string name, so a lookup by id matches only
            // numeric entries, while a lookup without id takes the first entry of either kind.
            if (!id || (!(*name & 0x80000000U) && *name == *id))
                return *data;
        }
        return std::nullopt;
    }

    std::optional<Version> versionFromResources() const
    {
        // Type (RT_VERSION) -> name (the first, normally 1) -> language (the first) -> data entry.
        const auto type = dirEntry(0, kRtVersion);
        // The high bit in OffsetToData marks a subdirectory. Type and name must be subdirectories,
        // but the language level must point to a data entry, whose RVA is image-relative and so
        // goes through fileOffset again.
        if (!type || !(*type & 0x80000000U))
            return std::nullopt;
        const auto name = dirEntry(*type & 0x7FFFFFFFU, std::nullopt);
        if (!name || !(*name & 0x80000000U))
            return std::nullopt;
        const auto lang = dirEntry(*name & 0x7FFFFFFFU, std::nullopt);
        if (!lang || (*lang & 0x80000000U))
            return std::nullopt;
        // Directory offsets are relative to the resource section's start, m_rsrc, and not to the
        // image.
        const quint64 dataEntry = m_rsrc + *lang;
        const auto dataRva = m_b.u32(dataEntry), dataSize = m_b.u32(dataEntry + 4);
        if (!dataRva || !dataSize)
            return std::nullopt;
        const auto data = fileOffset(*dataRva);
        if (!data || !m_b.has(*data, *dataSize))
            return std::nullopt;
        return fixedFileInfo(*data, *dataSize);
    }

    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits, VS_FIXEDFILEINFO.
    std::optional<Version> fixedFileInfo(quint64 block, quint32 size) const
    {
        static const char16_t key[] = u"VS_VERSION_INFO";
        // Sixteen UTF-16 units with the terminator make 32 bytes, compared unit by unit below.
        const quint64 keyBytes = sizeof key; // with its terminating zero
        const auto valueLength = m_b.u16(block + 2);
        if (!valueLength || *valueLength < 52 || size < 6 + keyBytes)
            return std::nullopt;
        for (quint64 i = 0; i < keyBytes / 2; ++i) {
            const auto c = m_b.u16(block + 6 + i * 2);
            if (!c || *c != key[i])
                return std::nullopt;
        }
        // The value is aligned to 4 bytes from the block's start: 6 header bytes plus the 32-byte
        // key give 38, rounded up to 40. VS_FIXEDFILEINFO is 52 bytes, hence the size checks.
        const quint64 value = block + ((6 + keyBytes + 3) & ~quint64(3));
        if (value + 52 > block + size)
            return std::nullopt;
        const auto signature = m_b.u32(value), ms = m_b.u32(value + 8), ls = m_b.u32(value + 12);
        if (!signature || *signature != kFixedFileInfoSignature || !ms || !ls)
            return std::nullopt;
        // dwFileVersionMS and dwFileVersionLS each carry two 16-bit parts; ms 0x00020003 with ls
        // 0x00040005 gives 2.3.4.5.
        return Version{static_cast<quint16>(*ms >> 16), static_cast<quint16>(*ms & 0xFFFF),
                       static_cast<quint16>(*ls >> 16), static_cast<quint16>(*ls & 0xFFFF)};
    }

    // This is a reference, so the Bytes passed in must outlive the PeFile, as the local in
    // versionOf does.
    const Bytes& m_b;
    std::vector<Section> m_sections;
    quint64 m_rsrc = 0;
};

// ---- ELF: the version note in a note section (or, without section headers, a note segment) ----

std::optional<Version> versionFromNotes(const Bytes& b, quint64 offset, quint64 size)
{
    if (!b.has(offset, size))
        return std::nullopt;
    const quint64 end = offset + size;
    const quint64 ownerSize = sizeof kVersionNoteOwner; // with its terminating zero
    quint64 p = offset;
    // Each note has a 12-byte header (namesz, descsz, type), then a name and a descriptor, each
    // padded to 4 bytes; a namesz of 7 takes 8 bytes, so the descriptor starts at p + 20.
    while (p + 12 <= end) {
        const auto namesz = b.u32(p), descsz = b.u32(p + 4), type = b.u32(p + 8);
        if (!namesz || !descsz || !type)
            return std::nullopt;
        const quint64 name = p + 12;
        const quint64 desc = name + ((*namesz + 3ULL) & ~3ULL);
        const quint64 next = desc + ((*descsz + 3ULL) & ~3ULL);
        if (next > end)
            return std::nullopt;
        // The owner is compared with its terminating zero, and namesz must equal that size first,
        // so the memcmp stays inside the note. Any malformed note ends the scan with nullopt
        // rather than being skipped.
        if (*type == kVersionNoteType && *namesz == ownerSize &&
            std::memcmp(b.at(name), kVersionNoteOwner, ownerSize) == 0 && *descsz >= 16) {
            Version v{};
            // The descriptor is four 32-bit words, each cut to 16 bits. These reads cannot fail,
            // since descsz >= 16 and the note lies inside the range has() checked.
            for (int i = 0; i < 4; ++i)
                v[static_cast<size_t>(i)] = static_cast<quint16>(*b.u32(desc + 4ULL * static_cast<quint64>(i)));
            return v;
        }
        p = next;
    }
    return std::nullopt;
}

std::optional<Version> elfVersion(const uchar* data, qint64 size)
{
    if (size < 16 || std::memcmp(data,
                                 "\x7F"
                                 "ELF",
                                 4) != 0)
        return std::nullopt;
    // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the byte order (1
    // little, 2 big); any other value is rejected.
    const bool is64 = data[4] == 2;
    if (data[4] != 1 && data[4] != 2)
        return std::nullopt;
    if (data[5] != 1 && data[5] != 2)
        return std::nullopt;
    const Bytes b(data, size, data[5] == 2);
    // Address-sized fields are 8 bytes in 64-bit files and 4 in 32-bit ones; an empty 32-bit read
    // stays empty when widened.
    auto addr = [&](quint64 o) { return is64 ? b.u64(o) : std::optional<quint64>(b.u32(o)); };

    constexpr quint32 kShtNote = 7;
    constexpr quint32 kPtNote = 4;
    // e_shoff, e_shentsize and e_shnum, at their standard offsets for each class; a zero offset
    // means the file has no section headers.
    const auto shoff = addr(is64 ? 0x28 : 0x20);
    const auto shentsize = b.u16(is64 ? 0x3A : 0x2E), shnum = b.u16(is64 ? 0x3C : 0x30);
    if (shoff && shentsize && shnum && *shoff != 0) {
        for (quint32 i = 0; i < *shnum; ++i) {
            const quint64 sh = *shoff + static_cast<quint64>(i) * *shentsize;
            const auto type = b.u32(sh + 4);
            const auto offset = addr(sh + (is64 ? 0x18 : 0x10)), sz = addr(sh + (is64 ? 0x20 : 0x14));
            // An unreadable header only ends this table's scan, so the program headers below are
            // still tried.
            if (!type || !offset || !sz)
                break;
            if (*type == kShtNote)
                if (auto v = versionFromNotes(b, *offset, *sz))
                    return v;
        }
    }
    // Program headers are the fallback for files without usable section headers; each PT_NOTE
    // segment's p_offset and p_filesz give the notes' range.
    const auto phoff = addr(is64 ? 0x20 : 0x1C);
    const auto phentsize = b.u16(is64 ? 0x36 : 0x2A), phnum = b.u16(is64 ? 0x38 : 0x2C);
    if (phoff && phentsize && phnum && *phoff != 0) {
        for (quint32 i = 0; i < *phnum; ++i) {
            const quint64 ph = *phoff + static_cast<quint64>(i) * *phentsize;
            const auto type = b.u32(ph);
            const auto offset = addr(ph + (is64 ? 0x08 : 0x04)), sz = addr(ph + (is64 ? 0x20 : 0x10));
            if (!type || !offset || !sz)
                break;
            if (*type == kPtNote)
                if (auto v = versionFromNotes(b, *offset, *sz))
                    return v;
        }
    }
    return std::nullopt;
}

QString versionOf(const uchar* data, qint64 size)
{
    // ELF goes first because its four-byte magic is a cheap test; any file that is not ELF goes on
    // to the PE parser.
    if (auto v = elfVersion(data, size))
        return format(*v);
    const Bytes b(data, size);
    PeFile pe(b);
    if (auto v = pe.version())
        return format(*v);
    return QStringLiteral("0.0.0.0");
}

} // namespace

QString fileVersionFromBytes(const QByteArray& bytes)
{
    return versionOf(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

QString getFileVersion(const QString& path)
{
    QFile f(path);
    // An empty file answers at once, without attempting a zero-length map.
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0)
        return QStringLiteral("0.0.0.0");
    // Mapping avoids copying the whole file; when the map fails, the file is read into memory
    // instead, with the same result.
    if (const uchar* map = f.map(0, f.size()))
        return versionOf(map, f.size());
    return fileVersionFromBytes(f.readAll());
}
