#include "store/dbfile.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The system's file operations on POSIX.
namespace dbfile {

Identity IdentityOf(const QString &path)
{
    Identity id;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        id.volume = quint64(st.st_dev);
        id.file = quint64(st.st_ino);
        id.valid = true;
    }
    return id;
}

bool HeldByAnotherProgram(const QString &path)
{
    Q_UNUSED(path);
    return false;
}

bool IsSharingViolation(int systemError)
{
    Q_UNUSED(systemError);
    return false;
}

WriterHold::WriterHold(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = ReservedByte;
    lock.l_len = 1;
    if (::fcntl(fd, F_SETLK, &lock) == 0)
        m_handle = fd;
    else
        ::close(fd);
}

QByteArray WriterHold::Head(qint64 bytes) const
{
    if (!Taken())
        return QByteArray();
    QByteArray head(bytes, '\0');
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(int(m_handle), head.data() + done, size_t(bytes - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        done += got;
    }
    head.truncate(done);
    return head;
}

WriterHold::~WriterHold()
{
    if (Taken())
        ::close(int(m_handle));
}

int LinkCount(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_nlink) : 0;
}

bool RenameNoReplace(const QString &from, const QString &to, QString *error)
{
    auto failed = [error](int code) {
        *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
#endif
    // A file system without the flag: a hard link cannot replace anything either.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return true;
        const int code = errno;
        ::unlink(target.constData());
        return failed(code);
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return failed(errno);
    // Neither (FAT on a USB stick): look first; the caller holds the folder's take-over lock.
    if (PresenceOf(to) != Presence::Missing)
        return failed(EEXIST);
    if (::rename(source.constData(), target.constData()) != 0)
        return failed(errno);
    return true;
}

namespace {

// fsync of what path names (a folder when folder is set); a folder's EINVAL means its file system
// keeps its renames as it keeps its files.
bool syncPath(const QString &path, bool folder, QString *error)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0 && !(folder && errno == EINVAL))
            code = errno;
        ::close(fd);
    }
    if (code != 0 && error)
        *error = QStringLiteral("fsync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
    return code == 0;
}

} // namespace

bool SyncFolder(const QString &folder, QString *error)
{
    return syncPath(folder, true, error);
}

bool SyncFile(const QString &path, QString *error)
{
    return syncPath(path, false, error);
}

bool SyncOpenFile(QFile &file, QString *error)
{
    // The data and the size that it needs to be read back; the rest of the file's metadata can wait.
    if (::fdatasync(file.handle()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("fdatasync %1: %2")
                     .arg(file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace dbfile
