/* playplace: puts the keypad's screen beside the terminal's on the X display. Each Wine
 * desktop is a top-level X window named after its desktop; without a window manager they
 * all lie at the top left, one over the other.
 *
 *   playplace TERMINAL KEYPAD [TIMEOUT_MS]
 *
 * waits (up to TIMEOUT_MS, default 20000) until both windows are there, then moves the
 * keypad's window to the right of the terminal's. Exit code 0 when placed, 1 otherwise.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int NameStarts(Display* display, Window w, const char* prefix)
{
    char* name = NULL;
    int match = 0;
    if (XFetchName(display, w, &name) && name) {
        size_t n = strlen(prefix);
        /* Wine names a desktop's window "<desktop> - Wine desktop". */
        match = strncmp(name, prefix, n) == 0 && strcmp(name + n, " - Wine desktop") == 0;
        XFree(name);
    }
    return match;
}

/* The window named for the desktop, among the root's children and their children (a
 * window manager puts top-level windows into frames of its own). */
static Window Find(Display* display, Window parent, const char* desktop, int depth)
{
    Window root, up, *children = NULL, found = 0;
    unsigned int n = 0, i;
    if (!XQueryTree(display, parent, &root, &up, &children, &n))
        return 0;
    for (i = 0; i < n && !found; ++i) {
        if (NameStarts(display, children[i], desktop))
            found = children[i];
        else if (depth > 0)
            found = Find(display, children[i], desktop, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

static long NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int main(int argc, char** argv)
{
    Display* display;
    Window terminal = 0, keypad = 0, child;
    long deadline;
    int x = 0, y = 0;
    XWindowAttributes attributes;
    if (argc < 3) {
        fprintf(stderr, "usage: playplace TERMINAL KEYPAD [TIMEOUT_MS]\n");
        return 2;
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "playplace: no X display\n");
        return 1;
    }
    deadline = NowMs() + (argc > 3 ? atol(argv[3]) : 20000);
    for (;;) {
        terminal = Find(display, DefaultRootWindow(display), argv[1], 2);
        keypad = Find(display, DefaultRootWindow(display), argv[2], 2);
        if ((terminal && keypad) || NowMs() > deadline)
            break;
        struct timespec pause = {0, 50 * 1000000L};
        nanosleep(&pause, NULL);
    }
    if (!terminal || !keypad) {
        fprintf(stderr, "playplace: no window for desktop %s\n", terminal ? argv[2] : argv[1]);
        return 1;
    }
    XGetWindowAttributes(display, terminal, &attributes);
    XTranslateCoordinates(display, terminal, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XMoveWindow(display, keypad, x + attributes.width + 8, y);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
