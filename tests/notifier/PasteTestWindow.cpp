// A window for the focus watcher's tests. It sets "_NET_WM_PID" on its window
// (not with --no-pid), prints "ready <window id>" and then, for each line on
// its input, makes the windows the line names active in turn, as a window
// manager would, by setting the root window's "_NET_ACTIVE_WINDOW"; "self"
// names its own window. All changes of one line go out together; it answers
// "done" after each line and ends at the end of its input.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const bool withPid = !(argc > 1 && std::strcmp(argv[1], "--no-pid") == 0);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::printf("no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 50, 50, 0, 0, 0);
    if (withPid) {
        const long pid = getpid();
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("ready %lu\n", window);
    std::fflush(stdout);

    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const long id = word == "self" ? static_cast<long>(window) : std::stol(word);
            XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&id), 1);
        }
        XSync(display, False);
        std::printf("done\n");
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
