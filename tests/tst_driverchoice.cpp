/*
 * Checks how a driver file is recognised and matched to a bridge. Small headers built in memory
 * stand for DLLs, so no real driver is needed: the same bytes first test the header reader, then
 * serve as files in a temporary program folder for the choice. The last table ties each bridge
 * kind to the programs the build made. The rows of the choice pass their host in as data, so the
 * Windows cases run on Linux too; only the checks of built files depend on the platform.
 */
#include "antenna/driverchoice.h"

#include "testsupport.h"

#include <QtTest>

// Which driver file is used and how: PE headers read from bytes, and the choice made on real folders.
class tst_DriverChoice : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these slots by name: it runs the one ending in _data to fill a table, then
    // calls its partner once per row. Rename both or neither.
    void peMachine_data();
    void peMachine();
    void peMachineOfBuiltFiles_data();
    void peMachineOfBuiltFiles();
    void choice_data();
    void choice();
    void kindsMatchTheBuiltBridges_data();
    void kindsMatchTheBuiltBridges();
};

namespace {

// The start of a PE file: the DOS header pointing at "PE\0\0" and the machine field.
QByteArray peHeader(quint16 machine, quint32 peOffset = 0x80)
{
    // 24 bytes hold the 4-byte signature and the 20-byte file header that begins with the machine
    // field. With the default offset the array is 0x80 + 24 = 152 bytes, and the machine lies at
    // 0x84 and 0x85.
    QByteArray bytes(int(peOffset) + 24, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    qToLittleEndian<quint32>(peOffset, bytes.data() + 0x3C);
    // The explicit length keeps the two zero bytes: without it the text would end at the first
    // zero, and replacing four bytes by two would shorten the array.
    bytes.replace(int(peOffset), 4, QByteArray("PE\0\0", 4));
    qToLittleEndian<quint16>(machine, bytes.data() + peOffset + 4);
    return bytes;
}

const QByteArray I386Dll = peHeader(0x014C);
const QByteArray X64Dll = peHeader(0x8664);

} // namespace

// Test columns travel as QVariant, which has to know these enumerations before a row can carry
// them.
Q_DECLARE_METATYPE(DllMachine)
Q_DECLARE_METATYPE(BridgeKind)

void tst_DriverChoice::peMachine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DllMachine>("machine");
    QTest::newRow("32-bit i386 DLL") << I386Dll << DllMachine::I386;
    QTest::newRow("x86-64 DLL") << X64Dll << DllMachine::X86_64;
    QTest::newRow("ARM64 DLL") << peHeader(0xAA64) << DllMachine::Other;
    QTest::newRow("PE header far into the file") << peHeader(0x014C, 0x400) << DllMachine::I386;
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // escape before it.
    QTest::newRow("ELF library") << QByteArray("\x7f"
                                               "ELF\x02\x01\x01",
                                               7) +
                                        QByteArray(200, '\0')
                                 << DllMachine::NotPe;
    // Starts with the right two letters, but bytes 0x3C to 0x3F hold "xt f", which read as an
    // offset points far beyond the 200 bytes.
    QTest::newRow("text file") << QByteArray("MZ is a text file that happens to start like this ").repeated(4)
                               << DllMachine::NotPe;
    QTest::newRow("empty") << QByteArray() << DllMachine::NotPe;
    // The cuts follow the fields: 0x3E leaves two of the offset's four bytes, 0x82 two of the
    // signature's four, 0x85 one of the machine's two. 0x86 is the shortest length that still
    // gives an answer.
    QTest::newRow("truncated in the DOS header") << I386Dll.left(0x3E) << DllMachine::NotPe;
    QTest::newRow("truncated in the PE signature") << I386Dll.left(0x82) << DllMachine::NotPe;
    QTest::newRow("truncated in the machine field") << I386Dll.left(0x85) << DllMachine::NotPe;
    QTest::newRow("just the machine field") << I386Dll.left(0x86) << DllMachine::I386;
    // The copy shares its data with the constant until the first write, which detaches it; the
    // constant stays whole for the other rows.
    QByteArray wrongSignature = I386Dll;
    wrongSignature[0x80] = 'N';
    QTest::newRow("no PE signature where the DOS header points") << wrongSignature << DllMachine::NotPe;
    QByteArray beyond = I386Dll;
    // Near the top of 32 bits, so that careless arithmetic shows: adding 24 wraps round to 8, and
    // as a signed number it is -16. Both would pass a plain "less than the size" check.
    qToLittleEndian<quint32>(0xFFFFFFF0u, beyond.data() + 0x3C);
    QTest::newRow("PE offset beyond the file") << beyond << DllMachine::NotPe;
}

