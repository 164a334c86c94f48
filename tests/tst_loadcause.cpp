/*
 * Checks the functions that explain a failed driver load by giving them made-up input and
 * comparing the answer with a table row. Qt Test runs each _data function first and then calls the
 * function of the same name once per row, so rows share no state. The import tests parse small PE
 * images from peWithImports, and deepImports puts such images in a hash that stands in for the
 * disk. Lookups of DLLs go through callbacks, so Windows search order can be tested on any system.
 * builtDlls and linuxLibraryFiles work on real files instead.
 */
#include "antenna/loadcause.h"

#include "testsupport.h"

#include <QtTest>

// Why a driver does not load: the import table of Windows DLLs, read from bytes built here and from DLLs
// the build makes, the first import that is nowhere, and the library Linux's loader names.
class tst_LoadCause : public QObject
{
    Q_OBJECT

private slots:
    void imports_data();
    void imports();
    void builtDlls_data();
    void builtDlls();
    void firstMissing_data();
    void firstMissing();
    void loaderText_data();
    void loaderText();
    void deepImports_data();
    void deepImports();
    void linuxLibrary_data();
    void linuxLibrary();
    void linuxLibraryFiles_data();
    void linuxLibraryFiles();
};

namespace {

// A PE file with one section at address 0x1000, file offset 0x200, holding the import descriptors and
// the names. pe32plus: the 64-bit optional header.
QByteArray peWithImports(const QStringList &names, bool pe32plus = false)
{
    const int peOffset = 0x80, optionalSize = pe32plus ? 240 : 224;
    // Address and file offset differ, so a parser has to translate through the section header. A
    // name at address 0x103C lies at file offset 0x23C; 0x103C used directly as an offset would
    // fall past the end of these small files.
    const quint32 sectionRva = 0x1000, sectionFile = 0x200;
    QByteArray section;
    // One descriptor of 20 bytes per name plus one left all zero, which ends the table. Two names
    // give 60 bytes, so the first name starts at address 0x103C.
    const int descriptors = int(names.size() + 1) * 20;
    section.resize(descriptors, '\0');
    for (int i = 0; i < names.size(); ++i) {
        // The name's address goes in before the name is appended, because the section's current
        // size is where the name will land. section.data() is fetched anew each round, since
        // appending may move the buffer.
        qToLittleEndian<quint32>(sectionRva + quint32(section.size()), section.data() + i * 20 + 12);
        section += names[i].toLatin1() + '\0';
    }
    // The headers have to end before 0x200. With the 64-bit optional header the section header
    // runs from 0x188 to 0x1B0, so there is room for one section and a little more.
    QByteArray bytes(int(sectionFile) + int(section.size()), '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    qToLittleEndian<quint32>(peOffset, bytes.data() + 0x3C);
    // The explicit length keeps the two zero bytes, which a plain string literal would lose at the
    // first zero.
    bytes.replace(peOffset, 4, QByteArray("PE\0\0", 4));
    char *coff = bytes.data() + peOffset + 4;
    qToLittleEndian<quint16>(pe32plus ? 0x8664 : 0x014C, coff);
    qToLittleEndian<quint16>(1, coff + 2);
    qToLittleEndian<quint16>(optionalSize, coff + 16);
    char *optional = coff + 20;
    qToLittleEndian<quint16>(pe32plus ? 0x20B : 0x10B, optional);
    // The data directories start 16 bytes later in the 64-bit header because some of its fields
    // are wider. The count of directories sits in the four bytes just before them.
    char *directories = optional + (pe32plus ? 112 : 96);
    qToLittleEndian<quint32>(16, directories - 4);
    // Each directory entry is 8 bytes, an address and a size, and imports are the second entry,
    // hence offsets 8 and 12.
    qToLittleEndian<quint32>(sectionRva, directories + 8);
    qToLittleEndian<quint32>(quint32(descriptors), directories + 12);
    char *header = optional + optionalSize;
    std::memcpy(header, ".idata", 6);
    // Size in memory and size in the file are the same here, so every address inside the section
    // has bytes behind it until a test cuts the file.
    qToLittleEndian<quint32>(quint32(section.size()), header + 8);
    qToLittleEndian<quint32>(sectionRva, header + 12);
    qToLittleEndian<quint32>(quint32(section.size()), header + 16);
    qToLittleEndian<quint32>(sectionFile, header + 20);
    bytes.replace(int(sectionFile), int(section.size()), section);
    return bytes;
}

} // namespace

void tst_LoadCause::imports_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("imports");
    const QStringList vb{"MSVBVM60.DLL", "KERNEL32.dll"};
    QTest::newRow("32-bit DLL") << peWithImports(vb) << vb;
    QTest::newRow("64-bit DLL") << peWithImports(vb, true) << vb;
    QTest::newRow("no imports") << peWithImports({}) << QStringList{};
    // The last 8 bytes are "L32.dll" and its zero, so the second name stops at "KERNE" with no
    // end. The complete name before it must still be reported.
    QTest::newRow("cut off in the names") << peWithImports(vb).chopped(8) << QStringList{"MSVBVM60.DLL"};
    // 16 bytes of the section remain, less than one descriptor of 20.
    QTest::newRow("cut off in the descriptors") << peWithImports(vb).left(0x210) << QStringList{};
    // 0x100 is exactly where the import directory's entry would start in the 32-bit layout: 0x80 +
    // 4 + 20 + 96 + 8.
    QTest::newRow("cut off in the headers") << peWithImports(vb).left(0x100) << QStringList{};
    QByteArray unterminated = peWithImports({"MSVBVM60.DLL"});
    unterminated.chop(1);
    QTest::newRow("a name without its end") << unterminated << QStringList{};
    QByteArray farAddress = peWithImports(vb);
    // Overwrites the name address in the first descriptor. A bad entry is passed over and does not
    // end the list, so the second name is still expected.
    qToLittleEndian<quint32>(0x7FFF0000, farAddress.data() + 0x200 + 12);
    QTest::newRow("a name outside every section") << farAddress << QStringList{"KERNEL32.dll"};
    // Long enough to hold the header offset at 0x3C, but that offset is made of letters and points
    // far beyond the 480 bytes.
    QTest::newRow("text") << QByteArray("MZ this is no DLL at all").repeated(20) << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void tst_LoadCause::imports()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, imports);
    // Order and letter case count here: names come back in table order, spelled as in the file.
    QCOMPARE(PeImports(bytes), imports);
}

