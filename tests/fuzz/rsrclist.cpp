// Fuzzes the Resource Browser's lists over a file whose resource fork is the
// input: showing the fork fills the type list, and selecting each type fills
// the resource list from the map. Each input's CPU time and heap are held to
// limits that grow with its size (ScaledLimits.h).
#include "ScaledLimits.h"
#include "ScratchFile.h"
#include "carbon/ResourceForkFormat.h"
#include "forks/ForkStore.h"
#include "hexview/RsrcWin.h"
#include "resfork/Helpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QTreeWidget>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Browser {
    Browser()
    {
        static int argc = 1;
        static char name[] = "fuzz_rsrclist";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        // A fork that does not open is told in a message box: answered at once.
        Helpers::setDialogRunner(
            [](QMessageBox &box, QWidget *) { return box.buttons().value(0); });
        win = new RsrcWin;
        win->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    QApplication *app;
    RsrcWin *win;
    ScratchFile scratch;
};

Browser &browser()
{
    static Browser b;
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Browser &b = browser();
    const QByteArray fork(reinterpret_cast<const char *>(data), qsizetype(size));
    ::unlink(forks::companionPath(b.scratch.file).constData());
    if (forks::writeResourceFork(b.scratch.file, fork) != forks::Status::Ok)
        std::abort();
    rsrcfork::ResourceMap map;
    const bool parses = rsrcfork::parse(fork, map) == rsrcfork::FormatError::None;

    const fuzzlimits::ScaledLimits limits(size, 0.5, 20e-6, size_t(64) << 20, 512);
    const bool shown = b.win->ShowRsrc(FolderItem::fromNativePath(b.scratch.file));
    if (shown != (parses || fork.isEmpty()))
        std::abort(); // shows exactly the forks that parse
    QTreeWidget *types = b.win->ListBox1();
    QTreeWidget *resources = b.win->ListBox2();
    if (!shown)
        return 0;
    if (types->topLevelItemCount() != int(map.types.size()))
        std::abort(); // every type the map holds
    for (int t = 0; t < types->topLevelItemCount(); ++t) {
        types->setCurrentItem(types->topLevelItem(t));
        if (resources->topLevelItemCount() != int(map.types[size_t(t)].resources.size()))
            std::abort(); // every resource of the type
    }
    return 0;
}
