#pragma once
// The framework's exception classes: one hierarchy over std::runtime_error,
// each carrying a message text (empty for most).
#include <QString>

#include <stdexcept>

class RuntimeException : public std::runtime_error {
public:
    explicit RuntimeException(const QString &message = QString())
        : std::runtime_error(message.toStdString())
    {
    }
    QString Message() const { return QString::fromStdString(what()); }
};

// A value of the wrong type, or one that cannot be held.
class TypeMismatchException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// An operation on a missing (nil) object.
class NilObjectException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// An index outside the valid range.
class OutOfBoundsException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};