void tst_LoadCause::builtDlls_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("imported"); // among its imports
    // Skipping in the data function skips the whole test. With one of the two folders set, the
    // loop below leaves out the empty one.
    if (!*TESSARO_WIN32_DIR && !*TESSARO_WIN64_DIR)
        QSKIP("no Windows bridge project in this build");
    for (const char *dir : {TESSARO_WIN32_DIR, TESSARO_WIN64_DIR}) {
        if (*dir == '\0')
            continue;
        const QDir built(QString::fromLocal8Bit(dir));
        // The folder is part of the row name, so the rows stay distinct when both builds exist.
        QTest::addRow("%s simulator", dir) << built.filePath(QStringLiteral("velkor.dll")) << "KERNEL32.dll";
        QTest::addRow("%s missing dependency", dir)
            << built.filePath(QStringLiteral("tests/velkor-missingdep.dll")) << "tessaro-absent.dll";
    }
}

void tst_LoadCause::builtDlls()
{
    QFETCH(QString, file);
    QFETCH(QString, imported);
    const QStringList imports = PeImports(testsupport::readFile(file));
    // Windows matches DLL names without regard to case, so the spelling in the import table may
    // differ from the row's.
    QVERIFY2(imports.contains(imported, Qt::CaseInsensitive), qPrintable(imports.join(QLatin1Char(' '))));
}

void tst_LoadCause::firstMissing_data()
{
    QTest::addColumn<QStringList>("imports");
    QTest::addColumn<QStringList>("present"); // full paths that exist
    QTest::addColumn<QString>("missing");
    const QStringList folders{"C:/Tessaro", "C:/Windows/SysWOW64"};
    // The two files lie in different folders, so both must be searched before an import counts as
    // missing.
    QTest::newRow("all there") << QStringList{"KERNEL32.dll", "vendor.dll"}
                               << QStringList{"C:/Windows/SysWOW64/KERNEL32.dll", "C:/Tessaro/vendor.dll"}
                               << QString();
    // other.dll is absent too; the answer is the first missing name in import order.
    QTest::newRow("the VB runtime missing")
        << QStringList{"KERNEL32.dll", "MSVBVM60.DLL", "other.dll"}
        << QStringList{"C:/Windows/SysWOW64/KERNEL32.dll"} << "MSVBVM60.DLL";
    // Neither name exists as a file in this row, yet neither may be reported.
    QTest::newRow("API sets are Windows' own")
        << QStringList{"api-ms-win-crt-runtime-l1-1-0.dll", "ext-ms-win-ntuser-l1-1-0.dll"} << QStringList{}
        << QString();
    QTest::newRow("no imports") << QStringList{} << QStringList{} << QString();
}

