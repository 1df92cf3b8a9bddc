#pragma once
// The one reading of a hexadecimal digit, for everything that parses hex
// text (the xattr helper's values, the hex view's typed and pasted bytes,
// percent escapes in URLs).

namespace hexdigit {

// The digit's value, 0 to 15, in either letter case; -1 for any other
// character or key code.
constexpr int value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool isDigit(int c)
{
    return value(c) >= 0;
}

} // namespace hexdigit
