/* The physical floor for start-up: the least a WebKitGTK program does to show a page from a private
 * scheme that probes the site and moves on to it. No configuration, no bridge, no permission check. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><body style='background:#0c2119'><script>"
    "fetch('http://localhost:5174/_app/version.json',{mode:'no-cors',cache:'no-store'})"
    ".then(()=>{location.href='http://localhost:5174/hub';});"
    "</script></body></html>";

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "floor", on_request, NULL, NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index");
    gtk_main();
    return 0;
}
