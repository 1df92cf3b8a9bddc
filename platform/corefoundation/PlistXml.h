#pragma once
// The XML property-list format, read through QXmlStreamReader (no external
// entities, bounded entity expansion) and written through QXmlStreamWriter.
// Numbers are read and written without the locale; dates are whole seconds
// in ISO 8601 UTC form.
#include "corefoundation/PlistNode.h"

namespace plist {

// The root value, or nil with a message (and line) in *error.
NodePtr parseXml(const QByteArray &bytes, QString *error);

// The encoded list; empty with a message in *error when a value cannot be
// expressed in XML (a string holding characters XML forbids, such as NUL,
// or a date outside the years 1 to 9999, NaN included).
QByteArray writeXml(const NodePtr &root, QString *error);

// ISO 8601 "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 2001-01-01 UTC.
bool parseIsoDate(QStringView text, double *absoluteTime);
QString formatIsoDate(double absoluteTime);
// Whether the date falls in the years 1 to 9999 that the text form holds
// (whole seconds, rounded down); the XML writer refuses other dates.
bool isoDateCanHold(double absoluteTime);

} // namespace plist
