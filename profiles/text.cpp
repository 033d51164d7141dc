#include "profiles/text.h"

#include <QStringDecoder>

#ifndef _WIN32
#include <langinfo.h>
#include <strings.h>
#endif

namespace {

QString FromSystemCodePage(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
#ifdef _WIN32
    return QString::fromLocal8Bit(view);
#else
    // Qt reads "local 8-bit" as UTF-8 here whatever the locale, which the bytes just failed to
    // be. A locale of a single-byte code page (ISO-8859-15) reads them in it; a UTF-8 locale,
    // and one that names no code page at all (no LANG: plain ASCII), has none to fall back on:
    // Latin-1 keeps every byte visible instead of turning the others into replacement marks.
    const char* codeset = nl_langinfo(CODESET);
    const bool single = codeset && *codeset && strcasecmp(codeset, "UTF-8") != 0
        && strcasecmp(codeset, "utf8") != 0 && strcasecmp(codeset, "ANSI_X3.4-1968") != 0
        && strcasecmp(codeset, "ASCII") != 0 && strcasecmp(codeset, "US-ASCII") != 0;
    if (single) {
        QStringDecoder local(codeset, QStringDecoder::Flag::Stateless);
        if (local.isValid()) {
            QString text = local.decode(view);
            if (!local.hasError())
                return text;
        }
    }
    return QString::fromLatin1(view);
#endif
}

} // namespace

QString FromBytes(std::string_view bytes)
{
    // Stateless makes a sequence cut short at the end of the bytes an error, instead of being held
    // back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The result must be a QString, not auto: decode converts lazily, so hasError means something
    // only after this assignment.
    QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError())
        return text;
    return FromSystemCodePage(bytes);
}

std::string ToBytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

QString LeftBytes(const QString& text, int maxBytes)
{
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode());
        const int size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        // Tested before adding, so a character that does not fit is left out whole: "aè€" with
        // maxBytes 4 counts 1, 3, then 6, and gives "aè".
        if (bytes + size > maxBytes)
            return text.left(i);
        bytes += size;
        if (pair)
            ++i;
    }
    return text;
}

std::string FileNameBytes(const QString& path)
{
    return ToBytes(path);
}
