/* The physical floor for start-up: the least a WebKitGTK program does to show a page from a private
 * scheme that probes the site and moves on to it. No configuration, no bridge, no permission check.
 *
 * Two switches take it part of the way to the Hub, to tell the Hub's own cost from what any program
 * pays for the same choices: FLOOR_SANDBOX=1 runs its web process in WebKit's sandbox, and
 * FLOOR_PAGE=FILE serves that file (the Hub's launcher page, say) instead of the bare page. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><body style='background:#0c2119'><script>"
    "fetch('http://localhost:5174/_app/version.json',{mode:'no-cors',cache:'no-store'})"
    ".then(()=>{location.href='http://localhost:5174/hub';});"
    "</script></body></html>";

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* file = g_getenv("FLOOR_PAGE");
    gchar* body = NULL;
    gsize length = 0;
    if (file == NULL || !g_file_get_contents(file, &body, &length, NULL)) {
        body = g_strdup(page);
        length = sizeof page - 1;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, "text/html");
    g_object_unref(stream);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    if (g_strcmp0(g_getenv("FLOOR_SANDBOX"), "1") == 0) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    }
    webkit_web_context_register_uri_scheme(context, "floor", on_request, NULL, NULL);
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
