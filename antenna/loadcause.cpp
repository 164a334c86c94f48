/*
 * Finds the cause of a failed load by reading the library's own bytes or the loader's message. For
 * Windows, PeImports lists the DLLs a file needs, and DeepestMissingImport follows those lists
 * from file to file, asking FirstMissingImport about one name at a time. For Linux, ElfProblem
 * checks the header against this program's own build, and MissingLibraryOfLoader takes a name out
 * of the loader's text. File and folder access for the Windows search comes in as functions, so
 * that part touches no disk itself.
 */
#include "antenna/loadcause.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

namespace {

// Ends the walk through an import table that has no closing descriptor.
constexpr int MostImports = 1024;
constexpr int LongestName = 260;

// Reads little-endian numbers and names at any offset of a file's bytes. A read outside the file
// gives 0 or an empty text, so PeImports can follow offsets from a damaged file without a check at
// each step.
class PeReader
{
public:
    explicit PeReader(const QByteArray &file) : m_file(file) {}

    bool has(qint64 offset, qint64 size) const
    {
        // The size is compared with what is left after offset; adding the two could overflow.
        return offset >= 0 && size >= 0 && offset <= m_file.size() && size <= m_file.size() - offset;
    }
    quint16 u16(qint64 offset) const
    {
        return has(offset, 2) ? qFromLittleEndian<quint16>(m_file.constData() + offset) : 0;
    }
    quint32 u32(qint64 offset) const
    {
        return has(offset, 4) ? qFromLittleEndian<quint32>(m_file.constData() + offset) : 0;
    }
    // A NUL-terminated name at offset; empty when it runs past the file or is too long to be a name.
    QString name(qint64 offset) const
    {
        // Also catches the -1 that offsetOf gives for an address in no section.
        if (!has(offset, 1))
            return QString();
        const qsizetype end = m_file.indexOf('\0', offset);
        if (end < 0 || end - offset > LongestName)
            return QString();
        return QString::fromLatin1(m_file.constData() + offset, end - offset);
    }

private:
    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray &m_file;
};

} // namespace

QStringList PeImports(const QByteArray &file)
{
    const PeReader pe(file);
    if (!file.startsWith("MZ"))
        return {};
    const qint64 header = pe.u32(0x3C);
    if (!pe.has(header, 24) || file.mid(header, 4) != QByteArray("PE\0\0", 4))
        return {};
    const int sections = pe.u16(header + 6);
    const qint64 optional = header + 24;
    // The section table starts where the optional header ends, and that header's length is stored
    // in the file.
    const qint64 sectionTable = optional + pe.u16(header + 20);
    qint64 directories = 0, directoryCount = 0;
    // The two formats differ in the width of some fields, so the directory list starts at another
    // place in each. With the PE header at 0x80 the optional header is at 152, and the list of a
    // PE32+ file at 264.
    switch (pe.u16(optional)) {
    case 0x10B: // PE32
        directoryCount = pe.u32(optional + 92);
        directories = optional + 96;
        break;
    case 0x20B: // PE32+
        directoryCount = pe.u32(optional + 108);
        directories = optional + 112;
        break;
    default:
        return {};
    }
    if (directoryCount < 2)
        return {};
    // Directory entries take eight bytes and imports are the second, hence the 8 and the check for
    // at least two entries.
    const quint32 importRva = pe.u32(directories + 8);
    if (importRva == 0)
        return {};

    // Where an address of the loaded image lies in the file.
    auto offsetOf = [&](quint32 rva) -> qint64 {
        // Looks for the section that holds the address and moves it by that section's place in the
        // file. Address 0x2050 in a section loaded at 0x2000 and stored at 0x600 lies at 0x650.
        for (int i = 0; i < sections; ++i) {
            const qint64 s = sectionTable + qint64(i) * 40;
            if (!pe.has(s, 40))
                return -1;
            const quint32 address = pe.u32(s + 12);
            // The sizes in memory and in the file can differ; the larger one decides what belongs
            // to the section.
            const quint32 size = qMax(pe.u32(s + 8), pe.u32(s + 16));
            if (rva >= address && rva - address < size)
                return qint64(rva - address) + pe.u32(s + 20);
        }
        return -1;
    };

    QStringList imports;
    const qint64 first = offsetOf(importRva);
    // A table that lies in no section gives first = -1, and the loop does not run.
    for (int i = 0; first >= 0 && i < MostImports; ++i) {
        const qint64 descriptor = first + qint64(i) * 20;
        if (!pe.has(descriptor, 20))
            break;
        const quint32 nameRva = pe.u32(descriptor + 12);
        if (nameRva == 0) // the descriptor that ends the table
            break;
        const QString name = pe.name(offsetOf(nameRva));
        if (!name.isEmpty())
            imports << name;
    }
    return imports;
}

