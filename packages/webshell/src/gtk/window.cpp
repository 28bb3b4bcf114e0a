// The GTK backend's windows: making them from their WindowSpec, the requests the shell makes of
// them, and what the window system reports.

#include <cmath>
#include <cstdio>
#include <string>

#include "backend.hpp"

namespace webshell::gtk {

// Builds the GTK window and its vertical box from the WindowSpec and stores it under id, but
// leaves it hidden here. The NativeWindow keeps the resizable, maximizable, minimizable and
// closable flags because on_realize needs them later: window manager functions can be set only
// once the GdkWindow exists.
tovarine::Result<void> GtkBackend::create_window(WindowId id, const WindowSpec& spec,
                                                 const std::optional<Image>& icon) {
    auto native = std::make_unique<NativeWindow>();
    native->id = id;
    native->backend = this;
    native->resizable = spec.resizable;
    native->maximizable = spec.maximizable;
    native->minimizable = spec.minimizable;
    native->closable = spec.closable;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return tovarine::fail("GTK could not make a window.");
    GtkWindow* window = GTK_WINDOW(widget);
    native->window = widget;
    gtk_window_set_title(window, spec.title.c_str());
    // Sizes are rounded to the nearest pixel, so 799.6 by 600.4 becomes 800 by 600; width and
    // height are kept for the box's size request further down.
    int width = static_cast<int>(std::lround(spec.width));
    int height = static_cast<int>(std::lround(spec.height));
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_resizable(window, spec.resizable);
    // An explicit position wins over centring, and its coordinates are truncated rather than
    // rounded.
    if (spec.position) {
        gtk_window_move(window, static_cast<int>(spec.position->x),
                        static_cast<int>(spec.position->y));
    } else if (spec.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_focus_on_map(window, spec.focus);
    gtk_window_set_accept_focus(window, spec.focusable);
    if (spec.visible_on_all_workspaces) gtk_window_stick(window);
    if (spec.fullscreen) gtk_window_fullscreen(window);
    if (spec.maximized) gtk_window_maximize(window);
    // GDK reads only the fields whose hint bit is set, so with only a minimum size the zeroed
    // maximum fields are ignored.
    if (spec.min_size || spec.max_size) {
        GdkGeometry geometry{};
        int hints = 0;
        if (spec.min_size) {
            geometry.min_width = static_cast<int>(spec.min_size->width);
            geometry.min_height = static_cast<int>(spec.min_size->height);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (spec.max_size) {
            geometry.max_width = static_cast<int>(spec.max_size->width);
            geometry.max_height = static_cast<int>(spec.max_size->height);
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    // The parent is named by label: the window is made transient for each open window whose stored
    // label equals it, the last match winning, and a label that matches no window leaves it
    // without an owner.
    if (spec.parent) {
        for (const auto& [other_id, other] : windows_) {
            if (other_labels_[other_id] == *spec.parent)
                gtk_window_set_transient_for(window, GTK_WINDOW(other->window));
        }
    }
    // The icon is used only if its buffer holds at least width × height × 4 bytes of RGBA, for
    // example 1024 bytes for a 16 by 16 icon; otherwise no icon is set.
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() >= static_cast<std::size_t>(icon->width) * icon->height * 4) {
        // g_bytes_new copies the pixels and the pixbuf takes its own reference to the bytes, so
        // both local references can be dropped once the icon is set.
        GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    if (spec.background_color) {
        // The name is unique to the window's id, so the CSS rule reaches this window alone; an
        // alpha of 128 is written as 0.502.
        std::string name = "webshell-window-" + std::to_string(id);
        gtk_widget_set_name(widget, name.c_str());
        const Color& c = *spec.background_color;
        char css[160];
        std::snprintf(css, sizeof css, "#%s { background-color: rgba(%d,%d,%d,%.3f); }",
                      name.c_str(), c.red, c.green, c.blue, c.alpha / 255.0);
        // The style context keeps its own reference to the provider, so the rule stays in force
        // after the local reference is dropped.
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }

    native->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A window that cannot be resized takes the size its content asks for: ask for the
    // WindowSpec's size.
    if (!spec.resizable) gtk_widget_set_size_request(native->box, width, height);
    gtk_container_add(GTK_CONTAINER(widget), native->box);
    gtk_widget_show(native->box);

    // Each handler gets the NativeWindow as its data; it stays valid because windows_ owns it
    // until on_destroy erases it.
    g_signal_connect(widget, "realize", G_CALLBACK(&GtkBackend::on_realize), native.get());
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkBackend::on_delete), native.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(&GtkBackend::on_destroy), native.get());
    // Labels are kept apart from the NativeWindow, keyed by id, so a later window can find its
    // parent by label.
    other_labels_[id] = spec.label;
    windows_[id] = std::move(native);
    return {};
}

tovarine::Result<void> GtkBackend::window_request(WindowId id, WindowRequest kind) {
    auto found = windows_.find(id);
    if (found == windows_.end()) return tovarine::fail(std::string(detail::window_closed_text));
    NativeWindow& native = *found->second;
    GtkWindow* window = GTK_WINDOW(native.window);
    switch (kind) {
        case WindowRequest::show:
            gtk_widget_show(native.window);
            gtk_window_present(window);
            return {};
        case WindowRequest::hide:
            gtk_widget_hide(native.window);
            return {};
        case WindowRequest::minimize:
            gtk_window_iconify(window);
            return {};
        case WindowRequest::maximize:
            gtk_window_maximize(window);
            return {};
        case WindowRequest::close:
            // Destroying the widget runs on_destroy, which erases this entry, so `native` must not
            // be used after this line.
            gtk_widget_destroy(native.window);
            return {};
        case WindowRequest::start_dragging:
            // Uses the button, root position and time recorded by on_button_press; can_start_drag
            // tells whether that press is still held.
            gtk_window_begin_move_drag(window, static_cast<gint>(native.button),
                                       static_cast<gint>(native.x_root),
                                       static_cast<gint>(native.y_root), native.time);
            // The window manager now owns the button until its release.
            native.pressed = false;
            return {};
    }
    // Reached only for a value outside the listed enumerators, since every listed case returns.
    return tovarine::fail("Unknown window request.");
}

bool GtkBackend::is_visible(WindowId id) const {
    auto found = windows_.find(id);
    // A closed window reports false rather than failing.
    return found != windows_.end() && gtk_widget_get_visible(found->second->window);
}

bool GtkBackend::can_start_drag(WindowId id) const {
    auto found = windows_.find(id);
    // True only between a press recorded on the web view and its release, or until a drag has been
    // started from it.
    return found != windows_.end() && found->second->pressed;
}

// Returns null both when no owner is given and when the owner's window has already closed.
GtkWindow* GtkBackend::owner_of(const std::optional<Window>& owner) const {
    if (!owner) return nullptr;
    auto found = windows_.find(owner->id());
    return found == windows_.end() ? nullptr : GTK_WINDOW(found->second->window);
}

void GtkBackend::on_realize(GtkWidget* widget, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    // With GDK_FUNC_ALL in the mask, the other bits name what the window manager must not
    // offer.
    int removed = GDK_FUNC_ALL;
    if (!native->resizable) removed |= GDK_FUNC_RESIZE;
    // A window that cannot be resized loses maximize as well, even when maximizable is set.
    if (!native->maximizable || !native->resizable) removed |= GDK_FUNC_MAXIMIZE;
    if (!native->minimizable) removed |= GDK_FUNC_MINIMIZE;
    if (!native->closable) removed |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(removed));
}

// Returning TRUE stops GTK's default handling, which would destroy the window at once.
gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // The shell decides; the window stays until it asks for the close.
    native->backend->host_->on_close_requested(native->id);
    return TRUE;
}

void GtkBackend::on_destroy(GtkWidget*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    GtkBackend* self = native->backend;
    // The id is copied out because erasing the window below frees `native`.
    WindowId id = native->id;
    // The window's web views go first; the loop advances with erase's return value, so no erased
    // iterator is used.
    for (auto it = self->webviews_.begin(); it != self->webviews_.end();) {
        it = it->second->window == id ? self->webviews_.erase(it) : std::next(it);
    }
    self->other_labels_.erase(id);
    self->windows_.erase(id);  // `native` is gone from here on
    // The host hears of the end only after both maps are clear of the window.
    self->host_->on_window_destroyed(id);
}

gboolean GtkBackend::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // GDK also sends extra double- and triple-click events after the plain presses; only plain
    // presses are recorded here.
    if (event->type == GDK_BUTTON_PRESS) {
        native->pressed = true;
        native->button = event->button;
        native->x_root = event->x_root;
        native->y_root = event->y_root;
        native->time = event->time;
    }
    return FALSE;  // the page gets the press as well
}

gboolean GtkBackend::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    // A drag starts only while the button that was pressed is still down.
    if (native->pressed && event->button == native->button) native->pressed = false;
    // FALSE lets the page receive the release as well.
    return FALSE;
}

}  // namespace webshell::gtk