void tst_DriverChoice::peMachine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DllMachine, machine);
    QCOMPARE(PeMachine(bytes), machine);

    // The same bytes from disk must give the same answer, also for an empty file and for a header
    // that begins only at 0x400.
    QTemporaryDir dir;
    const QString path = testsupport::writeFile(dir.filePath(QStringLiteral("velkor.dll")), bytes);
    QVERIFY(!path.isEmpty());
    QCOMPARE(PeMachineOfFile(path), machine);
}

void tst_DriverChoice::peMachineOfBuiltFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<DllMachine>("machine");
    QTest::newRow("the simulator of the program's own kind") << testsupport::simulatorFile()
#ifdef Q_OS_WIN
                                                             << DllMachine::X86_64;
#else
                                                             << DllMachine::NotPe;
#endif
    // A file that cannot be opened is reported like one that is no PE file; there is no separate
    // result for it.
    QTest::newRow("missing file") << QDir(testsupport::buildDir()).filePath(QStringLiteral("none.dll"))
                                  << DllMachine::NotPe;
}

void tst_DriverChoice::peMachineOfBuiltFiles()
{
    QFETCH(QString, file);
    QFETCH(DllMachine, machine);
    QCOMPARE(PeMachineOfFile(file), machine);
}

void tst_DriverChoice::choice_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("files"); // beside the program: name, or name:machine
    QTest::addColumn<BridgeKind>("bridge"); // the choice
    QTest::addColumn<QString>("file");      // a name beside the program, or "velkor" for the search
    const auto b32 = BridgeKind::Windows32, b64 = BridgeKind::Windows64, native = BridgeKind::Native;

    QTest::newRow("Linux: own library") << "linux" << QStringList{"libvelkor.so"} << native << "libvelkor.so";
    QTest::newRow("Linux: 32-bit DLL") << "linux" << QStringList{"velkor.dll:i386"} << b32 << "velkor.dll";
    QTest::newRow("Linux: x86-64 DLL") << "linux" << QStringList{"velkor.dll:x64"} << b64 << "velkor.dll";
    // A file that is no PE file still gets a bridge: the 32-bit one on Linux, the one of the
    // host's own machine on 64-bit Windows.
    QTest::newRow("Linux: not a PE file") << "linux" << QStringList{"velkor.dll:text"} << b32 << "velkor.dll";
    // The DLL is listed first to show that the host's own library wins whatever the order.
    QTest::newRow("Linux: both, own first")
        << "linux" << QStringList{"velkor.dll:i386", "libvelkor.so"} << native << "libvelkor.so";
    QTest::newRow("Linux: nothing") << "linux" << QStringList{} << native << "velkor";
    // Only the exact name counts: a good 32-bit DLL under another name is passed over, and the
    // bare name is left for the search.
    QTest::newRow("Linux: another name") << "linux" << QStringList{"Velkor32.dll:i386"} << native << "velkor";
    QTest::newRow("Windows x64: 32-bit DLL")
        << "windows-x64" << QStringList{"velkor.dll:i386"} << b32 << "velkor.dll";
    QTest::newRow("Windows x64: x86-64 DLL")
        << "windows-x64" << QStringList{"velkor.dll:x64"} << b64 << "velkor.dll";
    QTest::newRow("Windows x64: not a PE file")
        << "windows-x64" << QStringList{"velkor.dll:text"} << b64 << "velkor.dll";
    QTest::newRow("Windows x64: a Linux library only")
        << "windows-x64" << QStringList{"libvelkor.so"} << b64 << "velkor";
    QTest::newRow("Windows x64: nothing") << "windows-x64" << QStringList{} << b64 << "velkor";
    QTest::newRow("Windows x86: 32-bit DLL")
        << "windows-x86" << QStringList{"velkor.dll:i386"} << b32 << "velkor.dll";
    QTest::newRow("Windows x86: nothing") << "windows-x86" << QStringList{} << b32 << "velkor";
}

