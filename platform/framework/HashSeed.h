#pragma once
// The seed of every hash this program computes over values that come from
// files: drawn at random once per process, so no file can choose values
// whose hashes collide and turn a hash table into a list. Hashes are never
// stored, so they need not agree between processes.
#include <cstddef>

size_t processHashSeed();
