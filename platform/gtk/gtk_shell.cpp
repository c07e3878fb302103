/*
 * Carries desktop requests from any thread to the GTK main loop. Requests without an answer are
 * posted with copies of their arguments and return at once; the clipboard read and the focus query
 * wait through call_on_main(), and the dialogs wait through DialogRun, whose answer travels back
 * in a promise. Posted work that needs the main window asks for it when it runs and does nothing,
 * or gives the no-answer result, once the window is gone. exit() and restart() leave their result
 * in atomics before the window is destroyed, which ends the loop.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <libnotify/notify.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <future>

#include "core/text/fill.hpp"
#include "platform/activation_token.hpp"
#include "platform/gtk/main_thread.hpp"

namespace quarn::platform {
namespace {

// Shows a dialog on the main loop and waits, on the calling worker thread, for its answer.
// `read` turns the dialog and its response into the answer; a dialog that goes away without one
// (the main window was destroyed, taking its dialogs along) gets GTK_RESPONSE_NONE.
template <class T>
class DialogRun {
 public:
  using Build = std::function<GtkWidget*(GtkWindow* parent)>;
  using Read = std::function<T(GtkWidget* dialog, int response)>;

  // Blocks until the dialog is answered, so it must not run on the main thread: the wait would
  // stop the loop that has to show the dialog. Because the caller waits, `build` may refer to the
  // caller's local variables; it runs before the answer is given.
  static T run(MainWindow& main, Build build, Read read) {
    // Owned by the posted work and then by the dialog's signals; it is deleted either when there
    // is no parent window or in on_destroy().
    auto* run = new DialogRun(std::move(read));
    auto answer = run->promise_.get_future();
    post_to_main([&main, run, build = std::move(build)] {
      GtkWindow* parent = main.window();
      if (parent == nullptr) {
        run->answer(nullptr, GTK_RESPONSE_NONE);
        delete run;
        return;
      }
      GtkWidget* dialog = build(parent);
      gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      main.track_focus(GTK_WINDOW(dialog));
      g_signal_connect(dialog, "response", G_CALLBACK(&DialogRun::on_response), run);
      g_signal_connect(dialog, "destroy", G_CALLBACK(&DialogRun::on_destroy), run);
      gtk_widget_show_all(dialog);
    });
    return answer.get();
  }

 private:
  explicit DialogRun(Read read) : read_(std::move(read)) {}

  // A clicked button leads here twice, from the response and then from the destruction that
  // follows. The first answer stands, and a promise set twice would throw.
  void answer(GtkWidget* dialog, int response) {
    if (answered_) return;
    answered_ = true;
    promise_.set_value(read_(dialog, response));
  }
  // The answer is read before the dialog is destroyed, because `read_` may still need its widgets,
  // such as the chooser or the password field.
  static void on_response(GtkDialog* dialog, int response, gpointer self) {
    static_cast<DialogRun*>(self)->answer(GTK_WIDGET(dialog), response);
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
  // Reached after a response as well as when the parent takes the dialog along, so the run is
  // freed once, here.
  static void on_destroy(GtkWidget* dialog, gpointer self) {
    auto* run = static_cast<DialogRun*>(self);
    run->answer(dialog, GTK_RESPONSE_NONE);
    delete run;
  }

  Read read_;
  std::promise<T> promise_;
  bool answered_ = false;
};

GtkWidget* file_chooser(GtkWindow* parent, const FileDialog& dialog, GtkFileChooserAction action,
                        const char* accept_label) {
  GtkWidget* chooser =
      gtk_file_chooser_dialog_new(dialog.title.c_str(), parent, action, "_Cancel",
                                  GTK_RESPONSE_CANCEL, accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  for (const auto& [name, patterns] : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(files, filter);
  }
  // An existing directory is opened as it is. For saving, "/home/u/a.txt" gives the folder
  // "/home/u" and the proposed name "a.txt"; a bare "a.txt" gives only the name. For opening, a
  // path that is no directory is ignored.
  if (!dialog.default_path.empty()) {
    const std::filesystem::path path = dialog.default_path;
    if (std::filesystem::is_directory(path)) {
      gtk_file_chooser_set_current_folder(files, path.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      if (path.has_parent_path())
        gtk_file_chooser_set_current_folder(files, path.parent_path().c_str());
      gtk_file_chooser_set_current_name(files, path.filename().c_str());
    }
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  }
  return chooser;
}

std::vector<std::string> chosen_files(GtkWidget* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
  for (GSList* item = names; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<char*>(item->data));
  }
  // GTK hands over the list and its strings, so both are freed after the copies are made.
  g_slist_free_full(names, g_free);
  return paths;
}

}  // namespace

GtkShell::GtkShell(MainWindow& window, std::filesystem::path icon_dir,
                   std::function<void(const std::string& id)> tray_activated)
    : window_(window), tray_(std::move(icon_dir), std::move(tray_activated)) {}

void GtkShell::show_main_window() {
  show_main_window_for_launch({});
}

void GtkShell::show_main_window_for_launch(std::string_view activation_token) {
  // The token is copied because the view may end before the loop gets to this work.
  post_to_main([this, token = std::string(activation_token)] {
    GtkWindow* window = window_.window();
    if (window == nullptr) return;
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    if (token.empty()) {
      gtk_window_present(window);
      return;
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    // The focus request takes the display's token, once; without one GTK asks the compositor for
    // a token of its own, which a desktop that guards the focus does not honour.
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
      gtk_window_present(window);
      return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
      // The id goes on the window (_NET_STARTUP_ID), which ends the launcher's startup
      // notification; its time, the moment of the user's action that began the launch, is what
      // the window manager weighs the focus request against. Without it the request counts as the
      // program's own and may only mark the window as wanting attention.
      gtk_window_set_startup_id(window, token.c_str());
      const auto time = startup_id_time(token);
      gtk_window_present_with_time(window, time ? *time : GDK_CURRENT_TIME);
      return;
    }
#endif
    (void)display;
    gtk_window_present(window);
  });
}

// The code is stored before the destruction is posted, so it is in place when the loop ends.
// Destroying the window directly sends no delete event, so the close_requested handler is not
// asked.
void GtkShell::exit(int code) {
  exit_code_ = code;
  // Destroying the window runs the exit flush and then ends the loop.
  post_to_main([this] {
    if (GtkWindow* window = window_.window()) gtk_widget_destroy(GTK_WIDGET(window));
  });
}

void GtkShell::restart() {
  // Set before exit() for the same reason: a reader of restart_requested() after the loop finds it
  // already true.
  restart_ = true;
  exit(0);
}

// Takes no position: the window starts the move from the last button press it recorded, and
// nothing happens if the button is already up.
void GtkShell::start_dragging() {
  post_to_main([this] { window_.begin_move_drag(); });
}

void GtkShell::set_tray(bool visible, const std::string& title,
                        const std::vector<TrayItem>& items) {
  post_to_main([this, visible, title, items] { tray_.update(visible, title, items); });
}

void GtkShell::notify(const std::string& title, const std::string& body) {
  post_to_main([title, body] {
    // libnotify is initialised with the first notice; if that fails the notice is dropped and the
    // next one tries again.
    if (!notify_is_initted() && !notify_init("Quarn")) return;
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), body.c_str(), "quarn");
    // Without a notification service the notice is dropped; that is no failure of the caller.
    notify_notification_show(notification, nullptr);
    g_object_unref(notification);
  });
}

void GtkShell::open_external(const std::string& url) {
  // A failed launch is not reported, as no error is requested and the result is ignored.
  post_to_main([url] { g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr); });
}

void GtkShell::clipboard_write(const std::string& text) {
  post_to_main([text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Asks for the text to be kept by a clipboard manager, so that it can be pasted after the
    // program has ended.
    gtk_clipboard_store(clipboard);
  });
}

std::optional<std::string> GtkShell::clipboard_read() {
  return call_on_main([]() -> std::optional<std::string> {
    // GTK runs the main loop while it waits for the clipboard's owner, so other posted work may
    // run before this returns.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    g_free(text);
    return value;
  });
}

bool GtkShell::app_window_active() {
  return call_on_main(&MainWindow::any_window_active);
}

// True only for the OK button; cancelling, closing the dialog and a missing main window all give
// false.
bool GtkShell::message_dialog(const MessageDialog& dialog) {
  return DialogRun<bool>::run(
      window_,
      [&dialog](GtkWindow* parent) {
        // The message goes through "%s" so that percent signs in it are shown and not taken as a
        // format.
        GtkWidget* box = gtk_message_dialog_new(
            parent, GTK_DIALOG_MODAL,
            dialog.kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
            "%s", dialog.message.c_str());
        gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
        if (!dialog.cancel_label.empty()) {
          gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        }
        gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
        return box;
      },
      [](GtkWidget*, int response) { return response == GTK_RESPONSE_ACCEPT; });
}

// An empty list stands for cancelled, closed or no main window alike; the response is tested first
// because the chooser is null in the last case.
std::vector<std::string> GtkShell::open_file_dialog(const FileDialog& dialog) {
  return DialogRun<std::vector<std::string>>::run(
      window_,
      [&dialog](GtkWindow* parent) {
        GtkWidget* chooser = file_chooser(
            parent, dialog,
            dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            "_Open");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
        return chooser;
      },
      [](GtkWidget* chooser, int response) {
        return response == GTK_RESPONSE_ACCEPT ? chosen_files(chooser) : std::vector<std::string>{};
      });
}

std::optional<std::string> GtkShell::save_file_dialog(const FileDialog& dialog) {
  return DialogRun<std::optional<std::string>>::run(
      window_,
      [&dialog](GtkWindow* parent) {
        return file_chooser(parent, dialog, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
      },
      [](GtkWidget* chooser, int response) -> std::optional<std::string> {
        if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
        auto paths = chosen_files(chooser);
        if (paths.empty()) return std::nullopt;
        return paths.front();
      });
}

std::optional<std::string> GtkShell::ask_account_password(std::string_view title,
                                                          std::string_view message,
                                                          std::string_view account) {
  // GTK needs NUL-terminated text, which a view does not promise. The copies live until run()
  // returns, so the builder can capture them by reference.
  const std::string title_text(title);
  const std::string message_text(message);
  const std::string account_text =
      account.empty() ? std::string("Your account password:")
                      : text::fill("Password of the account {}:", account);
  return DialogRun<std::optional<std::string>>::run(
      window_,
      [&](GtkWindow* parent) {
        GtkWidget* dialog = gtk_dialog_new_with_buttons(
            title_text.c_str(), parent, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_Unlock",
            GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(area), 12);
        gtk_box_set_spacing(GTK_BOX(area), 8);
        GtkWidget* label = gtk_label_new(message_text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        GtkWidget* account_label = gtk_label_new(account_text.c_str());
        gtk_label_set_xalign(GTK_LABEL(account_label), 0);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(area), label);
        gtk_container_add(GTK_CONTAINER(area), account_label);
        gtk_container_add(GTK_CONTAINER(area), entry);
        // The reader gets only the dialog, so the field is attached to it under a name that must
        // match the lookup below.
        g_object_set_data(G_OBJECT(dialog), "quarn-entry", entry);
        return dialog;
      },
      [](GtkWidget* dialog, int response) -> std::optional<std::string> {
        if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
        auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "quarn-entry"));
        std::string password = gtk_entry_get_text(entry);
        // The field's text does not outlive the answer.
        gtk_entry_set_text(entry, "");
        return password;
      });
}

}  // namespace quarn::platform
