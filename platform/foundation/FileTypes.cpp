/*
 * Works out a file's type code and uniform type identifier. The code comes from the Finder info in
 * the file's companion. typeIdentifierOfFile tries a declared identifier for the name extension,
 * then one for the type code, then an undeclared one made from either, and last folder, executable
 * or plain data. NSHFSTypeOfFile quotes the code.
 */
#include "FileTypes.h"

#include "forks/ExaminationCache.h"
#include "forks/ForkStore.h"
#include "framework/MacRoman.h"
#include "launchservices/UTType.h"

#include <QFile>

#include <sys/stat.h>

namespace foundation {

uint32_t hfsTypeCodeOfFile(const QByteArray &path)
{
    QByteArray info;
    // 0 stands for no type: an empty path, or Finder info that could not be read.
    if (path.isEmpty() || forks::readFinderInfo(path, info) != forks::Status::Ok)
        return 0;
    return forks::finderInfoType(info);
}

QString typeCodeText(uint32_t code)
{
    // The code's high byte becomes the first of its four MacRoman characters.
    const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return macroman::decode(QByteArray(bytes, 4));
}

QByteArray nameExtension(const QByteArray &path)
{
    QByteArray name = path;
    // Trailing slashes go but a lone "/" stays, so "a/b.tar.gz/" gives "gz".
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    name = name.mid(name.lastIndexOf('/') + 1);
    const int dot = int(name.lastIndexOf('.'));
    // No extension when the only dot starts the name (".profile") or ends it ("a.").
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

QString typeIdentifierOfFile(const QByteArray &path)
{
    struct stat st {};
    if (path.isEmpty() || !forks::cachedLstat(path, st))
        return {};
    // A link to a folder or file is described by what it points to.
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A broken link stays a link and goes on to the name and code checks.
        if (::stat(path.constData(), &target) == 0)
            st = target;
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("public.folder");

    const QByteArray ext = nameExtension(path);
    const QString extension = QString::fromUtf8(ext);
    if (!ext.isEmpty()) {
        const QString uti =
            UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension);
        if (UTTypeIsDeclared(uti))
            return uti;
    }
    const uint32_t code = hfsTypeCodeOfFile(path);
    const QString typeCode = code ? typeCodeText(code) : QString();
    if (code) {
        const QString uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType, typeCode);
        if (UTTypeIsDeclared(uti))
            return uti;
    }
    if (!ext.isEmpty())
        return UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension);
    if (code)
        return UTTypeCreatePreferredIdentifierForTag(kUTTagClassOSType, typeCode);
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return QStringLiteral("public.unix-executable");
    return QStringLiteral("public.data");
}

} // namespace foundation

QString NSHFSTypeOfFile(const QString &path)
{
    const uint32_t code = foundation::hfsTypeCodeOfFile(QFile::encodeName(path));
    // No code gives two quotes with nothing between them.
    if (!code)
        return QStringLiteral("''");
    return QLatin1Char('\'') + foundation::typeCodeText(code) + QLatin1Char('\'');
}