void tst_LoadCause::firstMissing()
{
    QFETCH(QStringList, imports);
    QFETCH(QStringList, present);
    QFETCH(QString, missing);
    const QStringList folders{"C:/Tessaro", "C:/Windows/SysWOW64"};
    // The lookup compares strings exactly, so the paths asked for must be folder, slash and import
    // name with the case unchanged.
    QCOMPARE(
        FirstMissingImport(imports, folders, [&](const QString &path) { return present.contains(path); }),
        missing);
}

void tst_LoadCause::loaderText_data()
{
    QTest::addColumn<QString>("text"); // dlerror's words
    QTest::addColumn<QString>("missing");
    const QString driver = QStringLiteral("/opt/tessaro/libvelkor.so");
    QTest::newRow("a library it needs")
        << "libftd2xx.so.1: cannot open shared object file: No such file or directory"
        << "libftd2xx.so.1";
    QTest::newRow("the driver itself")
        << "/opt/tessaro/libvelkor.so: cannot open shared object file: No such file or directory"
        << QString();
    // The loader may give a bare file name, so the driver has to be recognised by that as well as
    // by its full path.
    QTest::newRow("the driver by its name")
        << "libvelkor.so: cannot open shared object file: No such file or directory" << QString();
    QTest::newRow("on a later line of the details")
        << "tessaro-bridge\nlibusb-0.1.so.4: cannot open shared object file: No such file or directory"
        << "libusb-0.1.so.4";
    // This message and the next name the driver but report no file that could not be opened, so
    // there is no library to name.
    QTest::newRow("no library") << "/opt/tessaro/libvelkor.so: invalid ELF header" << QString();
    QTest::newRow("a symbol") << "/opt/tessaro/libvelkor.so: undefined symbol: usb_init" << QString();
    Q_UNUSED(driver);
}

void tst_LoadCause::loaderText()
{
    QFETCH(QString, text);
    QFETCH(QString, missing);
    QCOMPARE(MissingLibraryOfLoader(text, QStringLiteral("/opt/tessaro/libvelkor.so")), missing);
}

void tst_LoadCause::deepImports_data()
{
    QTest::addColumn<QStringList>("files"); // "folder/name: import import ...", the DLLs that exist
    QTest::addColumn<QString>("missing");
    QTest::newRow("one level down") << QStringList{"C:/Tessaro/vhelp.dll: vabsent.dll",
                                                   "C:/Windows/SysWOW64/KERNEL32.dll:"}
                                    << "vabsent.dll";
    QTest::newRow("two levels down, in the system folder")
        << QStringList{"C:/Tessaro/vhelp.dll: KERNEL32.dll vusb.dll",
                       "C:/Windows/SysWOW64/vusb.dll: libusb0.dll", "C:/Windows/SysWOW64/KERNEL32.dll:"}
        << "libusb0.dll";
    QTest::newRow("all there") << QStringList{"C:/Tessaro/vhelp.dll: KERNEL32.dll",
                                              "C:/Windows/SysWOW64/KERNEL32.dll:"}
                               << QString();
    // The two DLLs import each other, so the walk must remember what it has visited or it would
    // not end.
    QTest::newRow("each other's imports")
        << QStringList{"C:/Tessaro/vhelp.dll: vother.dll", "C:/Tessaro/vother.dll: vhelp.dll"} << QString();
    // deep.dll is missing as well, but one level further down, so the driver's own missing import
    // wins.
    QTest::newRow("the first level before the second")
        << QStringList{"C:/Tessaro/vhelp.dll: deep.dll"} << "vhelp2.dll";
}

