/*
 * Converts between byte strings and QString and cuts text by its UTF-8 length; the functions share
 * no state, and the code page is tried only once UTF-8 decoding has failed somewhere in the input.
 */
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
#ifndef _WIN32
    // A UTF-8 locale has no single-byte code page to fall back on; Latin-1 keeps every byte
    // visible instead of turning the invalid ones into replacement marks.
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0))
        return QString::fromLatin1(view);
#endif
    return QString::fromLocal8Bit(view);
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
