#include "desk/deskplatform.h"

#include "antenna/velkordriver.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPrinterInfo>
#include <cstdio>
#include <cstdlib>

void ShowFailureMessage(const QString &text)
{
    std::fprintf(stderr, "Tessaro: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox::critical(nullptr, QStringLiteral("Tessaro"), text);
}

void EndProgramNow(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

QString JetReaderProgram(const QString &programDir)
{
#ifdef Q_OS_WIN
    return QDir(programDir).filePath(QStringLiteral("tessaro-jetreader.exe"));
#else
    return QDir(programDir).filePath(QStringLiteral("tessaro-jetreader"));
#endif
}

DeskPlatform SystemPlatform()
{
    DeskPlatform p;
    p.ProgramDir = QCoreApplication::applicationDirPath();
    p.Driver = std::make_unique<VelkorDriver>(p.ProgramDir);
    p.JetReader = JetReaderProgram(p.ProgramDir);
    p.Beep = [] { QApplication::beep(); };
    p.ShowFailure = ShowFailureMessage;
    p.EndProgram = EndProgramNow;
    p.Clock = [] { return QDateTime::currentDateTime(); };
    p.WaitForEvent = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    p.DefaultPrinter = []() -> std::unique_ptr<QPrinter> {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            return nullptr;
        return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    };
    return p;
}