void tst_LoadCause::deepImports()
{
    QFETCH(QStringList, files);
    QFETCH(QString, missing);
    // velkor.dll imports vhelp.dll (and, in the last row, vhelp2.dll, which is nowhere).
    QStringList imports{"vhelp.dll"};
    // Tied to the row's name: if that is changed here or there but not in both, vhelp2.dll is not
    // imported and the row fails.
    if (QByteArray(QTest::currentDataTag()) == "the first level before the second")
        imports << QStringLiteral("vhelp2.dll");
    QHash<QString, QByteArray> disk;
    for (const QString &file : files) {
        // The drive letter has a colon of its own, so the path is the first two pieces:
        // "C:/Tessaro/vhelp.dll: vabsent.dll" gives "C:/Tessaro/vhelp.dll" and then the imports.
        // Nothing after the second colon makes a DLL without imports.
        const QString path = file.section(QLatin1Char(':'), 0, 1);
        disk.insert(path, peWithImports(
                              file.section(QLatin1Char(':'), 2).split(QLatin1Char(' '), Qt::SkipEmptyParts)));
    }
    const QStringList folders{"C:/Tessaro", "C:/Windows/SysWOW64"};
    QCOMPARE(DeepestMissingImport(
                 imports, folders, [&](const QString &path) { return disk.contains(path); },
                 [&](const QString &path) { return disk.value(path); }),
             missing);
}

void tst_LoadCause::linuxLibrary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem"); // a word of it; empty: none
    // The literal is split because E is a hex digit and would otherwise be read as part of \x7f.
    // After the four magic bytes come 2 for 64-bit, 1 for little-endian and 1 for the ELF version.
    QByteArray elf64("\x7f"
                     "ELF\x02\x01\x01",
                     7);
    // Padded to 64 bytes, the size of a full 64-bit ELF header.
    elf64 += QByteArray(64 - elf64.size(), '\0');
    qToLittleEndian<quint16>(62, elf64.data() + 18); // x86-64
    QByteArray elf32 = elf64;
    // Changes just the class byte; the processor field still says x86-64, so the width has to be
    // checked by itself.
    elf32[4] = 1;
    QByteArray arm = elf64;
    // 183 is 64-bit ARM, with the width left at 64 bits.
    qToLittleEndian<quint16>(183, arm.data() + 18);
    QTest::newRow("a library of the program's own kind") << elf64 << QString();
    QTest::newRow("32-bit") << elf32 << "32-bits";
    QTest::newRow("for another processor") << arm << "ander soort processor";
    QTest::newRow("empty") << QByteArray() << "leeg";
    QTest::newRow("a Windows DLL") << QByteArray("MZ").append(200, '\0') << "Windows-DLL";
    QTest::newRow("text") << QByteArray("not a library\n") << "geen Linux-bibliotheek";
    // The magic and class are intact at 12 bytes, but the processor field at offset 18 is gone.
    QTest::newRow("an ELF header cut off") << elf64.left(12) << "geen Linux-bibliotheek";
}

void tst_LoadCause::linuxLibrary()
{
#if !defined(__x86_64__)
    QSKIP("the rows are written for an x86-64 program");
#endif
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    const QString said = ElfProblem(bytes);
    // An empty expectation needs its own check, since contains() is true for an empty string and
    // would accept any message.
    QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
}

void tst_LoadCause::linuxLibraryFiles_data()
{
    QTest::addColumn<QString>("kind"); // what lies under the library's name
    QTest::addColumn<QString>("problem");
    QTest::newRow("a folder") << "folder"
                              << "het is een map, geen bestand";
    QTest::newRow("the simulator the build made") << "simulator" << QString();
    // No file gives an empty answer too, so an empty answer does not mean that the library exists.
    QTest::newRow("nothing") << "nothing" << QString();
}

void tst_LoadCause::linuxLibraryFiles()
{
#ifdef Q_OS_WIN
    QSKIP("Linux libraries");
#endif
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("libvelkor.so"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QLatin1String("simulator"))
        path = testsupport::simulatorFile();
    // Compares the whole sentence, unlike linuxLibrary, so rewording the folder message breaks
    // this row.
    QCOMPARE(LinuxLibraryProblem(path), problem);
}

// Runs without an application object, so the functions tested here must not come to depend on one.
QTEST_APPLESS_MAIN(tst_LoadCause)
#include "tst_loadcause.moc"
