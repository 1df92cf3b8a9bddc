// What a listed row holds: its path once, shared with its result's, and
// type and status texts shared with every other row that says them.
#include "browser/ResultListModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A result for `path` whose texts are made for it alone, as the engine
// makes each row's.
ProcessingResultPtr resultFor(const QByteArray &path)
{
    auto r = std::make_shared<ProcessingResult>(FolderItem::fromNativePath(path),
                                                QStringLiteral("public.") + QStringLiteral("data"));
    r->status = QStringLiteral("needs ") + QStringLiteral("update");
    r->typeFromFileCmd = QStringLiteral("ASCII ") + QStringLiteral("text");
    r->typeText = QStringLiteral("(ASCII ") + QStringLiteral("text)");
    r->newExt = QStringLiteral("t") + QStringLiteral("xt");
    r->shareTexts();
    return r;
}

TEST(ResultRows, EachRowHoldsItsPathOnceAndSharesItsTexts)
{
    ResultListModel model;
    std::vector<ProcessingResultPtr> results;
    for (int i = 0; i < 3; ++i) {
        results.push_back(resultFor("/archive/folder/file " + QByteArray::number(i)));
        model.enter(results.back(), results.back()->typeText);
    }
    model.endBatch();
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const ProcessingResultPtr &r = results[size_t(row)];
        EXPECT_EQ(model.locationBytes(row).constData(), r->path.constData());
        EXPECT_EQ(model.Cell(row, ResultListModel::Location),
                  QStringLiteral("/archive/folder/file %1").arg(row));
        EXPECT_EQ(model.Cell(row, ResultListModel::Status), QStringLiteral("needs update"));
        EXPECT_EQ(model.Cell(row, ResultListModel::Type), QStringLiteral("(ASCII text)"));
        for (const int column :
             {ResultListModel::Type, ResultListModel::NewExt, ResultListModel::Status})
            EXPECT_EQ(model.Cell(row, column).constData(), model.Cell(0, column).constData())
                << "column " << column;
        EXPECT_EQ(r->uti.constData(), results[0]->uti.constData());
        EXPECT_EQ(r->typeFromFileCmd.constData(), results[0]->typeFromFileCmd.constData());
    }
}

// A row whose file was renamed after it was examined keeps its place and
// shows the path the file has now.
TEST(ResultRows, ARenamedFilesRowShowsItsNewPath)
{
    ResultListModel model;
    const ProcessingResultPtr r = resultFor("/archive/report");
    model.enter(r, r->typeText);
    const ProcessingResultPtr renamed = resultFor("/archive/report");
    renamed->f = FolderItem::fromNativePath("/archive/report.pdf");
    model.enter(renamed, renamed->typeText);
    model.endBatch();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.locationBytes(0), QByteArray("/archive/report.pdf"));
    EXPECT_EQ(model.Cell(0, ResultListModel::Location), QStringLiteral("/archive/report.pdf"));
    EXPECT_EQ(model.findPath("/archive/report.pdf"), 0);
    EXPECT_EQ(model.findPath("/archive/report"), -1);
}

} // namespace
