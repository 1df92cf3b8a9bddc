#pragma once
// The XML property-list format, read through QXmlStreamReader (no entity
// declarations) and written through QXmlStreamWriter.
// Numbers are read and written without the locale; dates are whole seconds
// in ISO 8601 UTC form.
#include "corefoundation/PlistNode.h"

namespace plist {

// The root value, or nil with a message (and line) in *error. The objects
// and characters made are charged to `budget`; without one, to the budget
// for the input's size. Markup that property lists never carry is refused
// before the document is read: a document type with declarations (entities,
// attribute defaults), namespace declarations and attributes other than the
// root's `version`.
NodePtr parseXml(const QByteArray &bytes, QString *error, MemoryBudget &budget);
NodePtr parseXml(const QByteArray &bytes, QString *error);

// The encoded list; empty with a message in *error when a value cannot be
// expressed in XML (a string holding characters XML forbids, such as NUL,
// or a date outside the years 1 to 9999, NaN included).
QByteArray writeXml(const NodePtr &root, QString *error);

// ISO 8601 "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 2001-01-01 UTC. The
// reader takes only what the writer writes: the years 1 to 9999, real days,
// seconds 0 to 59.
bool parseIsoDate(QStringView text, double *absoluteTime);
QString formatIsoDate(double absoluteTime);
// Whether the date falls in the years 1 to 9999 that the text form holds
// (whole seconds, rounded down); the XML writer refuses other dates.
bool isoDateCanHold(double absoluteTime);

} // namespace plist
