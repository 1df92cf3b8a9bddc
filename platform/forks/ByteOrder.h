#pragma once
// Big-endian numbers in bytes, the one reading and writing of them for every
// Mac format here (AppleDouble companions, resource forks, Finder info, PNG
// chunks). Callers check the bounds first: these read and write exactly the
// bytes they are pointed at.
#include <QByteArray>

#include <cstdint>

namespace byteorder {

inline uint32_t readU32(const void *at)
{
    const auto *p = static_cast<const unsigned char *>(at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t readU24(const void *at)
{
    const auto *p = static_cast<const unsigned char *>(at);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
}

inline uint16_t readU16(const void *at)
{
    const auto *p = static_cast<const unsigned char *>(at);
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t readU32(const QByteArray &bytes, qsizetype at)
{
    return readU32(bytes.constData() + at);
}

inline uint16_t readU16(const QByteArray &bytes, qsizetype at)
{
    return readU16(bytes.constData() + at);
}

inline void putU32(void *at, uint32_t value)
{
    auto *p = static_cast<unsigned char *>(at);
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

inline void putU24(void *at, uint32_t value)
{
    auto *p = static_cast<unsigned char *>(at);
    p[0] = static_cast<unsigned char>(value >> 16);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value);
}

inline void putU16(void *at, uint16_t value)
{
    auto *p = static_cast<unsigned char *>(at);
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

inline void putU32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    putU32(bytes.data() + at, value);
}

inline void appendU32(QByteArray &bytes, uint32_t value)
{
    char b[4];
    putU32(b, value);
    bytes.append(b, 4);
}

inline void appendU16(QByteArray &bytes, uint16_t value)
{
    char b[2];
    putU16(b, value);
    bytes.append(b, 2);
}

} // namespace byteorder
