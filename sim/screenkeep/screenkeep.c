/* screenkeep: keeps the picture of every desktop of the simulated terminal's X server.
 *
 *   screenkeep        (with DISPLAY set; prints "ready" once it holds the screen)
 *
 * Without a window manager every Wine virtual desktop is an X window at the top left
 * of the X screen, so the desktops lie on top of each other, and the X server keeps no
 * pixels of what is covered: a screenshot of a desktop under another would come out
 * black. This asks the server to draw every top-level window into a picture of its own
 * (automatic redirection of the Composite extension), so that each desktop's pixels
 * can be read whether it is on top or not. The request lasts as long as this
 * program's connection: it runs until it is ended or the X server goes away.
 *
 * It also gives the server a resource database (the root window's RESOURCE_MANAGER)
 * when it has none. Without one, Xlib looks for ~/.Xdefaults and ~/.Xdefaults-HOST
 * again on every XGetDefault, and Wine asks for a default each time a font is
 * selected: hundreds of failed file opens while a program paints its first dialog.
 * The one entry names nothing that Xlib or Wine reads. */
#include <stdio.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

static void GiveResourceDatabase(Display* display)
{
    static const char RESOURCES[] = "termsim.display:\tsimulated terminal\n";
    Atom name = XInternAtom(display, "RESOURCE_MANAGER", False);
    Window root = RootWindow(display, 0);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* value = NULL;
    if (XGetWindowProperty(display, root, name, 0, 0, False, AnyPropertyType, &type, &format, &items, &left,
                           &value) == Success && value)
        XFree(value);
    if (type != None)
        return;   /* somebody's resources are there already */
    XChangeProperty(display, root, name, XA_STRING, 8, PropModeReplace, (const unsigned char*)RESOURCES,
                    (int)strlen(RESOURCES));
}

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "screenkeep: cannot open the X display\n");
        return 1;
    }
    int eventBase, errorBase, major = 0, minor = 2;
    if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
        !XCompositeQueryVersion(display, &major, &minor)) {
        fprintf(stderr, "screenkeep: the X server has no Composite extension\n");
        return 1;
    }
    for (int s = 0; s < ScreenCount(display); ++s)
        XCompositeRedirectSubwindows(display, RootWindow(display, s), CompositeRedirectAutomatic);
    GiveResourceDatabase(display);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    /* Sleeps in the X connection; Xlib ends the program when the server goes away. */
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
