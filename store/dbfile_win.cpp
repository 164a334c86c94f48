/*
 * Answers questions about a file by its path (which file it is, how many names it has, whether
 * others hold it) and renames, flushes and locks it through the Win32 API. Most calls open a
 * handle of their own and close it before returning, so an answer holds only for that moment.
 * WriterHold instead keeps its handle and the lock on it from constructor to destructor, and Head
 * reads through that same handle.
 */
#include "store/dbfile.h"

#include <QFile>
#include <io.h>
#include <windows.h>

// The system's file operations on Windows.
namespace dbfile {

namespace {

// The pointer is into the QString's own buffer: use it within the call, while path lives
// unchanged.
const wchar_t *wide(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

// A handle that reads the file's information without opening its data, whoever else has it open.
HANDLE openForInformation(const QString &path, DWORD flags)
{
    return CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

} // namespace

Identity IdentityOf(const QString &path)
{
    Identity id;
    // The flag lets a folder be opened too. A symbolic link is followed, so the identity is that
    // of its target.
    const HANDLE handle = openForInformation(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
        // low 2 give 0x100000002.
        id.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.valid = true;
    }
    CloseHandle(handle);
    return id;
}

bool HeldByAnotherProgram(const QString &path)
{
    // The access and sharing SQLite asks for.
    const HANDLE handle =
        CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // Any other failure, such as a missing file or denied access, answers false.
    return IsSharingViolation(int(GetLastError()));
}

bool IsSharingViolation(int systemError)
{
    return systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_LOCK_VIOLATION;
}

// Never waits: if the byte is already locked, the handle is closed and m_handle stays unset.
WriterHold::WriterHold(const QString &path)
{
    const HANDLE handle = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED at = {};
    at.Offset = DWORD(ReservedByte);
    // As SQLite takes it for a writer: one byte, exclusive.
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        m_handle = reinterpret_cast<qintptr>(handle);
    else
        CloseHandle(handle);
}

QByteArray WriterHold::Head(qint64 bytes) const
{
    if (!Taken())
        return QByteArray();
    QByteArray head(bytes, '\0');
    qint64 done = 0;
    while (done < bytes) {
        // Each read names its own offset. With 65536 bytes asked of a 4096-byte file, the first
        // read gets 4096, the second meets the end there, and 4096 bytes are returned; any other
        // error discards what was read.
        OVERLAPPED at = {};
        at.Offset = DWORD(done);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), head.data() + done, DWORD(bytes - done), &got, &at))
            return GetLastError() == ERROR_HANDLE_EOF ? head.left(done) : QByteArray();
        if (got == 0)
            break;
        done += got;
    }
    head.truncate(done);
    return head;
}

WriterHold::~WriterHold()
{
    if (!Taken())
        return;
    const HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED at = {};
    at.Offset = DWORD(ReservedByte);
    // The range must match the locked one exactly. Unlocking before the close frees the byte at
    // once, not whenever the system cleans up.
    UnlockFileEx(handle, 0, 1, 0, &at);
    CloseHandle(handle);
}

// Returns 0 when the count cannot be had, so a caller testing for more than 1 sees no second name.
int LinkCount(const QString &path)
{
    const HANDLE handle = openForInformation(path, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const int links = GetFileInformationByHandle(handle, &info) ? int(info.nNumberOfLinks) : 0;
    CloseHandle(handle);
    return links;
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken; without
    // MOVEFILE_COPY_ALLOWED it never copies.
    if (MoveFileExW(wide(from), wide(to), MOVEFILE_WRITE_THROUGH))
        return true;
    *error = qt_error_string(int(GetLastError()));
    return false;
}

bool SyncFolder(const QString &folder, QString *error)
{
    // NTFS journals its metadata: a rename is durable without a sync of the folder.
    Q_UNUSED(folder);
    Q_UNUSED(error);
    return true;
}

bool SyncFile(const QString &path, QString *error)
{
    const HANDLE file =
        CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    // Taken before CloseHandle, which may overwrite the error code.
    const DWORD code = flushed ? 0 : GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!flushed && error)
        *error = QStringLiteral("FlushFileBuffers %1: %2").arg(path, qt_error_string(int(code)));
    return flushed;
}

bool SyncOpenFile(QFile &file, QString *error)
{
    const intptr_t handle = file.handle() >= 0 ? _get_osfhandle(file.handle()) : -1;
    // Without a system handle behind the QFile, the file is flushed by name through a second one.
    // Either way only bytes QFile has already handed to the system are covered.
    if (handle == -1 || handle == intptr_t(INVALID_HANDLE_VALUE))
        return SyncFile(file.fileName(), error);
    if (FlushFileBuffers(HANDLE(handle)))
        return true;
    if (error)
        *error = QStringLiteral("FlushFileBuffers %1: %2")
                     .arg(file.fileName(), qt_error_string(int(GetLastError())));
    return false;
}

} // namespace dbfile
