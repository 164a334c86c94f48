// Makes the volunteer's guide: one HTML file from its Markdown source, with its pictures inside it, so that
// it opens in any browser from wherever it was copied.
//
//   handleiding-maker SOURCE.md PICTURES-FOLDER OUT.html

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextDocument>
#include <cstdio>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "handleiding-maker: %s\n", qPrintable(text));
    return 1;
}

// The document's own markup sets every margin inline: only !important makes room between the parts.
const char *const Style = R"(<style>
body { max-width: 46em; margin: 1em auto !important; padding: 0 1em; line-height: 1.4; }
img { border: 1px solid #999; max-width: 100%; vertical-align: middle; }
h1, h2 { color: #1d5fa6; }
h2 { border-bottom: 1px solid #ccc; margin-top: 1.6em !important; margin-bottom: 0.4em !important; }
h3 { margin-top: 1.4em !important; }
h4 { margin-top: 1em !important; }
</style>
)";

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 4)
        return fail(QStringLiteral("usage: handleiding-maker SOURCE.md PICTURES-FOLDER OUT.html"));
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
    const QDir pictures(QString::fromLocal8Bit(argv[2]));

    // Notes for whoever writes the guide stay in the source: Qt's Markdown reader lets part of an HTML
    // comment through as text.
    static const QRegularExpression note(QStringLiteral("<!--.*?-->"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Arial"), 12));
    document.setMarkdown(QString::fromUtf8(source.readAll()).remove(note));
    document.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Tessaro: handleiding"));
    QString html = document.toHtml();
    html.replace(QStringLiteral("</head>"), QString::fromLatin1(Style) + QStringLiteral("</head>"));
    // Qt gives a heading no anchor: each numbered chapter gets "hoofdstuk-N", where the contents link to.
    static const QRegularExpression chapter(QStringLiteral(R"re(<h2((?: [^>]*)?)>((?:<[^>]*>)*)(\d+)\.)re"));
    html.replace(chapter, QStringLiteral(R"(<h2 id="hoofdstuk-\3"\1>\2\3.)"));

    // Each picture named in the text goes into the file itself.
    static const QRegularExpression picture(QStringLiteral(R"re(<img src="([^"/\\]+\.png)")re"));
    QString out;
    qsizetype done = 0;
    for (const QRegularExpressionMatch &match : picture.globalMatch(html)) {
        QFile file(pictures.filePath(match.captured(1)));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("the picture %1: %2").arg(file.fileName(), file.errorString()));
        out += QStringView(html).mid(done, match.capturedStart(1) - done);
        out += QStringLiteral("data:image/png;base64,") + QString::fromLatin1(file.readAll().toBase64());
        done = match.capturedEnd(1);
    }
    out += QStringView(html).mid(done);
    static const QRegularExpression outside(QStringLiteral(R"re(<img src="(?!data:)([^"]*)")re"));
    if (const QRegularExpressionMatch left = outside.match(out); left.hasMatch())
        return fail(
            QStringLiteral("the picture %1 is not a PNG file of %2").arg(left.captured(1), pictures.path()));

    QSaveFile result(QString::fromLocal8Bit(argv[3]));
    if (!result.open(QIODevice::WriteOnly) || result.write(out.toUtf8()) < 0 || !result.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(result.fileName(), result.errorString()));
    return 0;
}
