#pragma once
// A preview panel over a fixed list of items, and the waits on it that the
// panel's tests share.
#include "quicklook/QLPreviewPanel.h"
#include "support/Waits.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

// A panel over the fixed list `items`.
class ItemListPanel : public QLPreviewPanel {
public:
    std::vector<FolderItemPtr> items;

protected:
    int numberOfPreviewItems() override { return static_cast<int>(items.size()); }
    FolderItemPtr previewItemAtIndex(int index) override { return items.at(index); }
};

// Waits until the panel shows its current item's preview, not the
// placeholder.
inline bool prepared(const QLPreviewPanel &panel)
{
    return waits::until(
        [&panel] { return panel.previewKind() != QLPreviewPanel::PreviewKind::Pending; });
}

// Shows the panel and waits until it is the active window with its current
// item's preview.
inline ::testing::AssertionResult shownAndPrepared(QLPreviewPanel &panel)
{
    panel.Show();
    if (!QTest::qWaitForWindowActive(panel.window(), waits::kBackstopSeconds * 1000))
        return ::testing::AssertionFailure() << "the panel never became the active window";
    if (!prepared(panel))
        return ::testing::AssertionFailure() << "the panel never showed its item's preview";
    return ::testing::AssertionSuccess();
}
