#pragma once
// A platform function looked up by name at run time is missing.
#include "framework/Exceptions.h"

class FunctionNotFoundException : public RuntimeException {
public:
    FunctionNotFoundException(const QString &function, const QString &library)
        : RuntimeException(QStringLiteral("Could not load %1 from %2.").arg(function, library))
    {
    }
};
