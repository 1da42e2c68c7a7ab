// Scan maps in the window: where the scans keep them, and the block map's
// and the speed graph's entries that save, open and compare them and save
// the pictures.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/IniFile.h"
#include "shell/Shell.h"
#include "surface/MapCompare.h"
#include "surface/ScanControl.h"
#include "surface/ScanMap.h"
#include "ui/BlockMapWidget.h"
#include "ui/MainWindow.h"
#include "ui/SpeedGraphWidget.h"
#include "ui/WidgetUtil.h"

namespace tsn::ui {

namespace {

constexpr const char* kMapFilter = "Map files (*.map);;All files (*)";
constexpr const char* kPngFilter = "PNG pictures (*.png)";

// The whole file, or why not; `missing` tells a file that is not there.
std::string ReadWhole(const std::string& path, std::string& out, bool& missing) {
    missing = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only ENOENT counts as missing; a file that exists but may not be read gives just the
        // error text.
        missing = errno == ENOENT;
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return "cannot read " + path + ": " + std::strerror(errno);
    // Set only on success, so a failed read leaves the caller's string alone. An empty file is a
    // success with an empty string.
    out = s.str();
    return "";
}

// `from` copied beside `to` and renamed over it, a block at a time: a long
// scan's sidecar never passes through memory whole.
std::string CopyFileAtomically(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return "cannot read " + from + ": " + std::strerror(errno);
    // The temporary file lies in the target's own folder because rename() cannot cross file
    // systems. mkstemp() fills in the X's in place and makes the file readable by its owner only,
    // which is why the mode is widened afterwards.
    std::string tmp = to + ".XXXXXX";
    const int out = ::mkstemp(tmp.data());
    if (out < 0) {
        // Saved first, because close() may change errno.
        const int e = errno;
        ::close(in);
        return "cannot write " + to + ": " + std::strerror(e);
    }
    ::fchmod(out, 0644);
    std::vector<char> buf(1 << 20);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        // A signal interrupted the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        // Zero is the end of the file; below zero, err already holds the reason.
        if (n <= 0) break;
        // write() may take less than it was given: if 4096 of 1048576 bytes go out, the next call
        // starts at offset 4096.
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes is turned into EIO, or this loop could spin forever.
            if (w <= 0) err = w < 0 ? errno : EIO;
            else done += w;
        }
        if (err) break;
    }
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (err == 0 && ::fsync(out) != 0) err = errno;
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // the cause.
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    // Replaces an existing target in one step; until then, and after any failure, the old file is
    // untouched.
    if (err == 0 && ::rename(tmp.c_str(), to.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return "cannot write " + to + ": " + std::strerror(err);
    }
    return "";
}

// A name typed without an extension gets the filter's.
std::string WithExtension(std::string path, const char* ext) {
    const std::filesystem::path p(path);
    // "scan" becomes "scan.map", but "disk.1" stays, since ".1" counts as an extension. A path
    // ending in a slash has no file name and is left alone.
    if (!p.filename().empty() && !p.has_extension()) path += ext;
    return path;
}

std::string Capitalized(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// A private folder for the maps of this window's scans, in the user's cache
// folder (a long scan's sidecar is large: not in a /tmp that may live in
// memory); empty when none could be made. Folders of windows that ended
// without removing theirs (killed) go first.
std::string MakeMapFolder(std::string& why) {
    // A variable that is set but empty counts as unset. The last choice carries the user id, so
    // that users do not share a folder under /tmp.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = cache && *cache ? std::string(cache) + "/tessaron"
                             : home && *home ? std::string(home) + "/.cache/tessaron"
                                             : std::string("/tmp/tessaron-") + std::to_string(::getuid());
    std::error_code ec;
    // A failure is not reported here: mkdtemp() below then fails as well and gives the reason.
    std::filesystem::create_directories(base, ec);
    for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("window-", 0) != 0) continue;
        // In "window-4711-a1B2c3" the next dash is at 11, so 11 - 7 = 4 characters are taken:
        // "4711".
        const std::string pid = name.substr(7, name.find('-', 7) - 7);
        // Folders named differently are left alone, and std::stol() never sees text without a
        // number, on which it would throw.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH proves it
        // gone; EPERM means it runs under another user, so its folder stays.
        if (::kill(pid_t(std::stol(pid)), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(e.path(), ec);
    }
    // The clean-up above reads the process id back out of this name, so the two must change
    // together. mkdtemp() replaces the X's in place and gives access to the owner only.
    std::string pattern = base + "/window-" + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why = "Scan maps: cannot create a folder in " + base + ": " + std::strerror(errno);
        return {};
    }
    return pattern;
}

}  // namespace

