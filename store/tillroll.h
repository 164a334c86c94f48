#pragma once

#include "codes/control.h"
#include "store/dbfile.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <memory>
#include <vector>

// The desk's till roll: an append-only file outside the club's folder that holds every control this desk
// stored, with the file it went to, as a till prints its journal roll. It is read only to reconcile a file
// with it. One line per record, ending in a checksum of the line, so that a record torn by a kill or a
// power cut is known and passed over.
namespace tillroll {

enum class Kind {
    Control, // a control stored into a file
    Wissen,  // every control of the file erased: what came before is not missed
    Settled, // a control the file lacked was put into a rescue (the record's control): it is not told
             // again; without a control, nothing before it is
};

struct Record
{
    Kind kind = Kind::Control;
    QDateTime written; // UTC, when the record was appended
    QString file;      // the absolute path of the file
    QString identity;  // the file's identity when the record was made (IdentityText)
    Control control;   // a control's texts as stored; empty for the other kinds
    QString note;      // a settlement's rescue
};

struct Reading
{
    std::vector<Record> records; // whole records, oldest first
    int bad = 0;                 // lines passed over: torn, or with a checksum that does not match
};

// The roll's name in its folder.
QString FileName();
// Where the roll lives for this user: the application data folder.
QString DefaultFolder();

// The identity the roll records of a file: the system's (volume and file) and the header's own.
QString IdentityText(const dbfile::Identity &identity, quint32 fileId);

// One line of the roll for a record, with its newline; and the record a line holds (false for a torn
// or changed one).
QByteArray LineOf(const Record &record);
bool ParseLine(const QByteArray &line, Record *record);

// Everything the roll in folder holds.
Reading Read(const QString &folder);

// What the roll holds for file: the controls since its last Wissen, the last record of each ring and club
// that no settlement ended, in the order they were stored.
std::vector<Control> Pending(const Reading &reading, const QString &file);

class TillRoll
{
public:
    explicit TillRoll(QString folder);
    ~TillRoll();
    TillRoll(const TillRoll &) = delete;
    TillRoll &operator=(const TillRoll &) = delete;

    QString Folder() const { return m_folder; }
    QString Path() const;

    // Appends the record in one write and makes it durable with one sync; throws StoreError when it
    // cannot.
    void Append(const Record &record);
    // Several records, in one write and one sync.
    void Append(const std::vector<Record> &records);
    // Makes the roll's file (and makes its name durable) before the first record, so that a record costs one
    // sync; false, with the system's words in why, when it cannot (the first record then fails and says so).
    bool Prepare(QString *why);
    // Writes the roll anew without the records written before the cut (and without bad lines), in one
    // atomic replacement; returns how many records went. Nothing is written when nothing would go.
    int Prune(const QDateTime &cut);
    // How many syncs the appends made.
    int Syncs() const { return m_syncs; }

private:
    void OpenForAppend();

    QString m_folder;
    std::unique_ptr<QFile> m_file;
    dbfile::Identity m_identity; // of the file m_file has open
    int m_syncs = 0;
};

// The roll is kept for a season.
constexpr int KeptDays = 400;

} // namespace tillroll
