#pragma once

// Reads a PDF back with poppler: the words of each page with their boxes in millimetres from the
// printable area's top-left corner, and the phrases they form on a line.

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <memory>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace pdfreader {

struct Word
{
    QString text;
    QRectF box; // mm
    QString font;
};

struct Page
{
    QList<Word> words;
    QSizeF size; // mm
    std::shared_ptr<poppler::page> page;
    std::shared_ptr<poppler::document> document;

    // The words that spell the phrase (separated by blanks) on one line, as one box; invalid when absent.
    QRectF find(const QString &phrase) const
    {
        const QStringList wanted = phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i + wanted.size() <= words.size(); ++i) {
            QRectF box;
            bool match = true;
            for (qsizetype j = 0; j < wanted.size() && match; ++j) {
                const Word &w = words[i + j];
                match = w.text == wanted[j] && (j == 0 || qAbs(w.box.bottom() - words[i].box.bottom()) < 0.5);
                box = box.isNull() ? w.box : box.united(w.box);
            }
            if (match)
                return box;
        }
        return QRectF();
    }
    bool contains(const QString &phrase) const { return find(phrase).isValid(); }

    // The texts of one line, left to right, joined by blanks.
    QString lineAt(double top) const
    {
        QList<Word> line;
        for (const Word &w : words) {
            if (qAbs(w.box.top() - top) < 1.0)
                line << w;
        }
        std::sort(line.begin(), line.end(),
                  [](const Word &a, const Word &b) { return a.box.left() < b.box.left(); });
        QStringList texts;
        for (const Word &w : line)
            texts << w.text;
        return texts.join(QLatin1Char(' '));
    }

    // The page as an image at the given resolution, for colours.
    QImage render(double dpi) const
    {
        poppler::page_renderer renderer;
        const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        QImage copy(reinterpret_cast<const uchar *>(image.const_data()), image.width(), image.height(),
                    image.bytes_per_row(), QImage::Format_ARGB32);
        return copy.copy();
    }
};

inline QString text(const poppler::ustring &s)
{
    const auto bytes = s.to_utf8();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// originMm: where the printable area starts on the page.
inline QList<Page> read(const QString &path, QPointF originMm)
{
    QList<Page> pages;
    std::shared_ptr<poppler::document> doc(poppler::document::load_from_file(path.toStdString()));
    if (!doc)
        return pages;
    constexpr double mmPerPoint = 25.4 / 72.0;
    for (int i = 0; i < doc->pages(); ++i) {
        Page p;
        p.document = doc;
        p.page.reset(doc->create_page(i));
        const poppler::rectf r = p.page->page_rect();
        p.size = QSizeF(r.width() * mmPerPoint, r.height() * mmPerPoint);
        for (const poppler::text_box &box : p.page->text_list(poppler::page::text_list_include_font)) {
            const poppler::rectf b = box.bbox();
            p.words << Word{text(box.text()),
                            QRectF(b.x() * mmPerPoint - originMm.x(), b.y() * mmPerPoint - originMm.y(),
                                   b.width() * mmPerPoint, b.height() * mmPerPoint),
                            QString::fromStdString(box.get_font_name())};
        }
        pages << p;
    }
    return pages;
}

} // namespace pdfreader
