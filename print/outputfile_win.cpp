#include "print/outputfile.h"

#include "store/dbfile.h"

#include <QDir>

#include <windows.h>

bool HeldOpenElsewhere(const QString &path)
{
    // Asks for write access as the PDF engine will, sharing everything ourselves: only another
    // program's handle that refuses sharing can make this fail with a sharing or lock violation.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return dbfile::IsSharingViolation(int(GetLastError()));
}
