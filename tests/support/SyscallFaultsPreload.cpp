// The interposer of SyscallFaults.h as a shared library, loaded into a
// program the tests run (LD_PRELOAD), such as the xattr helper. It arms
// itself from the environment when the program starts:
//   TARVELO_SYSCALL_FAULT="<call> <occurrence> <result> <folder>"
// (<call> as nameOf() names it, <result> an errno value or one of the
// results of SyscallFaults.h, <folder> the only folder whose files count),
// and when the program ends it writes what happened to the file named by
// TARVELO_SYSCALL_FAULT_REPORT: "fired 0|1", "on <file>", then one line
// "<call> <count>" for each call kind.
#include "support/SyscallFaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string gFolder;

void report();

// Runs after SyscallFaults.cpp's statics are made (it comes after it in the
// library), so report() runs before they go.
__attribute__((constructor)) void armFromEnvironment()
{
    const char *text = std::getenv("TARVELO_SYSCALL_FAULT");
    if (!text)
        return;
    char call[32] = {};
    int occurrence = 0;
    int result = 0;
    int consumed = 0;
    if (std::sscanf(text, "%31s %d %d %n", call, &occurrence, &result, &consumed) < 3)
        return;
    gFolder = text + consumed;
    syscallfaults::Fault fault;
    for (int c = 0; c < int(syscallfaults::Call::Count); ++c) {
        if (std::strcmp(call, syscallfaults::nameOf(syscallfaults::Call(c))) == 0)
            fault.call = syscallfaults::Call(c);
    }
    fault.occurrence = occurrence;
    fault.error = result;
    fault.folder = gFolder.empty() ? nullptr : gFolder.c_str();
    fault.everyThread = true;
    syscallfaults::arm(fault);
    std::atexit(report);
}

void report()
{
    const char *path = std::getenv("TARVELO_SYSCALL_FAULT_REPORT");
    if (!path || !std::getenv("TARVELO_SYSCALL_FAULT"))
        return;
    syscallfaults::disarm();
    std::string text = "fired " + std::to_string(syscallfaults::fired() ? 1 : 0) + "\non " +
                       syscallfaults::firedOn() + '\n';
    for (int c = 0; c < int(syscallfaults::Call::Count); ++c) {
        const auto call = syscallfaults::Call(c);
        text += std::string(syscallfaults::nameOf(call)) + ' ' +
                std::to_string(syscallfaults::calls(call)) + '\n';
    }
    if (FILE *out = std::fopen(path, "w")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

} // namespace