QString FirstMissingImport(const QStringList &imports, const QStringList &folders,
                           const std::function<bool(const QString &)> &exists)
{
    for (const QString &name : imports) {
        if (name.startsWith(QLatin1String("api-ms-"), Qt::CaseInsensitive) ||
            name.startsWith(QLatin1String("ext-ms-"), Qt::CaseInsensitive))
            continue;
        bool found = false;
        // Once found is true, exists is not called for the remaining folders.
        for (const QString &folder : folders)
            found = found || exists(QDir(folder).filePath(name));
        if (!found)
            return name;
    }
    return QString();
}

// Works breadth first: if A and B are imported and A imports C, the order is A, B, C. An empty
// answer can also mean that the limit of files was reached.
QString DeepestMissingImport(const QStringList &imports, const QStringList &folders,
                             const std::function<bool(const QString &)> &exists,
                             const std::function<QByteArray(const QString &)> &readFile)
{
    constexpr int MostFiles = 64;
    QStringList queue = imports, seen;
    while (!queue.isEmpty() && seen.size() < MostFiles) {
        const QString name = queue.takeFirst();
        // Names are compared without letter case, and skipping known ones ends the search when
        // DLLs import each other.
        if (seen.contains(name, Qt::CaseInsensitive))
            continue;
        seen << name;
        const QString missing = FirstMissingImport({name}, folders, exists);
        if (!missing.isEmpty())
            return missing;
        for (const QString &folder : folders) {
            const QString path = QDir(folder).filePath(name);
            // Only the first folder that has the DLL counts, so the order of folders decides whose
            // imports are followed.
            if (exists(path)) {
                queue << PeImports(readFile(path));
                break;
            }
        }
    }
    return QString();
}

QString ElfProblem(const QByteArray &fileStart)
{
    if (fileStart.isEmpty())
        return QStringLiteral("het bestand is leeg");
    if (fileStart.startsWith("MZ"))
        return QStringLiteral("het is een Windows-DLL, geen Linux-bibliotheek (een Windows-stuurprogramma "
                              "heet velkor.dll)");
    // The literal is split because E is a hex digit and would be read as part of the escape.
    // Twenty bytes reach just past the machine field at 18.
    if (!fileStart.startsWith("\x7f"
                              "ELF") ||
        fileStart.size() < 20)
        return QStringLiteral("het is geen Linux-bibliotheek, of het bestand is beschadigd");
    // A library must have the pointer size of the process that loads it, so this program's own
    // size sets the class.
    const int ownClass = sizeof(void *) == 8 ? 2 : 1; // ELFCLASS64, ELFCLASS32
    if (fileStart[4] != ownClass) {
        return fileStart[4] == 1
                   ? QStringLiteral("het is een 32-bits bibliotheek; Tessaro heeft een 64-bits nodig")
                   : QStringLiteral("het is een 64-bits bibliotheek; Tessaro heeft een 32-bits nodig");
    }
#if defined(__x86_64__)
    constexpr quint16 ownMachine = 62; // EM_X86_64
#elif defined(__i386__)
    constexpr quint16 ownMachine = 3; // EM_386
#elif defined(__aarch64__)
    constexpr quint16 ownMachine = 183; // EM_AARCH64
#else
    constexpr quint16 ownMachine = 0; // not checked
#endif
    // Byte 5 gives the byte order of the file's numbers, 2 being big-endian. The bytes 3E 00 in a
    // little-endian file give 62.
    const quint16 machine = fileStart[5] == 2 ? qFromBigEndian<quint16>(fileStart.constData() + 18)
                                              : qFromLittleEndian<quint16>(fileStart.constData() + 18);
    if (ownMachine != 0 && machine != ownMachine)
        return QStringLiteral("het is een bibliotheek voor een ander soort processor");
    return QString();
}

QString LinuxLibraryProblem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("het is een map, geen bestand");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // the loader's own words say why
    return ElfProblem(file.read(64));
}

QString MissingLibraryOfLoader(const QString &loaderText, const QString &driverFile)
{
    // Takes the text before the colon on any line: "libusb-1.0.so.0: cannot open shared object
    // file: ..." gives libusb-1.0.so.0.
    static const QRegularExpression missing(QStringLiteral("^([^:\\n]+): cannot open shared object file"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = missing.match(loaderText);
    if (!match.hasMatch())
        return QString();
    const QString name = match.captured(1).trimmed();
    // The driver itself may be named by full path or bare name; neither is a library it depends
    // on.
    if (name == driverFile || QFileInfo(name).fileName() == QFileInfo(driverFile).fileName())
        return QString();
    return QFileInfo(name).fileName();
}
