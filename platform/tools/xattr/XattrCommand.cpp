/*
 * Implements a command-line xattr that prints or writes one attribute kept in a file's AppleDouble
 * companion, filling out and err buffers and returning an exit code. run parses the options,
 * checks their values and the number of operands, and, when asked, begins acting as another user
 * through forks::ActingAs. It then looks the file up once, checks it against -i and hands it to
 * print or write. Those two call the forks library and turn its Status, and the errno it leaves,
 * into messages and exit codes. formatHex and parseHex give and take the -x form of a value.
 */
#include "XattrCommand.h"

#include "forks/ExaminationCache.h"
#include "forks/FolderLock.h"
#include "forks/ForkStore.h"
#include "forks/HexDigits.h"
#include "forks/Lookup.h"
#include "forks/OwnerIdentity.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace xattrtool {

namespace {

// The only two names handled: print reports any other name as an absent attribute, and write
// refuses it.
const QByteArray kFinderInfo = "com.apple.FinderInfo";
const QByteArray kResourceFork = "com.apple.ResourceFork";

// Printed whole for -h (on out, with exit 0) and after any usage problem (on err, with
// kExitError).
const char kUsage[] = "usage: xattr -p [-x] [-i DEV:INO] [-a UID:GID:GROUPS] NAME FILE\n"
                      "       xattr -w [-x] [-n] [-t MS] [-i DEV:INO] [-a UID:GID:GROUPS] NAME "
                      "VALUE FILE\n"
                      "\n"
                      "Prints (-p) or writes (-w) an attribute that FILE keeps in its AppleDouble\n"
                      "companion \"._FILE\". NAME is com.apple.FinderInfo (32 bytes) or\n"
                      "com.apple.ResourceFork. Options may be combined, as in -px or -wx.\n"
                      "\n"
                      "  -p  print the value: its raw bytes followed by a line feed\n"
                      "  -w  write VALUE (raw bytes) as the value\n"
                      "  -x  the value is hex: printed as uppercase two-digit bytes separated by\n"
                      "      single spaces, 16 bytes per line, each line ending in a line feed\n"
                      "      (\"00 01 ... 0F\\n10 11 ...\\n\"); written from hex digits, two per\n"
                      "      byte, whitespace anywhere ignored; an empty value prints nothing\n"
                      "  -n  write only when the attribute is absent, decided and written under\n"
                      "      the lock every writer of companions takes\n"
                      "  -t  wait at most MS milliseconds for that lock (default 5000; 0: try\n"
                      "      once)\n"
                      "  -i  FILE must be the file of device DEV and inode INO (decimal), and\n"
                      "      a new companion is made like that file only: another is refused\n"
                      "  -a  act on files as user UID with group GID and the supplementary\n"
                      "      groups GROUPS (decimal, separated by commas; may be empty), as a\n"
                      "      privileged program acting for a file's owner does: the system\n"
                      "      refuses what that user could not do\n"
                      "\n"
                      "Exit status: 0 done, 1 the attribute is absent (-p), 2 error (a\n"
                      "system error's message ends with its number: \"[errno N]\"),\n"
                      "3 the attribute is present and nothing was written (-w -n),\n"
                      "4 another writer kept the folder locked and nothing was written (-w).\n"
                      "An all-zero FinderInfo counts as absent, and so does the blank resource\n"
                      "fork macOS writes.\n";

// Returns kExitError so that each caller can return usage's result as its own.
int usage(QByteArray &err, const QByteArray &problem = QByteArray())
{
    if (!problem.isEmpty())
        err += "xattr: " + problem + '\n';
    err += kUsage;
    return kExitError;
}

int failure(QByteArray &err, const QByteArray &file, const QByteArray &message)
{
    err += "xattr: " + file + ": " + message + '\n';
    return kExitError;
}

// A system error: its words, and its number for the program that runs this
// one ("... [errno N]").
int systemFailure(QByteArray &err, const QByteArray &file, int errorNumber,
                  const QByteArray &words = QByteArray())
{
    // Given words replace strerror's text, but the number is still appended; words "No such file"
    // and ENOENT's number N give "xattr: FILE: No such file [errno N]".
    return failure(err, file,
                   (words.isEmpty() ? QByteArray(std::strerror(errorNumber)) : words) + " [errno " +
                       QByteArray::number(errorNumber) + ']');
}

QByteArray statusText(forks::Status status)
{
    switch (status) {
    case forks::Status::Ok:
        return "ok";
    case forks::Status::Absent:
        return "absent";
    case forks::Status::Malformed:
        return "companion is not a valid AppleDouble file";
    case forks::Status::IoError:
        return "cannot read or write the companion";
    case forks::Status::Busy:
        return "folder busy";
    }
    return "unknown error";
}

int print(const QByteArray &name, const QByteArray &file, bool hex, QByteArray &out,
          QByteArray &err)
{
    QByteArray value;
    QString detail;
    forks::Status status = forks::Status::Absent;
    if (name == kFinderInfo) {
        // An empty value would also pass the all-zero test below, since count and size are then
        // both 0.
        status = forks::readFinderInfo(file, value);
        // macOS shows no FinderInfo attribute for all-zero Finder info.
        if (status == forks::Status::Ok && value.count('\0') == value.size())
            status = forks::Status::Absent;
    } else if (name == kResourceFork) {
        // Only the resource-fork read is handed detail; for a failed FinderInfo read the words
        // come from rereading the companion below.
        status = forks::readResourceFork(file, value, &detail);
    }
    if (status == forks::Status::Absent) {
        err += "xattr: " + file + ": No such xattr: " + name + '\n';
        return kExitAbsent;
    }
    if (status != forks::Status::Ok) {
        // errno is saved at once, before readCompanion below can change it.
        const int errorNumber = errno;
        if (detail.isEmpty()) {
            forks::appledouble::Companion companion;
            // The companion is read again only for the words its reader gives about what is wrong;
            // the status of this read is not used.
            forks::readCompanion(file, companion, &detail);
        }
        const QByteArray words =
            statusText(status) + (detail.isEmpty() ? "" : ": " + detail.toUtf8());
        // Only an IoError that left an errno shows the system's number; other failures get the
        // status words alone.
        if (status == forks::Status::IoError && errorNumber != 0)
            return systemFailure(err, file, errorNumber, words);
        return failure(err, file, words);
    }
    // Raw bytes "ab" print as "ab\n", and with -x as "61 62\n". An empty value prints nothing with
    // -x and a lone line feed without it.
    out += hex ? formatHex(value) : value + '\n';
    return kExitOk;
}

int write(const QByteArray &name, const QByteArray &text, const QByteArray &file, bool hex,
          bool onlyWhenAbsent, QByteArray &err)
{
    QByteArray value = text;
    if (hex) {
        // A bad hex value (an odd digit count or a non-hex character) is refused before any file
        // is touched.
        const std::optional<QByteArray> parsed = parseHex(text);
        if (!parsed)
            return failure(err, file, "value is not a sequence of hex byte pairs");
        value = *parsed;
    }
    forks::Status status;
    bool present = false;
    if (name == kFinderInfo) {
        // Checking the length here means a wrong-sized FinderInfo changes nothing on disk.
        if (value.size() != forks::kFinderInfoSize)
            return failure(err, file, "com.apple.FinderInfo must be exactly 32 bytes");
        // present starts false and is handed only to the -n calls, so without -n it stays false
        // and exit 3 cannot occur.
        status = onlyWhenAbsent ? forks::writeFinderInfoIfAbsent(file, value, present)
                                : forks::writeFinderInfo(file, value);
    } else if (name == kResourceFork) {
        // The value is the whole fork, byte for byte.
        status = onlyWhenAbsent
                     ? forks::createResourceFork(file, value, present)
                     : forks::writeResourceFork(file, value, forks::ReservedArea::AsGiven);
    } else {
        return failure(err, file, "unsupported attribute " + name);
    }
    if (status == forks::Status::Busy) {
        err += "xattr: " + file + ": the folder is locked by another writer: nothing written\n";
        return kExitBusy;
    }
    // errno as left by the write. kCompanionFull arrives as an IoError with that errno, so it is
    // tested before the general system-error case to get its own message.
    const int errorNumber = errno;
    if (status == forks::Status::IoError && errorNumber == forks::kCompanionFull)
        return failure(err, file, "companion full: nothing written");
    // The system's reason, with its number, so that the change's row can
    // say what the system said (an append-only folder, a full disk, a
    // read-only volume, the file-size limit).
    if (status == forks::Status::IoError && errorNumber != 0)
        return systemFailure(err, file, errorNumber);
    if (status != forks::Status::Ok)
        return failure(err, file, statusText(status));
    if (present) {
        err += "xattr: " + file + ": " + name + " is present already: nothing written\n";
        return kExitPresent;
    }
    return kExitOk;
}

// "UID:GID:G1,G2,..." (the groups may be none).
std::optional<forks::Identity> parseIdentity(const QByteArray &text)
{
    // "501:20:12,61" gives uid 501, gid 20 and groups 12 and 61, and "501:20:" gives no groups.
    // "501:20", "501::" and a trailing comma, as in "501:20:12,", are refused, since an empty part
    // fails toUInt.
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 3)
        return std::nullopt;
    bool uidOk = false, gidOk = false;
    forks::Identity who;
    who.uid = uid_t(parts[0].toUInt(&uidOk));
    who.gid = gid_t(parts[1].toUInt(&gidOk));
    if (!uidOk || !gidOk)
        return std::nullopt;
    if (!parts[2].isEmpty()) {
        for (const QByteArray &group : parts[2].split(',')) {
            bool ok = false;
            who.groups.push_back(gid_t(group.toUInt(&ok)));
            if (!ok)
                return std::nullopt;
        }
    }
    return who;
}

} // namespace

