#pragma once
// The CoreFoundation C API of this platform: values, collections, errors and
// bundles, under CoreFoundation's own names and semantics.
#include "corefoundation/CFArray.h"
#include "corefoundation/CFBase.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFError.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"
// Property lists, URLs, streams, preferences and mutable values.
#include "corefoundation/CFLocale.h"
#include "corefoundation/CFMutableData.h"
#include "corefoundation/CFMutableString.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFStream.h"
#include "corefoundation/CFURL.h"