// The log gets the text even when there are no dialogs to show it.
void MainWindow::mapError(const std::string& text) {
    LogEvent(a_, text, LogLine::add, LogAlert);
    if (a_.dialogs) a_.dialogs->message(text, MsgIcon::error);
}

void MainWindow::applyMapOptions() {
    ScanControl::MapOptions m;
    m.automatic = a_.fm.SaveMapsChk.checked;
    // With automatic saving off, each scan is given the same working file in the window's folder.
    // Without such a folder the path keeps its default.
    if (!m.automatic && !mapDir_.empty()) m.path = mapDir_ + "/last-scan.map";
    // The window's own working map is no news for the log; one kept next to
    // the log is.
    m.announce = m.automatic;
    m.replay = true;
    scan_->setMapOptions(std::move(m));
}

// Needs scan_, scanMenu_ and graph_ to exist already. The folder is made before applyMapOptions()
// first runs, because the working map's path is built from it.
void MainWindow::buildMapActions() {
    std::string why;
    mapDir_ = MakeMapFolder(why);
    if (!why.empty()) LogEvent(a_, why, LogLine::add, LogAlert);
    a_.onMapOptionsChanged = [this] { applyMapOptions(); };
    applyMapOptions();

    // The block map's entries follow its scan items.
    scanMenu_->addSeparator();
    QAction* save = Named(scanMenu_->addAction("Save map..."), "SaveMapAct");
    QAction* open = Named(scanMenu_->addAction("Open map..."), "OpenMapAct");
    QAction* compare = Named(scanMenu_->addAction("Compare maps..."), "CompareMapsAct");
    QAction* picture = Named(scanMenu_->addAction("Save picture (PNG)..."), "SaveMapPictureAct");
    connect(save, &QAction::triggered, this, [this] { saveMapClick(); });
    connect(open, &QAction::triggered, this, [this] { openMapClick(); });
    connect(compare, &QAction::triggered, this, [this] { compareMapsClick(); });
    connect(picture, &QAction::triggered, this, [this] { savePictureClick(false); });

    graphMenu_ = Named(new QMenu(this), "GraphMenu");
    QAction* graphPicture = Named(graphMenu_->addAction("Save picture (PNG)..."), "SaveGraphPictureAct");
    QAction* graphOpen = Named(graphMenu_->addAction("Open map..."), "GraphOpenMapAct");
    connect(graphPicture, &QAction::triggered, this, [this] { savePictureClick(true); });
    connect(graphOpen, &QAction::triggered, this, [this] { openMapClick(); });
    graph_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(graph_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { graphMenu_->popup(graph_->mapToGlobal(at)); });

    // What may be done now, each time a menu opens.
    auto follow = [this, save, open, picture, graphPicture, graphOpen] {
        const bool idle = !scan_->running();
        const bool write = a_.ctx.WriteAllowed;
        // Asked for at each opening rather than captured once, as there may be no recorder yet.
        const MapRecorder* rec = scan_->mapRecorder();
        // Saving needs a finished map that is still on the disk: a recorder that is open is still
        // writing, and the file may have been removed since.
        save->setEnabled(idle && write && rec && !rec->isOpen() && ::access(rec->path().c_str(), F_OK) == 0);
        open->setEnabled(idle);
        graphOpen->setEnabled(idle);
        picture->setEnabled(write);
        graphPicture->setEnabled(write);
    };
    connect(scanMenu_, &QMenu::aboutToShow, this, follow);
    connect(graphMenu_, &QMenu::aboutToShow, this, follow);
}