QByteArray formatHex(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text;
    // Three characters a byte: two digits and then a space or a line feed.
    text.reserve(bytes.size() * 3 + 1);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
        // A line feed follows every 16th byte and the last byte, so 17 bytes give a line of 16 and
        // a line of one.
        text += (i % 16 == 15 || i == bytes.size() - 1) ? '\n' : ' ';
    }
    return text;
}

// Whitespace is skipped anywhere, even inside a pair, so "4 1" gives the single byte 0x41. A
// leftover lone digit, or any character that is neither whitespace nor hex, gives nullopt; empty
// text gives an empty value.
std::optional<QByteArray> parseHex(const QByteArray &text)
{
    QByteArray bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        const int value = hexdigit::value(c);
        if (value < 0)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            // high holds the first digit of a pair until its second digit arrives, then goes back
            // to -1.
            bytes += char(high << 4 | value);
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

int run(const QList<QByteArray> &arguments, QByteArray &out, QByteArray &err)
{
    bool printMode = false, writeMode = false, hex = false, onlyWhenAbsent = false;
    std::optional<QByteArray> waitText;
    std::optional<QByteArray> identityText;
    std::optional<QByteArray> actingText;
    bool waitFollows = false;
    bool actingFollows = false;
    bool identityFollows = false;
    QList<QByteArray> operands;
    bool optionsDone = false;
    // A value-taking option claims the next argument whatever it holds, even one starting with
    // "-", because these flags are tested before anything else in the loop.
    for (const QByteArray &arg : arguments) {
        if (waitFollows) {
            waitText = arg;
            waitFollows = false;
            continue;
        }
        if (identityFollows) {
            identityText = arg;
            identityFollows = false;
            continue;
        }
        if (actingFollows) {
            actingText = arg;
            actingFollows = false;
            continue;
        }
        // Options come first; the first operand ends them (a value may
        // start with "-").
        if (optionsDone || !arg.startsWith('-') || arg == "-") {
            operands.append(arg);
            optionsDone = true;
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        // Letters combine, as in -px. A value-taking letter inside a group, as in -tx, still takes
        // the next argument, and a repeated option keeps the last value given.
        for (const char c : arg.mid(1)) {
            switch (c) {
            case 'p':
                printMode = true;
                break;
            case 'w':
                writeMode = true;
                break;
            case 'x':
                hex = true;
                break;
            case 'n':
                onlyWhenAbsent = true;
                break;
            case 't':
                waitFollows = true; // its value is the next argument
                break;
            case 'i':
                identityFollows = true; // its value is the next argument
                break;
            case 'a':
                actingFollows = true; // its value is the next argument
                break;
            // -h prints the usage and ends at once, whatever the other arguments hold.
            case 'h':
                out += kUsage;
                return kExitOk;
            default:
                return usage(err, QByteArray("unknown option -") + c);
            }
        }
    }
    if (printMode == writeMode)
        return usage(err, "give exactly one of -p and -w");
    if (onlyWhenAbsent && !writeMode)
        return usage(err, "-n goes with -w");
    // A value-taking option given as the last argument leaves its flag set and is refused here.
    if (waitFollows)
        return usage(err, "-t needs a number of milliseconds");
    std::optional<std::pair<dev_t, ino_t>> identity;
    if (identityFollows)
        return usage(err, "-i needs DEV:INO");
    // "16777220:12345" gives device 16777220 and inode 12345. A missing part reads as an empty
    // array, which fails to parse.
    if (identityText) {
        const QList<QByteArray> parts = identityText->split(':');
        bool devOk = false, inoOk = false;
        const qulonglong dev = parts.value(0).toULongLong(&devOk);
        const qulonglong ino = parts.value(1).toULongLong(&inoOk);
        if (parts.size() != 2 || !devOk || !inoOk)
            return usage(err, "-i needs DEV:INO");
        identity = std::pair(dev_t(dev), ino_t(ino));
    }
    // Zero is accepted, and a negative or non-numeric value is refused. The bound is set through
    // FolderLock before print or write runs.
    if (waitText) {
        bool ok = false;
        const qlonglong ms = waitText->toLongLong(&ok);
        if (!ok || ms < 0)
            return usage(err, "-t needs a number of milliseconds");
        forks::FolderLock::setWaitBound(std::chrono::milliseconds(ms));
    }
    if (actingFollows)
        return usage(err, "-a needs UID:GID:GROUPS");
    std::optional<forks::Identity> actingAs;
    if (actingText) {
        actingAs = parseIdentity(*actingText);
        if (!actingAs)
            return usage(err, "-a needs UID:GID:GROUPS");
    }
    // Print takes NAME FILE and write takes NAME VALUE FILE: the name is the first operand, the
    // file the last, and the value the middle one.
    if (operands.size() != (printMode ? 2 : 3))
        return usage(err, "wrong number of arguments");

    const QByteArray &name = operands.first();
    const QByteArray &file = operands.last();
    // Every look at the file and its companion, and every change, is made
    // as that user.
    std::optional<forks::ActingAs> acting;
    // Acting as the user begins before the file is first looked at, so each later check and change
    // runs as that user. If that fails, the command stops with the system's error.
    if (actingAs) {
        acting.emplace(*actingAs);
        if (!acting->acting())
            return systemFailure(err, file, acting->error(),
                                 "cannot act as user " + QByteArray::number(actingAs->uid) + ": " +
                                     std::strerror(acting->error()));
    }
    // The file as this command finds it first: with -i, the one it was
    // told of, and a new companion is made like it alone, whatever the
    // name holds by then.
    const forks::ExaminationScope examined(file);
    struct stat st {};
    // lstat does not follow a final symlink. When lookupOf classes the error as Absent, the
    // message reads "No such file"; otherwise it is strerror's words, with the number either way.
    if (!forks::cachedLstat(file, st)) {
        const int errorNumber = errno;
        return systemFailure(err, file, errorNumber,
                             forks::lookupOf(errorNumber) == forks::Lookup::Absent
                                 ? QByteArray("No such file")
                                 : QByteArray());
    }
    // With -i, a mismatch in device or inode stops the command here, before anything is read or
    // written.
    if (identity && (st.st_dev != identity->first || st.st_ino != identity->second))
        return failure(err, file, "not the file examined");
    // For write, operands[1] is the VALUE between the name and the file.
    return printMode ? print(name, file, hex, out, err)
                     : write(name, operands[1], file, hex, onlyWhenAbsent, err);
}

} // namespace xattrtool
