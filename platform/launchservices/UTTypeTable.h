#pragma once
// The table behind UTType.h, one row per known type.
#include <QString>
#include <QStringList>

#include <vector>

namespace launchservices {

struct TypeRecord {
    QString identifier;
    QStringList parents;
    QStringList extensions; // lower case, without "."
    QStringList typeCodes;  // four characters each
    QStringList mimeTypes;
    QString kind;
};

const std::vector<TypeRecord> &typeTable();

} // namespace launchservices
