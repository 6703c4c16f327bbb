// Watches an X display for top-level windows being mapped, for the start-up benchmark.
//
//     map_watch [--shot DIR]
//
// Prints "ready" once it listens, then one line per MapNotify of a top-level window (a child
// of the root window that is not override-redirect): the CLOCK_MONOTONIC time in milliseconds
// (the clock of Python's time.monotonic) and the window id. With --shot, the window's pixels
// are read at that moment, before its program had a chance to draw after the map, and again
// 20, 60 and 150 ms later, and written to DIR/map-<n>-<ms>.ppm (n counts the maps): what the
// user sees first.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static void shoot(Display* display, Window window, const char* dir, int count, int after_ms) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0) {
        return;
    }
    XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                              AllPlanes, ZPixmap);
    if (image == NULL) {
        return;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/map-%d-%03d.ppm", dir, count, after_ms);
    FILE* out = fopen(path, "wb");
    if (out != NULL) {
        fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const unsigned char rgb[3] = {(unsigned char)((pixel & image->red_mask) >> 16),
                                              (unsigned char)((pixel & image->green_mask) >> 8),
                                              (unsigned char)(pixel & image->blue_mask)};
                fwrite(rgb, 1, 3, out);
            }
        }
        fclose(out);
    }
    XDestroyImage(image);
}

static int ignore_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    const char* shot_dir = argc > 2 && strcmp(argv[1], "--shot") == 0 ? argv[2] : NULL;
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "map_watch: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    int count = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect || event.xmap.event != root) {
            continue;
        }
        const double at = now_ms();
        printf("%.3f %lu\n", at, (unsigned long)event.xmap.window);
        fflush(stdout);
        if (shot_dir != NULL) {
            ++count;
            // A window that is gone by a later shot only makes XGetImage fail; ignore that.
            XSetErrorHandler(ignore_error);
            static const int later_ms[] = {0, 20, 60, 150};
            for (unsigned i = 0; i < sizeof later_ms / sizeof later_ms[0]; ++i) {
                while (now_ms() < at + later_ms[i]) {
                    const struct timespec pause = {0, 1000000};
                    nanosleep(&pause, NULL);
                }
                shoot(display, event.xmap.window, shot_dir, count, later_ms[i]);
            }
        }
    }
}
