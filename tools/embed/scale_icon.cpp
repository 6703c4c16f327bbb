// Build-time tool: scale_icon <artwork.png> <size> <out.png>. Writes the artwork scaled to a
// square of <size> pixels, so the icon theme's smaller sizes are made from the one picture
// rather than kept as files of their own. Exits 1 with a message on any failure.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: scale_icon <artwork.png> <size> <out.png>\n");
        return 1;
    }
    char* end = nullptr;
    const long size = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || size < 1 || size > 4096) {
        std::fprintf(stderr, "scale_icon: bad size %s\n", argv[2]);
        return 1;
    }
    GError* error = nullptr;
    GdkPixbuf* artwork = gdk_pixbuf_new_from_file(argv[1], &error);
    if (artwork == nullptr) {
        std::fprintf(stderr, "scale_icon: %s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 1;
    }
    // Hyper is the filter that keeps the most detail when shrinking a picture a lot.
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(artwork, static_cast<int>(size), static_cast<int>(size), GDK_INTERP_HYPER);
    g_object_unref(artwork);
    if (scaled == nullptr) {
        std::fprintf(stderr, "scale_icon: cannot scale %s to %ld\n", argv[1], size);
        return 1;
    }
    const bool saved = gdk_pixbuf_save(scaled, argv[3], "png", &error, nullptr) != FALSE;
    g_object_unref(scaled);
    if (!saved) {
        std::fprintf(stderr, "scale_icon: %s: %s\n", argv[3], error->message);
        g_error_free(error);
        return 1;
    }
    return 0;
}
