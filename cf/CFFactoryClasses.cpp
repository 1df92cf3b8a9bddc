/*
 * Registers each factory-made wrapper class with the type factory, one call per class, each
 * pairing a platform type ID with a constructor lambda.
 */
#include "cf/CFFactoryClasses.h"

#include "cf/CFArray.h"
#include "cf/CFBoolean.h"
#include "cf/CFBundle.h"
#include "cf/CFData.h"
#include "cf/CFDate.h"
#include "cf/CFDictionary.h"
#include "cf/CFMutableData.h"
#include "cf/CFMutableString.h"
#include "cf/CFNull.h"
#include "cf/CFNumber.h"
#include "cf/CFString.h"
#include "cf/CFURL.h"

// One line per wrapper class the factory makes; errors, streams and other
// types stay plain CFType wrappers.
void registerFactoryClasses()
{
    CFArray::RegisterWithFactory();
    // CFMutableDictionary, CFMutableString and CFMutableData register under their base class's
    // type ID with a different second number, so one type ID can map to more than one wrapper.
    CFMutableArray::RegisterWithFactory();
    CFBoolean::RegisterWithFactory();
    CFBundle::RegisterWithFactory();
    CFData::RegisterWithFactory();
    CFDate::RegisterWithFactory();
    CFDictionary::RegisterWithFactory();
    CFMutableDictionary::RegisterWithFactory();
    CFNumber::RegisterWithFactory();
    CFString::RegisterWithFactory();
    CFNull::RegisterWithFactory();
    CFMutableString::RegisterWithFactory();
    CFMutableData::RegisterWithFactory();
    CFURL::RegisterWithFactory();
}
