/*
 * Loads the two extension tables from mapping files in the resources folder and publishes them for
 * the whole process. Each parser splits the text into lines, skips blank and "#" lines, and maps a
 * key to an extension with any leading dot dropped. The key is either a four-character type code
 * turned into an integer, or a tab-separated description. Each loader runs once under
 * std::call_once, keeps its table in a static owner, and stores the raw pointer with release
 * order, so a reader's acquire load sees either nullptr or a fully built table.
 */
#include "engine/ExtensionTables.h"

#include "app/SystemLog.h"
#include "resfork/Helpers.h"

#include <QCoreApplication>
#include <QFile>

#include <memory>
#include <mutex>

namespace {

// Splits on CR LF, CR and LF alike; a last line without a line end counts.
QStringList splitLines(const QByteArray &text)
{
    QString s = QString::fromUtf8(text);
    // CR LF is folded first, so each one becomes a single line end rather than two.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s.split(QLatin1Char('\n'));
}

bool skipLine(const QString &line)
{
    // Only a '#' in the first column starts a comment; " # x" is parsed as a mapping.
    return line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'));
}

QString extensionField(const QString &field)
{
    QString ext = field.trimmed();
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext;
}

QString trimmedEnd(const QString &s)
{
    qsizetype end = s.size();
    // Only trailing whitespace is dropped, so leading spaces stay part of a description key.
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

QByteArray readMappingFile(const char *name)
{
    QFile file(QFile::decodeName(resourcesFolder()) + QLatin1Char('/') + QLatin1String(name));
    // The files are small; anything larger is not ours.
    constexpr qint64 kMaxMappingFileSize = 4 * 1024 * 1024;
    // An unopenable file, or one over 4 MiB, gives an empty array and so an empty table.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxMappingFileSize) {
        systemlog::write("can't read mapping file ", name);
        return QByteArray();
    }
    return file.readAll();
}

std::unique_ptr<const OSTypeTable> &osTypeStorage()
{
    static std::unique_ptr<const OSTypeTable> table;
    return table;
}

std::unique_ptr<const FileCmdTable> &fileCmdStorage()
{
    static std::unique_ptr<const FileCmdTable> table;
    return table;
}

std::atomic<const OSTypeTable *> gOSTypes{nullptr};
std::atomic<const FileCmdTable *> gFileCmd{nullptr};

} // namespace

OSTypeTable parseOSTypeMappings(const QByteArray &text)
{
    OSTypeTable table;
    // Example: "JPEG .jpg" gives key Str4ToInt("JPEG") and extension "jpg". A repeated key keeps
    // the last line's extension, since QHash::insert replaces it.
    for (const QString &line : splitLines(text)) {
        if (skipLine(line))
            continue;
        // The same key form as the type code read from a file.
        table.insert(Helpers::Str4ToInt(line.left(4)), extensionField(line.mid(4)));
    }
    return table;
}

FileCmdTable parseFileCmdMappings(const QByteArray &text)
{
    FileCmdTable table;
    for (const QString &line : splitLines(text)) {
        if (skipLine(line))
            continue;
        // A line without a tab maps its whole text to an empty extension; fields after the second
        // are ignored.
        const QStringList fields = line.split(QLatin1Char('\t'));
        table.insert(trimmedEnd(fields.at(0)),
                     fields.size() > 1 ? extensionField(fields.at(1)) : QString());
    }
    return table;
}

QByteArray resourcesFolder()
{
    const QByteArray overridden = qgetenv("TARVELO_RESOURCES_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QFile::encodeName(QCoreApplication::applicationDirPath()) + "/../Resources";
}

const OSTypeTable *gLegacyOSTypes()
{
    return gOSTypes.load(std::memory_order_acquire);
}

const FileCmdTable *gFileCmdTypes()
{
    return gFileCmd.load(std::memory_order_acquire);
}

void loadLegacyOSTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The static unique_ptr owns the table until exit, so the published pointer never dangles
        // or changes.
        osTypeStorage() = std::make_unique<const OSTypeTable>(
            parseOSTypeMappings(readMappingFile("ostype-mappings.txt")));
        gOSTypes.store(osTypeStorage().get(), std::memory_order_release);
    });
}

void loadFileCmdTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fileCmdStorage() = std::make_unique<const FileCmdTable>(
            parseFileCmdMappings(readMappingFile("file_cmd-mappings.txt")));
        gFileCmd.store(fileCmdStorage().get(), std::memory_order_release);
    });
}
