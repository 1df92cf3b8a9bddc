// Fuzzes what Quick Look prepares and lays out for a file: the first byte
// chooses the file's name (a text file, a text clipping, an internet
// location or other data) and whether the rest is its data fork or the
// resource fork in its companion; the preview is loaded (as the panel's
// worker does), turned into the text the window shows, shown and painted. Each input's CPU time and
// heap are held to limits that grow with its size (ScaledLimits.h).
#include "ScaledLimits.h"
#include "forks/ForkStore.h"
#include "quicklook/PreviewContent.h"
#include "quicklook/QLPreviewPanel.h"
#include "quicklook/QLPreviewWindow.h"

#include <QApplication>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *kNames[] = {"notes.txt", "clip.textClipping", "place.webloc", "blob"};

struct Preview {
    Preview()
    {
        static int argc = 1;
        static char name[] = "fuzz_quicklook";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        panel = new QLPreviewPanel;
        window = static_cast<QLPreviewWindow *>(panel->window());
        window->show();
        char folder[] = "/tmp/tarvelo-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        dir = folder;
    }
    ~Preview()
    {
        for (const char *name : kNames) {
            const QByteArray path = dir + '/' + name;
            ::unlink(forks::companionPath(path).constData());
            ::unlink(path.constData());
        }
        ::rmdir(dir.constData());
    }
    QApplication *app;
    QLPreviewPanel *panel;
    QLPreviewWindow *window;
    QByteArray dir;
};

Preview &preview()
{
    static Preview p;
    return p;
}

void writeFile(const QByteArray &path, const char *bytes, size_t size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes, size) != ssize_t(size))
        std::abort();
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Preview &p = preview();
    const QByteArray path = p.dir + '/' + kNames[data[0] % 4];
    const char *rest = reinterpret_cast<const char *>(data + 1);
    ::unlink(forks::companionPath(path).constData());
    if (data[0] & 4) {
        writeFile(path, "data", 4);
        if (forks::writeResourceFork(path, QByteArray(rest, qsizetype(size - 1))) !=
            forks::Status::Ok)
            std::abort();
    } else {
        writeFile(path, rest, size - 1);
    }

    // Images may take what their bounds allow whatever their size on disk
    // (PreviewImage.h: 64 MiB of a decoded image, or 128 MiB of a JPEG's
    // coefficients, and the scaled copies): the heap limit starts above
    // that. So may their CPU time: a PNG of 16 KB decodes to 4096 x 4096
    // pixels, within the bounds, in about 0.85 s here (1.6 s on a busy
    // machine); the time limit starts ten times above that work alone.
    const fuzzlimits::ScaledLimits limits(size, 10.0, 20e-6, size_t(160) << 20, 512);
    const quicklook::PreviewContent content =
        quicklook::loadPreview(path, QLPreviewPanel::kMaxPreviewBytes);
    const QString shown = quicklook::previewText(content);
    if (content.kind == quicklook::PreviewContent::Kind::Text &&
        shown.size() < content.text.size() &&
        !shown.endsWith(QStringLiteral("[The preview shows only the beginning of the content.]")))
        std::abort(); // breaking lines drops nothing; only the line cap cuts, and says so
    p.window->showContent(content);
    p.window->grab();
    while (!p.window->textComplete()) // a long text, laid out in parts
        QCoreApplication::processEvents();
    return 0;
}
