// Parsing and writing property lists through the wrappers.
#include "cf/CFPropertyListIO.h"
#include "cf/CFArray.h"
#include "cf/CFDictionary.h"
#include "cf/CFString.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(CFPropertyListIO, XmlDictionaryParsesAndClearsTheError)
{
    // The error is preset so the test shows that a successful parse clears it. With 0 as the
    // second argument, the dictionary comes back immutable, not as CFMutableDictionary.
    QString error = "stale message";
    const CFPropertyListPtr list = CoreFoundation::NewCFPropertyListFromXML(
        QByteArray("<plist><dict><key>URL</key><string>http://x/</string></dict></plist>"), 0,
        error);
    const auto dict = std::dynamic_pointer_cast<CFDictionary>(list);
    ASSERT_TRUE(dict);
    EXPECT_FALSE(std::dynamic_pointer_cast<CFMutableDictionary>(list));
    EXPECT_EQ(dict->Count(), 1);
    EXPECT_TRUE(error.isEmpty());
}

TEST(CFPropertyListIO, TextThatIsNoListGivesNilAndAMessage)
{
    QString error;
    // Both text that is not a list and empty data give nil with a non-empty message.
    EXPECT_FALSE(CoreFoundation::NewCFPropertyListFromXML(QByteArray("not a list"), 0, error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(CoreFoundation::NewCFPropertyListFromXML(QByteArray(), 0, error));
    EXPECT_FALSE(error.isEmpty());
    // A null CFDataPtr is not treated as empty data: it throws NilObjectException.
    EXPECT_THROW(CoreFoundation::NewCFPropertyListFromXML(CFDataPtr(), 0, error),
                 NilObjectException);
}

TEST(CFPropertyListIO, ArrayRootIsNoDictionary)
{
    QString error;
    const CFPropertyListPtr list = CoreFoundation::NewCFPropertyListFromXML(
        QByteArray("<plist><array><true/></array></plist>"), 0, error);
    EXPECT_TRUE(std::dynamic_pointer_cast<CFArray>(list));
    EXPECT_FALSE(std::dynamic_pointer_cast<CFDictionary>(list));
    // With 1 as the second argument, the same array comes back as a CFMutableArray.
    const CFPropertyListPtr mutableList = CoreFoundation::NewCFPropertyListFromXML(
        QByteArray("<plist><array><true/></array></plist>"), 1, error);
    EXPECT_TRUE(std::dynamic_pointer_cast<CFMutableArray>(mutableList));
}

TEST(CFPropertyListIO, BinaryWrittenToAFileParsesBackEqual)
{
    QTemporaryDir dir;
    auto dict = std::make_shared<CFMutableDictionary>();
    dict->Value(CoreFoundation::CFString("URL"), CoreFoundation::CFString("http://a b/"));
    dict->Value(CoreFoundation::CFString("OSType-Data"),
                std::make_shared<CFData>(QByteArray("\0\1\2", 3)));
    const auto url = std::make_shared<CFURL>(
        FolderItem::fromNativePath(QFile::encodeName(dir.filePath("data fork #1"))));

    QString error = "stale";
    // This stream is never opened, so Write returns false.
    const auto closed = std::make_shared<CFWriteStream>(url, false);
    EXPECT_FALSE(CoreFoundation::Write(dict, closed, CoreFoundation::kFormatBinary, error))
        << "a stream that was never opened takes no bytes";

    // An opened stream on the same URL takes the whole binary list. The file must be read only
    // after Close, so that all bytes have reached it.
    const auto stream = std::make_shared<CFWriteStream>(url, false);
    ASSERT_TRUE(stream->Open());
    EXPECT_TRUE(CoreFoundation::Write(dict, stream, CoreFoundation::kFormatBinary, error));
    EXPECT_TRUE(error.isEmpty());
    stream->Close();

    QFile file(dir.filePath("data fork #1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Binary output starts with the bplist00 signature, and the same reader parses it back into a
    // dictionary equal to the one written.
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    const CFPropertyListPtr back = CoreFoundation::NewCFPropertyListFromXML(bytes, 0, error);
    const auto backDict = std::dynamic_pointer_cast<CFDictionary>(back);
    ASSERT_TRUE(backDict);
    EXPECT_TRUE(backDict->Equals(dict));
    // A null property list throws NilObjectException.
    EXPECT_THROW(CoreFoundation::Write(nullptr, stream, 200, error), NilObjectException);
}

} // namespace