void tst_DriverChoice::choice()
{
    QFETCH(QString, host);
    QFETCH(QStringList, files);
    QFETCH(BridgeKind, bridge);
    QFETCH(QString, file);

    DriverHost kind;
    if (host == QLatin1String("linux")) {
        kind = {false, DllMachine::Other, QStringLiteral("libvelkor.so")};
    } else {
        kind = {true, host.endsWith(QLatin1String("x64")) ? DllMachine::X86_64 : DllMachine::I386,
                QStringLiteral("velkor.dll")};
    }
    QTemporaryDir programDir;
    for (const QString &entry : files) {
        // "velkor.dll:i386" splits into the name and "i386"; "libvelkor.so" has no colon and gives
        // an empty machine. Any word but i386 and x64 gets the text content, so the Linux library
        // here is chosen by its name, not by what it holds.
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        const QString machine = entry.section(QLatin1Char(':'), 1);
        const QByteArray bytes = machine == QLatin1String("i386")  ? I386Dll
                                 : machine == QLatin1String("x64") ? X64Dll
                                                                   : QByteArray("not a library\n");
        QVERIFY(!testsupport::writeFile(programDir.filePath(name), bytes).isEmpty());
    }

    const DriverChoice choice = ChooseDriver(programDir.path(), kind);
    QCOMPARE(choice.bridge, bridge);
    // A file that was found comes back with its full path in the program folder; the bare "velkor"
    // must come back without a folder.
    QCOMPARE(choice.file, file == QLatin1String("velkor") ? file : programDir.filePath(file));
}

void tst_DriverChoice::kindsMatchTheBuiltBridges_data()
{
    QTest::addColumn<BridgeKind>("kind");
    QTest::addColumn<DllMachine>("machine"); // of the bridge program and of the DLLs it runs
    QTest::addColumn<bool>("windows");
    QTest::newRow("32-bit") << BridgeKind::Windows32 << DllMachine::I386 << true;
    QTest::newRow("64-bit") << BridgeKind::Windows64 << DllMachine::X86_64 << true;
    QTest::newRow("native") << BridgeKind::Native << DllMachine::NotPe << false;
}

// Each kind's row names the bridge the build makes beside the program, of the row's own machine.
void tst_DriverChoice::kindsMatchTheBuiltBridges()
{
    QFETCH(BridgeKind, kind);
    QFETCH(DllMachine, machine);
    QFETCH(bool, windows);
    const DriverKind &row = KindOf(kind);
    QCOMPARE(row.kind, kind);
    QCOMPARE(row.machine, machine);
    QCOMPARE(row.windows(), windows);
    QCOMPARE(BridgeLibraryFileName(kind),
             windows ? QStringLiteral("velkor.dll") : QStringLiteral("libvelkor.so"));
    // Compares addresses, not contents: both lookups have to return the same row of one table, so
    // neither may hand out a copy. NotPe, the native row's machine, belongs to no Windows kind and
    // gives null.
    QCOMPARE(WindowsKindOf(machine), windows ? &row : nullptr);
#ifndef Q_OS_WIN
    // Beside a Linux program lie the native bridge and, when mingw was there, the Windows ones.
    const QString bridge = QDir(testsupport::buildDir()).filePath(row.bridgeProgram);
    // Only a Windows bridge may be absent. A missing native bridge goes on to the next check and
    // fails there.
    if (windows && !QFileInfo::exists(bridge))
        QSKIP("the Windows bridges are not built here");
    // A Windows bridge runs under wine and needs no execute permission of its own; the native one
    // does.
    QVERIFY2(QFileInfo(bridge).isExecutable() || windows, qPrintable(bridge));
    QCOMPARE(PeMachineOfFile(bridge), machine);
    QCOMPARE(row.underWine, windows);
    QCOMPARE(row.winePackage.isEmpty(), !windows);
    // Says something for the Windows rows only, where the install text must end with the package's
    // name; every text ends with the native row's empty one.
    QVERIFY(row.wineInstall.endsWith(row.winePackage));
#endif
}

// Makes no application object, so nothing tested here may rely on an event loop or on the
// application's own folder; the program folder is passed in instead.
QTEST_APPLESS_MAIN(tst_DriverChoice)
#include "tst_driverchoice.moc"
