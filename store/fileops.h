#pragma once

#include <QString>
#include <QtGlobal>

// File-level operations whose meaning differs between platforms; the store's one home for #ifdefs.

// Which file a name stands for: the same device and file number (inode on POSIX, file ID on Windows),
// and the same size and time of the last change, so a file rewritten in place counts as changed too.
struct FileIdentity
{
    quint64 device = 0;
    quint64 file = 0;
    qint64 size = -1; // -1: there is no such file
    qint64 modified = 0;

    bool exists() const { return size >= 0; }
    bool operator==(const FileIdentity &) const = default;
    QString toText() const;
    static FileIdentity fromText(const QString &text); // !exists() when the text is not one
};

// The identity of the file the name leads to (through a symbolic link, as opening it would).
FileIdentity IdentifyFile(const QString &path);

// Whether anything at all has this name, a dangling symbolic link included.
bool EntryExists(const QString &path);

// Renames a file within its folder and never replaces what has the new name, not even a dangling
// symbolic link, and never copies. On failure returns false with the system's words in *error.
bool RenameNoReplace(const QString &from, const QString &to, QString *error);

// Makes the folder's entries (a rename, a removal) durable; where the system has no such call, the
// renames themselves write through.
bool SyncFolder(const QString &dir, QString *error);