void MainWindow::saveMapClick() {
    const MapRecorder* rec = scan_->mapRecorder();
    // Checked again although the menu entry follows the same state, because a scan may have
    // started while the menu was open.
    if (scan_->running() || !rec || !a_.dialogs || !a_.ctx.WriteAllowed) return;
    // Copied before the dialog opens: events go on being handled while it is up, so rec is not
    // used after this line.
    const std::string from = rec->path(), fromSidecar = rec->sidecarPath();
    std::string to = a_.dialogs->saveFileName("Save map", kMapFilter, a_.ctx.logDir, "scan.map");
    if (to.empty()) return;
    to = WithExtension(to, ".map");
    std::error_code ec;
    // Compares the files themselves, not the text of the paths, so a link or another spelling of
    // the same path is recognised. A target that does not exist yet gives false.
    if (std::filesystem::equivalent(from, to, ec)) return;  // it is there already

    std::string map;
    bool missing = false;
    // Read before anything at the target changes, so an unreadable map leaves the files there as
    // they were.
    if (std::string why = ReadWhole(from, map, missing); !why.empty()) return mapError("Cannot save the map: " + why);
    // Only a sidecar that is truly absent is skipped; any other access problem goes on to the
    // copy, which reports it.
    const bool sidecarMissing = ::access(fromSidecar.c_str(), F_OK) != 0 && errno == ENOENT;
    // The sidecar first: a map never stands next to another scan's blocks.
    const std::string toSidecar = SidecarPath(to);
    if (sidecarMissing) {
        // A sidecar left from a map being overwritten must go; having none to remove is fine.
        if (::unlink(toSidecar.c_str()) != 0 && errno != ENOENT)
            return mapError("Cannot save the map: cannot remove " + toSidecar + ": " + std::strerror(errno));
    } else if (std::string why = CopyFileAtomically(fromSidecar, toSidecar); !why.empty()) {
        return mapError("Cannot save the map: " + why);
    }
    if (std::string why = WriteFileAtomically(to, map); !why.empty()) return mapError("Cannot save the map: " + why);
    LogEvent(a_, "Scan map saved to " + to + (sidecarMissing ? "" : " and " + toSidecar), LogLine::add, LogInfo);
}

void MainWindow::openMapClick() {
    if (scan_->running() || !a_.dialogs) return;
    const std::string path = a_.dialogs->openFileName("Open map", kMapFilter, a_.ctx.logDir);
    if (path.empty()) return;
    std::string why;
    // The result comes back through a reference to a local, so this relies on handle() running the
    // lambda before it returns.
    handle([this, &path, &why] { why = scan_->viewMap(path); });
    if (!why.empty()) mapError(Capitalized(why));
    requestFrame();
}

