#include "framework/HashSeed.h"

#include <QRandomGenerator>

size_t processHashSeed()
{
    // Never 0: Qt hashes strings with a known key when the seed is 0.
    static const size_t seed = size_t(QRandomGenerator::system()->generate64()) | 1;
    return seed;
}
