/*
 * Gives a file an identity that can be stored as text and compared later, and renames files
 * without replacing anything. The text form is the same code on both platforms; the rest exists
 * twice, chosen by Q_OS_WIN, with Win32 calls in one half and POSIX calls in the other. A failed
 * lookup leaves the identity at its defaults, which exists() reports as no file. The POSIX
 * RenameNoReplace goes through three methods, from an atomic rename to a look before a plain one.
 */
#include "store/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString FileIdentity::toText() const
{
    // The order device, file, size, modified is the one fromText reads back. A missing file
    // becomes "0 0 -1 0", which reads back as missing too.
    return QStringLiteral("%1 %2 %3 %4").arg(device).arg(file).arg(size).arg(modified);
}

FileIdentity FileIdentity::fromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    FileIdentity id;
    bool ok[4] = {false, false, false, false};
    if (parts.size() != 4)
        return id;
    id.device = parts[0].toULongLong(&ok[0]);
    id.file = parts[1].toULongLong(&ok[1]);
    id.size = parts[2].toLongLong(&ok[2]);
    id.modified = parts[3].toLongLong(&ok[3]);
    // One bad number discards all four, so a half-filled identity with a plausible size never gets
    // out.
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return FileIdentity();
    return id;
}

#ifdef Q_OS_WIN

namespace {

QString lastError()
{
    return qt_error_string(int(GetLastError()));
}

std::wstring native(const QString &path)
{
    // Returned by value: the c_str() of the temporary lasts only until the end of the calling
    // expression.
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

FileIdentity IdentifyFile(const QString &path)
{
    FileIdentity id;
    const HANDLE h = CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        // These are FILETIME ticks of 100 ns, while the POSIX half stores nanoseconds since 1970,
        // so identities from the two halves cannot be compared.
        id.modified =
            qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    }
    CloseHandle(h);
    return id;
}

bool EntryExists(const QString &path)
{
    // The attributes are those of the link itself, so a dangling link counts as existing.
    return GetFileAttributesW(native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken; without
    // MOVEFILE_COPY_ALLOWED it never copies.
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    *error = lastError();
    return false;
}

bool SyncFolder(const QString &, QString *)
{
    return true; // MOVEFILE_WRITE_THROUGH
}

#else

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

FileIdentity IdentifyFile(const QString &path)
{
    FileIdentity id;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.device = quint64(st.st_dev);
    id.file = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    // Whole nanoseconds: 5 s and 7 ns become 5000000007, so two writes within one second can still
    // differ.
    id.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

bool EntryExists(const QString &path)
{
    struct stat st
    {
    };
    // Only ENOENT means the name is free. After any other error, such as a folder that may not be
    // searched, the name counts as taken.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean the flag is not supported, so the next method is tried. Any other
    // error, EEXIST among them, is final.
    if (errno != EINVAL && errno != ENOSYS) {
        *error = systemError(errno);
        return false;
    }
#endif
    // A file system without the flag: a hard link cannot replace anything either.
    if (::link(source.constData(), target.constData()) == 0) {
        // For a moment the file has both names. If the old one cannot be removed, the new one is
        // taken away again, and errno is saved first because that second unlink may change it.
        if (::unlink(source.constData()) == 0)
            return true;
        const int code = errno;
        ::unlink(target.constData());
        *error = systemError(code);
        return false;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        *error = systemError(errno);
        return false;
    }
    // Neither (FAT on a USB stick): look first. The caller holds the folder's take-over lock.
    if (EntryExists(to)) {
        *error = systemError(EEXIST);
        return false;
    }
    if (::rename(source.constData(), target.constData()) == 0)
        return true;
    *error = systemError(errno);
    return false;
}

bool SyncFolder(const QString &dir, QString *error)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    // error must point to a string here, and it is filled before close can change errno.
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = systemError(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

#endif
