#pragma once
// The "Resource Browser": lists the resource types of one file's resource
// fork and the resources of the selected type (ID, size, name); a
// double-click opens a resource's bytes in a data window. It only reads.
// Files dropped onto it are shown in its place; folders and bundles are
// turned away.
#include "framework/FolderItem.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QTreeWidget;

namespace ResourceForkReplacement {
class MacResourceFork;
}

class RsrcWin : public QMainWindow {
    Q_OBJECT
public:
    // On screen from the moment it is made; deletes itself when closed.
    explicit RsrcWin(QWidget *parent = nullptr);
    ~RsrcWin() override;

    // The type list (one column, the type codes) and the resource list
    // (columns "ID", "Size", "Name").
    QTreeWidget *ListBox1() const { return mListBox1; }
    QTreeWidget *ListBox2() const { return mListBox2; }

    void ListBox1_Change();
    void ListBox2_DoubleClick();
    void ListBox2_Change();

    // Shows each dropped file in turn; folders and bundles get a message.
    void DropObject(const std::vector<FolderItemPtr> &items);
    bool _FileClose_Action();

    // Shows the file's resource fork and brings the window to the front.
    // Any failure is reported in a message box ("Failed to read resources
    // of <name>") and answers false.
    bool ShowRsrc(const FolderItemPtr &f);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void Open();
    void listTypes();
    void listRsrcsOfType(const QString &type);
    // The resource at `index` in the current type's list, titled with its ID.
    void showData(int64_t index, int64_t id);
    void testNameAccess(const QByteArray &name, int64_t index);

    QTreeWidget *mListBox1 = nullptr;
    QTreeWidget *mListBox2 = nullptr;

    std::unique_ptr<ResourceForkReplacement::MacResourceFork> rsrc;
    QString currType;
};
