#include "antenna/bridgelaunch.h"

#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The bridge leads a process group of its own, and whatever its driver starts is in it: the group is
// ended as a whole with the driver.
class GroupTie : public BridgeTie
{
public:
    explicit GroupTie(pid_t group) : m_group(group) {}
    ~GroupTie() override { end(); }
    void end() override
    {
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
    }

private:
    pid_t m_group;
};

// The prefix wine will use: the user's own, where their COM port mapping lives.
bool winePrefixExists(const QProcessEnvironment &env)
{
    return QFileInfo::exists(QDir(WinePrefix(env)).filePath(QStringLiteral("system.reg")));
}

} // namespace

BridgeLaunch StartBridge(QProcess &process, BridgeKind kind, const QString &bridgeProgram,
                         const QStringList &arguments, const QString &driverFile,
                         const BridgeTimeouts &timeouts)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    BridgeLaunch launch;
    launch.greetingMs = timeouts.startMs;
    // The bridge goes with the program, also when the program is killed: the kernel's parent-death signal,
    // and the bridge's own watch of its input (which a driver that changes its group cannot clear).
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // the bridge ends its whole group on it
    });
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const DriverKind &row = KindOf(kind);
    if (!row.underWine) {
        process.setProgram(bridgeProgram);
        process.setArguments(arguments);
        process.setProcessEnvironment(env);
        process.start(QIODevice::ReadWrite);
        launch.tie = std::make_unique<GroupTie>(pid_t(process.processId()));
        return launch;
    }

    const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (wine.isEmpty()) {
        throw DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) is een Windows-stuurprogramma. Om het hier te "
                "gebruiken is Wine nodig, maar Wine is niet geïnstalleerd.\nInstalleer de pakketten "
                "wine en %2 (als beheerder: %3) en start Tessaro opnieuw.")
                .arg(driverFile, row.winePackage, row.wineInstall),
            QStringLiteral("wine niet gevonden in PATH=%1").arg(env.value(QStringLiteral("PATH"))));
    }
    process.setProgram(wine);
    process.setArguments(QStringList{bridgeProgram} + arguments);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // A first start makes the user's prefix; it must not offer to install .NET or a browser engine.
    if (!env.contains(QStringLiteral("WINEDLLOVERRIDES")))
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    if (!winePrefixExists(env))
        launch.greetingMs = timeouts.firstStartMs;
    process.setProcessEnvironment(env);
    process.start(QIODevice::ReadWrite);
    launch.tie = std::make_unique<GroupTie>(pid_t(process.processId()));
    launch.endedBeforeGreeting =
        QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne start niet onder Wine. "
                       "Controleer dat het pakket %2 is geïnstalleerd (als beheerder: %3) en start Tessaro "
                       "opnieuw.")
            .arg(row.bridgeProgram, row.winePackage, row.wineInstall);
    return launch;
}
