#pragma once
// Internal to the carbon stand-in: the table of live handles and the one lock
// that guards it together with the table of open resource files.
#include "carbon/MacTypes.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace carbon::detail {

struct ResourceEntry;

struct Block {
    char *master = nullptr; // the handle points here
    std::vector<char> bytes;
    ResourceEntry *resource = nullptr; // set while the block is a resource's
    ResFileRefNum file = 0;            // the resource's file
};

std::mutex &stateLock();
std::unordered_map<Handle, std::unique_ptr<Block>> &blocks();

// All of these expect stateLock() to be held.
Block *findBlock(Handle h);
Handle newBlock(const char *data, Size size);
void disposeBlock(Handle h);
void setMemError(OSErr error);

} // namespace carbon::detail
