#pragma once
// A stand-in program that reports how it was started, and the verdict on
// that report: a program started on a run's behalf holds nothing of the
// runner's but what it was given.
#include <QByteArray>
#include <QList>

#include <map>
#include <string>
#include <sys/types.h>

namespace startreport {

// A shell script (for /bin/sh -c) that writes one "key=value" line each: its
// process id and session and terminal (from /proc/self/stat), whether it
// could open a controlling terminal, its working folder, its whole
// environment as it was given (one "env=" line each), its open descriptors
// and its uid, then the first bytes of its first passed descriptor, if any.
inline const QByteArray kScript =
    "read -r stat < /proc/$$/stat; set -- ${stat##*) }; "
    "echo pid=$$; echo session=$4; echo tty=$5; "
    "if (: < /dev/tty) 2>/dev/null; then echo terminal=yes; else echo terminal=no; fi; "
    "echo cwd=$(readlink /proc/$$/cwd); "
    "tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/env=/'; "
    "printf fds=; ls -m /proc/$$/fd; "
    "echo uid=$(id -u); "
    "if [ -e /proc/self/fd/3 ]; then echo passed=$(head -c 5 /proc/self/fd/3); fi";

using Report = std::map<QByteArray, QList<QByteArray>>;

inline Report parse(const QByteArray &out)
{
    Report report;
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            report[line.left(eq)].append(line.mid(eq + 1).trimmed());
    }
    return report;
}

// What the report shows of the runner's: empty when the program had a
// session of its own without a terminal, "/" as its working folder, only
// PATH and LANG in its environment, no descriptor but its standard ones and
// `passed` more, and the uid `runner`.
inline std::string whatItHeld(const QByteArray &out, size_t passed, uid_t runner)
{
    Report report = parse(out);
    std::string held;
    const auto note = [&](const std::string &what) { held += what + "; "; };
    if (report["pid"].isEmpty() || report["session"] != report["pid"])
        note("not a session of its own");
    if (report["tty"] != QList<QByteArray>{"0"} || report["terminal"] != QList<QByteArray>{"no"})
        note("a terminal");
    if (report["cwd"] != QList<QByteArray>{"/"})
        note("working folder " + report["cwd"].join(' ').toStdString());
    if (report["env"].isEmpty())
        note("no PATH");
    for (const QByteArray &entry : report["env"]) {
        if (!entry.startsWith("PATH=") && !entry.startsWith("LANG="))
            note("variable " + entry.toStdString());
    }
    QByteArray fds = "0, 1, 2";
    for (size_t i = 0; i < passed; ++i)
        fds += ", " + QByteArray::number(3 + int(i));
    if (report["fds"] != QList<QByteArray>{fds})
        note("descriptors " + report["fds"].join(' ').toStdString());
    if (report["uid"] != QList<QByteArray>{QByteArray::number(runner)})
        note("uid " + report["uid"].join(' ').toStdString());
    return held;
}

} // namespace startreport
