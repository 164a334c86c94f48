#include "store/controlstore.h"

#include "store/rescue.h"

#include <QFileInfo>

// The watch on Controle.mdb while the program works with it: the file the path names must still be the one
// SQLite has open, as the program left it.

// The path must still name the file SQLite has open, as the program left it: a file deleted or
// replaced under the program would take every further control with it, unseen. Run with the write
// lock held, so that no desk of the program can be changing the header meanwhile. A copy written over
// the file keeps the name's identity, but not the file's own identity, nor SQLite's change counter,
// which never goes back, nor its size, which never shrinks.
std::optional<bool> ControlStore::Replaced()
{
    if (dbfile::IdentityOf(m_path) != m_identity || dbfile::LinkCount(m_path) > 1 ||
        QFileInfo(m_path).isSymLink())
        return false;
    const dbfile::Seen now = SeenNow();
    if (dbfile::IsReplacement(m_seen, now))
        return true;
    if (now.valid)
        m_seen = now;
    return std::nullopt;
}

void ControlStore::RequireSameFile(rescue::Moment moment)
{
    if (const std::optional<bool> inPlace = Replaced())
        FileGoneAway(*inPlace, moment);
}

// The write begins with the file checked under the write lock; a file gone away is rescued once the
// lock is given back.
std::unique_ptr<WriteTransaction> ControlStore::BeginWrite(const char *what)
{
    struct Gone
    {
    };
    // What a save read in its transaction no longer holds once the file is written again.
    m_countAtSave.reset();
    m_versionAtSave.reset();
    m_lastSaveDay.clear();
    std::optional<bool> inPlace;
    try {
        return std::make_unique<WriteTransaction>(*m_connection, what, [&] {
            inPlace = Replaced();
            if (inPlace)
                throw Gone();
        });
    } catch (const Gone &) {
    }
    FileGoneAway(*inPlace, rescue::Moment::BeforeWriting);
}

// After a commit, before the beep: the header must be the one just written (a copy written over the
// file during the commit leaves its own, or the one it had).
void ControlStore::RequireOwnCommit(quint32 fileId)
{
    if (dbfile::IdentityOf(m_path) != m_identity)
        FileGoneAway(false, rescue::Moment::AfterCommit);
    const dbfile::Seen now = SeenNow();
    if (!now.valid)
        return;
    if (now.fileId != fileId || now.changeCounter == m_seen.changeCounter ||
        dbfile::IsReplacement(m_seen, now))
        FileGoneAway(true, rescue::Moment::AfterCommit);
    m_seen = now;
}

// The header as it is on disk, read through SQLite's own handle: the checks run with the write lock held,
// and a descriptor of the program's own, closed on the file, would end that lock.
dbfile::Seen ControlStore::SeenNow()
{
    return dbfile::SeenOfHead(m_connection->FileHead(100), QFileInfo(m_path).size());
}

void ControlStore::NoteSeen()
{
    m_seen = SeenNow();
}

void ControlStore::FileGoneAway(bool replacedInPlace, rescue::Moment moment)
{
    // The open file still holds what was stored while its name no longer reaches it; a copy written
    // over it holds what the copy held, or a mix of both: then only what the program itself holds,
    // the controls stored since it opened the file, goes into the rescue.
    rescue::Made made =
        replacedInPlace && m_session.empty()
            ? rescue::Made{}
            : rescue::Write(QFileInfo(m_path).absolutePath(), replacedInPlace ? nullptr : m_connection.get(),
                            [this](Connection &connection) { return AddSessionControls(connection); });
    TellCodes(made);
    const QString text = rescue::GoneText(m_path, replacedInPlace, moment, made);
    qCWarning(lcStore) << text << made.details;
    throw FileGoneError(text, made.details);
}

// The header is readable, carries the identity the program last saw, and the file is not shorter than it was.
bool ControlStore::ReadsAsItself()
{
    const dbfile::Seen now = SeenNow();
    return now.valid && now.fileId == m_seen.fileId && !dbfile::IsReplacement(m_seen, now) &&
           !dbfile::IsShorterThanHeader(m_path);
}
