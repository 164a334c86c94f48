// The volunteer's guide as the build leaves it beside the program: one file that carries every picture its
// text names, and those pictures are the ones the build rendered of the real window; no note of its source
// shows; its contents lead to its chapters; and every message the program or its setup shows has a block in
// the chapter of messages.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <QtTest>

class TestHandleiding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesEveryPictureOfItsText();
    void showsTheRealWindow();
    void showsNoNoteOfItsSource();
    void contentsLeadToTheChapters();
    void everyMessageHasABlock();

private:
    QString m_html;
    QList<QByteArray> m_pictures; // in the order of the text
};

void TestHandleiding::initTestCase()
{
    QFile guide(QDir(QStringLiteral(TESSARO_BUILD_DIR)).filePath(QStringLiteral("Handleiding.html")));
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName() + QStringLiteral(" is missing")));
    m_html = QString::fromUtf8(guide.readAll());
    static const QRegularExpression embedded(
        QStringLiteral(R"re(<img src="data:image/png;base64,([^"]+)")re"));
    for (const QRegularExpressionMatch &match : embedded.globalMatch(m_html))
        m_pictures.append(QByteArray::fromBase64(match.captured(1).toLatin1()));
}

void TestHandleiding::carriesEveryPictureOfItsText()
{
    QFile source(QStringLiteral(TESSARO_SOURCE_DIR "/Handleiding/handleiding.md"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    static const QRegularExpression named(QStringLiteral(R"re(!\[[^\]]*\]\(([^)]+)\))re"));
    QStringList names;
    for (const QRegularExpressionMatch &match : named.globalMatch(QString::fromUtf8(source.readAll())))
        names.append(match.captured(1));
    QVERIFY(!names.isEmpty());
    QCOMPARE(m_pictures.size(), names.size());
    QVERIFY2(!m_html.contains(QStringLiteral("<img src=\"") + names.constFirst()), "a picture left outside");
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile made(QDir(QStringLiteral(TESSARO_BUILD_DIR))
                       .filePath(QStringLiteral("Handleiding/afbeeldingen/") + names[i]));
        QVERIFY2(made.open(QIODevice::ReadOnly), qPrintable(made.fileName()));
        QVERIFY2(made.readAll() == m_pictures[i],
                 qPrintable(names[i] + QStringLiteral(" differs from the build's")));
        QVERIFY2(!QImage::fromData(m_pictures[i], "PNG").isNull(), qPrintable(names[i]));
    }
}

void TestHandleiding::showsTheRealWindow()
{
    // The first picture is the window, at its own size (twips / 15), with the ring the scene shows.
    QVERIFY(!m_pictures.isEmpty());
    const QImage window = QImage::fromData(m_pictures.constFirst(), "PNG");
    QCOMPARE(window.size(), QSize(530, 285));
    QVERIFY(m_html.contains(QStringLiteral("Weet je zeker dat je wil wissen ?")));
}

namespace {

QString readSource(const QString &relative)
{
    QFile file(QDir(QStringLiteral(TESSARO_SOURCE_DIR)).filePath(relative));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString withoutSpaces(QString text)
{
    static const QRegularExpression spaces(QStringLiteral(R"(\s+)"));
    return text.remove(spaces);
}

// The words of a CMake call's arguments, e.g. what target_link_libraries(NAME ...) links NAME to.
QStringList cmakeArguments(const QString &cmake, const QString &command, const QString &first)
{
    QStringList words;
    const QRegularExpression call(
        QStringLiteral(R"(\b%1\(\s*%2\s([^)]*)\))").arg(command, QRegularExpression::escape(first)));
    for (const QRegularExpressionMatch &match : call.globalMatch(cmake))
        words += match.captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")), Qt::SkipEmptyParts);
    return words;
}

// The folders whose code is in the program: those of the libraries the program links, followed through
// each folder's CMakeLists.txt, so that a new library of the program is read without a change here.
QStringList programFolders()
{
    const QDir source(QStringLiteral(TESSARO_SOURCE_DIR));
    QHash<QString, QString> folderOf; // library -> folder
    static const QRegularExpression library(QStringLiteral(R"(\badd_library\(\s*([\w-]+))"));
    for (const QString &folder : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString cmake = readSource(folder + QStringLiteral("/CMakeLists.txt"));
        for (const QRegularExpressionMatch &match : library.globalMatch(cmake))
            folderOf.insert(match.captured(1), folder);
    }
    QStringList folders;
    QStringList pending = cmakeArguments(readSource(QStringLiteral("CMakeLists.txt")),
                                         QStringLiteral("target_link_libraries"), QStringLiteral("tessaro"));
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (seen.contains(name) || !folderOf.contains(name))
            continue;
        seen.insert(name);
        if (!folders.contains(folderOf[name]))
            folders << folderOf[name];
        pending += cmakeArguments(readSource(folderOf[name] + QStringLiteral("/CMakeLists.txt")),
                                  QStringLiteral("target_link_libraries"), name);
    }
    return folders;
}

struct Message
{
    QString where, text;
};

// A text the user reads as a message, or the start of one: a Dutch sentence that begins with a capital
// (or with what the program fills in, then a word) and ends a sentence somewhere. Labels, SQL, the
// technical words of the details and file names have no such form.
bool isMessage(const QString &text)
{
    static const QRegularExpression start(QStringLiteral(R"(^(%\d [\p{Ll}(]|\p{Lu}\p{Ll}))"));
    static const QRegularExpression sentenceEnd(QStringLiteral(R"([.?](\s|$))"));
    static const QRegularExpression sql(
        QStringLiteral(R"(^(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|PRAGMA)\b)"));
    return start.match(text).hasMatch() && text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 4 &&
           sentenceEnd.match(text).hasMatch() && !sql.match(text).hasMatch();
}

// The program's messages, read from its sources: the text of each QStringLiteral (adjacent pieces joined)
// that has the form of a message. A named constant (const QString Name = QStringLiteral(...)) is left out:
// it is an ending that several messages share, not a message of its own.
QList<Message> programMessages()
{
    static const QRegularExpression literal(QStringLiteral(
        R"re((const\s+QString\s+\w+\s*=\s*)?QStringLiteral\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\))re"));
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList files{QStringLiteral("main.cpp")};
    for (const QString &folder : programFolders()) {
        QDirIterator it(QDir(QStringLiteral(TESSARO_SOURCE_DIR)).filePath(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(QStringLiteral(TESSARO_SOURCE_DIR)).relativeFilePath(it.next());
    }
    QList<Message> messages;
    for (const QString &file : files) {
        for (const QRegularExpressionMatch &match : literal.globalMatch(readSource(file))) {
            if (!match.captured(1).isEmpty())
                continue;
            QString text;
            for (const QRegularExpressionMatch &part : piece.globalMatch(match.captured(2)))
                text += part.captured(1);
            text.replace(QLatin1String("\\n"), QLatin1String("\n"))
                .replace(QLatin1String("\\\""), QLatin1String("\""))
                .replace(QLatin1String("\\\\"), QLatin1String("\\"));
            if (isMessage(text))
                messages.append({file, text});
        }
    }
    return messages;
}

// The setup's and the uninstaller's own messages: each MessageBox of the NSIS script, its variables
// standing for what it fills in.
QList<Message> setupMessages()
{
    const QString file = QStringLiteral("tools/windows/tessaro.nsi");
    QString script = readSource(file);
    script.remove(QRegularExpression(QStringLiteral(R"(\\\n\s*)")));
    static const QRegularExpression box(QStringLiteral(R"re(MessageBox\s+\S+\s+"([^"]*)")re"));
    static const QRegularExpression variable(QStringLiteral(R"(\$(\{\w+\}|\w+))"));
    QList<Message> messages;
    for (const QRegularExpressionMatch &match : box.globalMatch(script)) {
        QString text = match.captured(1);
        text.replace(QLatin1String("$\\r$\\n"), QLatin1String("\n")).replace(variable, QStringLiteral("%1"));
        messages.append({file, text});
    }
    return messages;
}

} // namespace

void TestHandleiding::showsNoNoteOfItsSource()
{
    const QString source = readSource(QStringLiteral("Handleiding/handleiding.md"));
    QTextDocument shown;
    shown.setHtml(m_html);
    const QString text = withoutSpaces(shown.toPlainText());
    QVERIFY(text.contains(withoutSpaces(QStringLiteral("Meldingen: wat ze betekenen en wat je doet"))));
    QVERIFY2(!m_html.contains(QStringLiteral("<!--")) && !text.contains(QStringLiteral("<!--")) &&
                 !text.contains(QStringLiteral("-->")),
             "an HTML comment is in Handleiding.html");
    static const QRegularExpression note(QStringLiteral("<!--(.*?)-->"),
                                         QRegularExpression::DotMatchesEverythingOption);
    for (const QRegularExpressionMatch &match : note.globalMatch(source)) {
        for (const QString &line : match.captured(1).split(QLatin1Char('\n'))) {
            const QString bare = withoutSpaces(line);
            QVERIFY2(bare.isEmpty() || !text.contains(bare),
                     qPrintable(QStringLiteral("a note of the source is shown: ") + line.trimmed()));
        }
    }
}

void TestHandleiding::contentsLeadToTheChapters()
{
    static const QRegularExpression link(QStringLiteral(R"re(href="#([^"]+)")re"));
    QStringList targets;
    for (const QRegularExpressionMatch &match : link.globalMatch(m_html))
        targets << match.captured(1);
    const QString source = readSource(QStringLiteral("Handleiding/handleiding.md"));
    QCOMPARE(targets.size(), int(source.count(QRegularExpression(QStringLiteral("(?m)^## \\d+\\.")))));
    for (const QString &target : targets)
        QVERIFY2(m_html.contains(QStringLiteral("id=\"%1\"").arg(target)), qPrintable(target));
}

// A block in the chapter of messages begins with a level-4 heading that quotes the start of a message (or
// several, each in quotes), "…" where the program puts a file, folder or number; a reason or an ending that
// the program adds is quoted in bold ("**"…"**") in its message's block. A message has a block when one of
// these quotes is found in it, "…" standing for any text. (Then two or three plain sentences: what it means
// and what the volunteer does, under the part of the program that shows it.)
void TestHandleiding::everyMessageHasABlock()
{
    const QString guide = readSource(QStringLiteral("Handleiding/handleiding.md"));
    const qsizetype chapter = guide.indexOf(QRegularExpression(QStringLiteral("(?m)^## 9\\.")));
    QVERIFY(chapter > 0);
    const QString blocks = guide.mid(chapter);
    QStringList quotes;
    static const QRegularExpression heading(QStringLiteral("(?m)^#### (.*)$"));
    static const QRegularExpression quoted(QStringLiteral(R"re("([^"]+)")re"));
    static const QRegularExpression bold(QStringLiteral(R"re(\*\*"([^"]+)"\*\*)re"));
    for (const QRegularExpressionMatch &line : heading.globalMatch(blocks))
        for (const QRegularExpressionMatch &quote : quoted.globalMatch(line.captured(1)))
            quotes << quote.captured(1);
    for (const QRegularExpressionMatch &quote : bold.globalMatch(blocks))
        quotes << quote.captured(1);
    QVERIFY(quotes.size() > 20);

    static const QRegularExpression spaces(QStringLiteral(R"(\s+)"));
    static const QRegularExpression filled(QStringLiteral(R"(%\d+)"));
    QList<QRegularExpression> found;
    for (const QString &quote : std::as_const(quotes)) {
        QStringList parts = QString(quote).replace(spaces, QStringLiteral(" ")).split(QChar(0x2026));
        for (QString &part : parts)
            part = QRegularExpression::escape(part);
        found.append(QRegularExpression(parts.join(QStringLiteral(".*?"))));
    }
    const QList<Message> messages = programMessages() + setupMessages();
    QVERIFY(messages.size() > 50);
    QStringList missing;
    for (const Message &message : messages) {
        const QString text = QString(message.text)
                                 .replace(filled, QString(QChar(0x2026)))
                                 .replace(spaces, QStringLiteral(" "));
        if (std::none_of(found.cbegin(), found.cend(),
                         [&](const QRegularExpression &quote) { return quote.match(text).hasMatch(); }))
            missing << message.where + QStringLiteral(": ") + text;
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("no block in chapter 9 for:\n") + missing.join('\n')));
}

QTEST_MAIN(TestHandleiding)
#include "tst_handleiding.moc"