void MainWindow::compareMapsClick() {
    // Built on first use and then kept, so the chosen paths and the last result are still there
    // when it is opened again.
    if (!compareDlg_) {
        compareDlg_ = Named(new QDialog(this), "CompareMapsDlg");
        compareDlg_->setWindowTitle("Compare maps");
        auto* v = new QVBoxLayout(compareDlg_);
        auto* g = new QGridLayout;
        auto field = [this, g](int row, const char* caption, const char* title, const char* edit,
                               const char* browse) {
            auto* l = new QLabel(caption, compareDlg_);
            auto* e = Named(new QLineEdit(compareDlg_), edit);
            e->setMinimumWidth(420);
            // Makes the letter marked with & in the caption, such as Alt+O, move the focus to this
            // field.
            l->setBuddy(e);
            auto* b = Named(new QToolButton(compareDlg_), browse);
            b->setText("...");
            connect(b, &QToolButton::clicked, this, [this, e, title] {
                if (!a_.dialogs) return;
                std::string dir = a_.ctx.logDir;
                // Browsing starts beside the file already entered: "/maps/a/old.map" opens
                // "/maps/a".
                if (!e->text().isEmpty()) dir = std::filesystem::path(e->text().toStdString()).parent_path();
                const std::string path = a_.dialogs->openFileName(title, kMapFilter, dir);
                if (!path.empty()) e->setText(Q(path));
            });
            g->addWidget(l, row, 0);
            g->addWidget(e, row, 1);
            g->addWidget(b, row, 2);
            return e;
        };
        QLineEdit* oldEdit = field(0, "&Old map:", "Old map", "OldMapEdit", "OldMapBrowse");
        QLineEdit* newEdit = field(1, "&New map:", "New map", "NewMapEdit", "NewMapBrowse");
        v->addLayout(g);
        auto* run = Named(new QPushButton("Compare", compareDlg_), "CompareBtn");
        run->setDefault(true);
        auto* close = new QPushButton("Close", compareDlg_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(run);
        buttons->addWidget(close);
        v->addLayout(buttons);
        auto* out = Named(new QPlainTextEdit(compareDlg_), "CompareText");
        out->setReadOnly(true);
        out->setLineWrapMode(QPlainTextEdit::NoWrap);
        out->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        out->setMinimumSize(560, 260);
        v->addWidget(out, 1);
        // Room for a drive's name and a dozen ranges without scrolling.
        compareDlg_->resize(820, 520);
        connect(close, &QPushButton::clicked, compareDlg_, &QDialog::close);
        // The captured widgets are all children of compareDlg_, so they live as long as the button
        // that uses them.
        connect(run, &QPushButton::clicked, this, [oldEdit, newEdit, out, run] {
            const std::string a = oldEdit->text().trimmed().toStdString();
            const std::string b = newEdit->text().trimmed().toStdString();
            if (a.empty() || b.empty()) {
                out->setPlainText("Choose the old and the new map.");
                return;
            }
            // Two maps of a large drive take seconds to read: the dialog says
            // so and stays alive while a thread of its own compares them.
            run->setEnabled(false);
            QApplication::setOverrideCursor(Qt::BusyCursor);
            out->setPlainText("Comparing the maps...");
            // Shared with the worker, which fills it; this side reads it only after done.get().
            auto c = std::make_shared<MapComparison>();
            // launch::async is required: a deferred task would never become ready, and the loop
            // below would not end.
            std::future<std::string> done =
                std::async(std::launch::async, [a, b, c] { return CompareMaps(a, b, *c); });
            // Repaints and timers go on between the 30 ms waits, while clicks and keys are held
            // back, so the dialog cannot be closed or a second comparison started halfway.
            while (done.wait_for(std::chrono::milliseconds(30)) != std::future_status::ready)
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            const std::string why = done.get();
            QApplication::restoreOverrideCursor();
            run->setEnabled(true);
            out->setPlainText(Q(why.empty() ? ComparisonText(*c) : "Cannot compare: " + why));
        });
    }
    // The map of the last scan is the newer one unless another was chosen.
    auto* newEdit = compareDlg_->findChild<QLineEdit*>("NewMapEdit");
    const MapRecorder* rec = scan_->mapRecorder();
    // A path already in the field is kept, and during a scan none is offered because the map is
    // still growing.
    if (newEdit->text().isEmpty() && rec && !scan_->running()) newEdit->setText(Q(rec->path()));
    compareDlg_->show();
    // The dialog is not modal and may already be open behind the window; show() alone would not
    // bring it forward.
    compareDlg_->raise();
    compareDlg_->activateWindow();
}

// The picture is taken before the file name is asked for, so it shows the state at the click even
// if a scan goes on meanwhile.
void MainWindow::savePictureClick(bool graph) {
    if (!a_.dialogs || !a_.ctx.WriteAllowed) return;
    QImage img;
    if (graph) {
        graph_->refresh();
        // With its axis labels, which are widgets of their own.
        img = graph_->grab().toImage();
    } else {
        img = map_->renderAll();
        // renderAll() signals a map it cannot draw with a null image; stopping here saves the user
        // from choosing a name for nothing.
        if (img.isNull()) {
            return mapError("The block map has too many rows for one picture (" +
                            std::to_string(a_.fm.Grid.cells.size()) + " blocks)");
        }
    }
    std::string path = a_.dialogs->saveFileName("Save picture", kPngFilter, a_.ctx.logDir,
                                                graph ? "speed.png" : "blocks.png");
    if (path.empty()) return;
    path = WithExtension(path, ".png");
    // The format is given explicitly, so the content is PNG whatever extension was typed.
    if (!img.save(Q(path), "PNG")) mapError("Cannot save the picture to " + path);
}

}  // namespace tsn::ui
