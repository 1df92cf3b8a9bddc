#pragma once
// The two process-wide extension tables and the parsers of their mapping
// files. Loaded once (the first browser window does it), then only read,
// without locks, by every worker.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>

using OSTypeTable = QHash<uint32_t, QString>; // type code -> extension
using FileCmdTable = QHash<QString, QString>; // file-type description -> extension

// Parsers of "ostype-mappings.txt" and "file_cmd-mappings.txt" (UTF-8;
// CR, LF and CR LF end lines; "#" in the first column starts a comment).
OSTypeTable parseOSTypeMappings(const QByteArray &text);
FileCmdTable parseFileCmdMappings(const QByteArray &text);

// The folder of the bundle's resources: $TARVELO_RESOURCES_DIR, else
// <executable folder>/../Resources.
QByteArray resourcesFolder();

// The loaded tables; nullptr until their setup ran, then never changed.
const OSTypeTable *gLegacyOSTypes();
const FileCmdTable *gFileCmdTypes();

// Load each table once per process; a missing or unreadable file gives an
// empty table and one line in the system log.
void loadLegacyOSTypes();
void loadFileCmdTypes();
